// File lifecycle: round trips with every method and several writers,
// appending, statistics and the open paths.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zembra/zbfile.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "container/zbfile_internal.h"
#include "container_fixture.h"

namespace zbtest {
namespace {

// One instance of the round trip. compression holds the method in its low 16 bits and an optional
// level above them, so 9 * 65536 + ZB_COMPRESS_LZ4 is LZ4 at level 9. workers is the count handed
// to Init_zbfile before writing.
struct RoundTrip {
    const char *name;
    int compression;
    int workers;
};

class RoundTripTest : public ContainerTest, public testing::WithParamInterface<RoundTrip> {};

// Builds the payloads a flow file is expected to hold: block i is filled with seed i and `records`
// records. One scratch block is refilled and copied each round. The comparisons assume the writer
// helper fills its blocks with the same seeds in the same order.
std::vector<std::vector<uint8_t>> ExpectedPayloads(int blocks, uint32_t records) {
    std::vector<std::vector<uint8_t>> out;
    zb::BlockPtr block(NewDataBlock());
    for (int i = 0; i < blocks; i++) {
        FillFlowBlock(block.get(), static_cast<uint32_t>(i), records);
        out.push_back(PayloadBytes(block.get()));
    }
    return out;
}

TEST_P(RoundTripTest, BlocksComeBackComplete) {
    const RoundTrip &c = GetParam();
    // Sets the number of writer threads for files opened afterwards and returns 1 on success, so
    // the file written below uses c.workers.
    ASSERT_EQ(Init_zbfile(c.workers, nullptr), 1);
    std::string path = dir_.Path("roundtrip.zb");
    const int kBlocks = 12;
    const uint32_t kRecords = 2000;  // 128000 payload bytes per block
    ASSERT_EQ(WriteFlowFile(path, c.compression, kBlocks, kRecords, "rt"), 1);

    bool opened = false;
    // ReadAllBlocks reports through `opened` whether the file could be opened at all, so a failed
    // open is not mistaken for a file without blocks.
    std::vector<BlockCopy> blocks = ReadAllBlocks(path, &opened);
    ASSERT_TRUE(opened);
    ASSERT_EQ(blocks.size(), static_cast<size_t>(kBlocks));
    std::vector<std::vector<uint8_t>> got;
    for (const BlockCopy &b : blocks) {
        EXPECT_EQ(b.header.NumRecords, kRecords);
        EXPECT_EQ(b.header.type, ZB_BLOCK_RECORDS);
        EXPECT_EQ(b.header.flags, 0);
        // The size read back equals the payload handed out, which is compared below with
        // uncompressed payloads, so it is the size after decompression.
        EXPECT_EQ(b.header.size, b.payload.size());
        got.push_back(b.payload);
    }
    std::vector<std::vector<uint8_t>> expected = ExpectedPayloads(kBlocks, kRecords);
    // With several writers the blocks may reach the file in another order;
    // each must still arrive exactly once and whole.
    if (c.workers > 1 || (c.compression & 0xFFFF) == ZB_COMPRESS_NONE) {
        // The mask drops the level, so 19 * 65536 + ZB_COMPRESS_ZSTD counts as zstd. Uncompressed
        // files are sorted too, because they get two writers even when one is asked for (see
        // WorkerCounts). Sorting both lists keeps the check to each payload arriving once and
        // whole.
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
    }
    EXPECT_EQ(got, expected);

    flowFile_t *file = OpenFile(path.c_str());
    ASSERT_NE(file, nullptr);
    // Only the method byte is stored in the header. For 9 * 65536 + ZB_COMPRESS_LZ4 the field
    // reads ZB_COMPRESS_LZ4, and the level is not written to the file.
    EXPECT_EQ(file->fileHeader->compression, c.compression & 0xFF);
    EXPECT_EQ(file->fileHeader->NumBlocks, static_cast<uint32_t>(kBlocks));
    EXPECT_STREQ(file->ident, "rt");
    DisposeFile(file);
}

// Seven single-writer cases, one per method plus two carrying a level, and four with several
// writers.
INSTANTIATE_TEST_SUITE_P(
    Methods, RoundTripTest,
    testing::Values(RoundTrip{"none", ZB_COMPRESS_NONE, 1}, RoundTrip{"lzo", ZB_COMPRESS_LZO, 1},
                    RoundTrip{"bz2", ZB_COMPRESS_BZ2, 1}, RoundTrip{"lz4", ZB_COMPRESS_LZ4, 1},
                    RoundTrip{"zstd", ZB_COMPRESS_ZSTD, 1}, RoundTrip{"lz4_hc9", 9 * 65536 + ZB_COMPRESS_LZ4, 1},
                    RoundTrip{"zstd_level19", 19 * 65536 + ZB_COMPRESS_ZSTD, 1},
                    RoundTrip{"lzo_3writers", ZB_COMPRESS_LZO, 3}, RoundTrip{"bz2_2writers", ZB_COMPRESS_BZ2, 2},
                    RoundTrip{"lz4_4writers", ZB_COMPRESS_LZ4, 4}, RoundTrip{"zstd_2writers", ZB_COMPRESS_ZSTD, 2}),
    ParamName<RoundTrip>);

using FileTest = ContainerTest;

TEST_F(FileTest, ArrayBlocksOfExitNodesRoundTrip) {
    // 14563 elements of 144 bytes fill one block to 2097076 bytes; a second
    // block carries the 14564th.
    std::string path = dir_.Path("tor.zb");
    flowFile_t *file = OpenNewFile(path.c_str(), ZB_CREATOR_ZBEXIT, ZB_COMPRESS_LZ4, 0);
    ASSERT_NE(file, nullptr);
    dataBlock_t *block = WriteBlock(file, nullptr);
    FillArrayBlock(block, ZB_ELEMENT_TOR_NODE, 144, 14563, 1);
    // 14563 × 144 = 2097072 element bytes, plus the 4-byte array header of element type and size,
    // give 2097076.
    EXPECT_EQ(block->size, 2097076u);
    // The payload is copied before WriteBlock takes the block, because the call returns the next
    // block to fill in its place.
    std::vector<uint8_t> first = PayloadBytes(block);
    block = WriteBlock(file, block);
    FillArrayBlock(block, ZB_ELEMENT_TOR_NODE, 144, 1, 2);
    std::vector<uint8_t> second = PayloadBytes(block);
    // FlushBlock hands over the last block, and FlushFile then finishes the file and returns 1,
    // after which the header counts both blocks.
    FlushBlock(file, block);
    ASSERT_EQ(FlushFile(file), 1);
    EXPECT_EQ(file->fileHeader->NumBlocks, 2u);
    DisposeFile(file);

    std::vector<BlockCopy> blocks = ReadAllBlocks(path);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].header.type, ZB_BLOCK_ARRAY);
    EXPECT_EQ(blocks[0].header.NumRecords, 14563u);
    EXPECT_EQ(blocks[0].payload, first);
    EXPECT_EQ(blocks[1].header.NumRecords, 1u);
    EXPECT_EQ(blocks[1].payload, second);
}

