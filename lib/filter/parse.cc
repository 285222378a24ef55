// The entry point CompileFilter calls, and the filter's error format.
#include <cstdarg>
#include <cstdio>

#include "filter/filter_internal.h"
#include "filter/grammar_support.h"
#include "filter/lexer.h"

namespace zb {

// Formats the caller's message, then prefixes the active lexer's line and appends its current
// token. With no active lexer, the line is 0 and the token is empty, and the file name is printed
// only when the lexer has one.
void FilterError(const char *format, ...) {
    // Messages are built with a 512-byte limit.
    char message[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    const FilterLexer *lexer = ActiveLexer;
    int lineno = lexer != nullptr ? lexer->Lineno() : 0;
    const char *token = lexer != nullptr ? lexer->TokenText() : "";
    if (token == nullptr) token = "";
    if (lexer != nullptr && lexer->Filename() != nullptr) {
        std::printf("File '%s' line %d: %s at '%s'\n", lexer->Filename(), lineno, message, token);
    } else {
        std::printf("Line %d: %s at '%s'\n", lineno, message, token);
    }
    std::fflush(stdout);
}

}  // namespace zb

// Clears StartNode before parsing. ActiveLexer points at the lexer only while ParseFilter runs, so
// that FilterError can report positions during the parse; the return value is ParseFilter's.
int zb_filter_parse(const char *text) {
    zb::StartNode = 0;
    zb::FilterLexer lexer(text);
    zb::ActiveLexer = &lexer;
    int result = zb::ParseFilter(lexer.Scanner());
    zb::ActiveLexer = nullptr;
    return result;
}
