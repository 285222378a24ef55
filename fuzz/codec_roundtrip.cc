// Property: compressing any payload with any method and level, then
// decompressing it, gives the payload back with the block header intact.
// The first input byte selects the method, the second the level. Writers
// never store an empty block, so the payload has at least one byte.

#include <zembra/zbfile.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "container/zbfile_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Small payloads reach every path of the encoders; the 2 MiB limit of a
    // block is covered by the unit tests.
    constexpr size_t kMaxInput = 128 * 1024;
    if (size < 3 || size > kMaxInput) return 0;
    static const bool ready = Init_zbfile(1, nullptr) == 1;
    if (!ready) return 0;

    unsigned method = ZB_COMPRESS_LZO + data[0] % 4;
    // Levels up to 12 (LZ4's high-compression maximum); Zstandard's highest
    // levels are too slow for fuzzing.
    int level = data[1] % 13;
    zb::BlockPtr in(NewDataBlock());
    zb::BlockPtr packed(NewDataBlock());
    zb::BlockPtr out(NewDataBlock());
    if (!in || !packed || !out) return 0;
    in->NumRecords = 3;
    in->type = ZB_BLOCK_ARRAY;
    in->flags = 0;
    in->size = static_cast<uint32_t>(size - 2);
    std::memcpy(zb::Payload(in.get()), data + 2, size - 2);
    if (!zb::CompressBlock(method, in.get(), packed.get(), level, ZB_MAX_PAYLOAD)) std::abort();
    if (zb::UncompressBlock(method, packed.get(), out.get(), ZB_MAX_PAYLOAD) != 1) std::abort();
    if (out->size != in->size || out->NumRecords != 3 || out->type != ZB_BLOCK_ARRAY) std::abort();
    if (std::memcmp(zb::Payload(out.get()), zb::Payload(in.get()), in->size) != 0) std::abort();
    return 0;
}
