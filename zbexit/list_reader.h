// Reading a directory of exit lists: the walk, the files in pieces of whole
// lines, and the pool that parses several lists at once and hands their
// results back in walk order.
#ifndef ZB_ZBEXIT_LIST_READER_H
#define ZB_ZBEXIT_LIST_READER_H

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "exitlist.h"

namespace zb {

// Bytes asked for with each read.
inline constexpr size_t kListReadChunk = 256 * 1024;

// PieceReader reads an open file in pieces that end at a line end, so that
// each piece can be parsed on its own: the unfinished line at the end of
// one read is carried over to the front of the next piece.
class PieceReader {
   public:
    explicit PieceReader(int fd) : fd_(fd) {}

    // Read fills `buffer` (grown as needed) with the next piece: whole lines,
    // or at the end of the file its last line if no newline ends it. One
    // byte behind the piece stays writable, for a terminator. Returns the
    // piece's size, 0 at the end of the file, or -1 with errno set when the
    // file cannot be read.
    ssize_t Read(std::vector<char> &buffer);

   private:
    int fd_;
    std::vector<char> carry_;  // the unfinished line behind the last piece
    bool end_ = false;
};

// ListItem: one thing the directory walk met.
struct ListItem {
    enum class Kind {
        kFile,            // a regular file: an exit list to read
        kFileError,       // something whose type is unknown (`error`): maybe a list
        kDirectoryError,  // a directory that could not be read (`error`)
    };
    Kind kind = Kind::kFile;
    std::string path;
    int error = 0;
};

// WalkLists lists everything below `directory` in byte-wise name order. A
// walk that breaks off ends with a kDirectoryError for `directory`. Returns
// false (logged) when the directory cannot be walked at all.
[[nodiscard]] bool WalkLists(const char *directory, std::vector<ListItem> &items);

// ReadListFile parses the exit list at `path` into a result (nothing is
// applied). `buffer` is the caller's, kept from file to file: a fresh one
// per file would cost a page fault per page read.
ListResult ReadListFile(const char *path, std::vector<char> &buffer);

// ListParsePool parses the files among `items` on the calling thread and on
// `helpers` threads of its own, a few files ahead of the caller, and hands
// the results back in walk order. Each list is parsed apart from the others
// (a list's sections never continue in the next file), so the results are
// those of reading the lists one after the other.
class ListParsePool {
   public:
    ListParsePool(const std::vector<ListItem> &items, unsigned helpers);
    ListParsePool(const ListParsePool &) = delete;
    ListParsePool &operator=(const ListParsePool &) = delete;
    ~ListParsePool();

    // Take returns the result of the file `items[index]`. Files are taken in
    // walk order. While the helpers still work on it, the caller parses
    // files further ahead itself.
    ListResult Take(size_t index);

   private:
    static constexpr size_t kNone = SIZE_MAX;
    // Files parsed ahead of the one the caller takes next, at most.
    static constexpr size_t kAhead = 8;

    // ClaimLocked returns the next file to parse if it lies before `limit`,
    // else kNone; the items before it that are no files are passed over.
    size_t ClaimLocked(size_t limit);
    // ParseClaimed parses the claimed file with the lock released and
    // stores its result.
    void ParseClaimed(std::unique_lock<std::mutex> &lock, size_t claim, std::vector<char> &buffer);
    void Help();

    const std::vector<ListItem> &items_;
    std::mutex mutex_;
    std::condition_variable changed_;                // a result arrived, a file was taken, or stop
    size_t next_ = 0;                                // guarded by mutex_: first item not yet claimed
    size_t taken_ = 0;                               // guarded by mutex_: items before it are taken
    std::vector<std::unique_ptr<ListResult>> done_;  // guarded by mutex_: per item, until taken
    bool stopping_ = false;                          // guarded by mutex_
    std::vector<char> buffer_;                       // the caller's read buffer
    std::vector<std::thread> helpers_;
};

}  // namespace zb

#endif
