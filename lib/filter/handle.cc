// Filling and clearing the record handle.
#include <cstring>

#include "filter/engine.h"

using namespace zb;

namespace {

// ReleaseCaches frees the payload decode caches the engine left in the handle.
void ReleaseCaches(recordHandle_t *handle) {
    for (uint32_t ext : {EXinPayloadDecoded, EXoutPayloadDecoded}) {
        if (Slot(handle, ext) == nullptr) continue;
        ReleasePayloadCache(static_cast<payloadCache_t *>(Slot(handle, ext)));
        Slot(handle, ext) = nullptr;
    }
}

// MinimumLength: the element length below which an extension's fixed fields
// are not all there.
uint16_t MinimumLength(uint16_t id) { return extensionTable[id].size; }

// Slot 0 remembers which slots the last mapping set (bit k for slot k), so
// that the next mapping clears only those instead of the whole handle.
uint64_t UsedSlots(const recordHandle_t *handle) {
    uint64_t used;
    std::memcpy(&used, &handle->extensionList[0], sizeof(used));
    return used;
}

void SetUsedSlots(recordHandle_t *handle, uint64_t used) {
    std::memcpy(&handle->extensionList[0], &used, sizeof(used));
}

void ClearSlots(recordHandle_t *handle) {
    ReleaseCaches(handle);
    uint64_t used = UsedSlots(handle);
    while (used != 0) {
        handle->extensionList[__builtin_ctzll(used)] = nullptr;
        used &= used - 1;
    }
    // The engine may have pointed EXasRouting at the AS scratch.
    Slot(handle, EXasRouting) = nullptr;
    std::memset(handle->geo, 0, sizeof(handle->geo));
    handle->asScratch[0] = handle->asScratch[1] = 0;
}

}  // namespace

int MapRecordHandle(recordHandle_t *handle, void *record, size_t available, uint64_t count) {
    if (handle == nullptr) return 0;
    ClearSlots(handle);
    handle->flowCount = count;
    Slot(handle, EXlocal) = handle;
    uint64_t used = uint64_t{1} << (EXlocal + 1);
    SetUsedSlots(handle, used);
    if (record == nullptr || available < sizeof(recordHeaderV3_t)) return 0;
    auto *bytes = static_cast<uint8_t *>(record);
    recordHeaderV3_t header;
    std::memcpy(&header, bytes, sizeof(header));
    Slot(handle, EXheader) = bytes;
    used |= uint64_t{1} << (EXheader + 1);
    int complete = 0;
    if (header.type == V3Record && header.size >= sizeof(recordHeaderV3_t)) {
        size_t size = header.size <= available ? header.size : available;
        size_t position = sizeof(recordHeaderV3_t);
        uint32_t i = 0;
        for (; i < header.numElements; i++) {
            if (size - position < sizeof(elementHeader_t)) break;
            elementHeader_t element;
            std::memcpy(&element, bytes + position, sizeof(element));
            if (element.length < sizeof(elementHeader_t) || element.length > size - position) break;
            // An element of an unknown id, or too short for its fixed fields,
            // is not offered to the filter: its terms are false.
            if (element.type > EXnull && element.type < MAXEXTENSIONS &&
                element.length >= MinimumLength(element.type)) {
                Slot(handle, element.type) = bytes + position + sizeof(elementHeader_t);
                used |= uint64_t{1} << (element.type + 1);
            }
            position += element.length;
        }
        complete = i == header.numElements && position == header.size ? 1 : 0;
    }
    SetUsedSlots(handle, used);
    return complete;
}

void ClearRecordHandle(recordHandle_t *handle) {
    if (handle == nullptr) return;
    ReleaseCaches(handle);
    std::memset(handle, 0, sizeof(*handle));
}
