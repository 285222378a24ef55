// The block pipeline: hand-over rules, closing in the middle of a stream,
// failing writers, the queue of input files and the bound on block buffers.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zembra/queue.h>
#include <zembra/zbfile.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "container/zbfile_internal.h"
#include "container_fixture.h"

namespace zbtest {
namespace {

using PipelineTest = ContainerTest;

TEST_F(PipelineTest, EmptyBlockIsReturnedNotWritten) {
    std::string path = dir_.Path("empty.zb");
    flowFile_t *file = OpenNewFile(path.c_str(), 0, ZB_COMPRESS_LZ4, 0);
    ASSERT_NE(file, nullptr);
    dataBlock_t *block = WriteBlock(file, nullptr);
    ASSERT_NE(block, nullptr);
    block->NumRecords = 5;  // records claimed, but no bytes
    block->type = ZB_BLOCK_ARRAY;
    block->flags = 1;
    int inUse = ReportBlocks();
    EXPECT_EQ(WriteBlock(file, block), block);
    EXPECT_EQ(ReportBlocks(), inUse);
    EXPECT_EQ(block->NumRecords, 0u);
    EXPECT_EQ(block->type, ZB_BLOCK_RECORDS);
    EXPECT_EQ(block->flags, 0);
    FlushBlock(file, block);  // empty: released, not written
    EXPECT_EQ(ReportBlocks(), inUse - 1);
    FlushBlock(file, nullptr);
    ASSERT_EQ(FlushFile(file), 1);
    EXPECT_EQ(file->fileHeader->NumBlocks, 0u);
    DisposeFile(file);
}

TEST_F(PipelineTest, CloseAfterFirstBlockStopsTheReader) {
    std::string path = dir_.Path("many.zb");
    const int base = ReportBlocks();
    ASSERT_EQ(WriteFlowFile(path, ZB_COMPRESS_LZ4, 20, 1000), 1);
    flowFile_t *file = OpenFile(path.c_str());
    ASSERT_NE(file, nullptr);
    dataBlock_t *first = ReadBlock(file, nullptr);
    ASSERT_NE(first, nullptr);
    CloseFile(file);
    EXPECT_EQ(ReportBlocks(), base + 1) << "only the user's block is left";
    EXPECT_EQ(file->fileHeader->NumBlocks, 0u);
    EXPECT_EQ(ReadBlock(file, first), nullptr) << "a closed file delivers nothing";
    DisposeFile(file);
}

// The reader keeps one buffer for the stored blocks of a file; by the time
// ReadBlock reports the end it has been released, so a program can check its
// count of blocks before it disposes of the file.
TEST_F(PipelineTest, EndOfFileLeavesNoReaderBuffer) {
    for (int method : {ZB_COMPRESS_NONE, ZB_COMPRESS_LZ4, ZB_COMPRESS_ZSTD}) {
        SCOPED_TRACE(method);
        std::string path = dir_.Path("ended.zb");
        ASSERT_EQ(WriteFlowFile(path, method, 9, 1000), 1);
        const int base = ReportBlocks();
        flowFile_t *file = OpenFile(path.c_str());
        ASSERT_NE(file, nullptr);
        int delivered = 0;
        for (dataBlock_t *block = ReadBlock(file, nullptr); block; block = ReadBlock(file, block)) delivered++;
        EXPECT_EQ(delivered, 9);
        EXPECT_EQ(ReportBlocks(), base);
        DisposeFile(file);
    }
}

TEST_F(PipelineTest, DisposeWithoutReadingStopsTheReader) {
    std::string path = dir_.Path("unread.zb");
    ASSERT_EQ(WriteFlowFile(path, ZB_COMPRESS_ZSTD, 12, 1000), 1);
    for (int i = 0; i < 5; i++) {
        flowFile_t *file = OpenFile(path.c_str());
        ASSERT_NE(file, nullptr);
        DisposeFile(file);
    }
}

TEST_F(PipelineTest, CloseInTheMiddleOfWritingWritesWhatWasQueued) {
    std::string path = dir_.Path("closed-writer.zb");
    ASSERT_EQ(Init_zbfile(2, nullptr), 1);
    flowFile_t *file = OpenNewFile(path.c_str(), 0, ZB_COMPRESS_LZ4, 0);
    ASSERT_NE(file, nullptr);
    dataBlock_t *block = WriteBlock(file, nullptr);
    for (uint32_t i = 0; i < 10; i++) {
        FillFlowBlock(block, i, 1000);
        block = WriteBlock(file, block);
    }
    CloseFile(file);
    FreeDataBlock(block);
    DisposeFile(file);
    // Unfinished: header of the creation, 10 blocks behind it.
    flowFile_t *reader = OpenFile(path.c_str());
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->fileHeader->NumBlocks, 0u);
    EXPECT_EQ(reader->fileHeader->appendixBlocks, 0u);
    DisposeFile(reader);
}

TEST_F(PipelineTest, DeleteFileInTheMiddleOfWriting) {
    std::string path = dir_.Path("deleted.zb");
    flowFile_t *file = OpenNewFile(path.c_str(), 0, ZB_COMPRESS_LZO, 0);
    ASSERT_NE(file, nullptr);
    dataBlock_t *block = WriteBlock(file, nullptr);
    for (uint32_t i = 0; i < 6; i++) {
        FillFlowBlock(block, i, 1000);
        block = WriteBlock(file, block);
    }
    DeleteFile(file);
    FreeDataBlock(block);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

// HandOverBlocks hands `count` blocks of 500 flow records (32 KiB) to the
// writers of `file`, the last one with FlushBlock.
void HandOverBlocks(flowFile_t *file, uint32_t count) {
    dataBlock_t *block = WriteBlock(file, nullptr);
    for (uint32_t i = 0; i < count; i++) {
        ASSERT_NE(block, nullptr);
        FillFlowBlock(block, i, 500);
        block = WriteBlock(file, block);
    }
    FlushBlock(file, block);
}

// Writes that fail (a full device) end every writer; the user's hand-overs
// and FlushFile must still return, and no block may be lost.
TEST_F(PipelineTest, FailingWritersNeitherHangNorLoseBlocks) {
    for (int workers : {1, 2}) {
        SCOPED_TRACE(workers);
        ASSERT_EQ(Init_zbfile(workers, nullptr), 1);
        std::string path = dir_.Path("full.zb");
        flowFile_t *file = OpenNewFile(path.c_str(), 0, ZB_COMPRESS_LZ4, 0);
        ASSERT_NE(file, nullptr);
        int full = open("/dev/full", O_WRONLY);
        ASSERT_GE(full, 0);
        ASSERT_EQ(dup2(full, file->fd), file->fd);
        close(full);

        LogCapture log;
        HandOverBlocks(file, 12);
        // /dev/full accepts seeks but no header, so the flush fails.
        EXPECT_EQ(FlushFile(file), 0);
        EXPECT_EQ(file->fd, 0);
        DisposeFile(file);
        std::string text = std::regex_replace(log.Text(), std::regex("line [0-9]+"), "line N");
        EXPECT_NE(text.find("write() error in zbfile line N: No space left on device\n"), std::string::npos) << text;
        EXPECT_NE(text.find("Failed to write appendix\n"), std::string::npos) << text;
    }
}

// A device that fills up while a file grows: block writes fail, but the
// header at the start can still be rewritten. The flush must not report
// such a file as whole; what it holds stays readable and agrees with its
// header.
TEST_F(PipelineTest, FlushFileFailsWhenBlocksWereLost) {
    for (int workers : {1, 2}) {
        SCOPED_TRACE(workers);
        ASSERT_EQ(Init_zbfile(workers, nullptr), 1);
        std::string path = dir_.Path("lost.zb");
        flowFile_t *file = OpenNewFile(path.c_str(), 0, ZB_COMPRESS_NONE, 0);
        ASSERT_NE(file, nullptr);
        LogCapture log;
        {
            // Room for the header and a few of the 32 KiB blocks.
            FileSizeLimit limit(100 * 1024);
            HandOverBlocks(file, 12);
            EXPECT_EQ(FlushFile(file), 0);
        }
        EXPECT_EQ(file->fd, 0);
        DisposeFile(file);
        EXPECT_NE(log.Text().find("File " + path + " is incomplete: blocks could not be written\n"), std::string::npos)
            << log.Text();

        flowFile_t *reader = OpenFile(path.c_str());
        ASSERT_NE(reader, nullptr);
        uint32_t numBlocks = reader->fileHeader->NumBlocks;
        EXPECT_GT(numBlocks, 0u);
        EXPECT_LT(numBlocks, 12u);
        uint32_t read = 0;
        for (dataBlock_t *block = ReadBlock(reader, nullptr); block; block = ReadBlock(reader, block)) read++;
        EXPECT_EQ(read, numBlocks);
        DisposeFile(reader);
    }
}

TEST_F(PipelineTest, GetNextFileStopsAtTheFirstMissingFile) {
    std::string a = dir_.Path("a.zb");
    std::string c = dir_.Path("c.zb");
    ASSERT_EQ(WriteFlowFile(a, ZB_COMPRESS_LZ4, 2, 10), 1);
    ASSERT_EQ(WriteFlowFile(c, ZB_COMPRESS_LZ4, 2, 10), 1);
    std::string b = dir_.Path("b-missing.zb");

    queue_t *names = queue_init(64);
    ASSERT_NE(names, nullptr);
    for (const std::string *name : {&a, &b, &c}) ASSERT_EQ(queue_push(names, strdup(name->c_str())), 0);
    queue_close(names);
    ASSERT_EQ(Init_zbfile(1, names), 1);

    flowFile_t *first = GetNextFile();
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->fileName, a.c_str());
    int blocks = 0;
    for (dataBlock_t *block = ReadBlock(first, nullptr); block; block = ReadBlock(first, block)) blocks++;
    EXPECT_EQ(blocks, 2);
    DisposeFile(first);
    {
        LogCapture log;
        EXPECT_EQ(GetNextFile(), nullptr);
        EXPECT_EQ(log.Text(), "access() '" + b + "': No such file or directory\n");
    }
    Init_zbfile(1, nullptr);
    queue_free(names);  // releases the name of c
}

TEST_F(PipelineTest, GetNextFileEndsWithTheList) {
    std::string a = dir_.Path("a.zb");
    ASSERT_EQ(WriteFlowFile(a, ZB_COMPRESS_NONE, 1, 10), 1);
    queue_t *names = queue_init(4);
    ASSERT_NE(names, nullptr);
    ASSERT_EQ(queue_push(names, strdup(a.c_str())), 0);
    queue_close(names);
    ASSERT_EQ(Init_zbfile(1, names), 1);
    flowFile_t *file = GetNextFile();
    ASSERT_NE(file, nullptr);
    DisposeFile(file);
    EXPECT_EQ(GetNextFile(), nullptr);
    Init_zbfile(1, nullptr);
    queue_free(names);
}

TEST_F(PipelineTest, GetNextFileWithoutQueue) {
    ASSERT_EQ(Init_zbfile(1, nullptr), 1);
    LogCapture log;
    EXPECT_EQ(GetNextFile(), nullptr);
    EXPECT_EQ(log.Text(), "GetNextFile() no file queue to process\n");
}

TEST(SumStatRecords, AddsCountersAndWidensTheWindow) {
    statRecord_t dst{};
    dst.firstSeen = ZB_FIRSTSEEN_NONE;
    statRecord_t src{};
    uint64_t *s = &src.numflows;
    for (int i = 0; i < 15; i++) s[i] = static_cast<uint64_t>(i + 1);
    src.firstSeen = 1700000000000;
    src.lastSeen = 1700000005000;
    src.sequence_failure = 3;
    SumStatRecords(&dst, &src);
    SumStatRecords(&dst, &src);
    const uint64_t *d = &dst.numflows;
    for (int i = 0; i < 15; i++) EXPECT_EQ(d[i], 2u * static_cast<uint64_t>(i + 1)) << i;
    EXPECT_EQ(dst.firstSeen, 1700000000000u);
    EXPECT_EQ(dst.lastSeen, 1700000005000u);
    EXPECT_EQ(dst.sequence_failure, 6u);

    statRecord_t wider = src;
    wider.firstSeen = 1600000000000;
    wider.lastSeen = 1800000000000;
    SumStatRecords(&dst, &wider);
    EXPECT_EQ(dst.firstSeen, 1600000000000u);
    EXPECT_EQ(dst.lastSeen, 1800000000000u);
}

// Streaming holds at most the queued blocks, two per worker (the block and
// its compressed or compressed-from copy) and the user's block, however
// long the file.
TEST_F(PipelineTest, BlockBuffersStayBounded) {
    for (int workers : {1, 2}) {
        SCOPED_TRACE(workers);
        ASSERT_EQ(Init_zbfile(workers, nullptr), 1);
        std::string path = dir_.Path("long.zb");
        const int base = ReportBlocks();
        const int bound = base + static_cast<int>(zb::kProcessQueueLength) + 2 * workers + 1;
        zb::ResetPeakBlocks();
        ASSERT_EQ(WriteFlowFile(path, ZB_COMPRESS_LZ4, 60, 4000), 1);
        EXPECT_LE(zb::PeakBlocks(), bound);

        zb::ResetPeakBlocks();
        EXPECT_EQ(ReadAllBlocks(path).size(), 60u);
        EXPECT_LE(zb::PeakBlocks(), base + static_cast<int>(zb::kProcessQueueLength) + 2 + 1);
    }
}

}  // namespace
}  // namespace zbtest
