// Damaged files: each gets its message and a clean end of the stream, never
// a crash, a hang or a lost block buffer (the fixture checks the count).

#include <gtest/gtest.h>
#include <zembra/zbfile.h>

#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "container_fixture.h"

namespace zbtest {
namespace {

using Bytes = std::vector<uint8_t>;

// memcpy lets values be written and read at any offset without unaligned access; they are in host
// byte order.
void Put16(Bytes &b, size_t at, uint16_t v) { std::memcpy(&b[at], &v, sizeof(v)); }
void Put32(Bytes &b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, sizeof(v)); }
void Put64(Bytes &b, size_t at, uint64_t v) { std::memcpy(&b[at], &v, sizeof(v)); }
uint32_t Get32(const Bytes &b, size_t at) {
    uint32_t v;
    std::memcpy(&v, &b[at], sizeof(v));
    return v;
}

// Offsets of every block header (data blocks, then the appendix).
std::vector<size_t> BlockOffsets(const Bytes &b) {
    std::vector<size_t> offsets;
    // The blocks start after the 40-byte file header. Each block has a 12-byte header with its
    // payload size at offset 4, so the next block starts 12 + size bytes on. A last payload that
    // is cut short still gets listed.
    size_t at = 40;
    while (at + 12 <= b.size()) {
        offsets.push_back(at);
        at += 12 + Get32(b, at + 4);
    }
    return offsets;
}

// An unfinished file: no appendix, as if the writer had stopped.
void Unfinish(Bytes &b) {
    // Clears the 16-bit field at offset 18 and the appendix offset at 24. The "appendix_*" cases
    // show the file is then read as having no appendix.
    Put16(b, 18, 0);
    Put64(b, 24, 0);
}

enum class Base { Lz4, Plain, Lz4FourBlocks };

struct CorruptCase {
    const char *name;
    Base base;
    std::function<void(Bytes &)> damage;
    bool opens;
    size_t blocks;        // delivered when it opens
    // `log` is compared after Normalise, so it uses "PATH" and "line N" and not the real values.
    std::string log;      // "PATH" stands for the file name, "line N" for any line
    bool prefix = false;  // log need only start with `log`
};

// gtest prints a case by its name here and not as raw bytes.
void PrintTo(const CorruptCase &c, std::ostream *os) { *os << c.name; }

std::string Normalise(const std::string &text, const std::string &path) {
    // Line numbers of the library source and the temporary path change from build to build and
    // from run to run; replacing them keeps the expected texts fixed.
    std::string out = std::regex_replace(text, std::regex("line [0-9]+"), "line N");
    size_t at;
    while ((at = out.find(path)) != std::string::npos) out.replace(at, path.size(), "PATH");
    return out;
}

class CorruptFileTest : public ContainerTest, public testing::WithParamInterface<CorruptCase> {
   protected:
    // The file is written again for each case, so the damage of one case never reaches the next.
    // The Plain base carries the ident "test", and the appendix offsets in the cases below assume
    // it.
    Bytes BaseFile(Base base) {
        std::string path = dir_.Path("base.zb");
        switch (base) {
            case Base::Lz4:
                EXPECT_EQ(WriteFlowFile(path, ZB_COMPRESS_LZ4, 3, 100), 1);
                break;
            case Base::Plain:
                EXPECT_EQ(WriteFlowFile(path, ZB_COMPRESS_NONE, 3, 100, "test"), 1);
                break;
            case Base::Lz4FourBlocks:
                EXPECT_EQ(WriteFlowFile(path, ZB_COMPRESS_LZ4, 4, 100), 1);
                break;
        }
        return ReadBytes(path);
    }
};

TEST_P(CorruptFileTest, MessageAndCleanEnd) {
    const CorruptCase &c = GetParam();
    Bytes bytes = BaseFile(c.base);
    c.damage(bytes);
    std::string path = dir_.Path("damaged.zb");
    WriteBytes(path, bytes);

    LogCapture log;
    flowFile_t *file = OpenFile(path.c_str());
    EXPECT_EQ(file != nullptr, c.opens);
    size_t delivered = 0;
    if (file) {
        // ReadBlock gets the previous block back and returns the next one, or null at the end or
        // on an error. Every block the loop ends on is counted.
        for (dataBlock_t *b = ReadBlock(file, nullptr); b; b = ReadBlock(file, b)) delivered++;
        // Disposing the file must give back every block buffer, which the fixture checks in
        // TearDown.
        DisposeFile(file);
        EXPECT_EQ(delivered, c.blocks);
    }
    std::string text = Normalise(log.Text(), path);
    if (c.prefix) {
        EXPECT_EQ(text.rfind(c.log, 0), 0u) << text;
    } else {
        EXPECT_EQ(text, c.log);
    }
}

// .at throws if the base file has fewer blocks than a case expects, so a changed writer shows up
// as an error and not as a write to the wrong offset.
size_t Block(const Bytes &b, size_t i) { return BlockOffsets(b).at(i); }

// The truncation cases call Unfinish first. A finished file whose appendix offset lies at or past
// its end is refused at open, as the three appendix offset cases show.
const CorruptCase kCases[] = {
    {"empty", Base::Lz4, [](Bytes &b) { b.clear(); }, false, 0,
     "read() error in zbfile line N: Unexpected end of file\n"},
    {"short_header", Base::Lz4, [](Bytes &b) { b.resize(20); }, false, 0, "Short read from file: PATH\n"},
    {"bad_magic", Base::Lz4, [](Bytes &b) { Put16(b, 0, 0x1234); }, false, 0, "Open file 'PATH': bad magic: 0x1234\n"},
    {"version_3", Base::Lz4, [](Bytes &b) { Put16(b, 2, 3); }, false, 0, "Open file PATH: bad version: 3\n"},
    {"version_0", Base::Lz4, [](Bytes &b) { Put16(b, 2, 0); }, false, 0, "Open file PATH: bad version: 0\n"},
    {"encrypted", Base::Lz4, [](Bytes &b) { b[17] = 1; }, false, 0, "Open file PATH: Can not handle encrypted files\n"},
    {"appendix_at_end", Base::Lz4, [](Bytes &b) { Put64(b, 24, b.size()); }, false, 0,
     "Open file PATH: appendix offset error\n"},
    {"appendix_past_end", Base::Lz4, [](Bytes &b) { Put64(b, 24, b.size() + 100); }, false, 0,
     "Open file PATH: appendix offset error\n"},
    {"appendix_negative", Base::Lz4, [](Bytes &b) { Put64(b, 24, static_cast<uint64_t>(-40)); }, false, 0,
     "Open file PATH: appendix offset error\n"},
    {"truncated_before_block_3", Base::Lz4,
     [](Bytes &b) {
         Unfinish(b);
         b.resize(Block(b, 2));
     },
     true, 2, ""},
    {"truncated_in_header_of_block_3", Base::Lz4,
     [](Bytes &b) {
         Unfinish(b);
         b.resize(Block(b, 2) + 5);
     },
     true, 2, "Corrupt data file: Read 5 bytes, requested 12\n"},
    {"truncated_after_header_of_block_3", Base::Lz4,
     [](Bytes &b) {
         Unfinish(b);
         b.resize(Block(b, 2) + 12);
     },
     true, 2, "ReadBlock() Corrupt data file: Unexpected EOF while reading data block\n"},
    {"truncated_in_payload_of_block_3", Base::Plain,
     [](Bytes &b) {
         Unfinish(b);
         b.resize(Block(b, 2) + 12 + 10);
     },
     true, 2, "read() error: Short read: Expected: 6400, received: 10\n\n"},
    {"truncated_header_only", Base::Lz4,
     [](Bytes &b) {
         Unfinish(b);
         b.resize(40);
     },
     true, 0, ""},
    {"block_2_size_0", Base::Lz4, [](Bytes &b) { Put32(b, Block(b, 1) + 4, 0); }, true, 1,
     "Corrupt data file: Error buffer size 0\n"},
    {"block_2_size_too_big", Base::Lz4, [](Bytes &b) { Put32(b, Block(b, 1) + 4, 5242869); }, true, 1,
     "Corrupt data file: Error buffer size 5242869\n"},
    {"block_2_size_max_past_eof", Base::Plain,
     [](Bytes &b) {
         Unfinish(b);
         Put32(b, Block(b, 1) + 4, 5242868);
     },
     true, 1, "read() error: Short read: Expected: 5242868, received: 12982\n\n"},
    {"block_2_no_records", Base::Plain, [](Bytes &b) { Put32(b, Block(b, 1), 0); }, true, 1,
     "Corrupt data file: Error buffer size 6400\n"},
    {"block_2_undecompressable", Base::Lz4,
     [](Bytes &b) {
         size_t at = Block(b, 1);
         for (size_t i = at + 12; i < at + 12 + Get32(b, at + 4); i++) b[i] = static_cast<uint8_t>(i * 37);
     },
     true, 1, "LZ4_decompress_safe() error decompression failed in zbfile line N: LZ4 : ", true},
    {"unknown_method", Base::Plain, [](Bytes &b) { b[16] = 7; }, true, 0,
     "Unknown compression type: 7 - skip block\nUnable to read appendix block of file: PATH\n"
     "Unknown compression type: 7 - skip block\n"},
    {"more_blocks_than_counted", Base::Lz4FourBlocks, [](Bytes &b) { Put32(b, 36, 3); }, true, 3, ""},
    {"appendix_stat_record_size_100", Base::Plain, [](Bytes &b) { Put16(b, Block(b, 3) + 12 + 10 + 2, 100); }, true, 3,
     "Error processing appendix stat record\n"},
    {"appendix_ident_longer_than_block", Base::Plain, [](Bytes &b) { Put16(b, Block(b, 3) + 12 + 2, 200); }, true, 3,
     "Error processing appendix records: processed 200 > block size 158\n"},
    {"appendix_stat_longer_than_block", Base::Plain, [](Bytes &b) { Put16(b, Block(b, 3) + 12 + 10 + 2, 149); }, true,
     3, "Error processing appendix records: processed 159 > block size 158\n"},
    {"appendix_record_size_0", Base::Plain, [](Bytes &b) { Put16(b, Block(b, 3) + 12 + 2, 0); }, true, 3,
     "Error processing appendix records: record size 0 below header size\n"},
    {"appendix_more_records_than_stored", Base::Plain, [](Bytes &b) { Put32(b, Block(b, 3), 3); }, true, 3,
     "Error processing appendix records: processed 162 > block size 158\n"},
    {"appendix_unknown_record_type", Base::Plain, [](Bytes &b) { Put16(b, Block(b, 3) + 12 + 10, 0x8003); }, true, 3,
     "Error process appendix record type: 32771\n"},
    {"appendix_block_without_records", Base::Plain, [](Bytes &b) { Put32(b, Block(b, 3), 0); }, true, 3,
     "Corrupt data file: Error buffer size 158\nUnable to read appendix block of file: PATH\n"},
    {"appendix_undecompressable", Base::Lz4,
     [](Bytes &b) {
         size_t at = Block(b, 3);
         for (size_t i = at + 12; i < b.size(); i++) b[i] = 0xFF;
     },
     true, 3, "LZ4_decompress_safe() error decompression failed in zbfile line N: LZ4 : ", true},
};

INSTANTIATE_TEST_SUITE_P(Damage, CorruptFileTest, testing::ValuesIn(kCases), ParamName<CorruptCase>);

// Every method on a block whose payload is noise: the stream ends before the
// damaged block.
struct MethodNoise {
    const char *name;
    int method;
    std::string log;
};

class UndecompressableTest : public ContainerTest, public testing::WithParamInterface<MethodNoise> {};

// Block 2's payload is overwritten with noise. Only block 1 is delivered, and the stream ends
// without a crash.
TEST_P(UndecompressableTest, StreamEndsBeforeTheBlock) {
    const MethodNoise &c = GetParam();
    std::string path = dir_.Path("noise.zb");
    ASSERT_EQ(WriteFlowFile(path, c.method, 3, 1000), 1);
    Bytes b = ReadBytes(path);
    size_t at = BlockOffsets(b).at(1);
    for (size_t i = at + 12; i < at + 12 + Get32(b, at + 4); i++) b[i] = static_cast<uint8_t>(i * 131 + 7);
    WriteBytes(path, b);

    LogCapture log;
    std::vector<BlockCopy> blocks = ReadAllBlocks(path);
    EXPECT_EQ(blocks.size(), 1u);
    std::string text = Normalise(log.Text(), path);
    EXPECT_EQ(text.rfind(c.log, 0), 0u) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Methods, UndecompressableTest,
    testing::Values(MethodNoise{"lzo", ZB_COMPRESS_LZO, "Uncompress_Block_LZO() error decompression failed in zbfile"},
                    MethodNoise{"bz2", ZB_COMPRESS_BZ2, ""},
                    MethodNoise{"lz4", ZB_COMPRESS_LZ4, "LZ4_decompress_safe() error decompression failed in zbfile"},
                    MethodNoise{"zstd", ZB_COMPRESS_ZSTD, "ZSTD_decompress() error decompression aborted in zbfile"}),
    ParamName<MethodNoise>);

using CorruptLayoutTest = ContainerTest;

TEST_F(CorruptLayoutTest, ShortLayout1Header) {
    // A file with the magic and layout version 1 in only 100 bytes is too short for that layout's
    // header.
    Bytes b(100, 0);
    Put16(b, 0, ZB_MAGIC);
    Put16(b, 2, 1);
    std::string path = dir_.Path("v1short.zb");
    WriteBytes(path, b);
    LogCapture log;
    EXPECT_EQ(OpenFile(path.c_str()), nullptr);
    EXPECT_EQ(log.Text(), "Short read from file: " + path + "\n");
}

TEST_F(CorruptLayoutTest, DamagedStatRecordKeepsFreshStatistics) {
    std::string path = dir_.Path("stat100.zb");
    ASSERT_EQ(WriteFlowFile(path, ZB_COMPRESS_NONE, 1, 10, "x"), 1);
    Bytes b = ReadBytes(path);
    // Ident "x": record size 6; the stat record follows it.
    Put16(b, BlockOffsets(b).at(1) + 12 + 6 + 2, 100);
    WriteBytes(path, b);
    LogCapture log;
    statRecord_t stat;
    // Filling with 0xAA first proves that every byte of the output is written even though the stat
    // record is damaged.
    std::memset(&stat, 0xAA, sizeof(stat));
    ASSERT_EQ(GetStatRecord(path.c_str(), &stat), 1);
    EXPECT_EQ(log.Text(), "Error processing appendix stat record\n");
    statRecord_t fresh{};
    fresh.firstSeen = ZB_FIRSTSEEN_NONE;
    // The result is a fresh record: all zero except firstSeen, and the call still returns 1.
    EXPECT_EQ(std::memcmp(&stat, &fresh, sizeof(stat)), 0);
}

}  // namespace
}  // namespace zbtest

