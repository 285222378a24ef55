// Block compression: library set-up, the compression option parser and the
// per-method compress and decompress steps that the block reader and writer
// call. Every block is coded on its own, so any block decodes alone.

#include <bzlib.h>
#include <lz4.h>
#include <lz4hc.h>
#include <lzo/lzo1x.h>
#include <zembra/util.h>
#include <zstd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <string>

#include "container/zbfile_internal.h"

namespace zb {

queue_t *fileQueue = nullptr;
int NumWorkers = 1;
std::atomic<bool> initialised{false};

namespace {

// LZO1X-1 needs a dictionary of 16384 pointers.
constexpr size_t kLzoWorkSize = 131072;
static_assert(kLzoWorkSize >= LZO1X_1_MEM_COMPRESS);
// Highest LZ4 high-compression level.
constexpr unsigned kLz4MaxLevel = 12;
// Highest level a compression option may name at all.
constexpr unsigned kMaxLevel = 100;
// Zstandard's own default; a level of 0 in a compression value means it.
constexpr int kZstdDefaultLevel = 3;
// Longest compression option text (after a leading '=').
constexpr size_t kMaxCompressionText = 16;

// LZO1X-1 writes without checking the output space; its documented
// worst case for `n` input bytes is n + n/16 + 64 + 3.
size_t LzoBound(size_t n) { return n + n / 16 + 64 + 3; }

void CopyHeader(const dataBlock_t *in, dataBlock_t *out, size_t size) {
    out->NumRecords = in->NumRecords;
    out->type = in->type;
    out->flags = in->flags;
    out->size = static_cast<uint32_t>(size);
}

char *Chars(uint8_t *p) { return reinterpret_cast<char *>(p); }
char *Chars(const uint8_t *p) { return const_cast<char *>(reinterpret_cast<const char *>(p)); }

// Zstandard contexts hold large tables; one per thread, reused for every
// block the thread codes, instead of setting one up per block.
struct ZstdContexts {
    ZSTD_CCtx *cctx = nullptr;
    ZSTD_DCtx *dctx = nullptr;
    ZstdContexts() = default;
    ZstdContexts(const ZstdContexts &) = delete;
    ZstdContexts &operator=(const ZstdContexts &) = delete;
    ~ZstdContexts() {
        ZSTD_freeCCtx(cctx);
        ZSTD_freeDCtx(dctx);
    }
};
thread_local ZstdContexts zstdContexts;

}  // namespace

int Compress_Block_LZO(const dataBlock_t *in, dataBlock_t *out, int /*level*/, size_t outCapacity) {
    if (LzoBound(in->size) > outCapacity) {
        LogError("Compress_Block_LZO() error compression failed in %s line %d: LZO : %d", "zbfile", __LINE__,
                 LZO_E_OUTPUT_OVERRUN);
        return 0;
    }
    alignas(16) unsigned char work[kLzoWorkSize];
    lzo_uint outLength = outCapacity;
    int result = lzo1x_1_compress(Payload(in), in->size, Payload(out), &outLength, work);
    if (result != LZO_E_OK) {
        LogError("Compress_Block_LZO() error compression failed in %s line %d: LZO : %d", "zbfile", __LINE__, result);
        return 0;
    }
    CopyHeader(in, out, outLength);
    return 1;
}

int Compress_Block_BZ2(const dataBlock_t *in, dataBlock_t *out, int /*level*/, size_t outCapacity) {
    bz_stream stream{};
    // Block size 9 (900 kB), verbosity 0, default work factor.
    int result = BZ2_bzCompressInit(&stream, 9, 0, 0);
    if (result != BZ_OK) {
        LogError("Compress_Block_BZ2() error compression failed in %s line %d: BZ2 : %d", "zbfile", __LINE__, result);
        return 0;
    }
    stream.next_in = Chars(Payload(in));
    stream.avail_in = in->size;
    stream.next_out = Chars(Payload(out));
    stream.avail_out = static_cast<unsigned>(outCapacity);
    // Each call makes progress or fills the output; a full output with the
    // stream unfinished means it does not fit, so the loop ends there.
    do {
        result = BZ2_bzCompress(&stream, BZ_FINISH);
    } while (result == BZ_FINISH_OK && stream.avail_out > 0);
    BZ2_bzCompressEnd(&stream);
    if (result != BZ_STREAM_END) {
        LogError("Compress_Block_BZ2() error compression failed in %s line %d: BZ2 : %d", "zbfile", __LINE__, result);
        return 0;
    }
    CopyHeader(in, out, stream.total_out_lo32);
    return 1;
}

int Compress_Block_LZ4(const dataBlock_t *in, dataBlock_t *out, int level, size_t outCapacity) {
    int capacity = static_cast<int>(outCapacity);
    int inSize = static_cast<int>(in->size);
    // Levels 0 to 2 select the fast compressor, 3 and above the HC mode.
    int result = level < 3 ? LZ4_compress_default(Chars(Payload(in)), Chars(Payload(out)), inSize, capacity)
                           : LZ4_compress_HC(Chars(Payload(in)), Chars(Payload(out)), inSize, capacity, level);
    if (result == 0) {
        LogError("Compress_Block_LZ4() error compression aborted in %s line %d: LZ4 : buffer too small", "zbfile",
                 __LINE__);
        return 0;
    }
    if (result < 0) {
        LogError("Compress_Block_LZ4() error compression failed in %s line %d: LZ4 : %d", "zbfile", __LINE__, result);
        return 0;
    }
    CopyHeader(in, out, static_cast<size_t>(result));
    return 1;
}

int Compress_Block_ZSTD(const dataBlock_t *in, dataBlock_t *out, int level, size_t outCapacity) {
    if (!zstdContexts.cctx) zstdContexts.cctx = ZSTD_createCCtx();
    size_t result = zstdContexts.cctx ? ZSTD_compressCCtx(zstdContexts.cctx, Payload(out), outCapacity, Payload(in),
                                                          in->size, level == 0 ? kZstdDefaultLevel : level)
                                      : ZSTD_compress(Payload(out), outCapacity, Payload(in), in->size,
                                                      level == 0 ? kZstdDefaultLevel : level);
    if (ZSTD_isError(result)) {
        LogError("Compress_Block_ZSTD() error compression aborted in %s line %d: ZSTD : buffer too small", "zbfile",
                 __LINE__);
        return 0;
    }
    CopyHeader(in, out, result);
    return 1;
}

int Uncompress_Block_LZO(const dataBlock_t *in, dataBlock_t *out, size_t outCapacity) {
    if (in->size == 0) {
        LogError("Uncompress_Block_LZO() header length error in %s line %d", "zbfile", __LINE__);
        return -1;
    }
    lzo_uint outLength = outCapacity;
    int result = lzo1x_decompress_safe(Payload(in), in->size, Payload(out), &outLength, nullptr);
    if (result != LZO_E_OK) {
        LogError("Uncompress_Block_LZO() error decompression failed in %s line %d: LZO error: %d", "zbfile", __LINE__,
                 result);
        return -1;
    }
    CopyHeader(in, out, outLength);
    return 1;
}

int Uncompress_Block_BZ2(const dataBlock_t *in, dataBlock_t *out, size_t outCapacity) {
    bz_stream stream{};
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) return -1;
    stream.next_in = Chars(Payload(in));
    stream.avail_in = in->size;
    stream.next_out = Chars(Payload(out));
    stream.avail_out = static_cast<unsigned>(outCapacity);
    // Repeat while the library makes progress; input that ends early, or
    // output that does not fit, stops the progress and so the loop.
    int result;
    for (;;) {
        unsigned inBefore = stream.avail_in;
        unsigned outBefore = stream.avail_out;
        result = BZ2_bzDecompress(&stream);
        if (result != BZ_OK) break;
        if (stream.avail_in == inBefore && stream.avail_out == outBefore) break;
    }
    BZ2_bzDecompressEnd(&stream);
    if (result != BZ_STREAM_END) return -1;
    CopyHeader(in, out, stream.total_out_lo32);
    return 1;
}

