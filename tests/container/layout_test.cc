// Byte-exact layout: headers, appendix records and the layout-1 conversion.

#include <gtest/gtest.h>
#include <sys/time.h>
#include <zembra/zbfile.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "container/zbfile_internal.h"
#include "container_fixture.h"

namespace zbtest {
namespace {

// Reads a 16-bit little-endian value at byte offset at; U32 and U64 build wider values from two
// halves, low half first, so they read the file's byte order whatever the host's order.
uint16_t U16(const std::vector<uint8_t> &b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint32_t U32(const std::vector<uint8_t> &b, size_t at) {
    return U16(b, at) | static_cast<uint32_t>(U16(b, at + 2)) << 16;
}
uint64_t U64(const std::vector<uint8_t> &b, size_t at) {
    return U32(b, at) | static_cast<uint64_t>(U32(b, at + 4)) << 32;
}

template <typename T>
std::vector<uint8_t> Bytes(const T &value) {
    std::vector<uint8_t> out(sizeof(T));
    std::memcpy(out.data(), &value, sizeof(T));
    return out;
}

// The structures are copied to disk byte for byte, so their in-memory image
// is the file format; pin it for one header.
TEST(Layout, HeaderEncodingOutput) {
    // The {} zeroes every field and any padding, so bytes not set below read as zero in the
    // expected image.
    fileHeaderV2_t header{};
    header.magic = ZB_MAGIC;
    header.version = 2;
    header.appVersion = ZB_APP_VERSION;
    header.created = 0x0102030405060708;
    header.compression = 4;
    header.encryption = 0;
    header.appendixBlocks = 1;
    header.creator = 7;
    header.offAppendix = 0x1122334455;
    header.BlockSize = 0;
    header.NumBlocks = 0xA0B0C0D0;
    // The 40 bytes show the field widths: magic and version take 2 bytes each and appVersion 4.
    // Compression and encryption take 1 byte each, appendixBlocks 2 and creator 4. offAppendix
    // takes 8 bytes, then BlockSize and NumBlocks 4 each. All are little-endian.
    const std::vector<uint8_t> expected = {
        0x0C, 0xA5, 0x02, 0x00, 0x00, 0x08, 0x07, 0xF1,  // magic, version, appVersion
        0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // created
        0x04, 0x00, 0x01, 0x00, 0x07, 0x00, 0x00, 0x00,  // compression, encryption, appendixBlocks, creator
        0x55, 0x44, 0x33, 0x22, 0x11, 0x00, 0x00, 0x00,  // offAppendix
        0x00, 0x00, 0x00, 0x00, 0xD0, 0xC0, 0xB0, 0xA0,  // BlockSize, NumBlocks
    };
    EXPECT_EQ(Bytes(header), expected);

    // Twelve bytes: two 32-bit fields, then two 16-bit fields. The appendix test reads them as
    // record count, size, type and flags.
    dataBlock_t block = {0x01020304, 0x0A0B0C0D, 4, 1};
    EXPECT_EQ(Bytes(block),
              (std::vector<uint8_t>{0x04, 0x03, 0x02, 0x01, 0x0D, 0x0C, 0x0B, 0x0A, 0x04, 0x00, 0x01, 0x00}));
}

TEST(Layout, Tables) {
    EXPECT_STREQ(zb_creator[ZB_CREATOR_UNKNOWN], "unknown");
    EXPECT_STREQ(zb_creator[ZB_CREATOR_ZBPLACE], "zbplace");
    EXPECT_STREQ(zb_creator[ZB_CREATOR_ZBEXIT], "zbexit");
    EXPECT_STREQ(zb_compressionText[ZB_COMPRESS_NONE], "not compressed");
    EXPECT_STREQ(zb_compressionText[ZB_COMPRESS_ZSTD], "zstd compressed");
    // Expected record size for each element id. Index 0 is a placeholder, which is why the loop
    // starts at 1.
    const uint16_t sizes[ZB_ELEMENT_TYPES] = {0, 48, 40, 64, 108, 136, 144, 100};
    for (int id = 1; id < ZB_ELEMENT_TYPES; id++) {
        SCOPED_TRACE(id);
        EXPECT_EQ(zb_arrayElements[id].type, id);
        EXPECT_EQ(zb_arrayElements[id].size, sizes[id]);
    }
    EXPECT_STREQ(zb_arrayElements[ZB_ELEMENT_ASORG_NODE].name, "asOrgNode");
}

using LayoutFileTest = ContainerTest;

TEST_F(LayoutFileTest, NewFileHeaderIsExactAndUnfinished) {
    std::string path = dir_.Path("new.zb");
    // The creation time is bracketed by two clock reads, so the stored value must fall between
    // them even if a second boundary passes during the open.
    time_t before = time(nullptr);
    flowFile_t *file = OpenNewFile(path.c_str(), ZB_CREATOR_ZBEXIT, ZB_COMPRESS_LZ4, 0);
    time_t after = time(nullptr);
    ASSERT_NE(file, nullptr);
    // The file is closed without FlushFile, so only the 40-byte header is on disk and its appendix
    // offset and block count stay zero.
    CloseFile(file);
    DisposeFile(file);

    std::vector<uint8_t> bytes = ReadBytes(path);
    ASSERT_EQ(bytes.size(), 40u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8),
              (std::vector<uint8_t>{0x0C, 0xA5, 0x02, 0x00, 0x00, 0x08, 0x07, 0xF1}));
    auto created = static_cast<time_t>(U64(bytes, 8));
    EXPECT_GE(created, before);
    EXPECT_LE(created, after);
    // Byte 16 is the compression code and byte 20 the creator, so these bytes hold the LZ4 and
    // zbexit codes. Encryption and appendixBlocks are zero.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 16, bytes.begin() + 24),
              (std::vector<uint8_t>{0x03, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00}));
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 24, bytes.end()), std::vector<uint8_t>(16, 0))
        << "offAppendix, BlockSize and NumBlocks are 0";
}

