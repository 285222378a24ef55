// Property: the filter lexer turns any text into a finite token stream that
// ends with the end of input, without a crash, a leak or an exit; includes
// stay inside a fixed directory (see filter_fuzz_setup.h).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "filter_fuzz_setup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

// Filter texts are typed or read from small files.
constexpr size_t kMaxInput = 16384;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = zbfuzz::SetUpFilterFuzzing();
    if (!ready || size > kMaxInput) return 0;
    std::string text(reinterpret_cast<const char *>(data), size);
    // Every token consumes input, and each include file ends: the stream
    // cannot be longer than this.
    const size_t limit = 4 * kMaxInput + 1000;
    std::vector<zb::LexToken> tokens = zb::LexFilterText(text.c_str(), limit);
    if (tokens.empty() || tokens.size() >= limit || tokens.back().kind != "end of file") std::abort();
    return 0;
}
