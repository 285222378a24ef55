// File lifecycle: the flowFile_t handle and the operations that open,
// create, append to, finish, close and remove container files, and the
// appendix that carries a file's ident and statistics.

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zembra/util.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/bytes.h"
#include "common/log_internal.h"
#include "container/compat_1_6_x.h"
#include "container/zbfile_internal.h"

namespace zb {
namespace {

// The handle reserves fd 0 for "closed". If the process runs with standard
// input closed, open() may return 0; move such a descriptor up so that the
// file is not mistaken for a closed one (and never closed or written as 0).
int KeepOffZero(int fd) {
    if (fd != 0) return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
    close(fd);
    return moved;
}

char *CopyText(const char *text) {
    char *copy = strdup(text);
    if (!copy) ZB_LOG_SYSERR("malloc", "zbfile");
    return copy;
}

// CountWriters returns the number of writer workers for a file being written
// (`appending`: reopened by AppendFile).
int CountWriters(int method, bool appending) {
    if (method == ZB_COMPRESS_NONE) return appending ? 1 : 2;
    // A file being written always gets a writer: without one, the first
    // four blocks would fill the queue and the fifth hand-over would wait
    // forever.
    return std::max(NumWorkers, 1);
}

// LogEndOfFile reports a read that found the end of the file where data had
// to be, in the pattern of the system call failures.
void LogEndOfFile(const char *unit, int line) {
    LogError("read() error in %s line %d: %s", unit, line, "Unexpected end of file");
}

void ProcessIdentRecord(flowFile_t *file, const uint8_t *record, uint16_t size) {
    std::free(file->ident);
    file->ident = nullptr;
    if (size > kMaxIdentRecordSize) {
        LogError("Error processing appendix ident record");
        return;
    }
    // The text is zero-terminated inside the record; a record without the
    // terminator ends at its own end.
    const char *text = reinterpret_cast<const char *>(record + sizeof(recordHeader_t));
    file->ident = strndup(text, size - sizeof(recordHeader_t));
    if (!file->ident) ZB_LOG_SYSERR("malloc", "zbfile");
}

// ProcessAppendixBlock walks the records of one appendix block. Each record
// is checked to lie inside the payload before it is used.
void ProcessAppendixBlock(flowFile_t *file, const dataBlock_t *block) {
    std::span<const uint8_t> payload(Payload(block), block->size);
    size_t offset = 0;
    for (uint32_t i = 0; i < block->NumRecords; i++) {
        if (offset + sizeof(recordHeader_t) > payload.size()) {
            LogError("Error processing appendix records: processed %zu > block size %u",
                     offset + sizeof(recordHeader_t), block->size);
            return;
        }
        auto header = LoadUnaligned<recordHeader_t>(payload.data() + offset);
        if (header.size < sizeof(recordHeader_t)) {
            // A size below the header would never advance the walk.
            LogError("Error processing appendix records: record size %u below header size", header.size);
            return;
        }
        if (offset + header.size > payload.size()) {
            LogError("Error processing appendix records: processed %zu > block size %u", offset + header.size,
                     block->size);
            return;
        }
        const uint8_t *record = payload.data() + offset;
        switch (header.type) {
            case ZB_RECORD_STAT:
                if (header.size == kStatRecordSize)
                    std::memcpy(file->statRecord, record + sizeof(recordHeader_t), sizeof(statRecord_t));
                else
                    LogError("Error processing appendix stat record");
                break;
            case ZB_RECORD_IDENT:
                ProcessIdentRecord(file, record, header.size);
                break;
            default:
                LogError("Error process appendix record type: %u", header.type);
                break;
        }
        offset += header.size;
    }
}

// Size of the ident record for an ident of `length` characters: header,
// text, terminator, and a pad byte that keeps the record size even.
uint16_t IdentRecordSize(size_t length) { return static_cast<uint16_t>((length | 1) + 5); }

// Longest ident whose record size still fits its 16-bit field. Readers take
// only idents of up to 121 characters; longer ones are stored but read as
// absent.
constexpr size_t kMaxIdentLength = 65529;

void BuildAppendixBlock(const flowFile_t *file, dataBlock_t *block) {
    size_t length = std::min(std::strlen(file->ident), kMaxIdentLength);
    uint16_t identSize = IdentRecordSize(length);
    uint8_t *p = Payload(block);
    std::memset(p, 0, identSize);
    StoreUnaligned(p, recordHeader_t{ZB_RECORD_IDENT, identSize});
    std::memcpy(p + sizeof(recordHeader_t), file->ident, length);
    p += identSize;
    StoreUnaligned(p, recordHeader_t{ZB_RECORD_STAT, kStatRecordSize});
    std::memcpy(p + sizeof(recordHeader_t), file->statRecord, sizeof(statRecord_t));
    block->NumRecords = 2;
    block->size = identSize + kStatRecordSize;
    block->type = ZB_BLOCK_RECORDS;
    block->flags = 0;
}

void CloseDescriptor(flowFile_t *file) {
    if (file->fd > 0) close(file->fd);
    file->fd = 0;
}

// Stop every worker: close the queue, let writers write what is queued and
// readers end at their next hand-over, and join them.
void StopWorkers(flowFile_t *file) {
    queue_close(file->processQueue);
    JoinWorkers(file);
}

bool HasWorkers(const flowFile_t *file) {
    for (int i = 0; i < file->workerSlots; i++)
        if (file->worker[i]) return true;
    return false;
}

// CreateWorker starts a worker with every signal blocked from its first
// instruction on (a thread inherits its creator's mask), so that no signal
// meant for the main thread can land in a worker before it blocks them
// itself. Returns pthread_create's result.
int CreateWorker(pthread_t *thread, void *(*body)(void *), flowFile_t *file) {
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    int rc = pthread_create(thread, nullptr, body, file);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return rc;
}

}  // namespace

int OpenDescriptor(const char *name, int flags, mode_t mode) {
    int fd = open(name, flags | O_CLOEXEC, mode);
    return fd < 0 ? fd : KeepOffZero(fd);
}

uint16_t LayoutOnDisk(const flowFile_t *file) {
    uint16_t version = 0;
    if (pread(file->fd, &version, sizeof(version), offsetof(fileHeaderV2_t, version)) != sizeof(version)) return 0;
    return version;
}

void DrainWriters(flowFile_t *file) {
    queue_close(file->processQueue);
    pthread_mutex_lock(&file->wlock);
    bool writing = file->liveWriters > 0;
    pthread_mutex_unlock(&file->wlock);
    // Running writers drain the queue (the last one to fail clears it);
    // without writers nothing would ever empty it.
    if (writing) {
        queue_sync(file->processQueue);
    } else {
        size_t dropped =
            queue_clear(file->processQueue, [](void *block) { FreeDataBlock(static_cast<dataBlock_t *>(block)); });
        if (dropped > 0) NoteLostBlocks(file);
    }
    JoinWorkers(file);
}

void NoteLostBlocks(flowFile_t *file) {
    pthread_mutex_lock(&file->wlock);
    file->writeFailed = 1;
    pthread_mutex_unlock(&file->wlock);
}

ssize_t ReadFull(int fd, void *buffer, size_t count) {
    auto *p = static_cast<uint8_t *>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t got = read(fd, p + done, count - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

ssize_t WriteFull(int fd, const void *buffer, size_t count) {
    const auto *p = static_cast<const uint8_t *>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t put = write(fd, p + done, count - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (put == 0) {
            // No progress and no error: the device takes no more data.
            errno = ENOSPC;
            return -1;
        }
        done += static_cast<size_t>(put);
    }
    return static_cast<ssize_t>(done);
}

flowFile_t *NewFile(int slots) {
    auto *file = static_cast<flowFile_t *>(std::calloc(1, sizeof(flowFile_t)));
    if (!file) {
        ZB_LOG_SYSERR("malloc", "zbfile");
        return nullptr;
    }
    // First, so that DisposeFile can release a partly built handle.
    pthread_mutex_init(&file->wlock, nullptr);
    FilePtr owner(file);

    file->fileHeader = static_cast<fileHeaderV2_t *>(std::calloc(1, sizeof(fileHeaderV2_t)));
    file->statRecord = static_cast<statRecord_t *>(std::calloc(1, sizeof(statRecord_t)));
    if (slots > 0) file->worker = static_cast<pthread_t *>(std::calloc(static_cast<size_t>(slots), sizeof(pthread_t)));
    if (!file->fileHeader || !file->statRecord || (slots > 0 && !file->worker)) {
        ZB_LOG_SYSERR("malloc", "zbfile");
        return nullptr;
    }
    file->workerSlots = std::max(slots, 0);
    file->fileHeader->magic = ZB_MAGIC;
    file->fileHeader->version = ZB_LAYOUT_VERSION_2;
    file->statRecord->firstSeen = ZB_FIRSTSEEN_NONE;
    file->buffSize = ZB_BUFFSIZE;
    file->processQueue = queue_init(kProcessQueueLength);
    if (!file->processQueue) return nullptr;  // queue_init has logged
    return owner.release();
}

flowFile_t *OpenFileStatic(const char *name, int slots) {
    if (!name) return nullptr;
    if (access(name, F_OK) != 0) {
        LogError("access() '%s': %s", name, std::strerror(errno));
        return nullptr;
    }
    int fd = OpenDescriptor(name, O_RDONLY);
    if (fd < 0) {
        LogError("Error open file: %s", std::strerror(errno));
        return nullptr;
    }
    struct stat status;
    if (fstat(fd, &status) != 0) {
        LogError("fstat() '%s': %s", name, std::strerror(errno));
        close(fd);
        return nullptr;
    }
    FilePtr file(NewFile(slots));
    if (!file) {
        close(fd);
        return nullptr;
    }
    file->fd = fd;
    file->fileName = CopyText(name);
    if (!file->fileName) return nullptr;

    fileHeaderV2_t *header = file->fileHeader;
    ssize_t got = ReadFull(fd, header, sizeof(fileHeaderV2_t));
    if (got < 0) {
        ZB_LOG_SYSERR("read", "zbfile");
        return nullptr;
    }
    if (got == 0) {
        LogEndOfFile("zbfile", __LINE__);
        return nullptr;
    }
    if (static_cast<size_t>(got) < sizeof(fileHeaderV2_t)) {
        LogError("Short read from file: %s", name);
        return nullptr;
    }
    if (header->magic != ZB_MAGIC) {
        LogError("Open file '%s': bad magic: 0x%X", name, static_cast<unsigned>(header->magic));
        return nullptr;
    }
    if (header->version == ZB_LAYOUT_VERSION_1) {
        // The conversion releases the handle when it fails.
        if (!Convert_v1fileHeader(file.get(), name, &status)) {
            (void)file.release();
            return nullptr;
        }
    } else if (header->version != ZB_LAYOUT_VERSION_2) {
        LogError("Open file %s: bad version: %u", name, static_cast<unsigned>(header->version));
        return nullptr;
    }
    if (header->encryption != 0) {
        LogError("Open file %s: Can not handle encrypted files", name);
        return nullptr;
    }
    if (header->appendixBlocks == 0) return file.release();
    if (header->offAppendix < static_cast<int64_t>(sizeof(fileHeaderV2_t)) || header->offAppendix >= status.st_size) {
        LogError("Open file %s: appendix offset error", name);
        return nullptr;
    }
    ReadAppendix(file.get());
    return file.release();
}

void ReadAppendix(flowFile_t *file) {
    off_t position = lseek(file->fd, 0, SEEK_CUR);
    if (position < 0) {
        ZB_LOG_SYSERR("lseek", "zbfile");
        return;
    }
    if (lseek(file->fd, file->fileHeader->offAppendix, SEEK_SET) < 0) {
        ZB_LOG_SYSERR("lseek", "zbfile");
    } else {
        for (unsigned i = 0; i < file->fileHeader->appendixBlocks; i++) {
            BlockPtr block(zbread(file));
            if (!block) {
                LogError("Unable to read appendix block of file: %s", file->fileName);
                break;
            }
            ProcessAppendixBlock(file, block.get());
        }
    }
    if (lseek(file->fd, position, SEEK_SET) < 0) ZB_LOG_SYSERR("lseek", "zbfile");
}

int StartReader(flowFile_t *file) {
    if (file->workerSlots < 1) return 0;  // opened without a slot for a worker
    int rc = CreateWorker(&file->worker[0], zbreader, file);
    if (rc != 0) {
        file->worker[0] = 0;
        LogSysError("pthread_create", "zbfile", __LINE__, rc);
        return 0;
    }
    return 1;
}

int StartWriters(flowFile_t *file, int count) {
    count = std::min(count, file->workerSlots);
    // Each writer is counted under wlock before it starts, so that the last
    // one to end after a failure knows it is the last (see zbwriter).
    for (int i = 0; i < count; i++) {
        pthread_mutex_lock(&file->wlock);
        file->liveWriters++;
        pthread_mutex_unlock(&file->wlock);
        int rc = CreateWorker(&file->worker[i], zbwriter, file);
        if (rc != 0) {
            file->worker[i] = 0;
            pthread_mutex_lock(&file->wlock);
            file->liveWriters--;
            pthread_mutex_unlock(&file->wlock);
            LogSysError("pthread_create", "zbfile", __LINE__, rc);
            return 0;
        }
    }
    return 1;
}

void JoinWorkers(flowFile_t *file) {
    for (int i = 0; i < file->workerSlots; i++) {
        if (!file->worker[i]) continue;
        int rc = pthread_join(file->worker[i], nullptr);
        if (rc != 0 && rc != ESRCH) LogSysError("pthread_join", "zbfile", __LINE__, rc);
        file->worker[i] = 0;
    }
}

int WriteAppendix(flowFile_t *file) {
    off_t position = lseek(file->fd, 0, SEEK_CUR);
    if (position < 0) {
        ZB_LOG_SYSERR("lseek", "zbfile");
        return 0;
    }
    if (!file->ident) {
        file->ident = CopyText("none");
        if (!file->ident) return 0;
    }
    if (file->statRecord->firstSeen == ZB_FIRSTSEEN_NONE) file->statRecord->firstSeen = 0;

    BlockPtr block(NewDataBlock());
    if (!block) return 0;
    BuildAppendixBlock(file, block.get());
    if (!zbwrite(file, block.get())) {
        // The header must not point at an appendix that is not there: the
        // file then stays readable as one without an appendix.
        file->fileHeader->offAppendix = 0;
        file->fileHeader->appendixBlocks = 0;
        return 0;
    }
    file->fileHeader->offAppendix = position;
    file->fileHeader->appendixBlocks = 1;
    // zbwrite counted the appendix block; NumBlocks counts data blocks only.
    file->fileHeader->NumBlocks -= file->fileHeader->appendixBlocks;
    return 1;
}

}  // namespace zb

using zb::FilePtr;

flowFile_t *OpenFile(const char *name) {
    FilePtr file(zb::OpenFileStatic(name, 1));
    if (!file) return nullptr;
    if (!zb::StartReader(file.get())) return nullptr;
    return file.release();
}

flowFile_t *OpenNewFile(const char *name, int creator, int compression, int encryption) {
    int fd = zb::OpenDescriptor(name, O_CREAT | O_TRUNC | O_RDWR, 0644);
    if (fd < 0) {
        LogError("Failed to open file %s: '%s'", name, std::strerror(errno));
        return nullptr;
    }
    unsigned method = static_cast<unsigned>(compression) & 0xFFFF;
    if (method >= ZB_COMPRESS_METHODS) {
        // Blocks would be stored plain under a method id no reader knows;
        // record what is really written.
        LogError("Unknown compression type: %u - use no compression", method);
        method = ZB_COMPRESS_NONE;
    }
    int count = zb::CountWriters(static_cast<int>(method), false);
    FilePtr file(zb::NewFile(count));
    if (!file) {
        close(fd);
        return nullptr;
    }
    file->fd = fd;
    file->fileName = zb::CopyText(name);
    if (!file->fileName) return nullptr;

    fileHeaderV2_t *header = file->fileHeader;
    header->appVersion = ZB_APP_VERSION;
    header->created = static_cast<int64_t>(time(nullptr));
    header->compression = static_cast<uint8_t>(method);
    header->encryption = static_cast<uint8_t>(encryption);
    header->creator = static_cast<uint32_t>(creator);
    file->compressLevel = static_cast<uint16_t>(static_cast<unsigned>(compression) >> 16);

    if (zb::WriteFull(fd, header, sizeof(fileHeaderV2_t)) != static_cast<ssize_t>(sizeof(fileHeaderV2_t))) {
        ZB_LOG_SYSERR("write", "zbfile");
        zb::CloseDescriptor(file.get());
        unlink(name);
        return nullptr;
    }
    // On failure the handle is released, which stops the workers already
    // started; the file stays on disk with its header only.
    if (!zb::StartWriters(file.get(), count)) return nullptr;
    return file.release();
}

flowFile_t *AppendFile(const char *name) {
    FilePtr file(zb::OpenFileStatic(name, std::max(zb::NumWorkers, 1)));
    if (!file) return nullptr;
    if (zb::LayoutOnDisk(file.get()) != ZB_LAYOUT_VERSION_2) {
        // FlushFile would write a 40-byte header over the old 140-byte one
        // and leave its remains where the first block is expected.
        LogError("Open file %s: Can not append to layout version 1 file", name);
        return nullptr;
    }
    close(file->fd);
    file->fd = 0;
    int fd = zb::OpenDescriptor(name, O_RDWR);
    if (fd < 0) {
        LogError("Failed to open file (rw) %s: '%s'", name, std::strerror(errno));
        return nullptr;
    }
    file->fd = fd;

    // Only a checked appendix offset (OpenFileStatic verified it lies inside
    // the file) is used to cut the file; anything else appends at the end.
    const fileHeaderV2_t *header = file->fileHeader;
    if (header->appendixBlocks != 0 && header->offAppendix != 0) {
        if (lseek(fd, header->offAppendix, SEEK_SET) < 0) {
            ZB_LOG_SYSERR("lseek", "zbfile");
            return nullptr;
        }
        if (ftruncate(fd, header->offAppendix) != 0) {
            ZB_LOG_SYSERR("ftruncate", "zbfile");
            return nullptr;
        }
    } else if (lseek(fd, 0, SEEK_END) < 0) {
        ZB_LOG_SYSERR("lseek", "zbfile");
        return nullptr;
    }
    int count = zb::CountWriters(header->compression, true);
    if (!zb::StartWriters(file.get(), count)) return nullptr;
    return file.release();
}

int FlushFile(flowFile_t *file) {
    if (!file || file->fd <= 0) return 0;
    zb::DrainWriters(file);
    fsync(file->fd);

    // The file is finished with what it holds even when a part is missing,
    // but then the flush has failed: the caller must not take it as whole.
    bool complete = zb::WriteAppendix(file) != 0;
    if (!complete) LogError("Failed to write appendix");

    if (lseek(file->fd, 0, SEEK_SET) < 0) {
        ZB_LOG_SYSERR("lseek", "zbfile");
        zb::CloseDescriptor(file);
        return 0;
    }
    if (zb::WriteFull(file->fd, file->fileHeader, sizeof(fileHeaderV2_t)) !=
        static_cast<ssize_t>(sizeof(fileHeaderV2_t))) {
        ZB_LOG_SYSERR("write", "zbfile");
        zb::CloseDescriptor(file);
        return 0;
    }
    if (lseek(file->fd, 0, SEEK_END) < 0) {
        ZB_LOG_SYSERR("lseek", "zbfile");
        zb::CloseDescriptor(file);
        return 0;
    }
    pthread_mutex_lock(&file->wlock);
    bool blocksLost = file->writeFailed != 0;
    pthread_mutex_unlock(&file->wlock);
    if (blocksLost) LogError("File %s is incomplete: blocks could not be written", file->fileName);
    if (blocksLost || !complete) {
        zb::CloseDescriptor(file);
        return 0;
    }
    return 1;
}

void CloseFile(flowFile_t *file) {
    if (!file) return;
    if (file->fd != 0) {
        zb::StopWorkers(file);
        zb::CloseDescriptor(file);
        file->fileHeader->NumBlocks = 0;
    }
    queue_clear(file->processQueue, [](void *block) { FreeDataBlock(static_cast<dataBlock_t *>(block)); });
}

void DisposeFile(flowFile_t *file) {
    if (!file) return;
    if (file->fd > 0) CloseFile(file);
    if (file->processQueue) {
        // Workers of a handle whose descriptor is already gone (a failed
        // FlushFile) must still be stopped before the queue goes.
        if (file->worker && zb::HasWorkers(file)) zb::StopWorkers(file);
        queue_clear(file->processQueue, [](void *block) { FreeDataBlock(static_cast<dataBlock_t *>(block)); });
        queue_free(file->processQueue);
    }
    std::free(file->fileHeader);
    std::free(file->statRecord);
    std::free(file->ident);
    std::free(file->fileName);
    std::free(file->worker);
    pthread_mutex_destroy(&file->wlock);
    std::free(file);
}

void DeleteFile(flowFile_t *file) {
    if (!file) return;
    if (file->fd != 0) {
        zb::StopWorkers(file);
        zb::CloseDescriptor(file);
        if (file->fileName && unlink(file->fileName) != 0) ZB_LOG_SYSERR("unlink", "zbfile");
    }
    DisposeFile(file);
}

void SetIdent(flowFile_t *file, const char *text) {
    if (!text || !*text) return;
    char *copy = zb::CopyText(text);
    if (!copy) return;
    std::free(file->ident);
    file->ident = copy;
}

int GetStatRecord(const char *name, statRecord_t *stat) {
    FilePtr file(zb::OpenFileStatic(name, 0));
    if (!file) return 0;
    std::memcpy(stat, file->statRecord, sizeof(statRecord_t));
    return 1;
}
