// Container throughput: the block pipeline (OpenNewFile/WriteBlock/FlushFile
// and OpenFile/ReadBlock) against a minimal single-threaded loop in the same
// binary that only compresses and write()s, or read()s and decompresses, the
// same blocks. Also the raw codec speeds, the block buffers held while
// streaming 1 GiB, and the whole-file operations (ModifyCompressFile,
// QueryFile) against a minimal loop. docs/performance.md has the figures
// and the commands.
//
// Files go to $ZB_BENCH_DIR, default /dev/shm: the measurement is about the
// codecs and the pipeline, not the disk, and both loops write to the same
// place (FlushFile's fsync costs nothing there).

#include <benchmark/benchmark.h>
#include <bzlib.h>
#include <fcntl.h>
#include <lz4.h>
#include <lzo/lzo1x.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zembra/zbfile.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "container/zbfile_internal.h"

namespace {

// Flow-like records: the structure repeats, addresses and ports come from
// pools, times grow, counters vary. Neither random bytes nor zeros.
class RecordSource {
   public:
    explicit RecordSource(uint64_t seed) : state_(seed | 1) {}

    void Fill(uint8_t *record, uint16_t size) {
        std::memset(record, 0, size);
        auto put16 = [&](size_t at, uint16_t v) { std::memcpy(record + at, &v, 2); };
        auto put32 = [&](size_t at, uint32_t v) { std::memcpy(record + at, &v, 4); };
        auto put64 = [&](size_t at, uint64_t v) { std::memcpy(record + at, &v, 8); };
        static const uint16_t kServices[] = {80, 443, 53, 22, 25, 123, 8080, 993};
        put16(0, ZB_RECORD_V3);
        put16(2, size);
        put16(4, 6);       // extensions
        put16(6, 0x0105);  // engine
        now_ += Next() % 40;
        uint64_t duration = Next() % 60000;
        put64(8, now_);
        put64(16, now_ + duration);
        uint64_t r = Next();
        record[24] = (r & 7) == 0 ? 17 : 6;
        record[25] = static_cast<uint8_t>(r >> 8) & 0x1F;
        put16(26, static_cast<uint16_t>(1024 + (r >> 16) % 60000));
        put16(28, kServices[(r >> 32) % 8]);
        put32(32, 0x0A000000u | static_cast<uint32_t>(Next() % 2000));
        put32(36, 0xC0A80000u | static_cast<uint32_t>(Next() % 500));
        uint64_t packets = 1 + (Next() % 64) * (Next() % 16);
        put64(40, packets);
        put64(48, packets * (40 + Next() % 1460));
        put32(56, static_cast<uint32_t>(Next() % 4));
        put32(60, static_cast<uint32_t>(Next() % 4));
        put32(64, static_cast<uint32_t>(64500 + Next() % 30));
        put32(68, static_cast<uint32_t>(64500 + Next() % 30));
        // extension headers of the remaining elements
        for (size_t at = 72; at + 4 <= size; at += 12) {
            put16(at, static_cast<uint16_t>(at / 12));
            put16(at + 2, 12);
        }
    }

   private:
    uint64_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }
    uint64_t state_;
    uint64_t now_ = 1700000000000;
};

constexpr uint16_t kRecordSize = 104;
// Records of one 2 MiB block.
constexpr uint32_t kRecordsPerBlock = ZB_WRITE_BUFFSIZE / kRecordSize;

// The same set of distinct 2 MiB blocks for every benchmark.
class Blocks {
   public:
    static const Blocks &Get() {
        static const Blocks blocks(64);
        return blocks;
    }
    size_t Count() const { return blocks_.size(); }
    const dataBlock_t *At(size_t i) const { return reinterpret_cast<const dataBlock_t *>(blocks_[i].data()); }

