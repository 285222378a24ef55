// The filter lexer's state and its glue for the parser, tests and fuzz
// targets. Not installed.
//
// One FilterLexer serves one compilation (its constructor is lex_init, its
// destructor lex_cleanup): it scans the given text, follows @include files up
// to ten deep and owns every token text it handed out. Compilation runs in one
// thread at a time, so the parser finds the active lexer through ActiveLexer
// for its error messages.
#ifndef ZB_FILTER_LEXER_H
#define ZB_FILTER_LEXER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

namespace zb {

// Limits of the filter language.
constexpr size_t kMaxIncludeDepth = 10;       // nested @include files
constexpr size_t kIncludeBufferSize = 16384;  // read buffer of an include file
constexpr size_t kMaxTokenText = 256;         // a word or quoted string, quotes included

// IncludeLevel: an open include file and the position of the input that
// included it.
struct IncludeLevel {
    FILE *file;
    std::string savedFilename;
    bool savedHasFilename;
    int savedLineno;
};

// LexerExtra: everything the scanner keeps between tokens.
struct LexerExtra {
    int lineno = 1;
    std::string filename;  // of the include file being read
    bool hasFilename = false;
    std::vector<IncludeLevel> includes;
    std::deque<std::string> texts;  // token values; stable addresses

    // Text stores the token text with its quotes stripped and points `out` at
    // it. A text longer than kMaxTokenText is fatal (status 255); false when
    // the fatal handler returned.
    bool Text(const char *text, size_t length, const char **out);
};

// Number tokens. Decimal and hex numbers that do not fit saturate at
// 2^64 - 1, and so do scaled numbers (`10k`) whose product would not fit.
uint64_t DecimalNumber(const char *digits, size_t length, uint64_t scale);
uint64_t HexNumber(const char *digits);
uint64_t ScaledNumber(const char *text, size_t length);

// The lexer's fatal conditions (an over-long text, includes nested too deep,
// an include file that cannot be opened) print their message on standard
// error and end the process with status 255. A handler installed here is
// called instead of exit(); when it returns, the lexer hands the parser an
// invalid token, so the compilation fails. nullptr restores exit().
using FilterLexerFatalHandler = void (*)(int status);
void SetFilterLexerFatalHandler(FilterLexerFatalHandler handler);
void FilterLexerFatal(int status);

// SetFilterIncludeDirectory confines @include to plain file names inside
// `directory` (names with a '/' cannot be opened); nullptr restores opening
// names as written, relative to the working directory.
void SetFilterIncludeDirectory(const char *directory);
FILE *OpenIncludeFile(const char *name);

// Scanner actions on @include and at the end of an input.
bool PushInclude(void *scanner, const char *name);
bool PopInclude(void *scanner);

// FilterLexer: lex_init (constructor) and lex_cleanup (destructor, which
// also closes include files that a failed parse left open).
class FilterLexer {
   public:
    explicit FilterLexer(const char *text);
    ~FilterLexer();
    FilterLexer(const FilterLexer &) = delete;
    FilterLexer &operator=(const FilterLexer &) = delete;

    void *Scanner() const { return scanner_; }
    int Lineno() const { return extra_.lineno; }
    const char *Filename() const { return extra_.hasFilename ? extra_.filename.c_str() : nullptr; }
    const char *TokenText() const;  // text of the current token

   private:
    LexerExtra extra_;
    void *scanner_ = nullptr;
};

// ActiveLexer: the lexer of the compilation in progress, or nullptr.
extern const FilterLexer *ActiveLexer;

// LexToken: one token as tests and fuzz targets see it.
struct LexToken {
    std::string kind;  // the grammar's name: "SRC", "NUMBER", "'('", "end of file"
    uint64_t number = 0;
    std::string text;  // value of STRING and GEOSTRING
    int lineno = 0;
    std::string filename;
    bool operator==(const LexToken &other) const = default;
};
// LexFilterText returns the tokens of `text` up to and including the end of
// input (at most `limit` tokens).
std::vector<LexToken> LexFilterText(const char *text, size_t limit = 100000);

// FilterTokenName: the grammar's name of a token kind.
const char *FilterTokenName(int kind);

}  // namespace zb

#endif
