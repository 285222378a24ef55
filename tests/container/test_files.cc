/*
 * Builds and inspects the files and blocks that the container tests use. TempDir makes a fresh
 * directory with mkdtemp and removes its whole tree when destroyed. ReadBytes and WriteBytes move
 * whole files as raw bytes. FillFlowBlock and FillArrayBlock write a payload straight at a block's
 * cursor and then set its record count, size, type and flags. WriteFlowFile and ReadAllBlocks
 * drive the library's write and read paths one block at a time, and each releases its file with
 * DisposeFile. LogCapture wraps gtest's stderr capture so that the capture is ended exactly once,
 * either by Text() or by the destructor.
 */
#include "test_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace zbtest {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zbcontainer.XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern is copied into a writable
    // buffer that ends in NUL.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const char *made = mkdtemp(buffer.data());
    // A failed mkdtemp marks the test as failed without stopping it, and dir_ then falls back to
    // /tmp.
    if (!made) ADD_FAILURE() << "mkdtemp failed";
    dir_ = made ? made : "/tmp";
}

TempDir::~TempDir() {
    // The error_code overload keeps remove_all from throwing inside a destructor, and a failure to
    // remove anything is ignored.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::vector<uint8_t> ReadBytes(const std::string &path) {
    // A path that cannot be opened gives an empty vector, because the stream iterators then start
    // at end.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
    // With trunc, any earlier content is dropped, so the file ends up exactly as long as bytes.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void FillFlowBlock(dataBlock_t *block, uint32_t seed, uint32_t count, uint16_t recordSize) {
    // Records are written back to back from the cursor with no padding, so the block needs room
    // for count * recordSize payload bytes.
    auto *p = static_cast<uint8_t *>(GetCursor(block));
    for (uint32_t i = 0; i < count; i++) {
        uint8_t *record = p + static_cast<size_t>(i) * recordSize;
        recordHeader_t header = {ZB_RECORD_V3, recordSize};
        std::memcpy(record, &header, sizeof(header));
        // Addresses, ports and counters that change a little from record to
        // record, as in a capture.
        uint32_t x = seed * 7919u + i * 2654435761u;
        // The value x mixes seed and index in wrapping 32-bit arithmetic. In each 8-byte group,
        // the first four bytes take the low nibble of byte j%4 of x, and the last four take j plus
        // the low two bits of i. For example, seed 1 and record 0 give x = 7919 = 0x1EEF, so bytes
        // with j%4 = 0 hold 0x0F and bytes with j%4 = 1 hold 0x0E. At j = 61, record 1 holds 62.
        for (uint16_t j = sizeof(header); j < recordSize; j++)
            record[j] = static_cast<uint8_t>(j % 8 < 4 ? (x >> (j % 4 * 8)) & 0x0F : j + (i & 3));
    }
    // Each record's header lies inside its recordSize, so size is exactly the number of bytes the
    // loop wrote.
    block->NumRecords = count;
    block->size = count * recordSize;
    block->type = ZB_BLOCK_RECORDS;
    block->flags = 0;
}

void FillArrayBlock(dataBlock_t *block, uint16_t elementType, uint16_t elementSize, uint32_t count, uint32_t seed) {
    auto *p = static_cast<uint8_t *>(GetCursor(block));
    // An array block carries one header in front of all its elements, whereas a flow block carries
    // one header in every record.
    arrayRecordHeader_t header = {elementType, elementSize};
    std::memcpy(p, &header, sizeof(header));
    for (uint32_t i = 0; i < count; i++)
        for (uint16_t j = 0; j < elementSize; j++)
            p[sizeof(header) + static_cast<size_t>(i) * elementSize + j] = static_cast<uint8_t>(seed + i * 31 + j);
    block->NumRecords = count;
    // The size counts the header plus every element and is computed in size_t before it is
    // narrowed.
    block->size = static_cast<uint32_t>(sizeof(header) + static_cast<size_t>(count) * elementSize);
    block->type = ZB_BLOCK_ARRAY;
    block->flags = 0;
}

std::vector<uint8_t> PayloadBytes(const dataBlock_t *block) {
    // The payload starts directly behind the dataBlock_t header, hence block + 1.
    const auto *p = reinterpret_cast<const uint8_t *>(block + 1);
    return std::vector<uint8_t>(p, p + block->size);
}

int WriteFlowFile(const std::string &path, int compression, int blocks, uint32_t recordsPerBlock, const char *ident) {
    flowFile_t *file = OpenNewFile(path.c_str(), ZB_CREATOR_ZEMBRA, compression, 0);
    // The function returns 0 when the file cannot be created, before anything is written.
    if (!file) return 0;
    SetIdent(file, ident);
    // As used here, WriteBlock with nullptr hands out the first block to fill. Each later call
    // takes the filled block and returns the next one, and the loop stops early once it returns
    // null.
    dataBlock_t *block = WriteBlock(file, nullptr);
    for (int i = 0; i < blocks && block; i++) {
        FillFlowBlock(block, static_cast<uint32_t>(i), recordsPerBlock);
        block = WriteBlock(file, block);
    }
    // The block left by the last WriteBlock call goes to FlushBlock. FlushFile's result is kept
    // before DisposeFile releases the file.
    FlushBlock(file, block);
    int result = FlushFile(file);
    DisposeFile(file);
    return result;
}

std::vector<BlockCopy> ReadAllBlocks(const std::string &path, bool *opened) {
    std::vector<BlockCopy> blocks;
    flowFile_t *file = OpenFile(path.c_str());
    // The opened flag tells a file that could not be opened apart from one with no blocks, since
    // both give an empty vector.
    if (opened) *opened = file != nullptr;
    if (!file) return blocks;
    // Each block's header and payload are copied out before ReadBlock is called again with that
    // block.
    for (dataBlock_t *block = ReadBlock(file, nullptr); block; block = ReadBlock(file, block))
        blocks.push_back({*block, PayloadBytes(block)});
    DisposeFile(file);
    return blocks;
}

LogCapture::LogCapture() { testing::internal::CaptureStderr(); }

// The destructor ends the capture when Text() was never called, so stderr is always handed back.
LogCapture::~LogCapture() { Text(); }

const std::string &LogCapture::Text() {
    // Only the first call stops the capture. Later calls return the saved text, and anything
    // written to stderr after the first call is not captured.
    if (active_) {
        text_ = testing::internal::GetCapturedStderr();
        active_ = false;
    }
    return text_;
}

}  // namespace zbtest
