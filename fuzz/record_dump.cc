// Property: flow_record_short prints any record, however damaged, without
// reading outside the record's `size` bytes.

#include <zembra/output_short.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

// A record's size field is 16 bits wide.
constexpr size_t kMaxInput = 65535;

FILE *Sink() {
    static FILE *sink = std::fopen("/dev/null", "w");
    return sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4 || size > kMaxInput || !Sink()) return 0;
    std::vector<uint8_t> record(data, data + size);
    uint16_t recordSize;
    std::memcpy(&recordSize, record.data() + 2, sizeof(recordSize));
    if (recordSize > size) recordSize = static_cast<uint16_t>(size);
    std::memcpy(record.data() + 2, &recordSize, sizeof(recordSize));
    record.resize(recordSize < 4 ? 4 : recordSize);
    flow_record_short(Sink(), record.data());
    return 0;
}