namespace zbtest {
namespace {

// Cut a finished and an unfinished file at every structural boundary (and
// one byte either side): the open fails with a message, or the stream
// delivers exactly the blocks that are whole, and nothing is lost.
TEST_F(CorruptLayoutTest, TruncatedAtEveryBoundary) {
    std::string source = dir_.Path("source.zb");
    ASSERT_EQ(WriteFlowFile(source, ZB_COMPRESS_LZ4, 3, 200), 1);
    const Bytes whole = ReadBytes(source);
    const std::vector<size_t> blocks = BlockOffsets(whole);
    ASSERT_EQ(blocks.size(), 4u);  // three data blocks and the appendix
    const size_t offAppendix = blocks[3];

    // The cuts fall inside the file header, around 40, at 1, 11, 12 and 13 bytes into each block,
    // and one byte before and at the end of each payload.
    std::vector<size_t> cuts = {0, 1, 39, 40, 41};
    for (size_t at : blocks) {
        for (size_t delta : {size_t{1}, size_t{11}, size_t{12}, size_t{13}}) cuts.push_back(at + delta);
        cuts.push_back(at + 12 + Get32(whole, at + 4) - 1);
        cuts.push_back(at + 12 + Get32(whole, at + 4));
    }
    for (bool finished : {true, false}) {
        for (size_t cut : cuts) {
            // The end of the last block is the file size; nothing is cut beyond that.
            if (cut > whole.size()) continue;
            SCOPED_TRACE(testing::Message() << (finished ? "finished" : "unfinished") << " file cut at " << cut);
            Bytes bytes = whole;
            // Without an appendix offset the file opens whatever is cut after the header, so only
            // the blocks delivered are compared.
            if (!finished) Unfinish(bytes);
            bytes.resize(cut);
            std::string path = dir_.Path("cut.zb");
            WriteBytes(path, bytes);

            LogCapture log;
            bool opened = false;
            size_t delivered = ReadAllBlocks(path, &opened).size();
            size_t wholeBlocks = 0;
            // A data block counts as whole only if its header and the full payload lie before the
            // cut.
            for (size_t i = 0; i < 3; i++)
                if (blocks[i] + 12 + Get32(whole, blocks[i] + 4) <= cut) wholeBlocks++;
            if (cut < 40) {
                EXPECT_FALSE(opened);
            } else if (finished && cut <= offAppendix) {
                EXPECT_FALSE(opened);
                EXPECT_EQ(log.Text(), "Open file " + path + ": appendix offset error\n");
            } else {
                ASSERT_TRUE(opened) << log.Text();
                EXPECT_EQ(delivered, wholeBlocks);
                // A finished file cut inside the appendix still delivers all three data blocks,
                // but reports that the appendix could not be read.
                if (finished && cut < whole.size()) {
                    EXPECT_NE(log.Text().find("Unable to read appendix block of file: " + path), std::string::npos)
                        << log.Text();
                }
            }
        }
    }
}

}  // namespace
}  // namespace zbtest
