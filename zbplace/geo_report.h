// Bounded reporting of input problems: the first few messages of each kind
// are logged, the rest only counted and summed up at the end, so that a
// broken input file of millions of lines cannot flood the terminal.
#ifndef ZB_ZBPLACE_GEO_REPORT_H
#define ZB_ZBPLACE_GEO_REPORT_H

#include <zembra/util.h>

#include <cstddef>
#include <map>
#include <string>

namespace zb::place {

class Reporter {
   public:
    // Messages of one kind that are logged before the rest is only counted.
    static constexpr size_t kShownPerKind = 10;

    // Report logs `message` (as one LogError line) while fewer than
    // kShownPerKind of `kind` were logged, and counts it in any case.
    void Report(const std::string &kind, const std::string &message) {
        size_t &count = counts_[kind];
        if (count < kShownPerKind) LogError("%s", message.c_str());
        count++;
    }

    // Count gives how many problems of `kind` were reported.
    size_t Count(const std::string &kind) const {
        auto it = counts_.find(kind);
        return it == counts_.end() ? 0 : it->second;
    }

    // Summarise logs one line per kind with more problems than were shown.
    void Summarise() const {
        for (const auto &[kind, count] : counts_) {
            if (count > kShownPerKind)
                LogError("%s: %zu in all, %zu not shown", kind.c_str(), count, count - kShownPerKind);
        }
    }

   private:
    std::map<std::string, size_t> counts_;
};

}  // namespace zb::place

#endif