struct IdentCase {
    const char *name;
    std::string ident;  // empty: no ident set
    // Total length of the ident record: a 4-byte record header, the text, a terminator, then
    // padding to an even size. For example, "test" gives 4+4+1=9, padded to 10.
    uint16_t recordSize;
    // Ident expected after reopening the file.
    const char *readBack;  // nullptr: readers reject the record
};

class AppendixLayoutTest : public ContainerTest, public testing::WithParamInterface<IdentCase> {};

// A finished file without data blocks: the appendix directly follows the
// header, uncompressed, so every byte can be checked.
TEST_P(AppendixLayoutTest, AppendixBytes) {
    const IdentCase &c = GetParam();
    std::string path = dir_.Path("appendix.zb");
    flowFile_t *file = OpenNewFile(path.c_str(), ZB_CREATOR_ZBCOLL, ZB_COMPRESS_NONE, 0);
    ASSERT_NE(file, nullptr);
    if (!c.ident.empty()) SetIdent(file, c.ident.c_str());
    file->statRecord->numflows = 5;
    file->statRecord->lastSeen = 1700000000999;
    // FlushFile returns 1 on success. The appendix is then written straight after the header
    // because there are no data blocks.
    ASSERT_EQ(FlushFile(file), 1);
    DisposeFile(file);

    std::vector<uint8_t> b = ReadBytes(path);
    const size_t at = 40;
    // Header 40 + block header 12 + ident record + stat record 148. For the "eleven" case that is
    // 40+12+16+148 = 216.
    ASSERT_EQ(b.size(), at + 12 + c.recordSize + 148u);
    EXPECT_EQ(U16(b, 18), 1u) << "appendixBlocks";
    EXPECT_EQ(U64(b, 24), at) << "offAppendix";
    EXPECT_EQ(U32(b, 36), 0u) << "NumBlocks";
    // Block header: 2 records, both record sizes, type 3, flags 0.
    EXPECT_EQ(U32(b, at), 2u);
    // The block's size field counts only the two records, not its own 12-byte header.
    EXPECT_EQ(U32(b, at + 4), c.recordSize + 148u);
    EXPECT_EQ(U16(b, at + 8), 3u);
    EXPECT_EQ(U16(b, at + 10), 0u);
    // Ident record: text, terminator, pad byte to an even size.
    const size_t ident = at + 12;
    // Each appendix record starts with a 16-bit type and a 16-bit length that includes those 4
    // bytes.
    EXPECT_EQ(U16(b, ident), 0x8001u);
    EXPECT_EQ(U16(b, ident + 2), c.recordSize);
    // With no ident set, the writer stores the text "none", which is why its record is the same
    // size as "test".
    std::string stored = c.ident.empty() ? "none" : c.ident;
    EXPECT_EQ(std::string(b.begin() + ident + 4, b.begin() + ident + 4 + stored.size()), stored);
    for (size_t i = ident + 4 + stored.size(); i < ident + c.recordSize; i++) EXPECT_EQ(b[i], 0) << i;
    // Stat record; the no-flow-yet firstSeen is stored as 0.
    const size_t stat = ident + c.recordSize;
    EXPECT_EQ(U16(b, stat), 0x8002u);
    EXPECT_EQ(U16(b, stat + 2), 148u);
    EXPECT_EQ(U64(b, stat + 4), 5u) << "numflows";
    // Offsets inside the stat record are counted from the payload, which starts after its 4-byte
    // record header.
    EXPECT_EQ(U64(b, stat + 4 + 120), 0u) << "firstSeen";
    EXPECT_EQ(U64(b, stat + 4 + 128), 1700000000999u) << "lastSeen";

    // Captures log output during the reopen, so an accepted ident must log nothing and a rejected
    // one must log exactly one error line.
    LogCapture log;
    flowFile_t *reread = OpenFile(path.c_str());
    ASSERT_NE(reread, nullptr);
    if (c.readBack) {
        ASSERT_NE(reread->ident, nullptr);
        EXPECT_STREQ(reread->ident, c.readBack);
        EXPECT_EQ(log.Text(), "");
    } else {
        EXPECT_EQ(reread->ident, nullptr);
        EXPECT_EQ(log.Text(), "Error processing appendix ident record\n");
    }
    EXPECT_EQ(reread->statRecord->numflows, 5u);
    // NumBlocks is 0, so the first read already returns nullptr; the appendix block is never
    // handed out as data.
    EXPECT_EQ(ReadBlock(reread, nullptr), nullptr);
    DisposeFile(reread);
}

