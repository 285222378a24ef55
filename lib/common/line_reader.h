// Reading the lines of a text stream with a bound on what one line may hold.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace zb {

// ReadBoundedLine reads one line of at most `maxLength` bytes (newline
// included) into `line`, without its newline. A longer line is read to its
// end but only its first bytes are kept, so no input can make the reader
// hold more than `maxLength` bytes; `tooLong` tells so. Returns false at the
// end of the input (or on a read error, which ferror() then reports).
inline bool ReadBoundedLine(FILE *input, size_t maxLength, std::string &line, bool &tooLong) {
    line.clear();
    size_t length = 0;
    int c;
    while ((c = getc_unlocked(input)) != EOF) {
        length++;
        if (c == '\n') break;
        if (line.size() < maxLength) line.push_back(static_cast<char>(c));
    }
    tooLong = length > maxLength;
    return length > 0;
}

}  // namespace zb
