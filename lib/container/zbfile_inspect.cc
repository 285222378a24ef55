// File inspection: QueryFile checks a container file block by block without
// the worker pipeline (the only reader that honours the block flag for an
// uncompressed payload and walks the records inside the blocks), and the two
// statistics printers.
//
// The report goes to standard output, every problem to the log. Nothing read
// from the file is trusted: every size is checked against the file and the
// block before it is used, every failure path releases what it holds.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zembra/util.h>
#include <zembra/zbxV3.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "common/bytes.h"
#include "common/log_internal.h"
#include "container/zbfile_internal.h"

namespace zb {
namespace {

// A descriptor closed with its owner, on every way out.
class Descriptor {
   public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }

   private:
    int fd_;
};

// Record types from 17 up to 0x7FFE, except the slack record, are not ours.
bool IsUnknownRecordType(uint16_t type) { return type >= 17 && type <= 0x7FFE && type != ZB_RECORD_SLACK; }

// A damaged block may hold hundreds of thousands of records of strange
// types; the first few are reported one by one, the rest counted.
constexpr uint64_t kUnknownTypeMessages = 10;

// How far ahead of the record walk the block is fetched into the cache: a
// few records of typical size.
constexpr uint32_t kPrefetchDistance = 512;

// An ident record whose text runs this long is malformed: readers take
// texts of up to 121 characters, and the old layout's field held 128.
constexpr size_t kMalformedIdentLength = 129;

const char *DecompressFailure(unsigned method) {
    switch (method) {
        case ZB_COMPRESS_LZO:
            return "LZO decompress failed";
        case ZB_COMPRESS_BZ2:
            return "Bzip2 decompress failed";
        case ZB_COMPRESS_LZ4:
            return "LZ4 decompress failed";
        default:
            return "Zstd decompress failed";
    }
}

std::string LocalTimeText(int64_t seconds) {
    time_t when = static_cast<time_t>(seconds);
    struct tm local;
    char text[64];
    if (localtime_r(&when, &local) == nullptr || strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local) == 0)
        return "<invalid time>";
    return text;
}

void LogEndOfFile(int line) { LogError("read() error in %s line %d: %s", "zbfile", line, "Unexpected end of file"); }

enum class Step { Next, Stop, Fail };

// One examination of a file: where it stands, what it has counted.
class Inspection {
   public:
    Inspection(int fd, off_t fileSize, const fileHeaderV2_t &header, bool verbose, off_t position)
        : fd_(fd), fileSize_(fileSize), header_(header), verbose_(verbose), position_(position) {}

    // Run examines every announced block and prints the summary. Returns
    // false at the first structural error (logged).
    bool Run();

   private:
    bool Allocate();
    Step ExamineBlock(uint64_t i);
    Step ReadHeader(uint64_t i, dataBlock_t *header);
    Step ReadPayload(uint64_t i, uint32_t size);
    const dataBlock_t *Uncompressed(const dataBlock_t *raw);
    bool CountArray(uint64_t i, const dataBlock_t *block, uint32_t *count);
    bool CountRecords(uint64_t i, const dataBlock_t *block, uint32_t *count);
    void PrintRecord(uint32_t number, const recordHeader_t &record, const uint8_t *bytes, uint32_t offset);
    bool CheckAppendixStart();
    void PrintSummary();

    int fd_;
    off_t fileSize_;
    fileHeaderV2_t header_;
    bool verbose_;
    off_t position_;
    BlockPtr raw_, plain_;
    uint64_t blocksOfType_[5] = {};
    uint64_t records_ = 0;
    uint64_t unknownTypes_ = 0;
};

bool Inspection::Allocate() {
    raw_.reset(NewDataBlock());
    plain_.reset(NewDataBlock());
    return raw_ && plain_;
}

