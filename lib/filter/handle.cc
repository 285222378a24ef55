// Filling and clearing the record handle.
#include <cstring>

#include "filter/engine.h"

using namespace zb;

namespace {

// ReleaseCaches frees the payload decode caches the engine left in the handle.
void ReleaseCaches(recordHandle_t *handle) {
    for (uint32_t ext : {EXinPayloadDecoded, EXoutPayloadDecoded}) {
        ReleasePayloadCache(static_cast<payloadCache_t *>(Slot(handle, ext)));
        Slot(handle, ext) = nullptr;
    }
}

// MinimumLength: the element length below which an extension's fixed fields
// are not all there.
uint16_t MinimumLength(uint16_t id) { return extensionTable[id].size; }

}  // namespace

int MapRecordHandle(recordHandle_t *handle, void *record, size_t available, uint64_t count) {
    if (handle == nullptr) return 0;
    ReleaseCaches(handle);
    std::memset(handle, 0, sizeof(*handle));
    handle->flowCount = count;
    Slot(handle, EXlocal) = handle;
    if (record == nullptr || available < sizeof(recordHeaderV3_t)) return 0;
    auto *bytes = static_cast<uint8_t *>(record);
    recordHeaderV3_t header;
    std::memcpy(&header, bytes, sizeof(header));
    Slot(handle, EXheader) = bytes;
    if (header.type != V3Record || header.size < sizeof(recordHeaderV3_t)) return 0;
    size_t size = header.size <= available ? header.size : available;
    size_t position = sizeof(recordHeaderV3_t);
    for (uint32_t i = 0; i < header.numElements; i++) {
        if (size - position < sizeof(elementHeader_t)) return 0;
        elementHeader_t element;
        std::memcpy(&element, bytes + position, sizeof(element));
        if (element.length < sizeof(elementHeader_t) || element.length > size - position) return 0;
        // An element of an unknown id, or too short for its fixed fields,
        // is not offered to the filter: its terms are false.
        if (element.type > EXnull && element.type < MAXEXTENSIONS && element.length >= MinimumLength(element.type))
            Slot(handle, element.type) = bytes + position + sizeof(elementHeader_t);
        position += element.length;
    }
    return position == header.size ? 1 : 0;
}

void ClearRecordHandle(recordHandle_t *handle) {
    if (handle == nullptr) return;
    ReleaseCaches(handle);
    std::memset(handle, 0, sizeof(*handle));
}
