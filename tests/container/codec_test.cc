// Block compression: the compression option parser and the per-method
// compress and decompress steps.

#include <gtest/gtest.h>
#include <lz4.h>
#include <zembra/zbfile.h>
#include <zstd.h>

#include <cstring>
#include <string>
#include <vector>

#include "container/zbfile_internal.h"
#include "container_fixture.h"

namespace zbtest {
namespace {

// `expected` is the packed result (level * 65536 + method number) or -1. `log` is the exact text
// expected in the log, and empty means none.
struct ParseCase {
    const char *text;
    int expected;
    std::string log;
};

TEST(ParseCompression, Table) {
    const int zstdMax = ZSTD_maxCLevel();
    // The table shows the rules: a null text means method 1; one leading '=' is optional; names
    // match in any case; a level after ':' is dropped for none and bz2; and "lz4:9" gives 9 *
    // 65536 + 3 = 0x90003. A text longer than 16 characters, not counting the '=', is refused
    // without a message.
    const ParseCase cases[] = {
        {nullptr, 1, ""},
        {"lzo", 1, ""},
        {"LZO", 1, ""},
        {"=1", 1, ""},
        {"1", 1, ""},
        {"0", 0, ""},
        {"0:7", 0, ""},
        {"none", 0, ""},
        {"=NONE", 0, ""},
        {"none:7", 0, ""},
        {"nonex", -1, ""},
        {"bz2", 2, ""},
        {"bzip2", 2, ""},
        {"BZip2", 2, ""},
        {"2", 2, ""},
        {"bz2:9", 2, ""},
        {"lz4", 3, ""},
        {"3", 3, ""},
        {"lz4:", 3, ""},
        {"lz4:9", 0x90003, ""},
        {"=lz4:12", 12 * 65536 + 3, ""},
        {"lz4:13", -1, "LZ4 max compression level is 12\n"},
        {"lz4:x1", -1, "Invalid compression level: x1\n"},
        {"lz4:1x", -1, "Invalid compression level: x\n"},
        {"lz4:-1", -1, "Invalid compression level: -1\n"},
        {"zstd", 4, ""},
        {"4", 4, ""},
        {"zstd:19", 19 * 65536 + 4, ""},
        {"zstd:200", -1, "Invalid compression level: 200\n"},
        {"zstd:101", -1, "Invalid compression level: 101\n"},
        {"zstd:99999999999", -1, "Invalid compression level: 4294967295\n"},
        {"gzip", -1, ""},
        {"", -1, ""},
        {"=", -1, ""},
        {":3", -1, ""},
        {"==lz4", -1, ""},
        {"lz4:000000000009", 0x90003, ""},   // 16 characters
        {"lz4:0000000000009", -1, ""},       // 17 characters: too long
        {"=lz4:000000000009", 0x90003, ""},  // '=' is not counted
    };
    for (const ParseCase &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        // Each case gets its own capture, so a message is matched to the case that produced it.
        LogCapture log;
        EXPECT_EQ(ParseCompression(c.text), c.expected);
        EXPECT_EQ(log.Text(), c.log);
    }
    // The Zstandard limit is the installed library's.
    std::string atMax = "zstd:" + std::to_string(zstdMax);
    EXPECT_EQ(ParseCompression(atMax.c_str()), zstdMax * 65536 + 4);
    // Levels above 100 get the "Invalid compression level" message, as "zstd:101" shows. The
    // library's limit message can only be seen when zstdMax + 1 is still 100 or less.
    if (zstdMax < 100) {
        std::string above = "zstd:" + std::to_string(zstdMax + 1);
        LogCapture log;
        EXPECT_EQ(ParseCompression(above.c_str()), -1);
        EXPECT_EQ(log.Text(), "ZSTD max compression level is " + std::to_string(zstdMax) + "\n");
    }
}

struct Method {
    const char *name;
    unsigned method;
};

// Three blocks (input, compressed, output) are taken from the library for every test. TearDown
// gives them back before ContainerTest::TearDown compares the block count.
class CodecTest : public ContainerTest, public testing::WithParamInterface<Method> {
   protected:
    void SetUp() override {
        ContainerTest::SetUp();
        in_.reset(NewDataBlock());
        packed_.reset(NewDataBlock());
        out_.reset(NewDataBlock());
    }
    void TearDown() override {
        in_.reset();
        packed_.reset();
        out_.reset();
        ContainerTest::TearDown();
    }
    zb::BlockPtr in_, packed_, out_;
};

TEST_P(CodecTest, RoundTripKeepsHeaderAndPayload) {
    unsigned method = GetParam().method;
    // Up to the writers' 2 MiB limit, and a single-byte payload.
    for (uint32_t records : {1u, 1000u, 32768u}) {
        SCOPED_TRACE(records);
        FillFlowBlock(in_.get(), records, records);
        in_->type = ZB_BLOCK_ARRAY;
        // Type and flags are set to values other than the defaults, so the checks below prove both
        // steps carry them through.
        in_->flags = 0x8000;
        ASSERT_EQ(zb::CompressBlock(method, in_.get(), packed_.get(), 0, ZB_MAX_PAYLOAD), 1);
        EXPECT_EQ(packed_->NumRecords, records);
        EXPECT_EQ(packed_->type, ZB_BLOCK_ARRAY);
        EXPECT_EQ(packed_->flags, 0x8000);
        // Only several records are required to shrink; a single record may grow under some
        // methods.
        if (records > 1) {
            EXPECT_LT(packed_->size, in_->size) << "flow-like data compresses";
        }
        ASSERT_EQ(zb::UncompressBlock(method, packed_.get(), out_.get(), ZB_MAX_PAYLOAD), 1);
        EXPECT_EQ(out_->NumRecords, records);
        EXPECT_EQ(out_->type, ZB_BLOCK_ARRAY);
        EXPECT_EQ(out_->flags, 0x8000);
        EXPECT_EQ(PayloadBytes(out_.get()), PayloadBytes(in_.get()));
    }
}

TEST_P(CodecTest, IncompressibleFullSizeBlockFits) {
    // The worst case of every method for 2 MiB of input fits in a buffer.
    unsigned method = GetParam().method;
    auto *p = zb::Payload(in_.get());
    // Xorshift64 with a fixed nonzero seed makes the same noise on every run, and the noise
    // defeats every method, so the compressed output exceeds the input.
    uint64_t x = 88172645463325252ull;
    for (uint32_t i = 0; i < ZB_WRITE_BUFFSIZE; i++) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        p[i] = static_cast<uint8_t>(x);
    }
    in_->size = ZB_WRITE_BUFFSIZE;
    in_->NumRecords = 1;
    ASSERT_EQ(zb::CompressBlock(method, in_.get(), packed_.get(), 0, ZB_MAX_PAYLOAD), 1);
    ASSERT_EQ(zb::UncompressBlock(method, packed_.get(), out_.get(), ZB_MAX_PAYLOAD), 1);
    EXPECT_EQ(out_->size, ZB_WRITE_BUFFSIZE);
    EXPECT_EQ(std::memcmp(zb::Payload(out_.get()), p, ZB_WRITE_BUFFSIZE), 0);
}

TEST_P(CodecTest, OutputTooSmallFails) {
    unsigned method = GetParam().method;
    FillFlowBlock(in_.get(), 3, 1000);
    LogCapture log;
    // Compression failure returns 0. BZ2 and LZO only log the general "compression failed"
    // message; the other methods name the small buffer.
    EXPECT_EQ(zb::CompressBlock(method, in_.get(), packed_.get(), 0, 16), 0);
    if (method != ZB_COMPRESS_BZ2 && method != ZB_COMPRESS_LZO) {
        EXPECT_NE(log.Text().find("buffer too small"), std::string::npos) << log.Text();
    } else {
        EXPECT_NE(log.Text().find("error compression failed in zbfile line"), std::string::npos) << log.Text();
    }
}

TEST_P(CodecTest, DecompressedOutputLargerThanCapacityFails) {
    unsigned method = GetParam().method;
    FillFlowBlock(in_.get(), 3, 1000);
    ASSERT_EQ(zb::CompressBlock(method, in_.get(), packed_.get(), 0, ZB_MAX_PAYLOAD), 1);
    LogCapture log;
    // Decompression failure returns -1, not the 0 of a failed compression.
    EXPECT_EQ(zb::UncompressBlock(method, packed_.get(), out_.get(), 1000), -1);
}

INSTANTIATE_TEST_SUITE_P(Methods, CodecTest,
                         testing::Values(Method{"lzo", ZB_COMPRESS_LZO}, Method{"bz2", ZB_COMPRESS_BZ2},
                                         Method{"lz4", ZB_COMPRESS_LZ4}, Method{"zstd", ZB_COMPRESS_ZSTD}),
                         ParamName<Method>);

using CodecDetailTest = CodecTest;

// All levels, the default one included, must produce a stream that the plain LZ4_decompress_safe
// decodes back to the input.
TEST_F(CodecDetailTest, Lz4LevelsDecodeWithThePlainDecoder) {
    FillFlowBlock(in_.get(), 5, 5000);
    for (int level : {0, 2, 3, 9, 12}) {
        SCOPED_TRACE(level);
        ASSERT_EQ(zb::Compress_Block_LZ4(in_.get(), packed_.get(), level, ZB_MAX_PAYLOAD), 1);
        std::vector<char> plain(in_->size);
        int n = LZ4_decompress_safe(reinterpret_cast<const char *>(zb::Payload(packed_.get())), plain.data(),
                                    static_cast<int>(packed_->size), static_cast<int>(plain.size()));
        ASSERT_EQ(n, static_cast<int>(in_->size));
        EXPECT_EQ(std::memcmp(plain.data(), zb::Payload(in_.get()), in_->size), 0);
    }
}

TEST_F(CodecDetailTest, ZstdLevelZeroMeansLevelThree) {
    FillFlowBlock(in_.get(), 6, 5000);
    // Level 0 must give output identical byte for byte to ZSTD_compress at level 3.
    ASSERT_EQ(zb::Compress_Block_ZSTD(in_.get(), packed_.get(), 0, ZB_MAX_PAYLOAD), 1);
    std::vector<uint8_t> level3(ZSTD_compressBound(in_->size));
    size_t n = ZSTD_compress(level3.data(), level3.size(), zb::Payload(in_.get()), in_->size, 3);
    ASSERT_FALSE(ZSTD_isError(n));
    level3.resize(n);
    EXPECT_EQ(PayloadBytes(packed_.get()), level3);
}

struct GarbageCase {
    unsigned method;
    std::vector<uint8_t> payload;
    std::string logStart;  // expected start of the message; empty: silent
};

TEST_F(CodecDetailTest, GarbageInputIsRefused) {
    const std::vector<uint8_t> noise = {0xFF, 0x13, 0x00, 0x7A, 0x42, 0x42, 0x42, 0x99, 0x01, 0xEE, 0x10, 0x20};
    // Every case must return -1. BZ2 refuses noise and a stream that ends after its header without
    // a log line; LZO with an empty payload fails on the length of its header.
    const GarbageCase cases[] = {
        {ZB_COMPRESS_LZO, noise, "Uncompress_Block_LZO() error decompression failed in zbfile line "},
        {ZB_COMPRESS_LZO, {}, "Uncompress_Block_LZO() header length error in zbfile line "},
        {ZB_COMPRESS_BZ2, noise, ""},
        {ZB_COMPRESS_BZ2, {'B', 'Z', 'h', '9'}, ""},  // a stream that ends after its header
        {ZB_COMPRESS_LZ4, noise, "LZ4_decompress_safe() error decompression failed in zbfile line "},
        {ZB_COMPRESS_ZSTD, noise, "ZSTD_decompress() error decompression aborted in zbfile line "},
    };
    for (const GarbageCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "method " << c.method << " bytes " << c.payload.size());
        in_->NumRecords = 1;
        // With an empty payload the size is 0 and the copy is skipped, so Payload is never written
        // to.
        in_->size = static_cast<uint32_t>(c.payload.size());
        if (!c.payload.empty()) std::memcpy(zb::Payload(in_.get()), c.payload.data(), c.payload.size());
        LogCapture log;
        EXPECT_EQ(zb::UncompressBlock(c.method, in_.get(), out_.get(), ZB_MAX_PAYLOAD), -1);
        if (c.logStart.empty()) {
            EXPECT_EQ(log.Text(), "");
        } else {
            EXPECT_EQ(log.Text().rfind(c.logStart, 0), 0u) << log.Text();
        }
    }
}

TEST_F(CodecDetailTest, LzoRefusesInputWhoseWorstCaseDoesNotFit) {
    // LZO1X-1 does not check its output space, so a block larger than the
    // writers' convention is refused before compressing.
    in_->size = ZB_MAX_PAYLOAD;
    in_->NumRecords = 1;
    // ZB_MAX_PAYLOAD is more than the writers' ZB_WRITE_BUFFSIZE, and that larger size is what
    // gets refused here.
    std::memset(zb::Payload(in_.get()), 0xAB, ZB_MAX_PAYLOAD);
    LogCapture log;
    EXPECT_EQ(zb::Compress_Block_LZO(in_.get(), packed_.get(), 0, ZB_MAX_PAYLOAD), 0);
    EXPECT_EQ(log.Text().rfind("Compress_Block_LZO() error compression failed in zbfile line ", 0), 0u);
}

}  // namespace
}  // namespace zbtest
