// Property: VerifyV3Record on any record reads nothing outside the record's
// `size` bytes, and a record it accepts is one that the readers' element
// index walks completely.

#include <zembra/zbxV3.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "records/zbxV3_access.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

// A record's size field is 16 bits wide.
constexpr size_t kMaxInput = 65535;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The container guarantees type and size, and `size` bytes behind them.
    if (size < 4 || size > kMaxInput) return 0;
    std::vector<uint8_t> record(data, data + size);
    uint16_t recordSize;
    std::memcpy(&recordSize, record.data() + 2, sizeof(recordSize));
    if (recordSize > size) recordSize = static_cast<uint16_t>(size);
    std::memcpy(record.data() + 2, &recordSize, sizeof(recordSize));
    // An exact-size copy, so that reading past `size` is caught.
    record.resize(recordSize < 4 ? 4 : recordSize);

    if (VerifyV3Record(record.data()) == 1) {
        zb::V3ElementIndex index;
        if (!zb::IndexV3Record(record.data(), &index)) std::abort();
    }
    return 0;
}
