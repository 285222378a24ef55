// Internals of the container shared by its source files, the layout-1
// conversion, the inspection and maintenance operations, and the tests (not
// installed, not exported).
#ifndef ZB_ZBFILE_INTERNAL_H
#define ZB_ZBFILE_INTERNAL_H

#include <sys/types.h>
#include <zembra/zbfile.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace zb {

// ---- Library-wide state (set by Init_zbfile) ----------------------------

// Queue of input file names fed by the file lister; may be null.
extern queue_t *fileQueue;
// Number of block buffers allocated and not yet released.
extern std::atomic<int> blocksInUse;
// Number of writer workers for a compressed file.
extern int NumWorkers;
// Set once Init_zbfile has succeeded; operations that may run first (the
// inspection) initialise the library only when this is still false, so that
// they never replace a program's settings.
extern std::atomic<bool> initialised;

// Highest value blocksInUse reached since the last ResetPeakBlocks; lets
// tests and benchmarks check that streaming stays within the buffers the
// pipeline allows.
int PeakBlocks();
void ResetPeakBlocks();

// Capacity of a file's block queue: the read-ahead and write-behind bound.
inline constexpr size_t kProcessQueueLength = 4;
// Sizes of the appendix records.
inline constexpr uint16_t kStatRecordSize = 4 + sizeof(statRecord_t);  // 148
inline constexpr uint16_t kMaxIdentRecordSize = 127;                   // idents up to 121 characters
// Longest ident that readers take back: its record, (121 | 1) + 5 = 127
// bytes, is the largest one they accept.
inline constexpr size_t kMaxReadableIdent = 121;
// A layout-1 file starts with this header and statistics record; its first
// data block follows them.
inline constexpr off_t kV1DataOffset = sizeof(fileHeaderV1_t) + sizeof(statRecordV1_t);  // 276

// ---- Owners --------------------------------------------------------------

struct BlockDeleter {
    void operator()(dataBlock_t *block) const { FreeDataBlock(block); }
};
// A block buffer owned by one party; released (and uncounted) with it.
using BlockPtr = std::unique_ptr<dataBlock_t, BlockDeleter>;

struct FileDeleter {
    void operator()(flowFile_t *file) const { DisposeFile(file); }
};
// A handle on an open path: disposed unless released to the caller.
using FilePtr = std::unique_ptr<flowFile_t, FileDeleter>;

inline uint8_t *Payload(dataBlock_t *block) { return static_cast<uint8_t *>(GetCursor(block)); }
inline const uint8_t *Payload(const dataBlock_t *block) { return reinterpret_cast<const uint8_t *>(block + 1); }

// ---- File lifecycle internals --------------------------------------------

// NewFile returns a zeroed handle with `slots` worker entries, a fresh layout-2
// header and statistics record and an open block queue, or null (logged).
flowFile_t *NewFile(int slots);
// OpenFileStatic opens `name` read-only, reads the header (converting layout 1)
// and the appendix, and starts no thread. Returns the handle, or null (logged).
flowFile_t *OpenFileStatic(const char *name, int slots);
// ReadAppendix reads ident and statistics from the appendix; problems are
// logged and leave the fields as they were. The file position is kept.
void ReadAppendix(flowFile_t *file);
// WriteAppendix writes the appendix at the current position and records it
// in the in-memory header. Returns 1, or 0 (logged). Workers must be joined.
[[nodiscard]] int WriteAppendix(flowFile_t *file);
// StartReader starts the reader worker in slot 0. Returns 1, or 0 (logged).
[[nodiscard]] int StartReader(flowFile_t *file);
// StartWriters starts `count` writer workers into the first slots. Returns 1,
// or 0 (logged; the workers already started keep running).
[[nodiscard]] int StartWriters(flowFile_t *file, int count);
// JoinWorkers joins every running worker and clears the slots.
void JoinWorkers(flowFile_t *file);
// DrainWriters closes the block queue of a file being written, lets the
// writers write what is queued (or drops it when every writer has ended after
// a failure) and joins them. FlushFile starts with it; a caller that must
// check what was written before it finishes a file calls it first.
void DrainWriters(flowFile_t *file);
// NoteLostBlocks records that a block handed to the writers of `file` was
// released without being written; FlushFile then reports the file as failed.
void NoteLostBlocks(flowFile_t *file);
// LayoutOnDisk returns the layout version stored in the file's header on
// disk (the handle's header says 2 also for a converted layout-1 file), or 0
// if it cannot be read.
uint16_t LayoutOnDisk(const flowFile_t *file);
// OpenDescriptor opens `name` close-on-exec and never returns descriptor 0,
// which the handle reserves for "closed". Returns the descriptor or -1.
int OpenDescriptor(const char *name, int flags, mode_t mode = 0);
// ReadFull reads up to `count` bytes, repeating short reads until end of file.
// Returns the bytes read, or -1 with errno set.
ssize_t ReadFull(int fd, void *buffer, size_t count);
// WriteFull writes all `count` bytes. Returns count, or -1 with errno set.
ssize_t WriteFull(int fd, const void *buffer, size_t count);