int Uncompress_Block_LZ4(const dataBlock_t *in, dataBlock_t *out, size_t outCapacity) {
    int result = LZ4_decompress_safe(Chars(Payload(in)), Chars(Payload(out)), static_cast<int>(in->size),
                                     static_cast<int>(outCapacity));
    if (result == 0) {
        LogError("LZ4_decompress_safe() error decompression aborted in %s line %d: LZ4 : buffer too small", "zbfile",
                 __LINE__);
        return -1;
    }
    if (result < 0) {
        LogError("LZ4_decompress_safe() error decompression failed in %s line %d: LZ4 : %d", "zbfile", __LINE__,
                 result);
        return -1;
    }
    CopyHeader(in, out, static_cast<size_t>(result));
    return 1;
}

int Uncompress_Block_ZSTD(const dataBlock_t *in, dataBlock_t *out, size_t outCapacity) {
    if (!zstdContexts.dctx) zstdContexts.dctx = ZSTD_createDCtx();
    size_t result = zstdContexts.dctx
                        ? ZSTD_decompressDCtx(zstdContexts.dctx, Payload(out), outCapacity, Payload(in), in->size)
                        : ZSTD_decompress(Payload(out), outCapacity, Payload(in), in->size);
    if (ZSTD_isError(result)) {
        LogError("ZSTD_decompress() error decompression aborted in %s line %d: ZSTD : %s", "zbfile", __LINE__,
                 ZSTD_getErrorName(result));
        return -1;
    }
    CopyHeader(in, out, result);
    return 1;
}

