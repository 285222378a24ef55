// Reading a directory of exit lists: the walk, the pieces, the parse pool.
#include "list_reader.h"

#include <fcntl.h>
#include <fts.h>
#include <pthread.h>
#include <unistd.h>
#include <zembra/util.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace zb {

ssize_t PieceReader::Read(std::vector<char> &buffer) {
    if (end_) return 0;
    size_t need = carry_.size() + kListReadChunk + 1;
    if (buffer.size() < need) buffer.resize(need);
    std::copy(carry_.begin(), carry_.end(), buffer.begin());
    size_t filled = carry_.size();
    carry_.clear();
    for (;;) {
        ssize_t got = read(fd_, buffer.data() + filled, buffer.size() - 1 - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) {
            end_ = true;
            return static_cast<ssize_t>(filled);
        }
        // The bytes before the new ones hold no newline, or the last read
        // would have ended the piece there.
        const char *fresh = buffer.data() + filled;
        filled += static_cast<size_t>(got);
        if (const void *last = memrchr(fresh, '\n', static_cast<size_t>(got))) {
            size_t cut = static_cast<size_t>(static_cast<const char *>(last) - buffer.data()) + 1;
            carry_.assign(buffer.data() + cut, buffer.data() + filled);
            return static_cast<ssize_t>(cut);
        }
        if (filled + 1 == buffer.size()) buffer.resize(buffer.size() * 2);  // one line fills the buffer
    }
}

namespace {

int CompareNames(const FTSENT **a, const FTSENT **b) { return std::strcmp((*a)->fts_name, (*b)->fts_name); }

}  // namespace

bool WalkLists(const char *directory, std::vector<ListItem> &items) {
    std::string root = directory;
    char *roots[] = {root.data(), nullptr};
    FTS *walk = fts_open(roots, FTS_COMFOLLOW | FTS_LOGICAL | FTS_NOCHDIR, CompareNames);
    if (walk == nullptr) {
        LogError("fts_open(): %s:", std::strerror(errno));
        return false;
    }
    FTSENT *entry = fts_read(walk);
    if (entry == nullptr) {
        LogError("fts_open(): %s:", "No files found");
        fts_close(walk);
        return false;
    }
    for (; entry != nullptr; errno = 0, entry = fts_read(walk)) {
        switch (entry->fts_info) {
            case FTS_F:
                items.push_back({ListItem::Kind::kFile, entry->fts_path, 0});
                break;
            case FTS_DNR:
            case FTS_ERR:
                items.push_back({ListItem::Kind::kDirectoryError, entry->fts_path, entry->fts_errno});
                break;
            case FTS_NS:  // not even its type is known: it may be a list
                items.push_back({ListItem::Kind::kFileError, entry->fts_path, entry->fts_errno});
                break;
            default:  // directories on the way, symbolic links to nothing, other kinds
                break;
        }
    }
    // The walk ends with errno set when it broke off rather than ran out.
    if (errno != 0) items.push_back({ListItem::Kind::kDirectoryError, root, errno});
    fts_close(walk);
    return true;
}

ListResult ReadListFile(const char *path, std::vector<char> &buffer) {
    ListResult result;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        result.read = false;
        result.error = errno;
        return result;
    }
    ExitListParser parser;
    parser.Gather(&result);
    PieceReader reader(fd);
    ssize_t size;
    while ((size = reader.Read(buffer)) > 0) parser.ParsePiece(buffer.data(), static_cast<size_t>(size));
    if (size < 0) {
        result.read = false;
        result.error = errno;
    }
    close(fd);
    return result;
}

ListParsePool::ListParsePool(const std::vector<ListItem> &items, unsigned helpers)
    : items_(items), done_(items.size()) {
    for (unsigned i = 0; i < helpers; i++) helpers_.emplace_back(&ListParsePool::Help, this);
}

ListParsePool::~ListParsePool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread &helper : helpers_) helper.join();
}

size_t ListParsePool::ClaimLocked(size_t limit) {
    while (next_ < items_.size() && items_[next_].kind != ListItem::Kind::kFile) next_++;
    if (next_ >= items_.size() || next_ >= limit) return kNone;
    return next_++;
}

void ListParsePool::ParseClaimed(std::unique_lock<std::mutex> &lock, size_t claim, std::vector<char> &buffer) {
    lock.unlock();
    auto result = std::make_unique<ListResult>(ReadListFile(items_[claim].path.c_str(), buffer));
    lock.lock();
    done_[claim] = std::move(result);
}

void ListParsePool::Help() {
    // Signals belong to the main thread.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::vector<char> buffer;
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        size_t claim = ClaimLocked(taken_ + kAhead);
        if (claim == kNone) {
            if (next_ >= items_.size()) return;
            changed_.wait(lock);
            continue;
        }
        ParseClaimed(lock, claim, buffer);
        changed_.notify_all();  // the caller may be waiting for it
    }
}

ListResult ListParsePool::Take(size_t index) {
    std::unique_lock lock(mutex_);
    if (taken_ < index) {
        // Items between the last file taken and this one were no files.
        taken_ = index;
        changed_.notify_all();
    }
    for (;;) {
        if (done_[index]) {
            ListResult result = std::move(*done_[index]);
            done_[index].reset();
            taken_ = index + 1;
            lock.unlock();
            changed_.notify_all();  // the helpers may read further ahead
            return result;
        }
        // Every file before `index` was claimed, so when `index` is not yet,
        // this claims it; otherwise a file further ahead.
        size_t claim = ClaimLocked(index + kAhead);
        if (claim == kNone) {
            changed_.wait(lock);
            continue;
        }
        ParseClaimed(lock, claim, buffer_);
    }
}

}  // namespace zb