bool Inspection::Run() {
    if (!Allocate()) return false;
    printf("Checking data blocks\n");
    // NumBlocks and appendixBlocks may both be at their maximum; their sum
    // needs more than 32 bits.
    const uint64_t dataBlocks = header_.NumBlocks;
    const uint64_t total = dataBlocks + header_.appendixBlocks;
    static const char kSpinner[] = {'|', '/', '-', '\\'};
    for (uint64_t i = 1; i <= total; i++) {
        if (i == dataBlocks + 1 && !CheckAppendixStart()) return false;
        if (!verbose_ && (i - 1) % 8 == 0) {
            printf(" %c\r", kSpinner[((i - 1) / 8) % 4]);
            fflush(stdout);
        }
        Step step = ExamineBlock(i);
        if (step == Step::Fail) return false;
        if (step == Step::Stop) break;
    }
    raw_.reset();
    plain_.reset();
    if (position_ < fileSize_)
        LogError("Extra data detected after regular blocks: %ld bytes", static_cast<long>(fileSize_ - position_));
    PrintSummary();
    return true;
}

// The appendix must start right behind the last data block.
bool Inspection::CheckAppendixStart() {
    if (header_.appendixBlocks == 0) return true;
    if (position_ != header_.offAppendix) {
        LogError("Invalid appendix offset - Expected: %ld, found: %ld", static_cast<long>(header_.offAppendix),
                 static_cast<long>(position_));
        return false;
    }
    printf("Checking appendix blocks\n");
    return true;
}

Step Inspection::ReadHeader(uint64_t i, dataBlock_t *header) {
    ssize_t got = ReadFull(fd_, header, sizeof(dataBlock_t));
    if (got < 0) {
        LogError("Error reading block %lld: %s", static_cast<long long>(i - 1), strerror(errno));
        return Step::Fail;
    }
    if (got == 0) {
        LogError("Unexpected eof. Expected %u blocks, counted %lld", header_.NumBlocks, static_cast<long long>(i - 1));
        return Step::Fail;
    }
    if (static_cast<size_t>(got) < sizeof(dataBlock_t)) {
        LogError("Short read: Expected %lu bytes, read: %zd", static_cast<unsigned long>(sizeof(dataBlock_t)), got);
        return Step::Fail;
    }
    return Step::Next;
}

Step Inspection::ReadPayload(uint64_t i, uint32_t size) {
    ssize_t got = ReadFull(fd_, Payload(raw_.get()), size);
    if (got < 0) {
        LogError("Error reading block %lld: %s", static_cast<long long>(i), strerror(errno));
        return Step::Fail;
    }
    if (got == 0 && size > 0) {
        LogError("Unexpected eof. Expected %u blocks, counted %lld", header_.NumBlocks, static_cast<long long>(i));
        return Step::Fail;
    }
    if (static_cast<size_t>(got) < size) {
        LogError("Short read: Expected %u bytes, read: %zd", size, got);
        return Step::Fail;
    }
    return Step::Next;
}

// Uncompressed returns the plain form of the block just read, or null when
// it cannot be decoded (logged; the block is then skipped, not failed).
const dataBlock_t *Inspection::Uncompressed(const dataBlock_t *raw) {
    if (raw->flags & ZB_BLOCK_FLAG_UNCOMPRESSED) return raw;
    unsigned method = header_.compression;
    if (method == ZB_COMPRESS_NONE) return raw;
    if (method >= ZB_COMPRESS_METHODS) {
        LogError("Unknown compression ID: %d", static_cast<int>(method));
        return nullptr;
    }
    if (UncompressBlock(method, raw, plain_.get(), ZB_MAX_PAYLOAD) != 1) {
        LogError("%s", DecompressFailure(method));
        return nullptr;
    }
    return plain_.get();
}

