// Reading Tor exit lists into the exit-node tree: the conversion side of
// zbexit.
//
// An exit list is plain text: sections that begin with an "ExitNode" line
// and carry "Published", "LastStatus" and "ExitAddress" lines.
#ifndef ZB_ZBEXIT_EXITLIST_H
#define ZB_ZBEXIT_EXITLIST_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "exitnode/torlookup.h"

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

// ExitListParser turns the lines of one exit list into tree updates.
class ExitListParser {
   public:
    // Reset starts a new file: the node record is cleared.
    void Reset() { node_ = torNode_t{}; }

    // ParseLine handles one line of `length` bytes, without its newline;
    // line[length] must be writable and is set to '\0'. Every accepted
    // "ExitAddress" line calls UpdateTorNode.
    void ParseLine(char *line, size_t length);

    const torNode_t &Node() const { return node_; }

   private:
    void ExitAddress(char *text, size_t length);

    torNode_t node_{};
};

// ReadExitList reads the file `path` line by line into the tree. Returns
// false, with errno set and nothing logged, if it cannot be opened or read.
[[nodiscard]] bool ReadExitList(const char *path);
// The same with a read buffer that the caller keeps from file to file.
[[nodiscard]] bool ReadExitList(const char *path, std::vector<char> &buffer);

// ConvertExitLists builds a new tree from every regular file below
// `directory`, visited in byte-wise name order, and saves it as `outputFile`.
// With `spinner` a progress character is printed per file. Returns the exit
// status for the program: 0 success; 1 if the walk failed, a file could not
// be read (the others are still converted and the database is saved) or the
// database could not be written.
int ConvertExitLists(const char *directory, const char *outputFile, bool spinner);

}  // namespace zb

#endif
