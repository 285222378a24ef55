// Property: the reader's single pass over a buffer of exit-list text
// (ExitListParser::ParseLines, which reads the usual lines in place) builds
// exactly the tree that the line rules (ParseLine, line by line) build,
// whatever the bytes and wherever the buffer is cut; and so do the updates
// gathered apart from the tree (as the conversion's parse threads do) when
// they are applied afterwards.
#include <zembra/torlookup.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "exitlist.h"
#include "exitnode/tortree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

std::vector<torNode_t> ByLines(const std::string &text) {
    Init_Zbexit();
    zb::ExitListParser parser;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = text.substr(start, end - start);
        parser.ParseLine(line.data(), line.size());
    }
    return zb::torTree->SortedNodes();
}

// ByPass feeds the text in two pieces, cut at `cut`, keeping the unfinished
// rest between them like the file reader does.
std::vector<torNode_t> ByPass(const std::string &text, size_t cut) {
    Init_Zbexit();
    zb::ExitListParser parser;
    std::string buffer;
    for (const std::string &piece : {text.substr(0, cut), text.substr(cut)}) {
        buffer += piece;
        char *rest = parser.ParseLines(buffer.data(), buffer.data() + buffer.size());
        buffer.erase(0, static_cast<size_t>(rest - buffer.data()));
    }
    return zb::torTree->SortedNodes();
}

// ByGathering parses the whole text into a result and applies it afterwards.
std::vector<torNode_t> ByGathering(const std::string &text) {
    Init_Zbexit();
    zb::ListResult result;
    zb::ExitListParser parser;
    parser.Gather(&result);
    std::string buffer = text;
    parser.ParseLines(buffer.data(), buffer.data() + buffer.size());
    zb::ApplyListResult(result);
    return zb::torTree->SortedNodes();
}

bool Same(const std::vector<torNode_t> &a, const std::vector<torNode_t> &b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(torNode_t)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // A few dozen lines cover every form; longer inputs only repeat them.
    constexpr size_t kMaxInput = 16 * 1024;
    if (size < 2 || size > kMaxInput) return 0;
    // The first two bytes choose where the buffer is cut.
    size_t cut = (static_cast<size_t>(data[0]) << 8 | data[1]) % (size - 1);
    std::string text(reinterpret_cast<const char *>(data) + 2, size - 2);
    std::vector<torNode_t> expected = ByLines(text);
    if (!Same(ByPass(text, cut), expected) || !Same(ByGathering(text), expected)) std::abort();
    return 0;
}