Step Inspection::ExamineBlock(uint64_t i) {
    if (position_ + static_cast<off_t>(sizeof(dataBlock_t)) > fileSize_) {
        LogError("Unexpected read beyond EOF! File corrupted");
        LogError("Expected %u blocks, counted %lld", header_.NumBlocks, static_cast<long long>(i - 1));
        return Step::Stop;
    }
    dataBlock_t *raw = raw_.get();
    if (Step step = ReadHeader(i, raw); step != Step::Next) return step;
    const off_t blockOffset = position_;
    if (raw->type < ZB_BLOCK_TYPE_1 || raw->type > ZB_BLOCK_ARRAY) {
        printf("block %lld has unknown type %u\n", static_cast<long long>(i), static_cast<unsigned>(raw->type));
        return Step::Fail;
    }
    blocksOfType_[raw->type]++;
    const off_t end = blockOffset + static_cast<off_t>(sizeof(dataBlock_t)) + raw->size;
    if (raw->size > ZB_MAX_PAYLOAD || end > fileSize_) {
        LogError("Expected to seek beyond EOF! File corrupted");
        return Step::Fail;
    }
    if (verbose_)
        printf("Checking block %lld, offset: %lld, type: %u, size: %u, flags: 0x%x, records: %u\n",
               static_cast<long long>(i), static_cast<long long>(blockOffset), static_cast<unsigned>(raw->type),
               raw->size, static_cast<unsigned>(raw->flags), raw->NumRecords);
    if (Step step = ReadPayload(i, raw->size); step != Step::Next) return step;
    position_ = end;

    const dataBlock_t *block = Uncompressed(raw);
    if (!block) return Step::Next;
    if (verbose_)
        printf("Uncompressed block %lld, type: %u, size: %u, flags: 0x%x, records: %u\n", static_cast<long long>(i),
               static_cast<unsigned>(block->type), block->size, static_cast<unsigned>(block->flags), block->NumRecords);
    uint32_t count = 0;
    bool good = block->type == ZB_BLOCK_ARRAY ? CountArray(i, block, &count) : CountRecords(i, block, &count);
    if (!good) return Step::Fail;
    records_ += count;
    return Step::Next;
}

// CountArray checks that the elements fill the block exactly and that their
// number is the block's NumRecords.
bool Inspection::CountArray(uint64_t i, const dataBlock_t *block, uint32_t *count) {
    constexpr uint32_t kArrayHeader = sizeof(arrayRecordHeader_t);
    uint64_t sum = kArrayHeader;
    *count = 0;
    if (block->size >= kArrayHeader) {
        auto array = LoadUnaligned<arrayRecordHeader_t>(Payload(block));
        LogError("Array block: Record type: %u, size: %u", static_cast<unsigned>(array.type),
                 static_cast<unsigned>(array.size));
        // Elements are counted while the sum stays below the block size; an
        // element size of 0 counts none and leaves the sum at the header.
        if (array.size != 0 && block->size > kArrayHeader) {
            *count = (block->size - kArrayHeader + array.size - 1) / array.size;
            sum += uint64_t{*count} * array.size;
        }
    }
    if (sum != block->size) {
        LogError("Error in block: %u, counted array size: %u != header size: %u\n", static_cast<unsigned>(i),
                 static_cast<unsigned>(sum), block->size);
        return false;
    }
    if (*count != block->NumRecords) {
        LogError("Block %u num records %u != counted records: %u", static_cast<unsigned>(i - 1), block->NumRecords,
                 *count);
        return false;
    }
    return true;
}

void Inspection::PrintRecord(uint32_t number, const recordHeader_t &record, const uint8_t *bytes, uint32_t offset) {
    printf("Record %u, type: %u, size: %u - block offset: %u", number, static_cast<unsigned>(record.type),
           static_cast<unsigned>(record.size), offset);
    switch (record.type) {
        case ZB_RECORD_V3:
            if (!VerifyV3Record(bytes)) printf(" ** malformed **");
            break;
        case ZB_RECORD_V4:
            printf(" skip V4 record");
            break;
        case ZB_RECORD_IDENT: {
            // The text is measured within the record: it need not be
            // terminated there.
            const char *text = reinterpret_cast<const char *>(bytes + sizeof(recordHeader_t));
            size_t room = record.size > sizeof(recordHeader_t) ? record.size - sizeof(recordHeader_t) : 0;
            size_t length = strnlen(text, room);
            if (length >= kMalformedIdentLength)
                printf(" ** malformed ident with len: %zu **", length);
            else
                printf("  Ident: %s", PrintableText(text, length).c_str());
            break;
        }
        case ZB_RECORD_SLACK:
            printf(" slack record");
            break;
        default:
            break;
    }
    printf("\n");
}

