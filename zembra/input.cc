// input.cc: the sequence of input files of one run.
#include "input.h"

#include <zembra/util.h>

#include <cstdlib>

namespace zembra {

namespace {

bool IsQueueResult(void *element) {
    return element == QUEUE_RESULT(QUEUE_CLOSED) || element == QUEUE_RESULT(QUEUE_TIMEOUT) ||
           element == QUEUE_RESULT(QUEUE_EMPTY);
}

}  // namespace

InputFiles::~InputFiles() {
    if (relay_) queue_free(relay_);
    // A run that ends before reading everything takes the rest of the names,
    // so that the lister finishes and its queue can go. A lister that was
    // stopped early may still push; its queue is left to it (the lister
    // documents that the consumer cannot tell when it ends).
    if (names_ && !stopped_)
        while (NextName()) {
        }
    if (names_ && drained_) queue_free(names_);
}

bool InputFiles::Start(const Options &options, const uint64_t *window) {
    inputFiles_t input{};
    input.singleFile = options.singleFile ? options.singleFile->c_str() : nullptr;
    input.rangeSpec = options.rangeSpec ? options.rangeSpec->c_str() : nullptr;
    input.sourceDirs = options.sourceDirs ? options.sourceDirs->c_str() : nullptr;
    input.timeWindow = window;
    // GetNextFile takes each name right after it is relayed: one slot is used.
    relay_ = queue_init(2);
    if (!relay_) return false;
    // One writer worker for -w: several would write blocks out of order.
    if (!Init_zbfile(1, relay_)) return false;
    names_ = SetupInputFileSequence(&input);
    return names_ != nullptr;
}

std::optional<std::string> InputFiles::NextName() {
    if (drained_ || !names_) return std::nullopt;
    void *element = queue_pop(names_);
    if (IsQueueResult(element)) {
        drained_ = true;
        return std::nullopt;
    }
    std::string name(static_cast<char *>(element));
    std::free(element);
    return name;
}

flowFile_t *InputFiles::NextFile(std::string &name) {
    while (!drained_ && names_) {
        void *element = queue_pop(names_);
        if (IsQueueResult(element)) {
            drained_ = true;
            break;
        }
        name = static_cast<char *>(element);
        // GetNextFile releases the name it takes from the relay.
        if (queue_push(relay_, element) != 0) {
            std::free(element);
            LogError("zembra: cannot pass on input file '%s'", name.c_str());
            failures_++;
            continue;
        }
        if (flowFile_t *file = GetNextFile()) return file;
        LogError("zembra: skipping '%s': it cannot be opened as a flow file", name.c_str());
        failures_++;
    }
    return nullptr;
}

void InputFiles::Stop() {
    if (names_ && !drained_) queue_abort(names_);
    stopped_ = true;
}

}  // namespace zembra