// Boundary idents. 121 characters give 4+121+1 = 126 bytes and are read back. 122 characters give
// 127, padded to 128, and the reader rejects that record while still opening the file.
const std::string k11 = "router-0001";
const std::string k121(121, 'i');
const std::string k122(122, 'x');

INSTANTIATE_TEST_SUITE_P(Idents, AppendixLayoutTest,
                         testing::Values(IdentCase{"none", "", 10, "none"}, IdentCase{"test", "test", 10, "test"},
                                         IdentCase{"eleven", k11, 16, "router-0001"},
                                         IdentCase{"longest", k121, 126, k121.c_str()},
                                         IdentCase{"rejected", k122, 128, nullptr}),
                         ParamName<IdentCase>);

// Three blocks of 10, 20 and 30 records. The appendix offset must equal the header plus every
// stored block including its 12-byte header.
TEST_F(LayoutFileTest, NumBlocksAndAppendixOffsetAfterFlush) {
    std::string path = dir_.Path("three.zb");
    flowFile_t *file = OpenNewFile(path.c_str(), ZB_CREATOR_ZEMBRA, ZB_COMPRESS_NONE, 0);
    ASSERT_NE(file, nullptr);
    dataBlock_t *block = WriteBlock(file, nullptr);
    const uint32_t records[] = {10, 20, 30};
    size_t dataBytes = 0;
    for (uint32_t count : records) {
        FillFlowBlock(block, count, count);
        // Summed before WriteBlock hands the block over and returns the next one to fill.
        dataBytes += 12 + block->size;
        block = WriteBlock(file, block);
    }
    // The block returned after the third write is never filled. The expected NumBlocks of 3 shows
    // that it is not stored as a data block.
    FlushBlock(file, block);
    ASSERT_EQ(FlushFile(file), 1);
    EXPECT_EQ(file->fileHeader->NumBlocks, 3u);
    EXPECT_EQ(file->fileHeader->appendixBlocks, 1u);
    EXPECT_EQ(file->fileHeader->offAppendix, static_cast<int64_t>(40 + dataBytes));
    DisposeFile(file);

    std::vector<uint8_t> b = ReadBytes(path);
    EXPECT_EQ(U32(b, 36), 3u);
    EXPECT_EQ(U64(b, 24), 40 + dataBytes);
    // After the data come the appendix block header (12), the default "none" ident record (10) and
    // the stat record (148).
    EXPECT_EQ(b.size(), 40 + dataBytes + 12 + 10 + 148);
}

