// writer.h: -w, the selected flows into a new flow file.
#ifndef ZEMBRA_WRITER_H
#define ZEMBRA_WRITER_H

#include <zembra/zbfile.h>

#include <string>
#include <string_view>

#include "pipeline.h"

namespace zembra {

class FlowWriter {
   public:
    FlowWriter() = default;
    FlowWriter(const FlowWriter &) = delete;
    FlowWriter &operator=(const FlowWriter &) = delete;
    // A writer that was not finished removes its file.
    ~FlowWriter();

    // Open creates `name` with the compression text of -z (default lz4).
    // Returns false after logging why.
    [[nodiscard]] bool Open(const std::string &name, const char *compression);
    // Add appends one record and counts it in the file's statistics.
    [[nodiscard]] bool Add(std::string_view record, const Selected &flow);
    // Finish writes the last block, the statistics and the header.
    [[nodiscard]] bool Finish();

   private:
    flowFile_t *file_ = nullptr;
    dataBlock_t *block_ = nullptr;
    statRecord_t stat_{};
};

}  // namespace zembra

#endif