TEST_F(FileTest, AppendFileAddsBlocksAndOneNewAppendix) {
    std::string path = dir_.Path("append.zb");
    // Uncompressed, so that every offset is known: blocks of 12 + 6400 bytes.
    ASSERT_EQ(WriteFlowFile(path, ZB_COMPRESS_NONE, 3, 100, "backbone"), 1);

    // AppendFile reopens the finished file for writing and comes back with the ident stored in it.
    flowFile_t *file = AppendFile(path.c_str());
    ASSERT_NE(file, nullptr);
    EXPECT_STREQ(file->ident, "backbone");
    dataBlock_t *block = WriteBlock(file, nullptr);
    // Seeds 3 and 4 continue the seeds 0 to 2 of the first session, so ExpectedPayloads(5, 100)
    // describes the whole file.
    for (uint32_t seed = 3; seed < 5; seed++) {
        FillFlowBlock(block, seed, 100);
        block = WriteBlock(file, block);
    }
    FlushBlock(file, block);
    // The caller adds the 200 appended flows to the statistics before FlushFile writes them into
    // the new appendix.
    file->statRecord->numflows += 200;
    ASSERT_EQ(FlushFile(file), 1);
    EXPECT_EQ(file->fileHeader->NumBlocks, 5u);
    int64_t offAppendix = file->fileHeader->offAppendix;
    DisposeFile(file);

    // Exactly one appendix, directly behind block 5, ending the file:
    // ident record (8 | 1) + 5 = 14 bytes, stat record 148.
    EXPECT_EQ(offAppendix, 40 + 5 * 6412);
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    // 40 + 5 × 6412 = 32100 bytes for header and blocks, then 12 for the appendix block header, 14
    // for the ident record and 148 for the statistics record: 32274. Nothing of the first
    // session's appendix remains.
    EXPECT_EQ(status.st_size, offAppendix + 12 + 14 + 148);
    std::vector<BlockCopy> blocks = ReadAllBlocks(path);
    ASSERT_EQ(blocks.size(), 5u);
    std::vector<std::vector<uint8_t>> got;
    for (const BlockCopy &b : blocks) got.push_back(b.payload);
    // Uncompressed files get two writers, which may store the blocks of one
    // writing session in either order; the appended ones still follow the old.
    std::vector<std::vector<uint8_t>> expected = ExpectedPayloads(5, 100);
    // Each writing session is sorted on its own, the first three payloads and the last two, so the
    // check still demands that the appended blocks follow the old ones.
    for (auto *v : {&got, &expected}) {
        std::sort(v->begin(), v->begin() + 3);
        std::sort(v->begin() + 3, v->end());
    }
    EXPECT_EQ(got, expected);

    flowFile_t *reread = OpenFile(path.c_str());
    ASSERT_NE(reread, nullptr);
    EXPECT_STREQ(reread->ident, "backbone");
    EXPECT_EQ(reread->fileHeader->appendixBlocks, 1u);
    EXPECT_EQ(reread->fileHeader->offAppendix, offAppendix);
    DisposeFile(reread);
}

