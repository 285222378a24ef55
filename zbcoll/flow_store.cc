// Block filling, statistics and the slot rotation of the collector's files.
#include "flow_store.h"

#include <unistd.h>
#include <zembra/flist.h>
#include <zembra/util.h>

#include <cstring>

namespace zbcoll {

// The process id in the name keeps two collectors that share a base directory from writing the
// same current file.
FlowStore::FlowStore(StoreOptions options) : options_(std::move(options)) {
    currentName_ = options_.baseDir + "/zbcoll.current." + std::to_string(getpid());
}

FlowStore::~FlowStore() {
    // A store destroyed without Rotate keeps what it has under the current
    // name, finished, so that nothing received is lost.
    if (file_ != nullptr) {
        // The open block is flushed before the file, so its records become part of what FlushFile
        // finishes.
        FlushBlock(file_, block_);
        FlushFile(file_);
        DisposeFile(file_);
    }
}

bool FlowStore::Open() {
    file_ = OpenNewFile(currentName_.c_str(), ZB_CREATOR_ZBCOLL, options_.compression, 0);
    if (file_ == nullptr) return false;
    SetIdent(file_, options_.ident.c_str());
    block_ = WriteBlock(file_, nullptr);
    if (block_ == nullptr) {
        // Without a first block the new file is deleted and file_ is reset. block_ stays null, so
        // Reserve refuses every flow until a later Open succeeds.
        DeleteFile(file_);
        file_ = nullptr;
        return false;
    }
    return true;
}

// The returned space starts at block_->size, which only Commit advances. Calling Reserve again
// before Commit hands out the same space, unless the block had to be written out first.
uint8_t *FlowStore::Reserve(size_t bytes) {
    if (block_ == nullptr) {
        flowsRefused_++;
        return nullptr;
    }
    // A flow that would push the block past ZB_WRITE_BUFFSIZE makes the full block get written and
    // a fresh one taken. If that fails, the flow is refused and counted.
    if (block_->size + bytes > ZB_WRITE_BUFFSIZE) {
        block_ = WriteBlock(file_, block_);
        if (block_ == nullptr) {
            flowsRefused_++;
            return nullptr;
        }
    }
    return static_cast<uint8_t *>(GetCursor(block_)) + block_->size;
}

void FlowStore::Commit(size_t bytes, const FlowSummary &flow) {
    // Commit must follow a successful Reserve of at least `bytes`. The block's size and record
    // count advance only here, together with the file's flow statistics.
    block_->size += static_cast<uint32_t>(bytes);
    block_->NumRecords++;
    flowsStored_++;

    CountFlowInStat(file_->statRecord, flow.proto, flow.packets, flow.bytes, flow.msecFirst, flow.msecLast);
}

void FlowStore::SequenceFailure() {
    if (file_ != nullptr) file_->statRecord->sequence_failure++;
}

bool FlowStore::Rotate(time_t slotStart, bool reopen) {
    bool stored = true;
    if (file_ != nullptr) {
        FlushBlock(file_, block_);
        block_ = nullptr;
        // The file counts as finished only when FlushFile returns 1; any other result leaves it
        // under its current name.
        bool finished = FlushFile(file_) == 1;
        DisposeFile(file_);
        file_ = nullptr;

        struct tm when;
        localtime_r(&slotStart, &when);
        char dir[ZB_MAX_PATH + 1];
        char stamp[16];
        // The 16-byte buffer holds the longer 14-digit form with seconds plus its terminating
        // null.
        std::strftime(stamp, sizeof(stamp), options_.secondsInName ? "%Y%m%d%H%M%S" : "%Y%m%d%H%M", &when);
        // Each failure below sets `stored` to false and leaves the file to the rename that
        // follows.
        if (!finished) {
            LogError("zbcoll: could not finish '%s'; it keeps its name", currentName_.c_str());
            stored = false;
        } else if (SetupPath(&when, options_.baseDir.c_str(), options_.layout, dir) == 0) {
            LogError("zbcoll: no directory for slot %s below '%s'; '%s' keeps its name", stamp,
                     options_.baseDir.c_str(), currentName_.c_str());
            stored = false;
        } else {
            std::string target = std::string(dir) + "zbcoll." + stamp;
            if (RenameAppend(currentName_.c_str(), target.c_str()) != 0) {
                LogError("zbcoll: could not store '%s' as '%s'; it keeps its name", currentName_.c_str(),
                         target.c_str());
                stored = false;
            } else {
                LogVerbose("zbcoll: stored '%s'", target.c_str());
            }
        }
        if (!stored) {
            // Keep the unstored file under a name of its own, so that the
            // next current file does not overwrite it.
            std::string kept = currentName_ + "." + stamp;
            if (std::rename(currentName_.c_str(), kept.c_str()) != 0)
                LogError("zbcoll: rename '%s': %s", currentName_.c_str(), std::strerror(errno));
        }
    }
    // If Open fails, Rotate returns false even though the old file may have been stored.
    if (reopen && !Open()) return false;
    return stored;
}

}  // namespace zbcoll
