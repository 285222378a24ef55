// File maintenance: operations on whole finished files built on the handle
// operations. RenameAppend moves a freshly written file to its final name,
// ChangeIdent relabels a file, ModifyCompressFile recompresses the files of
// the input list; CheckIdent and SetUniqueTmpName are their text helpers.
//
// The rule of every operation here: a file is replaced or removed only after
// its content has arrived complete and flushed somewhere else. Anything less
// is logged and leaves the original as it was.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zembra/util.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "common/log_internal.h"
#include "container/zbfile_internal.h"

namespace zb {
namespace {

// Longest path this toolkit builds for a file (the lister's limit as well).
constexpr size_t kMaxPathLength = 1023;
constexpr char kTmpSuffix[] = "-tmp";

// A layout-2 file without an appendix was never finished: its header does
// not count the blocks behind it, so whatever reads it by that count would
// silently miss them. A bare 40-byte header holds nothing to miss.
bool IsUnfinished(const flowFile_t *file) {
    if (file->fileHeader->appendixBlocks != 0 || LayoutOnDisk(file) != ZB_LAYOUT_VERSION_2) return false;
    struct stat status;
    if (fstat(file->fd, &status) != 0) return true;
    return status.st_size > static_cast<off_t>(sizeof(fileHeaderV2_t));
}

// MoveBlocks hands every block the reader of `from` delivers to the writers
// of `to`. Returns the number of blocks handed over; it stops early when no
// writer is left to take them (they ended after a failure, logged).
uint32_t MoveBlocks(flowFile_t *from, flowFile_t *to) {
    uint32_t moved = 0;
    for (dataBlock_t *block = ReadBlock(from, nullptr); block; block = ReadBlock(from, nullptr)) {
        if (queue_push(to->processQueue, block) != 0) {
            FreeDataBlock(block);
            break;
        }
        moved++;
    }
    return moved;
}

// Finish flushes a file whose writers have been drained and checks that it
// is complete on disk: the appendix written, the header written, the data
// on stable storage. Returns false after logging why.
bool Finish(flowFile_t *file) {
    if (FlushFile(file) != 1) return false;
    if (file->fileHeader->appendixBlocks == 0) return false;  // "Failed to write appendix" logged
    if (fsync(file->fd) != 0) {
        ZB_LOG_SYSERR("fsync", "zbfile");
        return false;
    }
    return true;
}

// ---- RenameAppend -----------------------------------------------------------

// What a destination held before blocks were appended to it.
struct AppendPoint {
    off_t end;           // where its old appendix was cut off
    uint32_t numBlocks;  // its data blocks
    statRecord_t stat;   // its statistics
};

// Restore cuts the appended blocks off again and finishes the destination
// as it was. The writers must have been drained.
void Restore(flowFile_t *file, const AppendPoint &point) {
    if (file->fd <= 0) {
        // A failed FlushFile closed the descriptor.
        file->fd = OpenDescriptor(file->fileName, O_RDWR);
        if (file->fd < 0) {
            file->fd = 0;
            LogError("Failed to open file (rw) %s: '%s'", file->fileName, strerror(errno));
            return;
        }
    }
    if (ftruncate(file->fd, point.end) != 0) {
        ZB_LOG_SYSERR("ftruncate", "zbfile");
        return;
    }
    if (lseek(file->fd, point.end, SEEK_SET) < 0) {
        ZB_LOG_SYSERR("lseek", "zbfile");
        return;
    }
    file->fileHeader->NumBlocks = point.numBlocks;
    *file->statRecord = point.stat;
    if (!Finish(file)) LogError("Failed to restore file %s", file->fileName);
}

bool SameFile(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Append moves the blocks and statistics of `in` behind those of `out`.
// Returns true when every block arrived and `out` is finished on disk;
// otherwise `out` is restored and false returned (logged).
bool Append(flowFile_t *in, flowFile_t *out) {
    AppendPoint point{lseek(out->fd, 0, SEEK_CUR), out->fileHeader->NumBlocks, *out->statRecord};
    if (point.end < 0) {
        ZB_LOG_SYSERR("lseek", "zbfile");
        DrainWriters(out);
        return false;
    }
    const uint32_t expected = in->fileHeader->NumBlocks;
    uint32_t moved = StartReader(in) ? MoveBlocks(in, out) : 0;
    CloseFile(in);
    DrainWriters(out);
    const uint32_t written = out->fileHeader->NumBlocks - point.numBlocks;
    bool complete = moved == expected && written == moved;
    if (complete) {
        SumStatRecords(out->statRecord, in->statRecord);
        complete = Finish(out);
    } else {
        LogError("Append %s to %s: %u of %u blocks read, %u written", in->fileName, out->fileName, moved, expected,
                 written);
    }
    if (complete) return true;
    Restore(out, point);
    LogError("File %s not appended to %s; both left as they were", in->fileName, out->fileName);
    return false;
}

// ---- ModifyCompressFile -----------------------------------------------------

enum class Outcome { Done, Skipped, StopAll };

// ReplaceWithCopy writes every block of `old` into `tmpName` with
// `compression` and, only if the copy is complete and on disk, renames it
// over the original.
Outcome ReplaceWithCopy(flowFile_t *old, const std::string &tmpName, int compression) {
    const char *name = old->fileName;
    struct stat status;
    if (fstat(old->fd, &status) != 0) {
        LogError("fstat() '%s': %s", name, strerror(errno));
        return Outcome::Skipped;
    }
    FilePtr copy(OpenNewFile(tmpName.c_str(), static_cast<int>(old->fileHeader->creator), compression, 0));
    if (!copy) return Outcome::StopAll;
    // The copy takes the original's place and must not be readable by more
    // users than the original was.
    bool ok = fchmod(copy->fd, status.st_mode & 07777) == 0;
    if (!ok) ZB_LOG_SYSERR("fchmod", "zbfile");
    if (old->ident && *old->ident) SetIdent(copy.get(), old->ident);
    std::swap(old->statRecord, copy->statRecord);

    const uint32_t expected = old->fileHeader->NumBlocks;
    uint32_t moved = ok ? MoveBlocks(old, copy.get()) : 0;
    CloseFile(old);
    DrainWriters(copy.get());
    const uint32_t written = copy->fileHeader->NumBlocks;
    if (ok && (moved != expected || written != moved)) {
        LogError("File %s: %u of %u blocks read, %u written", name, moved, expected, written);
        ok = false;
    }
    ok = ok && Finish(copy.get());
    CloseFile(copy.get());
    if (ok && rename(tmpName.c_str(), name) != 0) {
        ZB_LOG_SYSERR("rename", "zbfile");
        ok = false;
    }
    if (!ok) {
        if (unlink(tmpName.c_str()) != 0 && errno != ENOENT) ZB_LOG_SYSERR("unlink", "zbfile");
        LogError("File %s left unchanged", name);
        return Outcome::Skipped;
    }
    printf("File %s compression changed\n", name);
    return Outcome::Done;
}

Outcome Recompress(flowFile_t *old, int compression) {
    const char *name = old->fileName;
    if (old->fileHeader->compression == (static_cast<unsigned>(compression) & 0xFFFF)) {
        printf("File %s is already same compression method\n", name);
        return Outcome::Skipped;
    }
    if (strlen(name) + strlen(kTmpSuffix) > kMaxPathLength) {
        LogError("File skipped, name too long for a temporary file: %s", name);
        return Outcome::Skipped;
    }
    if (IsUnfinished(old)) {
        LogError("File skipped, not finished (no appendix): %s", name);
        return Outcome::Skipped;
    }
    return ReplaceWithCopy(old, std::string(name) + kTmpSuffix, compression);
}

}  // namespace

void UniqueTmpDigits(char *name, uint32_t random) {
    static const char kHex[] = "0123456789ABCDEF";
    size_t length = strlen(name);
    // Bits 0-3 give the leftmost digit, bits 20-23 the rightmost.
    for (size_t k = 0; k < 6; k++) name[length - 6 + k] = kHex[(random >> (4 * k)) & 0xF];
}

}  // namespace zb

using zb::FilePtr;

int RenameAppend(const char *source, const char *destination) {
    if (!source || !destination) return -1;
    struct stat to;
    if (stat(destination, &to) != 0) {
        if (errno != ENOENT) {
            LogError("stat() error on '%s': %s", destination, strerror(errno));
            return -1;
        }
        int result = rename(source, destination);
        if (result != 0) ZB_LOG_SYSERR("rename", "zbfile");
        return result;
    }
    struct stat from;
    if (stat(source, &from) != 0) {
        LogError("Can't read '%s': %s", source, strerror(errno));
        return -1;
    }
    if (zb::SameFile(from, to)) {
        LogError("Can not append %s to itself (%s)", source, destination);
        return -1;
    }
    FilePtr in(zb::OpenFileStatic(source, 1));
    if (!in) return -1;
    if (zb::IsUnfinished(in.get())) {
        LogError("File %s not appended: not finished (no appendix)", source);
        return -1;
    }
    FilePtr out(AppendFile(destination));
    if (!out) return -1;
    if (zb::IsUnfinished(out.get())) {
        // Nothing was cut off yet: an unfinished file has no appendix.
        LogError("File %s not appended to %s: destination not finished (no appendix)", source, destination);
        return -1;
    }
    if (!zb::Append(in.get(), out.get())) return -1;
    in.reset();
    out.reset();
    int result = unlink(source);
    if (result != 0) ZB_LOG_SYSERR("unlink", "zbfile");
    return result;
}

int CheckIdent(const char *text) {
    if (!text) return 0;
    for (size_t i = 0; text[i] != '\0'; i++) {
        // Readers take idents of up to 121 characters back; a longer one
        // would be stored and then silently lost on the next open.
        if (i >= zb::kMaxReadableIdent) return 0;
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x21 || c > 0x7E) return 0;
    }
    return 1;
}

