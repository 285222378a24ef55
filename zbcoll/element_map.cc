// The element table: IANA information element numbers (shared by NetFlow v9
// for numbers below 128) onto V3 extension fields.
#include "element_map.h"

#include <array>

namespace zbcoll {
namespace {

// One table entry: an IANA element number and the target its value goes to. kRows lists the
// entries, and BuildIndex spreads them into an array indexed by that number.
struct Row {
    uint16_t type;
    ElementTarget target;
};

// A Field target writes `width` bytes at byte `offset` of extension `extension`'s data. Its slot
// stays kSlotNone and its copyMode 0, so the value is not kept on the value stack.
constexpr ElementTarget Field(uint16_t extension, uint16_t offset, uint16_t width) {
    return {extension, offset, width, kSlotNone, 0};
}
// A Slot target has extension 0 and only a stack slot. CompileTemplate still keeps such a field
// because its slot is set, and EmitRecord reads the slot after the sequencer run.
constexpr ElementTarget Slot(uint16_t slot) { return {0, 0, 0, slot, 0}; }

// Rows need no order, and several types may share a target: 9 and 29 both write byte 8 of
// EXflowMisc, and 32 and 139 both fill kSlotIcmpTypeCode. Each type should appear only once,
// because BuildIndex lets a later row with the same type overwrite an earlier one. Types missing
// here are skipped when a template is compiled.
constexpr Row kRows[] = {
    {1, Field(EXgenericFlow, 32, 8)},    // octetDeltaCount
    {2, Field(EXgenericFlow, 24, 8)},    // packetDeltaCount
    {3, Field(EXcntFlow, 0, 8)},         // deltaFlowCount
    {4, Field(EXgenericFlow, 44, 1)},    // protocolIdentifier
    {5, Field(EXgenericFlow, 47, 1)},    // ipClassOfService
    {6, Field(EXgenericFlow, 45, 1)},    // tcpControlBits (low 8 bits)
    {7, Field(EXgenericFlow, 40, 2)},    // sourceTransportPort
    {8, Field(EXipv4Flow, 0, 4)},        // sourceIPv4Address
    {9, Field(EXflowMisc, 8, 1)},        // sourceIPv4PrefixLength
    {10, Field(EXflowMisc, 0, 4)},       // ingressInterface
    {11, Field(EXgenericFlow, 42, 2)},   // destinationTransportPort
    {12, Field(EXipv4Flow, 4, 4)},       // destinationIPv4Address
    {13, Field(EXflowMisc, 9, 1)},       // destinationIPv4PrefixLength
    {14, Field(EXflowMisc, 4, 4)},       // egressInterface
    {15, Field(EXipNextHopV4, 0, 4)},    // ipNextHopIPv4Address
    {16, Field(EXasRouting, 0, 4)},      // bgpSourceAsNumber
    {17, Field(EXasRouting, 4, 4)},      // bgpDestinationAsNumber
    {18, Field(EXbgpNextHopV4, 0, 4)},   // bgpNextHopIPv4Address
    {21, Slot(kSlotLastUptime)},         // flowEndSysUpTime
    {22, Slot(kSlotFirstUptime)},        // flowStartSysUpTime
    {23, Field(EXcntFlow, 16, 8)},       // postOctetDeltaCount
    {24, Field(EXcntFlow, 8, 8)},        // postPacketDeltaCount
    {27, Field(EXipv6Flow, 0, 16)},      // sourceIPv6Address
    {28, Field(EXipv6Flow, 16, 16)},     // destinationIPv6Address
    {29, Field(EXflowMisc, 8, 1)},       // sourceIPv6PrefixLength
    {30, Field(EXflowMisc, 9, 1)},       // destinationIPv6PrefixLength
    {32, Slot(kSlotIcmpTypeCode)},       // icmpTypeCodeIPv4
    {34, Slot(kSlotSamplingInterval)},   // samplingInterval
    {48, Slot(kSlotSamplerId)},          // samplerId
    {52, Field(EXipInfo, 2, 1)},         // minimumTTL
    {53, Field(EXipInfo, 3, 1)},         // maximumTTL
    {55, Field(EXflowMisc, 11, 1)},      // postIpClassOfService
    {56, Field(EXmacAddr, 0, 8)},        // sourceMacAddress
    {57, Field(EXmacAddr, 8, 8)},        // postDestinationMacAddress
    {58, Field(EXvLan, 0, 4)},           // vlanId
    {59, Field(EXvLan, 4, 4)},           // postVlanId
    {61, Field(EXflowMisc, 10, 1)},      // flowDirection
    {62, Field(EXipNextHopV6, 0, 16)},   // ipNextHopIPv6Address
    {63, Field(EXbgpNextHopV6, 0, 16)},  // bgpNextHopIPv6Address
    {70, Field(EXmplsLabel, 0, 4)},      // mplsTopLabelStackSection
    {71, Field(EXmplsLabel, 4, 4)},      // mplsLabelStackSection2 ...
    {72, Field(EXmplsLabel, 8, 4)},      {73, Field(EXmplsLabel, 12, 4)}, {74, Field(EXmplsLabel, 16, 4)},
    {75, Field(EXmplsLabel, 20, 4)},     {76, Field(EXmplsLabel, 24, 4)}, {77, Field(EXmplsLabel, 28, 4)},
    {78, Field(EXmplsLabel, 32, 4)},     {79, Field(EXmplsLabel, 36, 4)},  // ... mplsLabelStackSection10
    {80, Field(EXmacAddr, 16, 8)},                                         // destinationMacAddress
    {81, Field(EXmacAddr, 24, 8)},                                         // postSourceMacAddress
    {89, Field(EXgenericFlow, 46, 1)},                                     // forwardingStatus
    {128, Field(EXasAdjacent, 0, 4)},                                      // bgpNextAdjacentAsNumber
    {129, Field(EXasAdjacent, 4, 4)},                                      // bgpPrevAdjacentAsNumber
    {136, Field(EXflowMisc, 13, 1)},                                       // flowEndReason
    {138, Field(EXobservation, 0, 8)},                                     // observationPointId
    {139, Slot(kSlotIcmpTypeCode)},                                        // icmpTypeCodeIPv6
    {148, Field(EXflowId, 0, 8)},                                          // flowId
    {149, Field(EXobservation, 8, 4)},                                     // observationDomainId
    {150, Slot(kSlotStartSeconds)},                                        // flowStartSeconds
    {151, Slot(kSlotEndSeconds)},                                          // flowEndSeconds
    {152, Slot(kSlotStartMilliseconds)},                                   // flowStartMilliseconds
    {153, Slot(kSlotEndMilliseconds)},                                     // flowEndMilliseconds
    {154, Slot(kSlotStartMicroseconds)},                                   // flowStartMicroseconds
    {155, Slot(kSlotEndMicroseconds)},                                     // flowEndMicroseconds
    {156, Slot(kSlotStartNanoseconds)},                                    // flowStartNanoseconds
    {157, Slot(kSlotEndNanoseconds)},                                      // flowEndNanoseconds
    {158, Slot(kSlotStartDeltaMicro)},                                     // flowStartDeltaMicroseconds
    {159, Slot(kSlotEndDeltaMicro)},                                       // flowEndDeltaMicroseconds
    {160, Slot(kSlotSystemInit)},                                          // systemInitTimeMilliseconds
    {176, Slot(kSlotIcmpType)},                                            // icmpTypeIPv4
    {177, Slot(kSlotIcmpCode)},                                            // icmpCodeIPv4
    {178, Slot(kSlotIcmpType)},                                            // icmpTypeIPv6
    {179, Slot(kSlotIcmpCode)},                                            // icmpCodeIPv6
    {234, Field(EXvrf, 4, 4)},                                             // ingressVRFID
    {235, Field(EXvrf, 0, 4)},                                             // egressVRFID
    {239, Field(EXflowMisc, 12, 1)},                                       // biflowDirection
    {302, Slot(kSlotSamplerId)},                                           // selectorId
    {305, Slot(kSlotSamplingInterval)},                                    // samplingPacketInterval
};

// This is the size of the index, one past the largest number it can hold. Every type in kRows must
// stay below it (305 is the largest listed), so adding a higher element means raising this value
// as well.
constexpr uint16_t kHighestMapped = 306;

// The array starts value-initialized, so every number without a row gets an all-zero target
// (extension 0, kSlotNone), which CompileTemplate treats as a field to skip.
constexpr std::array<ElementTarget, kHighestMapped> BuildIndex() {
    std::array<ElementTarget, kHighestMapped> index{};
    // Each row overwrites its own index entry, so duplicate types keep the last row's target.
    for (const Row &row : kRows) index[row.type] = row.target;
    return index;
}

// The index is built at compile time, so a lookup at run time is one bounds check and one array
// read, with no setup.
constexpr std::array<ElementTarget, kHighestMapped> kIndex = BuildIndex();

}  // namespace

ElementTarget LookupElement(uint16_t type) {
    // Numbers at or above kHighestMapped, such as 400, get the same empty target as unlisted
    // numbers below it.
    if (type >= kHighestMapped) return {};
    return kIndex[type];
}

}  // namespace zbcoll