TEST_F(FileTest, AppendFileToUnfinishedFileAddsAtTheEnd) {
    std::string path = dir_.Path("unfinished-append.zb");
    flowFile_t *file = OpenNewFile(path.c_str(), ZB_CREATOR_ZBCOLL, ZB_COMPRESS_ZSTD, 0);
    ASSERT_NE(file, nullptr);
    // Closed without FlushFile, the file keeps its header but gets no appendix. Appending to it
    // must still yield only the new blocks.
    CloseFile(file);
    DisposeFile(file);

    // Two writers are configured before AppendFile, and the appended handle takes that count for
    // its worker slots.
    ASSERT_EQ(Init_zbfile(2, nullptr), 1);
    file = AppendFile(path.c_str());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->workerSlots, 2);
    dataBlock_t *block = WriteBlock(file, nullptr);
    for (uint32_t seed = 0; seed < 2; seed++) {
        FillFlowBlock(block, seed, 100);
        block = WriteBlock(file, block);
    }
    FlushBlock(file, block);
    ASSERT_EQ(FlushFile(file), 1);
    EXPECT_EQ(file->fileHeader->NumBlocks, 2u);
    DisposeFile(file);

    std::vector<std::vector<uint8_t>> got;
    for (const BlockCopy &b : ReadAllBlocks(path)) got.push_back(b.payload);
    std::vector<std::vector<uint8_t>> expected = ExpectedPayloads(2, 100);
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
}

TEST_F(FileTest, AppendFileRefusesLayout1) {
    std::string path = dir_.Path("v1.zb");
    fileHeaderV1_t header{};
    header.magic = ZB_MAGIC;
    header.version = 1;
    // A header with only the magic and layout 1 set, followed by a zeroed layout-1 statistics
    // record.
    std::vector<uint8_t> bytes(sizeof(header) + sizeof(statRecordV1_t), 0);
    std::memcpy(bytes.data(), &header, sizeof(header));
    WriteBytes(path, bytes);
    LogCapture log;
    EXPECT_EQ(AppendFile(path.c_str()), nullptr);
    EXPECT_EQ(log.Text(), "Open file " + path + ": Can not append to layout version 1 file\n");
    // The refused append leaves the file byte for byte as written.
    EXPECT_EQ(ReadBytes(path), bytes);
}

