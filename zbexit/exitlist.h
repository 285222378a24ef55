// Reading Tor exit lists into the exit-node tree: the conversion side of
// zbexit.
//
// An exit list is plain text: sections that begin with an "ExitNode" line
// and carry "Published", "LastStatus" and "ExitAddress" lines.
#ifndef ZB_ZBEXIT_EXITLIST_H
#define ZB_ZBEXIT_EXITLIST_H

#include <zembra/torlookup.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zb {

// ParseTorTime reads "YYYY-MM-DD hh:mm:ss" (a newline may follow) as UTC
// seconds since the epoch. The text is cut in place. Fields that are empty,
// missing or not all digits count 0; there is no range check.
int64_t ParseTorTime(char *text);
// The same for a text of known `length` (no terminator needed before it);
// the usual form is read without searching.
int64_t ParseTorTime(char *text, size_t length);

// IsDottedQuad tells whether `text` looks like a dotted-quad IPv4 address:
// only digits and dots, at most 16 characters, four non-empty pieces of at
// most 255. Empty pieces are skipped, so "1..2.3.4" passes.
bool IsDottedQuad(const char *text);

// ParseDottedQuad converts a dotted-quad IPv4 address with exactly the
// rules of inet_pton (four decimal octets up to 255, no leading zeros, no
// other characters) into a host-order number. Returns false if it is none.
[[nodiscard]] bool ParseDottedQuad(const char *text, uint32_t &address);

// TorUpdate: the fields of an exit-node record that a list sets (the
// others are zero).
struct TorUpdate {
    uint32_t ip;
    int64_t lastPublished;
    int64_t firstSeen;
    int64_t lastSeen;
};

// ListResult: what one exit list yields when it is parsed apart from the
// tree: its updates and messages in list order, and whether it could be
// read to its end (else `error` holds the errno).
struct ListResult {
    std::vector<TorUpdate> updates;
    std::vector<std::string> messages;
    bool read = true;
    int error = 0;
};

// ApplyListResult merges the updates into the tree and then logs the
// messages, as parsing the list on the spot would have done.
void ApplyListResult(const ListResult &result);

// ExitListParser turns the lines of one exit list into tree updates.
class ExitListParser {
   public:
    ExitListParser();
    // Gather makes the parser store its updates and messages in `result`
    // instead of applying and logging them, so that lists can be parsed on
    // several threads and applied in order.
    void Gather(ListResult *result) { gathered_ = result; }

    // Reset starts a new file: the node record is cleared.
    void Reset() { ClearNode(); }

    // ParseLine handles one line of `length` bytes, without its newline (a
    // carriage return before it is dropped, for lists with CRLF line ends);
    // line[length] must be writable and is set to '\0'. Every accepted
    // "ExitAddress" line calls UpdateTorNode.
    void ParseLine(char *line, size_t length);

    // ParseLines handles every complete line (ended by a newline) of the
    // text [begin, end) exactly as ParseLine would, and returns where the
    // unfinished rest starts (`end` if there is none). The bytes may be
    // changed. Lines of the usual forms are read where they lie in a single
    // pass; only other lines are searched for their end and their keywords.
    char *ParseLines(char *begin, char *end);
    // ParsePiece parses a piece of whole lines (see PieceReader); only the
    // last piece of a file may end without a newline.
    void ParsePiece(char *piece, size_t size);

    const torNode_t &Node() const { return node_; }

   private:
    // Dates recently converted: "YYYY-MM-DD" as 8 + 2 bytes, and its
    // midnight in seconds since the epoch.
    struct DateCacheEntry {
        uint64_t head;
        uint16_t tail;
        uint64_t midnight;
    };

    // ClearNode clears the record to zeros. The parser writes only these
    // four fields; all others stay zero from construction on, and clearing
    // just these is much cheaper than clearing all 144 bytes every section.
    void ClearNode() {
        node_.ip = 0;
        node_.lastPublished = 0;
        node_.interval[0].firstSeen = 0;
        node_.interval[0].lastSeen = 0;
    }
    void ExitAddress(char *text, size_t length);
    // Emit hands the node record on: to the tree, or to the gathered result.
    void Emit();
    // UsualLine handles the line at `line` if it has one of the usual forms
    // and its newline lies before `end`; returns the start of the next line,
    // or nullptr (nothing done) for any other line.
    char *UsualLine(char *line, const char *end);
    char *UsualExitAddress(char *line);
    // UsualTime reads a time text of the usual form; false for any other.
    bool UsualTime(const char *text, int64_t &seconds);

    torNode_t node_{};
    // Times of one list fall on few dates (usually two: a list spans
    // midnight), so the last two conversions cover nearly every time text.
    // Both start as a valid date, so a hit always stands for a valid date.
    DateCacheEntry dates_[2];
    unsigned nextDate_ = 0;
    ListResult *gathered_ = nullptr;
};

// ReadExitList reads the file `path` line by line into the tree. Returns
// false, with errno set and nothing logged, if it cannot be opened or read.
[[nodiscard]] bool ReadExitList(const char *path);

// What a conversion did, for the program's summary line.
struct ConversionSummary {
    unsigned files = 0;      // files read as exit lists (unreadable ones not counted)
    uint64_t nodes = 0;      // exit nodes in the saved database
    uint64_t intervals = 0;  // seen intervals of all of them
    bool saved = false;      // the database was written
};

// ConvertExitLists builds a new tree from every regular file below
// `directory`, visited in byte-wise name order, and saves it as `outputFile`.
// With `spinner` a progress character is printed on standard error per file
// (erased at the end). Returns the exit status for the program: 0 success;
// 1 if the walk failed, a file or directory could not be read (the others
// are still converted and the database is saved) or the database could not
// be written. With `summary`, the counts are filled in (the nodes and
// intervals by reading the saved database back).
int ConvertExitLists(const char *directory, const char *outputFile, bool spinner, ConversionSummary *summary = nullptr);

}  // namespace zb

#endif