int ChangeIdent(const char *name, const char *text) {
    FilePtr file(zb::OpenFileStatic(name, 0));
    if (!file) return 0;
    if (zb::LayoutOnDisk(file.get()) != ZB_LAYOUT_VERSION_2) {
        LogError("Can not change ident of %s: layout version 1 file", name);
        return 0;
    }
    if (file->fileHeader->appendixBlocks == 0) {
        LogError("Can not change ident of %s: file not finished (no appendix)", name);
        return 0;
    }
    if (text && strlen(text) > zb::kMaxReadableIdent) {
        LogError("Can not change ident of %s: ident longer than %zu characters", name, zb::kMaxReadableIdent);
        return 0;
    }
    close(file->fd);
    file->fd = zb::OpenDescriptor(name, O_RDWR);
    if (file->fd < 0) {
        file->fd = 0;
        LogError("Failed to open file %s: '%s'", name, strerror(errno));
        return 0;
    }
    std::string before = file->ident ? zb::PrintableText(file->ident, strlen(file->ident)) : "<null>";
    std::string after = text ? zb::PrintableText(text, strlen(text)) : "<null>";
    printf("%s ident: %s -> %s\n", name, before.c_str(), after.c_str());
    fflush(stdout);
    SetIdent(file.get(), text);

    // The new appendix replaces the old one at the same offset, so the
    // header's offAppendix and appendixBlocks stay valid.
    if (lseek(file->fd, file->fileHeader->offAppendix, SEEK_SET) < 0) {
        ZB_LOG_SYSERR("lseek", "zbfile");
        return 0;
    }
    if (!zb::WriteAppendix(file.get())) {
        LogError("Failed to write appendix");
        return 0;
    }
    // Nothing follows the appendix: a shorter new one must not leave the
    // tail of the old one behind.
    off_t end = lseek(file->fd, 0, SEEK_CUR);
    if (end < 0 || ftruncate(file->fd, end) != 0) {
        ZB_LOG_SYSERR(end < 0 ? "lseek" : "ftruncate", "zbfile");
        return 0;
    }
    if (fsync(file->fd) != 0) {
        ZB_LOG_SYSERR("fsync", "zbfile");
        return 0;
    }
    int fd = file->fd;
    file->fd = 0;
    if (close(fd) != 0) {
        ZB_LOG_SYSERR("close", "zbfile");
        return 0;
    }
    return 1;
}

char *SetUniqueTmpName(char *name) {
    if (!name) return name;
    size_t length = strlen(name);
    if (length >= 7 && name[length - 7] == '.') zb::UniqueTmpDigits(name, arc4random());
    return name;
}

void ModifyCompressFile(int compression) {
    unsigned method = static_cast<unsigned>(compression) & 0xFFFF;
    if (method >= ZB_COMPRESS_METHODS) {
        LogError("Unknown compression type: %u", method);
        return;
    }
    for (;;) {
        FilePtr old(GetNextFile());
        if (!old) return;
        if (zb::Recompress(old.get(), compression) == zb::Outcome::StopAll) return;
    }
}
