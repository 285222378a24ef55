// Token values, fatal conditions and include files of the filter lexer.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "filter/lexer.h"

namespace zb {

namespace {

// Process-wide settings shared by every FilterLexer; they stay in force until set again.
FilterLexerFatalHandler FatalHandler = nullptr;
std::string IncludeDirectory;
bool IncludeConfined = false;

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// IsStripped: the characters stripQuotes drops at either end.
bool IsStripped(char c) { return c == '"' || c == '\'' || c == '/'; }

}  // namespace

// Token texts live in a deque, so pushing a new one leaves earlier pointers handed to the parser
// valid.
bool LexerExtra::Text(const char *text, size_t length, const char **out) {
    if (length > kMaxTokenText) {
        std::fprintf(stderr, "String length exceeds 256 bytes\n");
        FilterLexerFatal(255);
        return false;
    }
    std::string value(text, length);
    // At most one stripped character goes from each end, and the two ends are checked separately:
    // "'abc'" becomes "abc", and "/x" becomes "x".
    if (!value.empty() && IsStripped(value.front())) value.erase(0, 1);
    if (!value.empty() && IsStripped(value.back())) value.pop_back();
    texts.push_back(std::move(value));
    *out = texts.back().c_str();
    return true;
}

uint64_t DecimalNumber(const char *digits, size_t length, uint64_t scale) {
    uint64_t value = 0;
    for (size_t i = 0; i < length; i++) {
        uint64_t digit = static_cast<uint64_t>(digits[i] - '0');
        // The test keeps value * 10 + digit at or below 2^64 - 1; once it would exceed that, the
        // result saturates.
        if (value > (kMax - digit) / 10) return kMax;
        value = value * 10 + digit;
    }
    // A scale of 0 skips the division and gives 0. Example: "10k" is 10 * 1000 = 10000.
    if (scale != 0 && value > kMax / scale) return kMax;
    return value * scale;
}

uint64_t HexNumber(const char *digits) {
    uint64_t value = 0;
    for (const char *c = digits; *c != '\0'; c++) {
        uint64_t nibble;
        if (*c >= '0' && *c <= '9') {
            nibble = static_cast<uint64_t>(*c - '0');
        } else {
            // OR-ing 0x20 folds 'A'..'F' to 'a'..'f'.
            nibble = static_cast<uint64_t>((*c | 0x20) - 'a' + 10);
        }
        // A value above kMax >> 4 would lose its top nibble on the shift, so it saturates instead.
        if (value > (kMax >> 4)) return kMax;
        value = (value << 4) | nibble;
    }
    return value;
}

uint64_t ScaledNumber(const char *text, size_t length) {
    uint64_t scale = 1;
    switch (text[length - 1] | 0x20) {
        case 'k':
            scale = 1000ULL;
            break;
        case 'm':
            scale = 1000000ULL;
            break;
        case 'g':
            scale = 1000000000ULL;
            break;
        default:
            // Any suffix other than k, m or g scales by 10^12; the last character is always
            // dropped as the suffix, so `length` must be at least 1.
            scale = 1000000000000ULL;
    }
    return DecimalNumber(text, length - 1, scale);
}

void SetFilterLexerFatalHandler(FilterLexerFatalHandler handler) { FatalHandler = handler; }

void FilterLexerFatal(int status) {
    if (FatalHandler != nullptr) {
        FatalHandler(status);
        return;
    }
    // The compilation is half done: end at once, without running exit
    // handlers over its state, but with everything written so far.
    std::fflush(nullptr);
    std::_Exit(status);
}

void SetFilterIncludeDirectory(const char *directory) {
    IncludeConfined = directory != nullptr;
    IncludeDirectory = directory != nullptr ? directory : "";
}

FILE *OpenIncludeFile(const char *name) {
    // Mode "e" opens the file close-on-exec.
    if (!IncludeConfined) return std::fopen(name, "re");
    // In confined mode, names with a '/', as well as "." and "..", are refused with EACCES, so
    // only entries directly inside the directory can be reached.
    if (std::strchr(name, '/') != nullptr || std::strcmp(name, "..") == 0 || std::strcmp(name, ".") == 0) {
        errno = EACCES;
        return nullptr;
    }
    std::string path = IncludeDirectory + "/" + name;
    // O_NOFOLLOW refuses a symbolic link as the last path component, and O_NONBLOCK keeps the open
    // from waiting on a FIFO.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return nullptr;
    FILE *file = fdopen(fd, "r");
    // The descriptor is closed when fdopen fails; otherwise the FILE owns it.
    if (file == nullptr) close(fd);
    return file;
}

}  // namespace zb
