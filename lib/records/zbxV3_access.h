// Unaligned-safe access to V3 records (not installed).
//
// Elements are packed back to back and variable-length data is not padded,
// so any field may sit at any byte. Every read and write of a record goes
// through these helpers, which copy bytes instead of casting pointers.
#ifndef ZB_ZBXV3_ACCESS_H
#define ZB_ZBXV3_ACCESS_H

#include <zembra/zbxV3.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/bytes.h"

namespace zb {

// LoadRecordHeader copies the 12-byte header of the record at `record`.
inline recordHeaderV3_t LoadRecordHeader(const void *record) { return LoadUnaligned<recordHeaderV3_t>(record); }

// LoadElementHeader copies the 4-byte header of the element at `element`.
inline elementHeader_t LoadElementHeader(const void *element) { return LoadUnaligned<elementHeader_t>(element); }

// ElementData returns the first data byte of the element at `element`.
inline const uint8_t *ElementData(const void *element) {
    return static_cast<const uint8_t *>(element) + sizeof(elementHeader_t);
}

// LoadExtension copies the fixed data of an extension (an EX*_t structure)
// from the element at `element`, whose length the caller has checked.
template <typename T>
inline T LoadExtension(const void *element) {
    return LoadUnaligned<T>(ElementData(element));
}

// ElementDataLength returns the data bytes of the element at `element`.
inline size_t ElementDataLength(const void *element) {
    return LoadElementHeader(element).length - sizeof(elementHeader_t);
}

// V3ElementIndex: one slot per extension id pointing at that element's
// header inside the record, or nullptr.
struct V3ElementIndex {
    const uint8_t *record = nullptr;
    const uint8_t *element[MAXEXTENSIONS] = {};
};

// IndexV3Record fills `index` from the record at `record`: walks numElements
// elements, a later element of an id replacing an earlier one. The walk stays
// within the record's `size` bytes: it stops at an element that does not fit
// or cannot advance (length below 4), and an element shorter than its
// extension's fixed size is not indexed, so readers of an indexed element
// never read past it. Returns true if every element was indexed.
inline bool IndexV3Record(const void *record, V3ElementIndex *index) {
    *index = V3ElementIndex{};
    const auto *bytes = static_cast<const uint8_t *>(record);
    index->record = bytes;
    const auto size = LoadUnaligned<uint16_t>(bytes + offsetof(recordHeaderV3_t, size));
    if (size < sizeof(recordHeaderV3_t)) return false;
    const auto header = LoadRecordHeader(bytes);
    size_t offset = sizeof(recordHeaderV3_t);
    bool complete = true;
    for (unsigned i = 0; i < header.numElements; i++) {
        if (size - offset < sizeof(elementHeader_t)) return false;
        const auto element = LoadElementHeader(bytes + offset);
        if (element.length < sizeof(elementHeader_t) || element.length > size - offset) return false;
        if (element.type < MAXEXTENSIONS && element.length >= extensionTable[element.type].size) {
            index->element[element.type] = bytes + offset;
        } else {
            complete = false;
        }
        offset += element.length;
    }
    return complete;
}

}  // namespace zb

#endif