   private:
    explicit Blocks(size_t count) {
        RecordSource source(0x5EED);
        for (size_t i = 0; i < count; i++) {
            std::vector<uint8_t> block(sizeof(dataBlock_t) + size_t{kRecordsPerBlock} * kRecordSize);
            dataBlock_t header = {kRecordsPerBlock, kRecordsPerBlock * kRecordSize, ZB_BLOCK_RECORDS, 0};
            std::memcpy(block.data(), &header, sizeof(header));
            for (uint32_t r = 0; r < kRecordsPerBlock; r++)
                source.Fill(block.data() + sizeof(header) + size_t{r} * kRecordSize, kRecordSize);
            blocks_.push_back(std::move(block));
        }
    }
    std::vector<std::vector<uint8_t>> blocks_;
};

// Blocks per paired run: 64 MiB, short enough that some of the 21 runs find
// the shared machine quiet. bzip2 is two orders of magnitude slower.
size_t BlocksFor(int method) { return method == ZB_COMPRESS_BZ2 ? 4 : 32; }

std::string BenchPath(const char *name) {
    const char *dir = std::getenv("ZB_BENCH_DIR");
    std::string base = dir ? dir : (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
    return base + "/zbbench-" + std::to_string(getpid()) + "-" + name;
}

struct Buffer {
    std::unique_ptr<uint8_t[]> bytes{new uint8_t[ZB_BUFFSIZE]};
    dataBlock_t *Block() { return reinterpret_cast<dataBlock_t *>(bytes.get()); }
};

// ---- The minimal loops: the codec's own calls, plain read()/write() --------

struct RawCodec {
    ZSTD_CCtx *cctx = ZSTD_createCCtx();
    ZSTD_DCtx *dctx = ZSTD_createDCtx();
    std::vector<unsigned char> lzoWork = std::vector<unsigned char>(LZO1X_1_MEM_COMPRESS);
    RawCodec() = default;
    RawCodec(const RawCodec &) = delete;
    RawCodec &operator=(const RawCodec &) = delete;
    ~RawCodec() {
        ZSTD_freeCCtx(cctx);
        ZSTD_freeDCtx(dctx);
    }

    size_t Compress(int method, const uint8_t *in, size_t n, uint8_t *out, size_t capacity) {
        switch (method) {
            case ZB_COMPRESS_NONE:
                std::memcpy(out, in, n);
                return n;
            case ZB_COMPRESS_LZO: {
                lzo_uint length = capacity;
                lzo1x_1_compress(in, n, out, &length, lzoWork.data());
                return length;
            }
            case ZB_COMPRESS_BZ2: {
                unsigned length = static_cast<unsigned>(capacity);
                BZ2_bzBuffToBuffCompress(reinterpret_cast<char *>(out), &length,
                                         const_cast<char *>(reinterpret_cast<const char *>(in)),
                                         static_cast<unsigned>(n), 9, 0, 0);
                return length;
            }
            case ZB_COMPRESS_LZ4:
                return static_cast<size_t>(LZ4_compress_default(reinterpret_cast<const char *>(in),
                                                                reinterpret_cast<char *>(out), static_cast<int>(n),
                                                                static_cast<int>(capacity)));
            default:
                return ZSTD_compressCCtx(cctx, out, capacity, in, n, 3);
        }
    }

    size_t Decompress(int method, const uint8_t *in, size_t n, uint8_t *out, size_t capacity) {
        switch (method) {
            case ZB_COMPRESS_NONE:
                std::memcpy(out, in, n);
                return n;
            case ZB_COMPRESS_LZO: {
                lzo_uint length = capacity;
                lzo1x_decompress_safe(in, n, out, &length, nullptr);
                return length;
            }
            case ZB_COMPRESS_BZ2: {
                unsigned length = static_cast<unsigned>(capacity);
                BZ2_bzBuffToBuffDecompress(reinterpret_cast<char *>(out), &length,
                                           const_cast<char *>(reinterpret_cast<const char *>(in)),
                                           static_cast<unsigned>(n), 0, 0);
                return length;
            }
            case ZB_COMPRESS_LZ4:
                return static_cast<size_t>(LZ4_decompress_safe(reinterpret_cast<const char *>(in),
                                                               reinterpret_cast<char *>(out), static_cast<int>(n),
                                                               static_cast<int>(capacity)));
            default:
                return ZSTD_decompressDCtx(dctx, out, capacity, in, n);
        }
    }
};

void Init(int workers) {
    // The prefilled runs release more blocks than the library keeps for
    // reuse (32 prepared at once against the handful a streaming file
    // needs); keep the allocator from returning those to the system inside
    // the timed part, where the unmapping would stall every thread.
    static const bool tuned = [] {
        mallopt(M_MMAP_THRESHOLD, 64 << 20);
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
        return true;
    }();
    (void)tuned;
    if (Init_zbfile(workers, nullptr) != 1) std::abort();
}

uint64_t PayloadBytes(size_t blocks) { return uint64_t{blocks} * kRecordsPerBlock * kRecordSize; }

// Writes the benchmark file through the pipeline, as a program would:
// fill the block that WriteBlock returned, hand it over, go on.
void WritePipelineFile(const std::string &path, int method, size_t count) {
    const Blocks &blocks = Blocks::Get();
    flowFile_t *file = OpenNewFile(path.c_str(), ZB_CREATOR_ZEMBRA, method, 0);
    if (!file) std::abort();
    dataBlock_t *block = WriteBlock(file, nullptr);
    for (size_t i = 0; i < count; i++) {
        const dataBlock_t *src = blocks.At(i % blocks.Count());
        std::memcpy(block, src, sizeof(dataBlock_t) + src->size);
        block = WriteBlock(file, block);
    }
    FlushBlock(file, block);
    if (FlushFile(file) != 1) std::abort();
    DisposeFile(file);
}

// PrefilledBlocks are block buffers filled before the clock starts, so that
// a timed run measures the container alone: like the minimal loop, which
// compresses the prepared blocks where they are.
std::vector<dataBlock_t *> PrefilledBlocks(size_t count) {
    const Blocks &blocks = Blocks::Get();
    std::vector<dataBlock_t *> filled;
    for (size_t i = 0; i < count; i++) {
        dataBlock_t *block = NewDataBlock();
        if (!block) std::abort();
        const dataBlock_t *src = blocks.At(i % blocks.Count());
        std::memcpy(block, src, sizeof(dataBlock_t) + src->size);
        filled.push_back(block);
    }
    return filled;
}

// Hands the prefilled blocks over; WriteBlock's fresh empty blocks go back
// unused.
void WritePrefilledFile(const std::string &path, int method, const std::vector<dataBlock_t *> &filled) {
    flowFile_t *file = OpenNewFile(path.c_str(), ZB_CREATOR_ZEMBRA, method, 0);
    if (!file) std::abort();
    for (dataBlock_t *block : filled) FreeDataBlock(WriteBlock(file, block));
    if (FlushFile(file) != 1) std::abort();
    DisposeFile(file);
}

void BM_CodecCompress(benchmark::State &state) {
    int method = static_cast<int>(state.range(0));
    const dataBlock_t *in = Blocks::Get().At(0);
    Buffer out;
    RawCodec codec;
    size_t compressed = 0;
    for (auto _ : state) {
        compressed = codec.Compress(method, reinterpret_cast<const uint8_t *>(in + 1), in->size, out.bytes.get(),
                                    ZB_MAX_PAYLOAD);
        benchmark::DoNotOptimize(compressed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in->size));
    state.counters["ratio"] = static_cast<double>(in->size) / static_cast<double>(compressed);
    state.SetLabel(zb_compressionText[method]);
}

void BM_CodecDecompress(benchmark::State &state) {
    int method = static_cast<int>(state.range(0));
    const dataBlock_t *in = Blocks::Get().At(0);
    Buffer packed, out;
    RawCodec codec;
    size_t n =
        codec.Compress(method, reinterpret_cast<const uint8_t *>(in + 1), in->size, packed.bytes.get(), ZB_MAX_PAYLOAD);
    for (auto _ : state) {
        benchmark::DoNotOptimize(codec.Decompress(method, packed.bytes.get(), n, out.bytes.get(), ZB_MAX_PAYLOAD));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in->size));
    state.SetLabel(zb_compressionText[method]);
}