// CountRecords walks the records of a type 1-3 block; each one must lie
// inside the block, and their number must be the block's NumRecords.
bool Inspection::CountRecords(uint64_t i, const dataBlock_t *block, uint32_t *count) {
    const uint8_t *payload = Payload(block);
    const uint32_t size = block->size;
    const bool verbose = verbose_;
    uint32_t offset = 0;
    uint32_t number = 0;
    while (offset < size) {
        // Each record's position depends on the size read from the one
        // before, a chain of loads through 2 MiB that has left the nearest
        // caches since the decoder wrote it; fetching ahead hides that.
        __builtin_prefetch(payload + offset + kPrefetchDistance);
        if (size - offset < sizeof(recordHeader_t)) {
            // Not even a record header fits into the rest of the block.
            LogError("Record size %u extends beyond block size: %u",
                     offset + static_cast<uint32_t>(sizeof(recordHeader_t)), size);
            return false;
        }
        auto record = LoadUnaligned<recordHeader_t>(payload + offset);
        if (uint64_t{offset} + record.size > size) {
            LogError("Record size %u extends beyond block size: %u", offset + record.size, size);
            return false;
        }
        number++;
        if (IsUnknownRecordType(record.type) && ++unknownTypes_ <= kUnknownTypeMessages)
            LogError("Unknown record type %u", static_cast<unsigned>(record.type));
        if (verbose) PrintRecord(number, record, payload + offset, offset);
        if (record.size < sizeof(recordHeader_t)) {
            LogError("Error in block: %u, record: %u: record size %u below header size", static_cast<unsigned>(i),
                     number, static_cast<unsigned>(record.size));
            LogError("Record %u, type: %u, size: %u - block size: %u\n", number, static_cast<unsigned>(record.type),
                     static_cast<unsigned>(record.size), size);
            return false;
        }
        offset += record.size;
    }
    *count = number;
    if (number != block->NumRecords) {
        LogError("Block %u num records %u != counted records: %u", static_cast<unsigned>(i - 1), block->NumRecords,
                 number);
        return false;
    }
    return true;
}

void Inspection::PrintSummary() {
    if (unknownTypes_ > kUnknownTypeMessages)
        LogError("Unknown record types: %llu more records not shown",
                 static_cast<unsigned long long>(unknownTypes_ - kUnknownTypeMessages));
    printf("\nTotal\n");
    for (int type = ZB_BLOCK_TYPE_1; type <= ZB_BLOCK_ARRAY; type++)
        if (blocksOfType_[type] != 0)
            printf("Type %d blocks : %llu\n", type, static_cast<unsigned long long>(blocksOfType_[type]));
    printf("Records       : %llu\n", static_cast<unsigned long long>(records_));
}

// PrintLayout2Header prints the header of a layout-2 file and checks what
// the examination relies on. Returns false after logging why.
bool PrintLayout2Header(fileHeaderV2_t &header, off_t fileSize, bool verbose) {
    if (header.compression >= ZB_COMPRESS_METHODS) {
        LogError("Unknown compression: %u", static_cast<unsigned>(header.compression));
        return false;
    }
    printf("Version    : %u - %s\n", static_cast<unsigned>(ZB_LAYOUT_VERSION_2),
           zb_compressionText[header.compression]);
    if (header.encryption != 0) {
        LogError("Unknown encryption: %u", static_cast<unsigned>(header.encryption));
        return false;
    }
    if (header.creator >= ZB_CREATOR_MAX) {
        LogError("Creator ID %u out of range - set creator to unknown.", header.creator);
        header.creator = ZB_CREATOR_UNKNOWN;
    }
    printf("Created    : %s\n", LocalTimeText(header.created).c_str());
    printf("Created by : %s\n", zb_creator[header.creator]);
    printf("zembra     : %x\n", header.appVersion);
    printf("encryption : %s\n", header.encryption ? "yes" : "no");
    printf("Appdx blks : %u\n", static_cast<unsigned>(header.appendixBlocks));
    printf("Data blks  : %u\n", header.NumBlocks);
    if (verbose) {
        printf("Blocksize  : %u\n", header.BlockSize);
        printf("OffsetApp  : %lld\n", static_cast<long long>(header.offAppendix));
    }
    if (header.offAppendix >= fileSize) {
        LogError("Invalid appendix offset: %lld, file size: %lld", static_cast<long long>(header.offAppendix),
                 static_cast<long long>(fileSize));
        return false;
    }
    return true;
}

