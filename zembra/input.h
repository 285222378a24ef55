// input.h: the sequence of input files of one run.
//
// The file lister pushes names onto its queue. GetNextFile opens the next
// name, but when a file cannot be opened it returns nothing, exactly as at
// the end of the list, and the name is gone. So each name is taken from the
// lister's queue here, remembered, and passed on through a relay queue of
// one slot that Init_zbfile gave to GetNextFile: a file that cannot be opened
// is then reported by name and skipped, and the run goes on.
#ifndef ZEMBRA_INPUT_H
#define ZEMBRA_INPUT_H

#include <zembra/flist.h>
#include <zembra/queue.h>
#include <zembra/zbfile.h>

#include <cstdint>
#include <optional>
#include <string>

#include "options.h"

namespace zembra {

class InputFiles {
   public:
    InputFiles() = default;
    InputFiles(const InputFiles &) = delete;
    InputFiles &operator=(const InputFiles &) = delete;
    ~InputFiles();

    // Start starts the lister and sets up the container library with the
    // relay queue. `window` (start, end; may be null) selects files.
    // Returns false after logging why.
    [[nodiscard]] bool Start(const Options &options, const uint64_t *window);

    // NextFile opens the next readable file and returns it (the caller
    // disposes of it), or null at the end. Files that cannot be opened are
    // reported, counted in failures() and skipped.
    flowFile_t *NextFile(std::string &name);

    // NextName returns the next listed name without opening the file.
    std::optional<std::string> NextName();

    // Stop ends the listing early.
    void Stop();

    unsigned failures() const { return failures_; }

   private:
    queue_t *names_ = nullptr;  // the lister's queue
    queue_t *relay_ = nullptr;  // names on their way to GetNextFile
    bool drained_ = false;      // the lister's queue reported closed
    bool stopped_ = false;      // Stop aborted the listing
    unsigned failures_ = 0;
};

}  // namespace zembra

#endif