// Layout-1 files, built byte by byte.
struct V1Case {
    const char *name;
    uint32_t flags;
    uint8_t method;
};

class LayoutV1Test : public ContainerTest, public testing::WithParamInterface<V1Case> {};

// Builds a layout-1 file in memory: header, then the stat record, then two data blocks, each as
// its 12-byte header plus payload. The uncompressed payloads are appended to payloads so the
// reader's output can be compared with them.
std::vector<uint8_t> BuildV1File(uint32_t flags, uint8_t method, const char *ident,
                                 std::vector<std::vector<uint8_t>> *payloads) {
    fileHeaderV1_t header{};
    header.magic = ZB_MAGIC;
    header.version = 1;
    header.flags = flags;
    header.NumBlocks = 2;
    // Copies at most the field's size and adds no terminator. The zeroed header terminates shorter
    // idents, while an ident filling the whole field has none.
    std::memcpy(header.ident, ident, std::min(std::strlen(ident), sizeof(header.ident)));
    statRecordV1_t stat{};
    stat.numflows = 200;
    stat.numbytes = 123456;
    stat.numpackets_other = 9;
    stat.first_seen = 1700000000;
    stat.msec_first = 123;
    stat.last_seen = 1700000600;
    stat.msec_last = 999;
    stat.sequence_failure = 4;

    std::vector<uint8_t> out = Bytes(header);
    std::vector<uint8_t> statBytes = Bytes(stat);
    out.insert(out.end(), statBytes.begin(), statBytes.end());
    zb::BlockPtr plain(NewDataBlock());
    zb::BlockPtr packed(NewDataBlock());
    for (uint32_t i = 0; i < 2; i++) {
        FillFlowBlock(plain.get(), i, 100);
        payloads->push_back(PayloadBytes(plain.get()));
        // With a compression method, the compressed copy is written instead, but payloads keeps
        // the plain bytes.
        const dataBlock_t *stored = plain.get();
        if (method != ZB_COMPRESS_NONE) {
            EXPECT_TRUE(zb::CompressBlock(method, plain.get(), packed.get(), 0, ZB_MAX_PAYLOAD));
            stored = packed.get();
        }
        const auto *p = reinterpret_cast<const uint8_t *>(stored);
        out.insert(out.end(), p, p + 12 + stored->size);
    }
    return out;
}