// Query does the work of QueryFile; the descriptor's owner closes it.
bool Query(const char *name, int fd, bool verbose) {
    struct stat status;
    if (fstat(fd, &status) != 0) {
        LogError("stat() error on '%s': %s", name, strerror(errno));
        return false;
    }
    fileHeaderV2_t header{};
    ssize_t got = ReadFull(fd, &header, sizeof(header));
    if (got < 0) {
        ZB_LOG_SYSERR("read", "zbfile");
        return false;
    }
    if (got == 0) {
        LogEndOfFile(__LINE__);
        return false;
    }
    if (static_cast<size_t>(got) < sizeof(header)) {
        LogError("Short read: Expected %lu bytes, read: %zd", static_cast<unsigned long>(sizeof(header)), got);
        return false;
    }
    if (header.magic != ZB_MAGIC) {
        LogError("Open file '%s': bad magic: 0x%X", name, static_cast<unsigned>(header.magic));
        return false;
    }
    printf("File       : %s\n", name);
    printf("Size       : %li\n", static_cast<long>(status.st_size));

    off_t position = sizeof(header);
    if (header.version == ZB_LAYOUT_VERSION_2) {
        if (!PrintLayout2Header(header, status.st_size, verbose)) return false;
    } else if (header.version == ZB_LAYOUT_VERSION_1) {
        if (lseek(fd, 0, SEEK_SET) < 0) {
            ZB_LOG_SYSERR("lseek", "zbfile");
            return false;
        }
        if (!QueryFileV1(fd, &header)) return false;
        position = kV1DataOffset;
    } else {
        LogError("Unknown layout version: %u", static_cast<unsigned>(header.version));
        return false;
    }
    Inspection inspection(fd, status.st_size, header, verbose, position);
    return inspection.Run();
}

}  // namespace

std::string PrintableText(const char *text, size_t length) {
    std::string shown(text, length);
    // Bytes from a file must not reach a terminal as control sequences.
    for (char &c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
    return shown;
}

}  // namespace zb

