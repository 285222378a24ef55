// writer.cc: -w, the selected flows into a new flow file.
#include "writer.h"

#include <zembra/util.h>

#include <cstring>

namespace zembra {

// file_ is set only between a successful Open and Finish, so an unfinished writer frees its block
// and deletes the partial file.
FlowWriter::~FlowWriter() {
    if (!file_) return;
    FreeDataBlock(block_);
    DeleteFile(file_);
}

bool FlowWriter::Open(const std::string &name, const char *compression) {
    // No -z text means lz4.
    int value = ParseCompression(compression ? compression : "lz4");
    if (value < 0) {
        LogError("zembra: unknown compression '%s'", compression);
        return false;
    }
    file_ = OpenNewFile(name.c_str(), ZB_CREATOR_ZEMBRA, value, 0);
    if (!file_) return false;
    block_ = NewDataBlock();
    // Statistics restart for each file; firstSeen starts at the library's none marker.
    stat_ = statRecord_t{};
    stat_.firstSeen = ZB_FIRSTSEEN_NONE;
    return block_ != nullptr;
}

bool FlowWriter::Add(std::string_view record, const Selected &flow) {
    // Blocks stay within the 2 MiB that every writer keeps to.
    if (block_->size + record.size() > ZB_WRITE_BUFFSIZE) {
        block_ = WriteBlock(file_, block_);
        if (!block_) return false;
    }
    std::memcpy(static_cast<char *>(GetCursor(block_)) + block_->size, record.data(), record.size());
    block_->size += static_cast<uint32_t>(record.size());
    block_->NumRecords++;

    CountFlowInStat(&stat_, flow.proto, flow.packets, flow.bytes, flow.first, flow.last);
    return true;
}

bool FlowWriter::Finish() {
    // Writes the last block, copies the statistics into the header, and reports success only when
    // FlushFile returns 1. Nulling file_ keeps the destructor from deleting the finished file.
    FlushBlock(file_, block_);
    block_ = nullptr;
    std::memcpy(file_->statRecord, &stat_, sizeof(stat_));
    bool ok = FlushFile(file_) == 1;
    DisposeFile(file_);
    file_ = nullptr;
    return ok;
}

}  // namespace zembra
