// The block pipeline: block buffers, the reader and writer workers and the
// user side of the per-file block queue (ReadBlock, WriteBlock, FlushBlock),
// and the queue of input files (GetNextFile).

#include <pthread.h>
#include <unistd.h>
#include <zembra/util.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "common/log_internal.h"
#include "container/zbfile_internal.h"

namespace zb {

std::atomic<int> blocksInUse{0};

namespace {

std::atomic<int> peakBlocks{0};

// Recently released block buffers, kept for the next NewDataBlock. A fresh
// 5 MiB allocation comes back from the system untouched, and filling it
// costs a page fault per 4 KiB, as much as compressing the block with a fast
// method; streaming a file allocates two buffers per block. A handful covers
// the queue, the workers and the user of one file; more are released.
// Plain C storage: it needs no destructor, so blocks released during
// process exit still find it intact. Under AddressSanitizer nothing is kept,
// so that a block used after its release is still reported.
#if defined(__SANITIZE_ADDRESS__)
#define ZB_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZB_ASAN 1
#endif
#endif
#ifdef ZB_ASAN
constexpr size_t kCachedBlocks = 0;
#else
constexpr size_t kCachedBlocks = 8;
#endif
pthread_mutex_t cacheLock = PTHREAD_MUTEX_INITIALIZER;
void *cachedBlocks[kCachedBlocks + 1];  // guarded by cacheLock
size_t numCached = 0;                   // guarded by cacheLock

void *TakeCachedBlock() {
    pthread_mutex_lock(&cacheLock);
    void *block = numCached ? cachedBlocks[--numCached] : nullptr;
    pthread_mutex_unlock(&cacheLock);
    return block;
}

bool CacheBlock(void *block) {
    pthread_mutex_lock(&cacheLock);
    bool kept = numCached < kCachedBlocks;
    if (kept) cachedBlocks[numCached++] = block;
    pthread_mutex_unlock(&cacheLock);
    return kept;
}

void NotePeak(int inUse) {
    int peak = peakBlocks.load(std::memory_order_relaxed);
    while (inUse > peak && !peakBlocks.compare_exchange_weak(peak, inUse, std::memory_order_relaxed)) {
    }
}

void ResetBlockHeader(dataBlock_t *block) {
    block->NumRecords = 0;
    block->size = 0;
    block->type = ZB_BLOCK_RECORDS;
    block->flags = 0;
}

// Signals go to the main thread; a worker must never run a handler.
void BlockAllSignals() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

void ReleaseBlock(void *block) { FreeDataBlock(static_cast<dataBlock_t *>(block)); }

bool IsClosed(void *popped) { return popped == QUEUE_RESULT(QUEUE_CLOSED); }

// HandOver queues a filled block for the writers. When no writer is left to
// take it (every one ended after a failure, which was logged), the queue is
// closed and the block is released instead of blocking the caller forever;
// the file then misses it, which FlushFile reports.
void HandOver(flowFile_t *file, dataBlock_t *block) {
    if (queue_push(file->processQueue, block) != QUEUE_CLOSED) return;
    FreeDataBlock(block);
    NoteLostBlocks(file);
}

// The last writer to stop after a failure closes the file's queue and
// releases what is queued, so that the user's pending and later hand-overs
// and FlushFile's wait for the queue to drain return. A writer that failed
// lost its block, which FlushFile reports.
void WriterEnded(flowFile_t *file, bool failed) {
    pthread_mutex_lock(&file->wlock);
    bool last = --file->liveWriters == 0;
    if (failed) file->writeFailed = 1;
    pthread_mutex_unlock(&file->wlock);
    if (!last) return;
    queue_abort(file->processQueue);
    queue_clear(file->processQueue, ReleaseBlock);
}

}  // namespace

int PeakBlocks() { return peakBlocks.load(); }
void ResetPeakBlocks() { peakBlocks.store(blocksInUse.load()); }

namespace {

// ReadStoredBlock reads the block at the file position into `raw` as it is
// stored (header and payload, compressed or not). Returns false at end of
// file or on any error (logged).
bool ReadStoredBlock(flowFile_t *file, dataBlock_t *raw) {
    ssize_t got = ReadFull(file->fd, raw, sizeof(dataBlock_t));
    if (got < 0) {
        ZB_LOG_SYSERR("read", "zbfile");
        return false;
    }
    if (got == 0) return false;  // end of file
    if (static_cast<size_t>(got) < sizeof(dataBlock_t)) {
        LogError("Corrupt data file: Read %zd bytes, requested %lu", got,
                 static_cast<unsigned long>(sizeof(dataBlock_t)));
        return false;
    }
    uint32_t size = raw->size;
    if (size < 1 || size > ZB_MAX_PAYLOAD || raw->NumRecords < 1) {
        LogError("Corrupt data file: Error buffer size %u", size);
        return false;
    }

    got = ReadFull(file->fd, Payload(raw), size);
    if (got < 0) {
        ZB_LOG_SYSERR("read", "zbfile");
        return false;
    }
    if (got == 0) {
        LogError("ReadBlock() Corrupt data file: Unexpected EOF while reading data block");
        return false;
    }
    if (static_cast<size_t>(got) < size) {
        LogError("read() error: Short read: Expected: %u, received: %zd\n", size, got);
        return false;
    }
    return true;
}

// DecodeBlock decompresses the stored block `raw` of a compressed file into
// a new block. Returns it, or null (logged).
dataBlock_t *DecodeBlock(const flowFile_t *file, const dataBlock_t *raw) {
    // The file's method decides; the block's flags are not consulted.
    unsigned method = file->fileHeader->compression;
    if (method >= ZB_COMPRESS_METHODS) {
        LogError("Unknown compression type: %u - skip block", method);
        return nullptr;
    }
    BlockPtr plain(NewDataBlock());
    if (!plain) return nullptr;
    if (UncompressBlock(method, raw, plain.get(), file->buffSize - sizeof(dataBlock_t)) != 1) return nullptr;
    return plain.release();
}

bool Compressed(const flowFile_t *file) { return file->fileHeader->compression != ZB_COMPRESS_NONE; }

}  // namespace

dataBlock_t *zbread(flowFile_t *file) {
    BlockPtr raw(NewDataBlock());
    if (!raw || !ReadStoredBlock(file, raw.get())) return nullptr;
    if (!Compressed(file)) return raw.release();
    return DecodeBlock(file, raw.get());
}

int zbwrite(flowFile_t *file, const dataBlock_t *block) {
    if (block->size == 0) return 1;
    if (block->size > ZB_MAX_PAYLOAD) {
        // Larger than any buffer: writing it would read past the block.
        LogError("Corrupt data file: Error buffer size %u", block->size);
        return 0;
    }
    const dataBlock_t *out = block;
    BlockPtr compressed;
    unsigned method = file->fileHeader->compression;
    if (method >= ZB_COMPRESS_LZO && method < ZB_COMPRESS_METHODS) {
        compressed.reset(NewDataBlock());
        if (!compressed) return 0;
        if (!CompressBlock(method, block, compressed.get(), file->compressLevel, file->buffSize - sizeof(dataBlock_t)))
            return 0;
        out = compressed.get();
    } else if (method != ZB_COMPRESS_NONE) {
        LogError("Unknown compression type: %u - use no compression", method);
    }

    // Header and payload in one write under the lock, so that blocks of
    // several writers never interleave and NumBlocks matches the file.
    pthread_mutex_lock(&file->wlock);
    ssize_t written = WriteFull(file->fd, out, sizeof(dataBlock_t) + out->size);
    if (written < 0) {
        int error = errno;
        pthread_mutex_unlock(&file->wlock);
        LogSysError("write", "zbfile", __LINE__, error);
        return 0;
    }
    file->fileHeader->NumBlocks++;
    pthread_mutex_unlock(&file->wlock);
    return 1;
}

void *zbreader(void *arg) {
    BlockAllSignals();
    auto *file = static_cast<flowFile_t *>(arg);
    // A compressed file's blocks are all read into one buffer, kept for the
    // whole file: the kernel's copy and the decompressor then work on lines
    // this core already holds, and the decompressed blocks alternate between
    // the buffers the user releases in turn. Taking a fresh buffer for every
    // stored block swapped the roles of the buffers at random and rotated
    // the decompressor's output over three or more of them.
    BlockPtr stored;
    if (Compressed(file)) stored.reset(NewDataBlock());
    // Only the data blocks: the appendix follows them and is never delivered.
    uint32_t numBlocks = file->fileHeader->NumBlocks;
    for (uint32_t i = 0; i < numBlocks; i++) {
        dataBlock_t *block = nullptr;
        if (!Compressed(file))
            block = zbread(file);
        else if (stored && ReadStoredBlock(file, stored.get()))
            block = DecodeBlock(file, stored.get());
        if (!block) break;
        if (queue_push(file->processQueue, block) == QUEUE_CLOSED) {
            // The file is being closed; nobody takes this block any more.
            FreeDataBlock(block);
            break;
        }
    }
    // Released before the queue closes, so that the user's count of blocks
    // is exact once ReadBlock has reported the end.
    stored.reset();
    // End of data, a read error and a corrupt block all end the stream here.
    queue_close(file->processQueue);
    return nullptr;
}

void *zbwriter(void *arg) {
    BlockAllSignals();
    auto *file = static_cast<flowFile_t *>(arg);
    bool failed = false;
    for (;;) {
        void *popped = queue_pop(file->processQueue);
        if (IsClosed(popped)) break;
        BlockPtr block(static_cast<dataBlock_t *>(popped));
        // A failed block is lost and logged; this worker ends, the others go on.
        if (block->size != 0 && !zbwrite(file, block.get())) {
            failed = true;
            break;
        }
    }
    WriterEnded(file, failed);
    return nullptr;
}

}  // namespace zb