// The minimal write loop: compress each block and write() it, one thread.
void MinimalWrite(const std::string &path, int method, size_t count, RawCodec &codec, Buffer &out) {
    const Blocks &blocks = Blocks::Get();
    int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    fileHeaderV2_t header{};
    if (write(fd, &header, sizeof(header)) != sizeof(header)) std::abort();
    for (size_t i = 0; i < count; i++) {
        const dataBlock_t *in = blocks.At(i);
        size_t n = codec.Compress(method, reinterpret_cast<const uint8_t *>(in + 1), in->size,
                                  out.bytes.get() + sizeof(dataBlock_t), ZB_MAX_PAYLOAD);
        *out.Block() = *in;
        if (n == 0 || ZSTD_isError(n)) std::abort();  // the baseline must really compress
        out.Block()->size = static_cast<uint32_t>(n);
        if (write(fd, out.bytes.get(), sizeof(dataBlock_t) + n) < 0) std::abort();
    }
    close(fd);
}

// The minimal read loop: read() each block and decompress it, one thread.
void MinimalRead(const std::string &path, int method, RawCodec &codec, Buffer &in, Buffer &out) {
    int fd = open(path.c_str(), O_RDONLY);
    fileHeaderV2_t header;
    if (read(fd, &header, sizeof(header)) != sizeof(header)) std::abort();
    for (uint32_t i = 0; i < header.NumBlocks; i++) {
        if (read(fd, in.bytes.get(), sizeof(dataBlock_t)) != sizeof(dataBlock_t)) std::abort();
        uint32_t size = in.Block()->size;
        if (read(fd, in.bytes.get() + sizeof(dataBlock_t), size) != size) std::abort();
        size_t n = codec.Decompress(method, in.bytes.get() + sizeof(dataBlock_t), size,
                                    out.bytes.get() + sizeof(dataBlock_t), ZB_MAX_PAYLOAD);
        if (n != in.Block()->NumRecords * size_t{kRecordSize}) std::abort();  // the baseline must decode
    }
    close(fd);
}