TEST_F(FileTest, UnfinishedFileOpensWithoutBlocks) {
    std::string path = dir_.Path("unfinished.zb");
    flowFile_t *file = OpenNewFile(path.c_str(), ZB_CREATOR_ZBCOLL, ZB_COMPRESS_ZSTD, 0);
    ASSERT_NE(file, nullptr);
    CloseFile(file);
    DisposeFile(file);

    flowFile_t *reader = OpenFile(path.c_str());
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(ReadBlock(reader, nullptr), nullptr);
    DisposeFile(reader);

    statRecord_t stat;
    // Filled with 0xFF, so any field that GetStatRecord leaves unwritten would differ from the
    // fresh record below.
    std::memset(&stat, 0xFF, sizeof(stat));
    ASSERT_EQ(GetStatRecord(path.c_str(), &stat), 1);
    statRecord_t fresh{};
    // A fresh statistics record is all zero except firstSeen, which holds ZB_FIRSTSEEN_NONE.
    fresh.firstSeen = ZB_FIRSTSEEN_NONE;
    EXPECT_EQ(std::memcmp(&stat, &fresh, sizeof(stat)), 0);
}

TEST_F(FileTest, StatisticsSurviveTheAppendix) {
    std::string path = dir_.Path("stats.zb");
    flowFile_t *file = OpenNewFile(path.c_str(), ZB_CREATOR_ZBCOLL, ZB_COMPRESS_BZ2, 0);
    ASSERT_NE(file, nullptr);
    statRecord_t *s = file->statRecord;
    s->numflows = 1;
    s->numbytes = 2;
    s->numpackets = 3;
    s->numflows_tcp = 4;
    s->numbytes_other = 5;
    s->numpackets_icmp = 6;
    s->firstSeen = 1700000000000;
    s->lastSeen = 1700000099999;
    s->sequence_failure = 7;
    // Copied before FlushFile, so the comparison is with the values that were set.
    statRecord_t written = *s;
    ASSERT_EQ(FlushFile(file), 1);
    DisposeFile(file);

    statRecord_t read{};
    ASSERT_EQ(GetStatRecord(path.c_str(), &read), 1);
    EXPECT_EQ(std::memcmp(&read, &written, sizeof(read)), 0);
}

TEST_F(FileTest, WorkerCounts) {
    ASSERT_EQ(Init_zbfile(1, nullptr), 1);
    struct Case {
        int compression;
        int workers;
        int expected;
    };
    // In these cases uncompressed gets two writers when one is asked for, LZ4 and zstd get the
    // configured count, and a count of 0 is raised to 1.
    const Case cases[] = {
        {ZB_COMPRESS_NONE, 1, 2}, {ZB_COMPRESS_LZ4, 1, 1}, {ZB_COMPRESS_ZSTD, 3, 3}, {ZB_COMPRESS_LZO, 0, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "compression " << c.compression << " workers " << c.workers);
        ASSERT_EQ(Init_zbfile(c.workers, nullptr), 1);
        std::string path = dir_.Path("workers.zb");
        flowFile_t *file = OpenNewFile(path.c_str(), 0, c.compression, 0);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->workerSlots, c.expected);
        int running = 0;
        // Counts the slots whose worker handle is set, so every reported slot must also hold a
        // started worker.
        for (int i = 0; i < file->workerSlots; i++) running += file->worker[i] != 0;
        EXPECT_EQ(running, c.expected);
        // DeleteFile drops the handle and removes the file, so the next case can reuse the same
        // path.
        DeleteFile(file);
        EXPECT_NE(access(path.c_str(), F_OK), 0) << "DeleteFile removes the file";
    }
}

TEST_F(FileTest, CompressionLevelIsKeptPerHandleOnly) {
    std::string path = dir_.Path("level.zb");
    flowFile_t *file = OpenNewFile(path.c_str(), 0, 9 * 65536 + ZB_COMPRESS_LZ4, 0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->compressLevel, 9);
    EXPECT_EQ(file->fileHeader->compression, ZB_COMPRESS_LZ4);
    DeleteFile(file);
}