int CompressBlock(unsigned method, const dataBlock_t *in, dataBlock_t *out, int level, size_t outCapacity) {
    switch (method) {
        case ZB_COMPRESS_LZO:
            return Compress_Block_LZO(in, out, level, outCapacity);
        case ZB_COMPRESS_BZ2:
            return Compress_Block_BZ2(in, out, level, outCapacity);
        case ZB_COMPRESS_LZ4:
            return Compress_Block_LZ4(in, out, level, outCapacity);
        case ZB_COMPRESS_ZSTD:
            return Compress_Block_ZSTD(in, out, level, outCapacity);
        default:
            return 0;
    }
}

int UncompressBlock(unsigned method, const dataBlock_t *in, dataBlock_t *out, size_t outCapacity) {
    switch (method) {
        case ZB_COMPRESS_LZO:
            return Uncompress_Block_LZO(in, out, outCapacity);
        case ZB_COMPRESS_BZ2:
            return Uncompress_Block_BZ2(in, out, outCapacity);
        case ZB_COMPRESS_LZ4:
            return Uncompress_Block_LZ4(in, out, outCapacity);
        case ZB_COMPRESS_ZSTD:
            return Uncompress_Block_ZSTD(in, out, outCapacity);
        default:
            return -1;
    }
}

namespace {

// ParseLevel reads the digits of a level text. Returns the level, or -1
// after logging why.
long ParseLevel(const std::string &text) {
    unsigned long level = 0;
    for (size_t i = 0; i < text.size(); i++) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            LogError("Invalid compression level: %s", text.c_str() + i);
            return -1;
        }
        // The text is at most 16 characters; saturating keeps a long run of
        // digits from wrapping around into an acceptable level.
        level = std::min(level * 10 + static_cast<unsigned long>(text[i] - '0'), static_cast<unsigned long>(UINT_MAX));
    }
    if (level > kMaxLevel) {
        LogError("Invalid compression level: %u", static_cast<unsigned>(level));
        return -1;
    }
    return static_cast<long>(level);
}

int CompressionValue(long level, int method) { return static_cast<int>(level * 65536 + method); }

}  // namespace
}  // namespace zb

int Init_zbfile(int workers, queue_t *fileList) {
    zb::fileQueue = fileList;
    if (lzo_init() != LZO_E_OK) {
        LogError("Compression lzo_init() failed.");
        LogError("Failed to initialize LZO");
        return 0;
    }
    if (static_cast<size_t>(LZ4_compressBound(ZB_WRITE_BUFFSIZE)) > ZB_MAX_PAYLOAD) {
        LogError("LZ4_compressBound() error in %s line %d: Buffer too small", "zbfile", __LINE__);
        LogError("Failed to initialize LZ4");
        return 0;
    }
    if (ZSTD_compressBound(ZB_WRITE_BUFFSIZE) > ZB_MAX_PAYLOAD) {
        LogError("ZSTD_compressBound() error in %s line %d: Buffer too small", "zbfile", __LINE__);
        LogError("Failed to initialize ZSTD");
        return 0;
    }
    // blocksInUse is not reset: blocks of files opened before a second call
    // are still counted, and their release must bring the count back to 0.
    zb::NumWorkers = workers;
    zb::initialised = true;
    return 1;
}

int ParseCompression(const char *text) {
    if (!text) return ZB_COMPRESS_LZO;
    if (*text == '=') text++;
    std::string option(text);
    if (option.size() > zb::kMaxCompressionText) return -1;

    long level = 0;
    size_t colon = option.find(':');
    if (colon != std::string::npos) {
        level = zb::ParseLevel(option.substr(colon + 1));
        if (level < 0) return -1;
        option.resize(colon);
    }
    for (char &c : option) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    if (option == "none" || option == "0") return ZB_COMPRESS_NONE;
    if (option == "lzo" || option == "1") return ZB_COMPRESS_LZO;
    if (option == "bz2" || option == "bzip2" || option == "2") return ZB_COMPRESS_BZ2;
    if (option == "lz4" || option == "3") {
        if (level > static_cast<long>(zb::kLz4MaxLevel)) {
            LogError("LZ4 max compression level is %d", static_cast<int>(zb::kLz4MaxLevel));
            return -1;
        }
        return zb::CompressionValue(level, ZB_COMPRESS_LZ4);
    }
    if (option == "zstd" || option == "4") {
        if (level > ZSTD_maxCLevel()) {
            LogError("ZSTD max compression level is %d", ZSTD_maxCLevel());
            return -1;
        }
        return zb::CompressionValue(level, ZB_COMPRESS_ZSTD);
    }
    return -1;
}
