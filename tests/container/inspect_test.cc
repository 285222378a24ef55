// File inspection: QueryFile on a table of good and damaged files, with its
// standard output and log compared exactly, and the statistics printers.
// Files are built byte by byte from the format description (file_builder.h)
// or written by the library's own writers where the case is about what
// they produce. Times print in a fixed zone two hours east of UTC.

#include <dirent.h>
#include <unistd.h>
#include <zembra/torlookup.h>
#include <zembra/zbfile.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>

#include "container/zbfile_internal.h"
#include "container_fixture.h"
#include "file_builder.h"

namespace zbtest {
namespace {

// kBuiltCreated in the test's zone.
constexpr const char *kCreatedText = "2023-11-15 00:13:20";

// Sets TZ to the POSIX zone "ZBT-2", two hours east of UTC, and calls tzset so that local time
// conversions use it. The built creation time of 22:13:20 UTC then prints as 00:13:20 on the next
// day, which is kCreatedText.
class InspectTest : public ContainerTest {
   protected:
    void SetUp() override {
        ContainerTest::SetUp();
        setenv("TZ", "ZBT-2", 1);
        tzset();
    }
};

// Counts the entries of /proc/self/fd, which include "." and ".." and the descriptor of this
// listing. Only two counts taken the same way are compared, so those extras cancel. Gives 0 where
// the directory cannot be opened.
int OpenDescriptors() {
    int count = 0;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (readdir(dir)) count++;
        closedir(dir);
    }
    return count;
}

// Head is what QueryFile prints for a layout-2 header.
std::string Head(long size, const char *method, const char *creator, unsigned appendix, unsigned data) {
    // The header lines of a good layout-2 file: file size, method text, creation time in the test
    // zone, creator name, and the appendix and data block counts from the header. The remaining
    // lines are the same for every file built here.
    return "File       : PATH\nSize       : " + std::to_string(size) + "\nVersion    : 2 - " + method +
           "\nCreated    : " + kCreatedText + "\nCreated by : " + creator +
           "\nzembra     : f1070800\nencryption : no\nAppdx blks : " + std::to_string(appendix) +
           "\nData blks  : " + std::to_string(data) + "\n";
}

// Only the first two lines, which QueryFile prints before it examines the header any further.
std::string FileLines(long size) { return "File       : PATH\nSize       : " + std::to_string(size) + "\n"; }

// Total is the summary; `types` lists "Type n blocks : count" lines.
std::string Total(const std::string &types, unsigned records) {
    // In a finished file the appendix block counts among the type-3 blocks and its two records
    // among the records. Finished3x10 thus gives four blocks and 30 + 2 = 32 records.
    return "\nTotal\n" + types + "Records       : " + std::to_string(records) + "\n";
}

// Sets the creation time of a file written by the library, so that its
// header prints the same on every run.
void FixCreated(const std::string &path) {
    // The creation time is the int64 at offset 8, behind the magic, the layout and the 4-byte
    // application version.
    Bytes b = ReadBytes(path);
    PutAt<int64_t>(b, 8, kBuiltCreated);
    WriteBytes(path, b);
}

// 2166 bytes: a 40-byte header plus 3 × (12 + 640) = 1996, then the appendix. The appendix has a
// 12-byte block header and 158 payload bytes: a 10-byte ident record for "none" and the 148-byte
// statistics record.
Bytes Finished3x10() {
    return FileBuilder()
        .Block(10, 3, FlowRecords(10))
        .Block(10, 3, FlowRecords(10))
        .Block(10, 3, FlowRecords(10))
        .Appendix()
        .Get();
}

Bytes WithGarbage(Bytes b, size_t count) {
    // The 0xEE bytes belong to no block, so they are trailing data behind the last regular block.
    b.insert(b.end(), count, 0xEE);
    return b;
}

Bytes Truncated(Bytes b, size_t size) {
    // Cutting the bytes to `size` makes the reader hit end of file at that point.
    b.resize(size);
    return b;
}

// One record of each kind the verbose walk names.
Bytes RecordZoo() {
    // Sizes 12, 16, 8, 8 and 4 fill the 48-byte block. The two V3 records print plainly and as
    // malformed, the V4 record is skipped, the slack record is named, and type 300 is unknown and
    // logged.
    Bytes payload =
        Records({{ZB_RECORD_V3, 12}, {ZB_RECORD_V3, 16}, {ZB_RECORD_V4, 8}, {ZB_RECORD_SLACK, 8}, {300, 4}});
    return payload;
}

// Ident records as a damaged or hostile file may hold them: one too long
// for any reader, one with a terminal control sequence.
Bytes IdentRecords() {
    // The first record claims 136 bytes, that is 4 header + 130 text + 2 zero bytes, and is
    // printed as malformed with len 130. The second, 10 = 4 + 4 + 2, holds ESC [2J and prints with
    // the escape byte shown as '?'. Block payload is 146 bytes, file 40 + 12 + 146 = 198.
    Bytes payload;
    std::string longText(130, 'a');
    Append<uint16_t>(payload, ZB_RECORD_IDENT);
    Append<uint16_t>(payload, 136);
    payload.insert(payload.end(), longText.begin(), longText.end());
    payload.resize(payload.size() + 2, 0);
    std::string escape = "\x1b[2J";
    Append<uint16_t>(payload, ZB_RECORD_IDENT);
    Append<uint16_t>(payload, 10);
    payload.insert(payload.end(), escape.begin(), escape.end());
    payload.resize(payload.size() + 2, 0);
    return payload;
}

// Sixteen bytes that form no zstd frame, so decompressing the block fails with an unknown frame
// descriptor.
Bytes BadZstdPayload() { return Bytes(16, 0xAB); }

// One QueryFile case: make writes the file, and verbose is the argument passed. result is the
// expected return value. out and log are the exact standard output and log text once the
// placeholders are filled in.
struct QueryCase {
    const char *name;
    // Makes the file at the given path (bytes, or through the library).
    std::function<void(const std::string &)> make;
    bool verbose;
    int result;
    std::string out;  // "PATH" stands for the file, "SIZE" for its size
    std::string log;  // "PATH" for the file, "line N" for any source line
};

// Lets gtest print a failing case by its name instead of dumping the bytes of the struct.
void PrintTo(const QueryCase &c, std::ostream *os) { *os << c.name; }

std::function<void(const std::string &)> Write(const Bytes &bytes) {
    // The bytes are captured by value, so each table entry owns its copy of the file.
    return [bytes](const std::string &path) { WriteBytes(path, bytes); };
}

const QueryCase kQueryCases[] = {
    {"finished_3x10", Write(Finished3x10()), false, 1,
     Head(2166, "not compressed", "zembra", 1, 3) + "Checking data blocks\n |\rChecking appendix blocks\n" +
         Total("Type 3 blocks : 4\n", 32),
     ""},
    {"finished_by_writer_lz4",
     [](const std::string &path) {
         // Written by the library with LZ4, so the size depends on the compressor and is filled
         // into the SIZE placeholder.
         ASSERT_EQ(WriteFlowFile(path, ZB_COMPRESS_LZ4, 3, 10), 1);
         FixCreated(path);
     },
     false, 1,
     "File       : PATH\nSize       : SIZE\nVersion    : 2 - lz4 compressed\nCreated    : " +
         std::string(kCreatedText) +
         "\nCreated by : zembra\nzembra     : f1070800\nencryption : no\nAppdx blks : 1\nData blks  : 3\n"
         "Checking data blocks\n |\rChecking appendix blocks\n" +
         Total("Type 3 blocks : 4\n", 32),
     ""},
    {"unfinished_40_bytes",
     [](const std::string &path) {
         // Opened and disposed at once, so only the 40-byte header is on disk, with no blocks and
         // no appendix.
         flowFile_t *file = OpenNewFile(path.c_str(), ZB_CREATOR_ZBEXIT, ZB_COMPRESS_LZ4, 0);
         ASSERT_NE(file, nullptr);
         DisposeFile(file);
         FixCreated(path);
     },
     false, 1, Head(40, "lz4 compressed", "zbexit", 0, 0) + "Checking data blocks\n" + Total("", 0), ""},
    {"missing_blocks",
     Write(FileBuilder().Block(10, 3, FlowRecords(10)).Block(10, 3, FlowRecords(10)).Set<uint32_t>(36, 3).Get()), false,
     1, Head(1344, "not compressed", "zembra", 0, 3) + "Checking data blocks\n |\r" + Total("Type 3 blocks : 2\n", 20),
     "Unexpected read beyond EOF! File corrupted\nExpected 3 blocks, counted 2\n"},
    {"garbage_after_appendix", Write(WithGarbage(Finished3x10(), 100)), false, 1,
     Head(2266, "not compressed", "zembra", 1, 3) + "Checking data blocks\n |\rChecking appendix blocks\n" +
         Total("Type 3 blocks : 4\n", 32),
     "Extra data detected after regular blocks: 100 bytes\n"},
    {"exit_node_database_of_empty_tree",
     [](const std::string &path) {
         ASSERT_EQ(Init_Zbexit(), 1);
         // Saves the tree as left by Init_Zbexit. The header then counts no data blocks and one
         // appendix block.
         ASSERT_EQ(SaveTorTree(path.c_str()), 1);
         FixCreated(path);
     },
     // The writer stores an empty tree without data blocks; the spinner
     // comes with the first block examined, the appendix.
     false, 1,
     "File       : PATH\nSize       : SIZE\nVersion    : 2 - lz4 compressed\nCreated    : " +
         std::string(kCreatedText) +
         "\nCreated by : zbexit\nzembra     : f1070800\nencryption : no\nAppdx blks : 1\nData blks  : 0\n"
         "Checking data blocks\nChecking appendix blocks\n |\r" +
         Total("Type 3 blocks : 1\n", 2),
     ""},
    {"exit_node_database_with_empty_array_block",
     // As older writers stored an empty tree: one array block of no element.
     Write(FileBuilder(ZB_COMPRESS_NONE, ZB_CREATOR_ZBEXIT)
               .Block(0, 4, ArrayPayload(ZB_ELEMENT_TOR_NODE, 144, 0))
               .Appendix()
               .Get()),
     false, 1,
     Head(226, "not compressed", "zbexit", 1, 1) + "Checking data blocks\n |\rChecking appendix blocks\n" +
         Total("Type 3 blocks : 1\nType 4 blocks : 1\n", 2),
     "Array block: Record type: 6, size: 144\n"},
    {"overlong_record", Write([] {
         Bytes records = FlowRecords(10);
         // Gives the tenth record, at offset 9 × 64 = 576, a size of 200, so it would end at 576 +
         // 200 = 776 in a 640-byte block. QueryFile stops there and returns 0.
         PutAt<uint16_t>(records, 9 * 64 + 2, 200);
         return FileBuilder().Block(10, 3, records).Appendix().Get();
     }()),
     false, 0, Head(862, "not compressed", "zembra", 1, 1) + "Checking data blocks\n |\r",
     "Record size 776 extends beyond block size: 640\n"},
    {"record_header_beyond_block", Write([] {
         // One 4-byte record followed by 2 stray bytes, with a block count of 2 records. A second
         // record header at offset 4 needs 4 bytes, and 4 + 4 = 8 > 6. File size is 40 + 12 + 6 =
         // 58.
         Bytes records = Records({{ZB_RECORD_V3, 4}});
         records.resize(6, 0);
         return FileBuilder().Block(2, 3, records).Get();
     }()),
     false, 0, Head(58, "not compressed", "zembra", 0, 1) + "Checking data blocks\n |\r",
     "Record size 8 extends beyond block size: 6\n"},
    {"layout1_two_compression_flags", Write(V1File(0x09, 0)), false, 0, FileLines(276),
     "Multiple v1 compression flags: 0x9\n"},
    {"layout1_anonymised", Write([] {
         // One block of ten records behind the 276 bytes of layout-1 header and statistics: 276 +
         // 652 = 928 bytes.
         Bytes b = V1File(0x02, 1, "old");
         AppendBlock(b, 10, 3, FlowRecords(10));
         return b;
     }()),
     false, 1,
     FileLines(928) + "Version    : 1 - not compressed anonymized\nBlocks     : 1\nChecking data blocks\n |\r" +
         Total("Type 3 blocks : 1\n", 10),
     ""},
    {"short_header", Write(Truncated(Finished3x10(), 20)), false, 0, "", "Short read: Expected 40 bytes, read: 20\n"},
    {"short_layout1_header", Write(Truncated(V1File(0, 0), 100)), false, 0, FileLines(100),
     "Short read: Expected 140 bytes, read: 100\n"},
    {"short_layout1_stat_record", Write(Truncated(V1File(0x10, 0), 200)), false, 0,
     FileLines(200) + "Version    : 1 - lz4 compressed \nBlocks     : 0\n",
     "Error reading v1 stat record - short read. Expected: 136, get 60\n"},
    {"empty_file", Write(Bytes{}), false, 0, "", "read() error in zbfile line N: Unexpected end of file\n"},
    {"bad_magic", Write(FileBuilder().Set<uint16_t>(0, 0x1234).Get()), false, 0, "",
     "Open file 'PATH': bad magic: 0x1234\n"},
    {"unknown_layout", Write(FileBuilder().Set<uint16_t>(2, 3).Get()), false, 0, FileLines(40),
     "Unknown layout version: 3\n"},
    {"unknown_compression", Write(FileBuilder(7).Get()), false, 0, FileLines(40), "Unknown compression: 7\n"},
    {"encrypted", Write(FileBuilder().Set<uint8_t>(17, 1).Get()), false, 0,
     FileLines(40) + "Version    : 2 - not compressed\n", "Unknown encryption: 1\n"},
    {"creator_out_of_range", Write(FileBuilder(ZB_COMPRESS_NONE, 12).Get()), false, 1,
     Head(40, "not compressed", "unknown", 0, 0) + "Checking data blocks\n" + Total("", 0),
     "Creator ID 12 out of range - set creator to unknown.\n"},
    {"appendix_offset_at_end",
     Write(FileBuilder().Block(10, 3, FlowRecords(10)).Appendix().Set<int64_t>(24, 862).Get()), false, 0,
     Head(862, "not compressed", "zembra", 1, 1), "Invalid appendix offset: 862, file size: 862\n"},
    {"appendix_not_behind_data",
     Write(FileBuilder()
               .Block(10, 3, FlowRecords(10))
               .Block(10, 3, FlowRecords(10))
               .Appendix()
               .Set<uint32_t>(36, 1)
               .Get()),
     false, 0, Head(1514, "not compressed", "zembra", 1, 1) + "Checking data blocks\n |\r",
     "Invalid appendix offset - Expected: 1344, found: 692\n"},
    {"block_beyond_end", Write(Truncated(FileBuilder().Block(10, 3, FlowRecords(10)).Get(), 682)), false, 0,
     Head(682, "not compressed", "zembra", 0, 1) + "Checking data blocks\n |\r",
     "Expected to seek beyond EOF! File corrupted\n"},
    {"unknown_block_type", Write(FileBuilder().Block(10, 5, FlowRecords(10)).Get()), false, 0,
     Head(692, "not compressed", "zembra", 0, 1) + "Checking data blocks\n |\rblock 1 has unknown type 5\n", ""},
    {"record_count_mismatch", Write(FileBuilder().Block(11, 3, FlowRecords(10)).Get()), false, 0,
     Head(692, "not compressed", "zembra", 0, 1) + "Checking data blocks\n |\r",
     "Block 0 num records 11 != counted records: 10\n"},
    {"record_below_header_size", Write(FileBuilder().Block(1, 3, Records({{ZB_RECORD_V3, 0}})).Get()), false, 0,
     Head(56, "not compressed", "zembra", 0, 1) + "Checking data blocks\n |\r",
     "Error in block: 1, record: 1: record size 0 below header size\nRecord 1, type: 11, size: 0 - block size: 4\n\n"},
    {"array_element_size_0", Write([] {
         // An array header declaring element size 0, padded to 8 bytes, so only the 4-byte header
         // can be counted against the block size of 8.
         Bytes payload = ArrayPayload(ZB_ELEMENT_TOR_NODE, 0, 0);
         payload.resize(8, 0);
         return FileBuilder().Block(1, 4, payload).Get();
     }()),
     false, 0, Head(60, "not compressed", "zembra", 0, 1) + "Checking data blocks\n |\r",
     "Array block: Record type: 6, size: 0\nError in block: 1, counted array size: 4 != header size: 8\n\n"},
    {"array_count_mismatch", Write(FileBuilder().Block(3, 4, ArrayPayload(ZB_ELEMENT_IPV4_NODE, 40, 2)).Get()), false,
     0, Head(136, "not compressed", "zembra", 0, 1) + "Checking data blocks\n |\r",
     "Array block: Record type: 2, size: 40\nBlock 0 num records 3 != counted records: 2\n"},
    {"stored_flag_and_undecodable_block", Write([] {
         FileBuilder b(ZB_COMPRESS_ZSTD);
         // The first block carries the uncompressed flag, so its plain records are read as they
         // are. The second block goes through zstd and holds BadZstdPayload.
         b.Block(10, 3, FlowRecords(10), ZB_BLOCK_FLAG_UNCOMPRESSED).Block(10, 3, BadZstdPayload());
         b.Appendix();
         Bytes bytes = b.Get();
         // 40 header + 652 first block + 28 second block (12 + 16) put the appendix at 720, and
         // +10 is its flags field behind record count, size and type. The builder writes the
         // appendix plain, so it is flagged that way. The failed block still counts among the
         // three type-3 blocks but adds no records: 10 + 2 = 12.
         PutAt<uint16_t>(bytes, 40 + 652 + 28 + 10, ZB_BLOCK_FLAG_UNCOMPRESSED);  // the appendix, stored plain
         return bytes;
     }()),
     false, 1,
     Head(890, "zstd compressed", "zembra", 1, 2) + "Checking data blocks\n |\rChecking appendix blocks\n" +
         Total("Type 3 blocks : 3\n", 12),
     "ZSTD_decompress() error decompression aborted in zbfile line N: ZSTD : Unknown frame descriptor\n"
     "Zstd decompress failed\n"},
    {"block_count_beyond_32_bits",
     Write(FileBuilder()
               .Block(10, 3, FlowRecords(10))
               .Set<uint32_t>(36, 0xFFFFFFFF)
               .Set<uint16_t>(18, 1)
               .Set<int64_t>(24, 40)
               .Get()),
     false, 1,
     Head(692, "not compressed", "zembra", 1, 4294967295u) + "Checking data blocks\n |\r" +
         Total("Type 3 blocks : 1\n", 10),
     "Unexpected read beyond EOF! File corrupted\nExpected 4294967295 blocks, counted 1\n"},
    {"many_unknown_records",
     Write(FileBuilder().Block(25, 3, Records(std::vector<std::pair<uint16_t, uint16_t>>(25, {1000, 4}))).Get()), false,
     1, Head(152, "not compressed", "zembra", 0, 1) + "Checking data blocks\n |\r" + Total("Type 3 blocks : 1\n", 25),
     [] {
         // Ten log lines for the first unknown records, then one summary line for the other 25 −
         // 10 = 15.
         std::string log;
         for (int i = 0; i < 10; i++) log += "Unknown record type 1000\n";
         return log + "Unknown record types: 15 more records not shown\n";
     }()},
    {"verbose_record_kinds", Write(FileBuilder().Block(5, 3, RecordZoo()).Appendix("test").Get()), true, 1,
     Head(270, "not compressed", "zembra", 1, 1) +
         "Blocksize  : 0\nOffsetApp  : 100\nChecking data blocks\n"
         "Checking block 1, offset: 40, type: 3, size: 48, flags: 0x0, records: 5\n"
         "Uncompressed block 1, type: 3, size: 48, flags: 0x0, records: 5\n"
         "Record 1, type: 11, size: 12 - block offset: 0\n"
         "Record 2, type: 11, size: 16 - block offset: 12 ** malformed **\n"
         "Record 3, type: 16, size: 8 - block offset: 28 skip V4 record\n"
         "Record 4, type: 256, size: 8 - block offset: 36 slack record\n"
         "Record 5, type: 300, size: 4 - block offset: 44\n"
         "Checking appendix blocks\n"
         "Checking block 2, offset: 100, type: 3, size: 158, flags: 0x0, records: 2\n"
         "Uncompressed block 2, type: 3, size: 158, flags: 0x0, records: 2\n"
         "Record 1, type: 32769, size: 10 - block offset: 0  Ident: test\n"
         "Record 2, type: 32770, size: 148 - block offset: 10\n" +
         Total("Type 3 blocks : 2\n", 7),
     "Unknown record type 300\n"},
    {"verbose_ident_texts", Write(FileBuilder().Block(2, 3, IdentRecords()).Get()), true, 1,
     Head(198, "not compressed", "zembra", 0, 1) +
         "Blocksize  : 0\nOffsetApp  : 0\nChecking data blocks\n"
         "Checking block 1, offset: 40, type: 3, size: 146, flags: 0x0, records: 2\n"
         "Uncompressed block 1, type: 3, size: 146, flags: 0x0, records: 2\n"
         "Record 1, type: 32769, size: 136 - block offset: 0 ** malformed ident with len: 130 **\n"
         "Record 2, type: 32769, size: 10 - block offset: 136  Ident: ?[2J\n" +
         Total("Type 3 blocks : 1\n", 2),
     ""},
};

// Makes output comparable. Every "line " followed by digits becomes "line N", so source line
// numbers in log text do not matter, and every occurrence of the file path becomes PATH.
std::string Normalise(std::string text, const std::string &path) {
    text = std::regex_replace(text, std::regex("line [0-9]+"), "line N");
    for (size_t at; (at = text.find(path)) != std::string::npos;) text.replace(at, path.size(), "PATH");
    return text;
}

class QueryFileTest : public InspectTest, public testing::WithParamInterface<QueryCase> {};

TEST_P(QueryFileTest, PrintsAndLogsExactly) {
    const QueryCase &c = GetParam();
    std::string path = dir_.Path("query.zb");
    c.make(path);
    // Taken right after making the file, to fill the SIZE placeholder of cases whose writer output
    // varies in size.
    long size = static_cast<long>(std::filesystem::file_size(path));
    // The descriptor count before the query. The same count afterwards shows that QueryFile closed
    // what it opened, whether it succeeded or failed.
    int descriptors = OpenDescriptors();

    // Standard output and log are captured around the same call, so both texts belong to this
    // query alone.
    testing::internal::CaptureStdout();
    LogCapture log;
    int result = QueryFile(path.c_str(), c.verbose);
    std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(result, c.result);
    std::string expected = c.out;
    // Only the first SIZE is replaced, and no case holds more than one.
    if (size_t at = expected.find("SIZE"); at != std::string::npos) expected.replace(at, 4, std::to_string(size));
    EXPECT_EQ(Normalise(out, path), expected);
    EXPECT_EQ(Normalise(log.Text(), path), c.log);
    EXPECT_EQ(OpenDescriptors(), descriptors) << "descriptor left open";
}

INSTANTIATE_TEST_SUITE_P(Files, QueryFileTest, testing::ValuesIn(kQueryCases), ParamName<QueryCase>);

// QueryFile must leave the file queue and worker count set by its caller in place.
TEST_F(InspectTest, QueryFileKeepsTheLibrarySettingsOfItsCaller) {
    std::string path = dir_.Path("keep.zb");
    WriteBytes(path, Finished3x10());
    queue_t *names = queue_init(4);
    ASSERT_NE(names, nullptr);
    ASSERT_EQ(Init_zbfile(3, names), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(QueryFile(path.c_str(), 0), 1);
    (void)testing::internal::GetCapturedStdout();
    // Both still hold the values given to Init_zbfile(3, names) before the query.
    EXPECT_EQ(zb::fileQueue, names);
    EXPECT_EQ(zb::NumWorkers, 3);
    // Resets to one worker and no queue before the queue is freed, so the library is not left
    // pointing at it.
    ASSERT_EQ(Init_zbfile(1, nullptr), 1);
    queue_free(names);
}

TEST_F(InspectTest, QueryFileOfAMissingFileFails) {
    LogCapture log;
    EXPECT_EQ(QueryFile(dir_.Path("absent.zb").c_str(), 0), 0);
    // For a missing file QueryFile returns 0 and logs the reason with the path.
    EXPECT_EQ(Normalise(log.Text(), dir_.Path("absent.zb")), "Can't read 'PATH': No such file or directory\n");
}

TEST_F(InspectTest, PrintStatSplitsMillisecondsAndShowsEveryCounter) {
    statRecord_t stat{};
    uint64_t *counters = &stat.numflows;
    // Sets the 15 consecutive counters to 100 through 114, so the printed values reveal the field
    // order. Flows are 100, bytes 101 and packets 102, then per-protocol flows 103–106, bytes
    // 107–110 and packets 111–114.
    for (int i = 0; i < 15; i++) counters[i] = 100 + i;  // numflows .. numpackets_other
    // Millisecond stamps are split: 1700000000123 prints as First 1700000000 with msec_first 123.
    stat.firstSeen = 1700000000123;
    stat.lastSeen = 1700000060999;
    stat.sequence_failure = 7;
    testing::internal::CaptureStdout();
    PrintStat(&stat, "router-1");
    // A null record prints nothing, so the captured text holds only the first call's lines.
    PrintStat(nullptr, "nothing");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Ident: router-1\nFlows: 100\nFlows_tcp: 103\nFlows_udp: 104\nFlows_icmp: 105\nFlows_other: 106\n"
              "Packets: 102\nPackets_tcp: 111\nPackets_udp: 112\nPackets_icmp: 113\nPackets_other: 114\n"
              "Bytes: 101\nBytes_tcp: 107\nBytes_udp: 108\nBytes_icmp: 109\nBytes_other: 110\n"
              "First: 1700000000\nLast: 1700000060\nmsec_first: 123\nmsec_last: 999\nSequence failures: 7\n");
}

// The stamp must follow "zbcoll." in the base name, as 12 digits printed with seconds 00 or as 14
// digits with seconds. A stamp in a directory name, a non-numeric suffix or another prefix gives
// "No datestring".
TEST_F(InspectTest, PrintGNUplotSumStatReadsTheStampOfTheBaseName) {
    struct Case {
        const char *name;
        const char *out;
    } cases[] = {
        {"/data/zbcoll.202401151200", "2024-01-15 12:00:00,5,6,7\n"},
        {"zbcoll.20240115120030", "2024-01-15 12:00:30,5,6,7\n"},
        {"/data/zbcoll.202401151200/file", "No datestring\n"},
        {"/data/zbcoll.current", "No datestring\n"},
        {"/data/capture.202401151200", "No datestring\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A handle from zb::NewFile with no file behind it. It gets the name and the three
        // counters the printer shows, in the order flows, packets, bytes.
        flowFile_t *file = zb::NewFile(0);
        ASSERT_NE(file, nullptr);
        file->fileName = strdup(c.name);
        file->statRecord->numflows = 5;
        file->statRecord->numpackets = 6;
        file->statRecord->numbytes = 7;
        LogCapture log;  // a stamp that is no time is logged by its parser
        testing::internal::CaptureStdout();
        PrintGNUplotSumStat(file);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        DisposeFile(file);
    }
}

}  // namespace
}  // namespace zbtest