void PipelineRead(const std::string &path) {
    flowFile_t *file = OpenFile(path.c_str());
    if (!file) std::abort();
    uint64_t records = 0;
    for (dataBlock_t *block = ReadBlock(file, nullptr); block; block = ReadBlock(file, block))
        records += block->NumRecords;
    DisposeFile(file);
    benchmark::DoNotOptimize(records);
}

long MinorFaults() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

double Seconds(const std::function<void()> &run) {
    auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Paired runs: each iteration times the minimal loop and the pipeline back
// to back, in alternating order, so both see the same machine load (the
// build machine is shared);
// the best time of each over the iterations gives the throughputs and their
// ratio. The benchmark's own time is the pipeline's.
void ReportPair(benchmark::State &state, size_t count, double bestMinimal, double bestPipeline) {
    double mib = static_cast<double>(PayloadBytes(count)) / (1024.0 * 1024.0);
    state.counters["minimal_MiBps"] = mib / bestMinimal;
    state.counters["pipeline_MiBps"] = mib / bestPipeline;
    state.counters["ratio"] = bestMinimal / bestPipeline;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * PayloadBytes(count)));
}

void BM_WriteVsMinimal(benchmark::State &state) {
    int method = static_cast<int>(state.range(0));
    int workers = static_cast<int>(state.range(1));
    bool copying = state.range(2) != 0;
    size_t count = BlocksFor(method);
    std::string minimalPath = BenchPath("minimal-write");
    std::string pipelinePath = BenchPath("pipeline-write");
    Buffer out;
    RawCodec codec;
    Init(workers);
    double bestMinimal = 1e30, bestPipeline = 1e30;
    long faults = 0;
    bool minimalFirst = true;
    for (auto _ : state) {
        auto minimal = [&] {
            bestMinimal = std::min(bestMinimal, Seconds([&] { MinimalWrite(minimalPath, method, count, codec, out); }));
        };
        if (minimalFirst) minimal();
        std::vector<dataBlock_t *> filled;
        if (!copying) filled = PrefilledBlocks(count);
        long before = MinorFaults();
        double t = Seconds([&] {
            if (copying)
                WritePipelineFile(pipelinePath, method, count);
            else
                WritePrefilledFile(pipelinePath, method, filled);
        });
        faults += MinorFaults() - before;
        if (!minimalFirst) minimal();
        minimalFirst = !minimalFirst;
        bestPipeline = std::min(bestPipeline, t);
        state.SetIterationTime(t);
    }
    // Page faults of the pipeline per block (kernel work the minimal loop,
    // with its one reused buffer, mostly does not have).
    state.counters["faults_per_block"] = static_cast<double>(faults) / static_cast<double>(state.iterations() * count);
    unlink(minimalPath.c_str());
    unlink(pipelinePath.c_str());
    ReportPair(state, count, bestMinimal, bestPipeline);
    state.SetLabel(std::string(zb_compressionText[method]) + ", " + std::to_string(workers) + " writer(s)" +
                   (copying ? ", user copies each block" : ""));
}