TEST_P(LayoutV1Test, ReadThroughVersion2Model) {
    const V1Case &c = GetParam();
    std::string path = dir_.Path("v1.zb");
    std::vector<std::vector<uint8_t>> payloads;
    WriteBytes(path, BuildV1File(c.flags, c.method, "old-router", &payloads));
    // The file's modification time is set to a known value, because the converted header's created
    // field is expected to equal it.
    struct timeval times[2] = {{1600000000, 0}, {1600000000, 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0);

    flowFile_t *file = OpenFile(path.c_str());
    ASSERT_NE(file, nullptr);
    const fileHeaderV2_t *h = file->fileHeader;
    EXPECT_EQ(h->magic, ZB_MAGIC);
    EXPECT_EQ(h->version, 2);
    EXPECT_EQ(h->appVersion, ZB_APP_VERSION);
    EXPECT_EQ(h->created, 1600000000);
    // The expected method comes from the header flags. In the mixed cases 0x09 gives LZO and 0x18
    // gives BZ2, so the lower flag bit wins; 0x02 alone means no compression.
    EXPECT_EQ(h->compression, c.method);
    EXPECT_EQ(h->encryption, 0);
    // A layout-1 file has no appendix, so appendixBlocks and offAppendix are zero and the creator
    // is the unknown code.
    EXPECT_EQ(h->appendixBlocks, 0);
    EXPECT_EQ(h->creator, 0u);
    EXPECT_EQ(h->offAppendix, 0);
    EXPECT_EQ(h->NumBlocks, 2u);
    ASSERT_NE(file->ident, nullptr);
    EXPECT_STREQ(file->ident, "old-router");
    EXPECT_EQ(file->statRecord->numflows, 200u);
    EXPECT_EQ(file->statRecord->numbytes, 123456u);
    EXPECT_EQ(file->statRecord->numpackets_other, 9u);
    // The second and millisecond fields are combined into milliseconds: 1700000000 × 1000 + 123.
    EXPECT_EQ(file->statRecord->firstSeen, 1700000000123u);
    EXPECT_EQ(file->statRecord->lastSeen, 1700000600999u);
    EXPECT_EQ(file->statRecord->sequence_failure, 4u);

    std::vector<std::vector<uint8_t>> got;
    // Reads blocks until nullptr, passing each block back for reuse. Compressed blocks must come
    // back as the original plain payloads.
    for (dataBlock_t *b = ReadBlock(file, nullptr); b; b = ReadBlock(file, b)) got.push_back(PayloadBytes(b));
    EXPECT_EQ(got, payloads);
    DisposeFile(file);

    // The file itself is left as it was.
    EXPECT_EQ(U16(ReadBytes(path), 2), 1u);
}

INSTANTIATE_TEST_SUITE_P(Flags, LayoutV1Test,
                         testing::Values(V1Case{"plain", 0x00, ZB_COMPRESS_NONE},
                                         V1Case{"anonymised", 0x02, ZB_COMPRESS_NONE},
                                         V1Case{"lzo", 0x01, ZB_COMPRESS_LZO}, V1Case{"bz2", 0x08, ZB_COMPRESS_BZ2},
                                         V1Case{"lz4", 0x10, ZB_COMPRESS_LZ4},
                                         V1Case{"lzo_and_bz2", 0x09, ZB_COMPRESS_LZO},
                                         V1Case{"bz2_and_lz4", 0x18, ZB_COMPRESS_BZ2}),
                         ParamName<V1Case>);

// The ident fills the whole header field with no terminator, yet the reader must return all 128
// characters as a proper string.
TEST_F(LayoutFileTest, V1IdentFillingAllBytesAndStatsViaGetStatRecord) {
    std::string path = dir_.Path("v1full.zb");
    std::vector<std::vector<uint8_t>> payloads;
    std::string ident(128, 'k');
    WriteBytes(path, BuildV1File(0, ZB_COMPRESS_NONE, ident.c_str(), &payloads));
    flowFile_t *file = OpenFile(path.c_str());
    ASSERT_NE(file, nullptr);
    ASSERT_NE(file->ident, nullptr);
    EXPECT_EQ(std::string(file->ident), ident);
    DisposeFile(file);

    statRecord_t stat{};
    // GetStatRecord reads the converted stat record from a path alone, returning 1 on success and
    // filling the layout-2 fields, including the combined millisecond firstSeen.
    ASSERT_EQ(GetStatRecord(path.c_str(), &stat), 1);
    EXPECT_EQ(stat.numflows, 200u);
    EXPECT_EQ(stat.firstSeen, 1700000000123u);
}

TEST_F(LayoutFileTest, V1EmptyIdentIsAbsent) {
    std::string path = dir_.Path("v1noident.zb");
    std::vector<std::vector<uint8_t>> payloads;
    WriteBytes(path, BuildV1File(0, ZB_COMPRESS_NONE, "", &payloads));
    flowFile_t *file = OpenFile(path.c_str());
    ASSERT_NE(file, nullptr);
    // An ident whose first byte is zero is reported as absent (nullptr), not as an empty string.
    EXPECT_EQ(file->ident, nullptr);
    DisposeFile(file);
}

}  // namespace
}  // namespace zbtest

// Defined with C linkage in a separate C translation unit. The test below compares its return
// value with the fixed sum 40 + 12 + 144 + ZB_COMPRESS_LZ4 + 1.
extern "C" int CHeaderCompiles(void);

namespace zbtest {
namespace {

// c_header_test.c includes the public headers as C11.
TEST(Layout, PublicHeadersCompileAsC) { EXPECT_EQ(CHeaderCompiles(), 40 + 12 + 144 + ZB_COMPRESS_LZ4 + 1); }

}  // namespace
}  // namespace zbtest