using zb::BlockPtr;

dataBlock_t *NewDataBlock(void) {
    void *memory = zb::TakeCachedBlock();
    if (!memory) memory = std::malloc(ZB_BUFFSIZE);
    auto *block = static_cast<dataBlock_t *>(memory);
    if (!block) {
        ZB_LOG_SYSERR("malloc", "zbfile");
        return nullptr;
    }
    zb::ResetBlockHeader(block);
    zb::NotePeak(++zb::blocksInUse);
    return block;
}

void FreeDataBlock(dataBlock_t *block) {
    if (!block) return;
    if (!zb::CacheBlock(block)) std::free(block);
    --zb::blocksInUse;
}

int ReportBlocks(void) { return zb::blocksInUse.load(); }

dataBlock_t *ReadBlock(flowFile_t *file, dataBlock_t *previous) {
    FreeDataBlock(previous);
    void *popped = queue_pop(file->processQueue);
    if (zb::IsClosed(popped)) return nullptr;
    return static_cast<dataBlock_t *>(popped);
}

dataBlock_t *WriteBlock(flowFile_t *file, dataBlock_t *block) {
    if (block) {
        if (block->size == 0) {
            // An empty block is never written: the caller gets it back.
            zb::ResetBlockHeader(block);
            return block;
        }
        zb::HandOver(file, block);
    }
    return NewDataBlock();
}