void BM_ReadVsMinimal(benchmark::State &state) {
    int method = static_cast<int>(state.range(0));
    size_t count = BlocksFor(method);
    std::string path = BenchPath("read");
    Init(1);
    WritePipelineFile(path, method, count);
    Buffer in, out;
    RawCodec codec;
    double bestMinimal = 1e30, bestPipeline = 1e30;
    long faults = 0;
    bool minimalFirst = true;
    for (auto _ : state) {
        auto minimal = [&] {
            bestMinimal = std::min(bestMinimal, Seconds([&] { MinimalRead(path, method, codec, in, out); }));
        };
        if (minimalFirst) minimal();
        long before = MinorFaults();
        double t = Seconds([&] { PipelineRead(path); });
        faults += MinorFaults() - before;
        if (!minimalFirst) minimal();
        minimalFirst = !minimalFirst;
        bestPipeline = std::min(bestPipeline, t);
        state.SetIterationTime(t);
    }
    state.counters["faults_per_block"] = static_cast<double>(faults) / static_cast<double>(state.iterations() * count);
    unlink(path.c_str());
    ReportPair(state, count, bestMinimal, bestPipeline);
    state.SetLabel(zb_compressionText[method]);
}

long MaxRssKiB() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Streams a file of range(1) 2 MiB blocks (512: 1 GiB) out and back in. The peak number of block
// buffers and the process's peak resident size show that memory depends on
// the queue and the workers, not on the file size. Run it alone
// (--benchmark_filter=BM_Stream/1/512/) for a meaningful resident size.
void BM_Stream(benchmark::State &state) {
    int workers = static_cast<int>(state.range(0));
    const auto count = static_cast<size_t>(state.range(1));
    std::string path = BenchPath("stream");
    Init(workers);
    int writePeak = 0, readPeak = 0;
    for (auto _ : state) {
        zb::ResetPeakBlocks();
        WritePipelineFile(path, ZB_COMPRESS_LZ4, count);
        writePeak = zb::PeakBlocks();
        zb::ResetPeakBlocks();
        flowFile_t *file = OpenFile(path.c_str());
        if (!file) std::abort();
        for (dataBlock_t *block = ReadBlock(file, nullptr); block; block = ReadBlock(file, block)) {
        }
        DisposeFile(file);
        readPeak = zb::PeakBlocks();
    }
    unlink(path.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * PayloadBytes(count)));
    state.counters["peak_blocks_write"] = writePeak;
    state.counters["peak_blocks_read"] = readPeak;
    state.counters["maxrss_MiB"] = static_cast<double>(MaxRssKiB()) / 1024.0;
}

// ---- Whole-file maintenance and inspection ------------------------------

// Blocks of the maintenance runs: $ZB_BENCH_MIB MiB of payload, default
// 1 GiB; a smaller file on a busy machine.
size_t MaintenanceBlocks() {
    const char *mib = std::getenv("ZB_BENCH_MIB");
    size_t size = mib ? std::strtoul(mib, nullptr, 10) : 1024;
    return std::max<size_t>(size / 2, 1);
}