TEST_F(FileTest, UnknownMethodIsWrittenAsUncompressed) {
    std::string path = dir_.Path("method7.zb");
    LogCapture log;
    flowFile_t *file = OpenNewFile(path.c_str(), 0, 7, 0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->fileHeader->compression, ZB_COMPRESS_NONE);
    DeleteFile(file);
    EXPECT_EQ(log.Text(), "Unknown compression type: 7 - use no compression\n");
}

TEST_F(FileTest, SetIdentKeepsOldTextForEmptyInput) {
    std::string path = dir_.Path("ident.zb");
    flowFile_t *file = OpenNewFile(path.c_str(), 0, ZB_COMPRESS_NONE, 0);
    ASSERT_NE(file, nullptr);
    // A new file has no ident until SetIdent is called. Empty text and nullptr leave the previous
    // ident in place.
    EXPECT_EQ(file->ident, nullptr);
    SetIdent(file, "first");
    SetIdent(file, "");
    SetIdent(file, nullptr);
    EXPECT_STREQ(file->ident, "first");
    SetIdent(file, "second");
    EXPECT_STREQ(file->ident, "second");
    DeleteFile(file);
}

TEST_F(FileTest, OpenFailures) {
    std::string missing = dir_.Path("missing.zb");
    std::string unwritable = dir_.Path("no-such-dir/new.zb");
    {
        LogCapture log;
        EXPECT_EQ(OpenFile(missing.c_str()), nullptr);
        EXPECT_EQ(log.Text(), "access() '" + missing + "': No such file or directory\n");
    }
    {
        LogCapture log;
        // A null path fails without any log line.
        EXPECT_EQ(OpenFile(nullptr), nullptr);
        EXPECT_EQ(log.Text(), "");
    }
    {
        LogCapture log;
        EXPECT_EQ(OpenNewFile(unwritable.c_str(), 0, 0, 0), nullptr);
        EXPECT_EQ(log.Text(), "Failed to open file " + unwritable + ": 'No such file or directory'\n");
    }
    {
        LogCapture log;
        EXPECT_EQ(AppendFile(missing.c_str()), nullptr);
        EXPECT_EQ(log.Text(), "access() '" + missing + "': No such file or directory\n");
    }
    {
        statRecord_t stat{};
        // The log is captured only to keep this failure quiet; its text is not checked.
        LogCapture log;
        EXPECT_EQ(GetStatRecord(missing.c_str(), &stat), 0);
    }
    // Skipped for root, who can open the file even with mode 0.
    if (geteuid() != 0) {
        std::string locked = dir_.Path("locked.zb");
        ASSERT_EQ(WriteFlowFile(locked, ZB_COMPRESS_NONE, 1), 1);
        ASSERT_EQ(chmod(locked.c_str(), 0), 0);
        LogCapture log;
        EXPECT_EQ(OpenFile(locked.c_str()), nullptr);
        EXPECT_EQ(log.Text(), "Error open file: Permission denied\n");
    }
}

TEST_F(FileTest, FlushFileOnClosedHandleTouchesNothing) {
    std::string path = dir_.Path("closed.zb");
    flowFile_t *file = OpenNewFile(path.c_str(), 0, ZB_COMPRESS_LZ4, 0);
    ASSERT_NE(file, nullptr);
    CloseFile(file);
    // CloseFile sets the descriptor to 0, and FlushFile on such a handle returns 0.
    EXPECT_EQ(file->fd, 0);
    EXPECT_EQ(FlushFile(file), 0);
    EXPECT_EQ(FlushFile(nullptr), 0);
    DisposeFile(file);
    // Only the 40-byte header remains, so neither flush call wrote blocks or an appendix.
    EXPECT_EQ(ReadBytes(path).size(), 40u);
    // The release calls are made with nullptr, which they must tolerate.
    CloseFile(nullptr);
    DisposeFile(nullptr);
    DeleteFile(nullptr);
}

}  // namespace
}  // namespace zbtest