// PrintableText returns the `length` bytes at `text` with every byte outside
// the printable ASCII range shown as '?': texts read from a file (idents) are
// printed without letting control sequences reach a terminal.
std::string PrintableText(const char *text, size_t length);

// UniqueTmpDigits replaces the last six characters of `name` (at least six)
// by the hexadecimal digits of bits 0-3, 4-7, ... 20-23 of `random`, left to
// right: SetUniqueTmpName with a given random number.
void UniqueTmpDigits(char *name, uint32_t random);

// ---- Block pipeline internals --------------------------------------------

// zbread reads and decompresses the block at the file position. Returns it,
// or null at end of file or on any error (logged).
dataBlock_t *zbread(flowFile_t *file);
// zbwrite compresses and appends `block` under wlock and counts it in
// NumBlocks. Returns 1 (also for an empty block), or 0 (logged).
[[nodiscard]] int zbwrite(flowFile_t *file, const dataBlock_t *block);
// Worker thread bodies; `arg` is the flowFile_t.
void *zbreader(void *arg);
void *zbwriter(void *arg);

// ---- Codecs ---------------------------------------------------------------

// Compress_Block_*: compress the payload of `in` into the payload area of
// `out` (capacity `outCapacity`), copying NumRecords, type and flags and
// setting out->size to the compressed length. Return 1, or 0 (logged).
[[nodiscard]] int Compress_Block_LZO(const dataBlock_t *in, dataBlock_t *out, int level, size_t outCapacity);
[[nodiscard]] int Compress_Block_BZ2(const dataBlock_t *in, dataBlock_t *out, int level, size_t outCapacity);
[[nodiscard]] int Compress_Block_LZ4(const dataBlock_t *in, dataBlock_t *out, int level, size_t outCapacity);
[[nodiscard]] int Compress_Block_ZSTD(const dataBlock_t *in, dataBlock_t *out, int level, size_t outCapacity);
// Uncompress_Block_*: decompress the payload of `in` (in->size bytes) into
// the payload area of `out`. Return 1, or -1 (logged where the format says).
[[nodiscard]] int Uncompress_Block_LZO(const dataBlock_t *in, dataBlock_t *out, size_t outCapacity);
[[nodiscard]] int Uncompress_Block_BZ2(const dataBlock_t *in, dataBlock_t *out, size_t outCapacity);
[[nodiscard]] int Uncompress_Block_LZ4(const dataBlock_t *in, dataBlock_t *out, size_t outCapacity);
[[nodiscard]] int Uncompress_Block_ZSTD(const dataBlock_t *in, dataBlock_t *out, size_t outCapacity);

// Dispatch by method id 1..4; other ids return 0 / -1 without a message.
[[nodiscard]] int CompressBlock(unsigned method, const dataBlock_t *in, dataBlock_t *out, int level,
                                size_t outCapacity);
[[nodiscard]] int UncompressBlock(unsigned method, const dataBlock_t *in, dataBlock_t *out, size_t outCapacity);

}  // namespace zb

#endif
