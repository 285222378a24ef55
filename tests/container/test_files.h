// Helpers of the container tests: temporary directories, whole-file access,
// flow-like block contents and log capture.
#ifndef ZB_TESTS_CONTAINER_TEST_FILES_H
#define ZB_TESTS_CONTAINER_TEST_FILES_H

#include <gtest/gtest.h>
#include <zembra/zbfile.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zbtest {

// A fresh directory below the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
   public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string Path(const std::string &name) const { return dir_ + "/" + name; }

   private:
    std::string dir_;
};

std::vector<uint8_t> ReadBytes(const std::string &path);
void WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes);

// FillFlowBlock fills `block` with `count` records of `recordSize` bytes
// (type 3 block, record type 11) whose contents repeat in structure and vary
// with `seed`, like real flow records; neither random nor constant.
void FillFlowBlock(dataBlock_t *block, uint32_t seed, uint32_t count, uint16_t recordSize = 64);
// FillArrayBlock makes `block` an array block of `count` elements of type
// `elementType` and `elementSize`, element i holding bytes derived from i.
void FillArrayBlock(dataBlock_t *block, uint16_t elementType, uint16_t elementSize, uint32_t count, uint32_t seed);

// Payload bytes of a block (header excluded).
std::vector<uint8_t> PayloadBytes(const dataBlock_t *block);

// WriteFlowFile writes `blocks` flow blocks (seeds 0..blocks-1) through the
// pipeline with `compression` and finishes the file. Returns FlushFile's
// result.
int WriteFlowFile(const std::string &path, int compression, int blocks, uint32_t recordsPerBlock = 100,
                  const char *ident = nullptr);

// ReadAllBlocks reads every block of `path` through OpenFile/ReadBlock and
// returns copies (header + payload) of them in delivery order.
struct BlockCopy {
    dataBlock_t header;
    std::vector<uint8_t> payload;
};
std::vector<BlockCopy> ReadAllBlocks(const std::string &path, bool *opened = nullptr);

// Captures everything written to standard error (the log) between
// construction and Text().
class LogCapture {
   public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;
    const std::string &Text();

   private:
    bool active_ = true;
    std::string text_;
};

// Names parameterised cases after their `name` field.
template <typename Case>
std::string ParamName(const testing::TestParamInfo<Case> &param) {
    return param.param.name;
}

}  // namespace zbtest

#endif
