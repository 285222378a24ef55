// element_map.h: where each NetFlow v9 / IPFIX information element goes in a
// V3 record, and the value-stack slots of the elements the decoder combines
// after the sequencer run (times relative to the exporter's clock, ICMP type
// and code, sampler references).
#ifndef ZBCOLL_ELEMENT_MAP_H
#define ZBCOLL_ELEMENT_MAP_H

#include <zembra/zbxV3.h>

#include <cstdint>

namespace zbcoll {

// Value-stack slots. Slot 0 means "not on the stack".
enum StackSlot : uint16_t {
    kSlotNone = 0,
    kSlotFirstUptime,        // 22 flowStartSysUpTime / FIRST_SWITCHED, ms
    kSlotLastUptime,         // 21 flowEndSysUpTime / LAST_SWITCHED, ms
    kSlotStartSeconds,       // 150
    kSlotEndSeconds,         // 151
    kSlotStartMilliseconds,  // 152
    kSlotEndMilliseconds,    // 153
    kSlotStartMicroseconds,  // 154, NTP format
    kSlotEndMicroseconds,    // 155, NTP format
    kSlotStartNanoseconds,   // 156, NTP format
    kSlotEndNanoseconds,     // 157, NTP format
    kSlotStartDeltaMicro,    // 158, before the export time
    kSlotEndDeltaMicro,      // 159, before the export time
    kSlotSystemInit,         // 160 systemInitTimeMilliseconds
    kSlotIcmpTypeCode,       // 32 / 139, type * 256 + code
    kSlotIcmpType,           // 176 / 178
    kSlotIcmpCode,           // 177 / 179
    kSlotSamplerId,          // 48 / 302
    kSlotSamplingInterval,   // 34 / 305
    kSlotCount
};

// Target of one information element.
struct ElementTarget {
    uint16_t extension;  // 0: not stored in an element
    uint16_t offset;     // byte offset in the extension's data
    uint16_t width;      // bytes stored; 0 none
    uint16_t slot;       // StackSlot; 0 none
    uint16_t copyMode;   // SEQ_COPY_RAW for byte strings
};

// LookupElement returns the target of IANA element `type` (enterprise
// elements are never looked up: they are skipped).
ElementTarget LookupElement(uint16_t type);

}  // namespace zbcoll

#endif