void FlushBlock(flowFile_t *file, dataBlock_t *block) {
    if (!block) return;
    if (block->size != 0)
        zb::HandOver(file, block);
    else
        FreeDataBlock(block);
}

flowFile_t *GetNextFile(void) {
    if (!zb::fileQueue) {
        LogError("GetNextFile() no file queue to process");
        return nullptr;
    }
    void *popped = queue_pop(zb::fileQueue);
    if (zb::IsClosed(popped)) return nullptr;
    // The lister allocated the name; it is ours to release.
    std::unique_ptr<char, decltype(&std::free)> name(static_cast<char *>(popped), &std::free);
    zb::FilePtr file(zb::OpenFileStatic(name.get(), 1));
    if (!file) return nullptr;
    if (!zb::StartReader(file.get())) return nullptr;
    return file.release();
}

void SumStatRecords(statRecord_t *dst, const statRecord_t *src) {
    dst->numflows += src->numflows;
    dst->numbytes += src->numbytes;
    dst->numpackets += src->numpackets;
    dst->numflows_tcp += src->numflows_tcp;
    dst->numflows_udp += src->numflows_udp;
    dst->numflows_icmp += src->numflows_icmp;
    dst->numflows_other += src->numflows_other;
    dst->numbytes_tcp += src->numbytes_tcp;
    dst->numbytes_udp += src->numbytes_udp;
    dst->numbytes_icmp += src->numbytes_icmp;
    dst->numbytes_other += src->numbytes_other;
    dst->numpackets_tcp += src->numpackets_tcp;
    dst->numpackets_udp += src->numpackets_udp;
    dst->numpackets_icmp += src->numpackets_icmp;
    dst->numpackets_other += src->numpackets_other;
    dst->sequence_failure += src->sequence_failure;
    if (src->firstSeen < dst->firstSeen) dst->firstSeen = src->firstSeen;
    if (src->lastSeen > dst->lastSeen) dst->lastSeen = src->lastSeen;
}