void CopyFile(const std::string &from, const std::string &to) {
    std::vector<char> bytes(64 << 20);
    int in = open(from.c_str(), O_RDONLY);
    int out = open(to.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (in < 0 || out < 0) std::abort();
    for (ssize_t n; (n = read(in, bytes.data(), bytes.size())) > 0;)
        if (write(out, bytes.data(), static_cast<size_t>(n)) != n) std::abort();
    close(in);
    close(out);
}

// The minimal recompression loop: read() each block, decompress it with
// the file's method, compress it with the new one and write() it, one
// thread, one buffer each.
void MinimalRecompress(const std::string &from, const std::string &to, int fromMethod, int toMethod, RawCodec &codec,
                       Buffer &in, Buffer &plain, Buffer &out) {
    int fdIn = open(from.c_str(), O_RDONLY);
    int fdOut = open(to.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    fileHeaderV2_t header;
    if (read(fdIn, &header, sizeof(header)) != sizeof(header)) std::abort();
    if (write(fdOut, &header, sizeof(header)) != sizeof(header)) std::abort();
    for (uint32_t i = 0; i < header.NumBlocks; i++) {
        if (read(fdIn, in.bytes.get(), sizeof(dataBlock_t)) != sizeof(dataBlock_t)) std::abort();
        uint32_t size = in.Block()->size;
        if (read(fdIn, in.bytes.get() + sizeof(dataBlock_t), size) != size) std::abort();
        size_t n = codec.Decompress(fromMethod, in.bytes.get() + sizeof(dataBlock_t), size,
                                    plain.bytes.get() + sizeof(dataBlock_t), ZB_MAX_PAYLOAD);
        if (n != in.Block()->NumRecords * size_t{kRecordSize}) std::abort();
        size_t m = codec.Compress(toMethod, plain.bytes.get() + sizeof(dataBlock_t), n,
                                  out.bytes.get() + sizeof(dataBlock_t), ZB_MAX_PAYLOAD);
        if (m == 0 || ZSTD_isError(m)) std::abort();
        *out.Block() = *in.Block();
        out.Block()->size = static_cast<uint32_t>(m);
        if (write(fdOut, out.bytes.get(), sizeof(dataBlock_t) + m) < 0) std::abort();
    }
    close(fdIn);
    close(fdOut);
}

// Sends the library's report lines to /dev/null while it lives; the
// benchmark's own table goes to standard output too.
class QuietStdout {
   public:
    QuietStdout() {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, STDOUT_FILENO);
        close(devnull);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }
    QuietStdout(const QuietStdout &) = delete;
    QuietStdout &operator=(const QuietStdout &) = delete;

   private:
    int saved_;
};

// ModifyCompressFile run on one file, as a program runs it on its list.
void LibraryRecompress(const std::string &path, int workers, int method) {
    queue_t *names = queue_init(4);
    if (!names || queue_push(names, strdup(path.c_str())) != 0) std::abort();
    queue_close(names);
    if (Init_zbfile(workers, names) != 1) std::abort();
    {
        QuietStdout quiet;  // its progress lines
        ModifyCompressFile(method);
    }
    Init_zbfile(workers, nullptr);
    queue_free(names);
}

// ModifyCompressFile of an LZ4 file to Zstandard against the minimal loop;
// range(0) writers. Each run starts from a fresh copy of the LZ4 file (made
// before the clock starts), since the library replaces the file it
// recompresses.
void BM_ModifyCompressVsMinimal(benchmark::State &state) {
    int workers = static_cast<int>(state.range(0));
    size_t count = MaintenanceBlocks();
    std::string original = BenchPath("modify-original");
    std::string work = BenchPath("modify-work");
    std::string minimalOut = BenchPath("modify-minimal");
    Init(workers);
    WritePipelineFile(original, ZB_COMPRESS_LZ4, count);
    Buffer in, plain, out;
    RawCodec codec;
    double bestMinimal = 1e30, bestLibrary = 1e30;
    bool minimalFirst = true;
    for (auto _ : state) {
        auto minimal = [&] {
            bestMinimal = std::min(bestMinimal, Seconds([&] {
                                       MinimalRecompress(original, minimalOut, ZB_COMPRESS_LZ4, ZB_COMPRESS_ZSTD, codec,
                                                         in, plain, out);
                                   }));
        };
        if (minimalFirst) minimal();
        CopyFile(original, work);
        double t = Seconds([&] { LibraryRecompress(work, workers, ZB_COMPRESS_ZSTD); });
        fileHeaderV2_t header;
        int fd = open(work.c_str(), O_RDONLY);
        if (fd < 0 || read(fd, &header, sizeof(header)) != sizeof(header) || header.compression != ZB_COMPRESS_ZSTD ||
            header.NumBlocks != count)
            std::abort();  // the library must really have recompressed every block
        close(fd);
        if (!minimalFirst) minimal();
        minimalFirst = !minimalFirst;
        bestLibrary = std::min(bestLibrary, t);
        state.SetIterationTime(t);
    }
    for (const std::string &path : {original, work, minimalOut}) unlink(path.c_str());
    ReportPair(state, count, bestMinimal, bestLibrary);
    state.SetLabel("lz4 -> zstd, " + std::to_string(workers) + " writer(s), " + std::to_string(count * 2) + " MiB");
}

// QueryFile of an LZ4 file against the minimal read + decompress loop.
void BM_QueryFileVsMinimal(benchmark::State &state) {
    size_t count = MaintenanceBlocks();
    std::string path = BenchPath("query");
    Init(1);
    WritePipelineFile(path, ZB_COMPRESS_LZ4, count);
    Buffer in, out;
    RawCodec codec;
    double bestMinimal = 1e30, bestLibrary = 1e30;
    bool minimalFirst = true;
    for (auto _ : state) {
        auto minimal = [&] {
            bestMinimal = std::min(bestMinimal, Seconds([&] { MinimalRead(path, ZB_COMPRESS_LZ4, codec, in, out); }));
        };
        if (minimalFirst) minimal();
        double t = Seconds([&] {
            QuietStdout quiet;  // the report
            if (QueryFile(path.c_str(), 0) != 1) std::abort();
        });
        if (!minimalFirst) minimal();
        minimalFirst = !minimalFirst;
        bestLibrary = std::min(bestLibrary, t);
        state.SetIterationTime(t);
    }
    unlink(path.c_str());
    ReportPair(state, count, bestMinimal, bestLibrary);
    state.SetLabel("lz4, " + std::to_string(count * 2) + " MiB");
}

void Methods(benchmark::internal::Benchmark *b) {
    for (int method = ZB_COMPRESS_NONE; method <= ZB_COMPRESS_ZSTD; method++) b->Arg(method);
}

// Arguments: method, writers, and whether the timed run includes the user's
// copying of records into each block (a producer's own work, done on a
// second core while the writers compress).
void MethodsAndWriters(benchmark::internal::Benchmark *b) {
    for (int method = ZB_COMPRESS_NONE; method <= ZB_COMPRESS_ZSTD; method++) {
        b->Args({method, 1, 0});
        if (method != ZB_COMPRESS_NONE) b->Args({method, 2, 0});
    }
    for (int method : {ZB_COMPRESS_LZO, ZB_COMPRESS_LZ4, ZB_COMPRESS_ZSTD}) {
        b->Args({method, 1, 1});
        b->Args({method, 2, 1});
    }
}

}  // namespace

BENCHMARK(BM_CodecCompress)->Apply(Methods)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CodecDecompress)->Apply(Methods)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteVsMinimal)->Apply(MethodsAndWriters)->Iterations(21)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadVsMinimal)->Apply(Methods)->Iterations(21)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModifyCompressVsMinimal)->Arg(1)->Arg(2)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryFileVsMinimal)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stream)->Args({1, 32})->Args({1, 512})->Args({2, 32})->Args({2, 512})->Iterations(1)->UseRealTime()->Unit(
    benchmark::kMillisecond);
