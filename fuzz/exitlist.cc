// Property: reading exit-list text (the keyword rules, the time parser, the
// address conversion and the tree updates they cause) never crashes or reads
// out of bounds, whatever the lines hold; the address test used for lookups
// holds up on the same lines.
#include "exitlist.h"

#include <zembra/torlookup.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // A few dozen lines cover every rule; longer inputs only repeat them.
    constexpr size_t kMaxInput = 16 * 1024;
    if (size > kMaxInput) return 0;
    Init_Zbexit();
    zb::ExitListParser parser;
    std::string text(reinterpret_cast<const char *>(data), size);
    size_t start = 0;
    while (start <= text.size()) {  // each pass consumes one line
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        // ParseLine writes a terminator at line[length]: give it its own copy.
        std::string line = text.substr(start, end - start);
        std::string probe = line;
        (void)zb::IsDottedQuad(probe.c_str());
        parser.ParseLine(line.data(), line.size());
        start = end + 1;
    }
    char info[3];
    (void)LookupV4Tor(parser.Node().ip, 0, UINT64_MAX, info);
    return 0;
}