int QueryFile(const char *name, int verbose) {
    if (!name) return 0;
    // A program that checks a file between its own reads must keep its file
    // queue, worker count and block accounting.
    if (!zb::initialised && !Init_zbfile(1, nullptr)) return 0;
    if (access(name, R_OK) != 0) {
        LogError("Can't read '%s': %s", name, strerror(errno));
        return 0;
    }
    zb::Descriptor fd(open(name, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        LogError("Error open file: %s", strerror(errno));
        return 0;
    }
    bool examined = zb::Query(name, fd.get(), verbose != 0);
    fflush(stdout);
    return examined ? 1 : 0;
}

int QueryFileV1(int fd, fileHeaderV2_t *header) {
    struct stat status;
    if (fstat(fd, &status) != 0) {
        LogError("Can't fstat: %s", strerror(errno));
        return 0;
    }
    fileHeaderV1_t old{};
    ssize_t got = zb::ReadFull(fd, &old, sizeof(old));
    if (got < 0) {
        ZB_LOG_SYSERR("read", "zbfile");
        return 0;
    }
    if (got == 0) {
        zb::LogEndOfFile(__LINE__);
        return 0;
    }
    if (static_cast<size_t>(got) < sizeof(old)) {
        LogError("Short read: Expected %lu bytes, read: %zd", static_cast<unsigned long>(sizeof(old)), got);
        return 0;
    }
    *header = fileHeaderV2_t{};
    header->magic = old.magic;
    header->version = old.version;
    header->NumBlocks = old.NumBlocks;

    constexpr uint32_t kMethodFlags = ZB_V1_FLAG_LZO | ZB_V1_FLAG_BZ2 | ZB_V1_FLAG_LZ4;
    uint32_t methods = old.flags & kMethodFlags;
    if (methods & (methods - 1)) {
        LogError("Multiple v1 compression flags: 0x%x", methods);
        return 0;
    }
    if (methods & ZB_V1_FLAG_BZ2)
        header->compression = ZB_COMPRESS_BZ2;
    else if (methods & ZB_V1_FLAG_LZ4)
        header->compression = ZB_COMPRESS_LZ4;
    else if (methods & ZB_V1_FLAG_LZO)
        header->compression = ZB_COMPRESS_LZO;
    else
        header->compression = ZB_COMPRESS_NONE;
    printf("Version    : %u - %s %s\n", static_cast<unsigned>(header->version), zb_compressionText[header->compression],
           (old.flags & ZB_V1_FLAG_ANONYMISED) ? "anonymized" : "");
    printf("Blocks     : %u\n", header->NumBlocks);

    statRecordV1_t stat;
    got = zb::ReadFull(fd, &stat, sizeof(stat));
    if (got < 0) {
        ZB_LOG_SYSERR("read", "zbfile");
        return 0;
    }
    if (static_cast<size_t>(got) != sizeof(stat)) {
        LogError("Error reading v1 stat record - short read. Expected: %lu, get %zd",
                 static_cast<unsigned long>(sizeof(stat)), got);
        return 0;
    }
    return 1;
}

void PrintStat(const statRecord_t *stat, const char *ident) {
    if (!stat) return;
    auto n = [](uint64_t value) { return static_cast<unsigned long long>(value); };
    std::string shown = ident ? zb::PrintableText(ident, strlen(ident)) : "<null>";
    printf("Ident: %s\n", shown.c_str());
    printf("Flows: %llu\n", n(stat->numflows));
    printf("Flows_tcp: %llu\n", n(stat->numflows_tcp));
    printf("Flows_udp: %llu\n", n(stat->numflows_udp));
    printf("Flows_icmp: %llu\n", n(stat->numflows_icmp));
    printf("Flows_other: %llu\n", n(stat->numflows_other));
    printf("Packets: %llu\n", n(stat->numpackets));
    printf("Packets_tcp: %llu\n", n(stat->numpackets_tcp));
    printf("Packets_udp: %llu\n", n(stat->numpackets_udp));
    printf("Packets_icmp: %llu\n", n(stat->numpackets_icmp));
    printf("Packets_other: %llu\n", n(stat->numpackets_other));
    printf("Bytes: %llu\n", n(stat->numbytes));
    printf("Bytes_tcp: %llu\n", n(stat->numbytes_tcp));
    printf("Bytes_udp: %llu\n", n(stat->numbytes_udp));
    printf("Bytes_icmp: %llu\n", n(stat->numbytes_icmp));
    printf("Bytes_other: %llu\n", n(stat->numbytes_other));
    printf("First: %llu\n", n(stat->firstSeen / 1000));
    printf("Last: %llu\n", n(stat->lastSeen / 1000));
    printf("msec_first: %llu\n", n(stat->firstSeen % 1000));
    printf("msec_last: %llu\n", n(stat->lastSeen % 1000));
    printf("Sequence failures: %llu\n", n(stat->sequence_failure));
}

void PrintGNUplotSumStat(const flowFile_t *file) {
    if (!file || !file->fileName) return;
    // Only the file's own name carries the capture time; a directory called
    // zbcoll.something must not be taken for it.
    const char *slash = strrchr(file->fileName, '/');
    const char *base = slash ? slash + 1 : file->fileName;
    static const char kPrefix[] = "zbcoll.";
    const char *stamp = strstr(base, kPrefix);
    time_t when = stamp ? ISO2UNIX(stamp + sizeof(kPrefix) - 1) : static_cast<time_t>(-1);
    if (when == static_cast<time_t>(-1)) {
        printf("No datestring\n");
        return;
    }
    const statRecord_t *stat = file->statRecord;
    printf("%s,%llu,%llu,%llu\n", zb::LocalTimeText(when).c_str(), static_cast<unsigned long long>(stat->numflows),
           static_cast<unsigned long long>(stat->numpackets), static_cast<unsigned long long>(stat->numbytes));
}
