// flow_store.h: the collector's output. Records go into blocks of the file
// "zbcoll.current.<pid>" in the base directory; Rotate finishes that file
// (statistics appendix included) and moves it to "zbcoll.YYYYMMDDhhmm" of its
// time slot, in the chosen sub-directory layout, appending to a file of
// that name if one exists, and then starts a new current file.
#ifndef ZBCOLL_FLOW_STORE_H
#define ZBCOLL_FLOW_STORE_H

#include <zembra/zbfile.h>

#include <ctime>
#include <string>

#include "netflow_decoder.h"

namespace zbcoll {

struct StoreOptions {
    std::string baseDir;
    unsigned layout = 0;
    std::string ident;
    int compression = ZB_COMPRESS_LZ4;
    // Slots that do not start on a full minute are named with seconds too
    // ("zbcoll.YYYYMMDDhhmmss"), so that each slot keeps a name of its own.
    bool secondsInName = false;
};

class FlowStore : public RecordSink {
   public:
    explicit FlowStore(StoreOptions options);
    ~FlowStore() override;
    FlowStore(const FlowStore &) = delete;
    FlowStore &operator=(const FlowStore &) = delete;

    // Open starts the current file. Returns false after logging why.
    bool Open();
    // Rotate finishes the current file, stores it under the name of the slot
    // that starts at `slotStart`, and opens a new current file unless
    // `reopen` is false. Returns false if the file could not be stored (it
    // then stays under its current name).
    bool Rotate(time_t slotStart, bool reopen);

    uint8_t *Reserve(size_t bytes) override;
    void Commit(size_t bytes, const FlowSummary &summary) override;
    void SequenceFailure() override;

    uint64_t FlowsStored() const { return flowsStored_; }
    uint64_t FlowsRefused() const { return flowsRefused_; }
    const std::string &CurrentName() const { return currentName_; }

   private:
    StoreOptions options_;
    std::string currentName_;
    flowFile_t *file_ = nullptr;
    dataBlock_t *block_ = nullptr;
    uint64_t flowsStored_ = 0;
    uint64_t flowsRefused_ = 0;
};

}  // namespace zbcoll

#endif
