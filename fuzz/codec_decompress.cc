// Property: each decompressor, fed arbitrary bytes as a block payload, never
// crashes or writes outside its output buffer, and reports success only with
// an output size within the buffer. The first input byte selects the method.

#include <zembra/zbfile.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "container/zbfile_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Compressed forms of 2 MiB blocks are far smaller for any realistic
    // data; this keeps a run fast while reaching every decoder path.
    constexpr size_t kMaxInput = 512 * 1024;
    if (size < 1 || size > kMaxInput) return 0;
    static const bool ready = Init_zbfile(1, nullptr) == 1;
    if (!ready) return 0;

    unsigned method = ZB_COMPRESS_LZO + data[0] % 4;
    zb::BlockPtr in(NewDataBlock());
    zb::BlockPtr out(NewDataBlock());
    if (!in || !out) return 0;
    in->NumRecords = 1;
    in->size = static_cast<uint32_t>(size - 1);
    if (size > 1) std::memcpy(zb::Payload(in.get()), data + 1, size - 1);
    int result = zb::UncompressBlock(method, in.get(), out.get(), ZB_MAX_PAYLOAD);
    if (result != 1 && result != -1) std::abort();
    if (result == 1 && (out->size > ZB_MAX_PAYLOAD || out->NumRecords != 1)) std::abort();
    return 0;
}
