// Reading Tor exit lists: the time and address parsers, the keyword rules
// and the directory walk of the converter.
#include "exitlist.h"

#include <fcntl.h>
#include <fts.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "bytes.h"
#include "util.h"

namespace zb {
namespace {

// ParseDecimalField reads a whole field as an unsigned decimal number. An
// empty field is 0; a field with any non-digit is 0 and reported as failed.
// Overlong numbers wrap instead of overflowing (no range check is made).
uint64_t ParseDecimalField(const char *field, bool &ok) {
    uint64_t value = 0;
    for (const char *p = field; *p != '\0'; p++) {
        if (*p < '0' || *p > '9') {
            ok = false;
            return 0;
        }
        value = value * 10 + static_cast<uint64_t>(*p - '0');
    }
    ok = true;
    return value;
}

// DaysFromCivil converts a calendar date to days since 1970-01-01 with the
// classic March-based integer formula: 62719/2048 (+769) is the month-length
// step mapping March..February to day offsets 0, 31, 61, ..., 337, and
// 2472633 moves day 0 to 1970-01-01. Unsigned arithmetic wraps on absurd
// inputs instead of invoking undefined behaviour; for sane dates the result
// is exact, also before 1970 (the divisions only see non-negative values).
uint64_t DaysFromCivil(uint64_t year, uint64_t month, uint64_t day) {
    uint64_t y = year + 4800 - (month < 3 ? 1 : 0);
    uint64_t mp = month < 3 ? month + 9 : month - 3;
    return 365 * y + y / 4 - y / 100 + y / 400 + (62719 * mp + 769) / 2048 + day - 2472633;
}

constexpr char kExitNodeWord[] = "ExitNode";
constexpr char kPublishedWord[] = "Published";
constexpr char kLastStatusWord[] = "LastStatus";
constexpr char kExitAddressWord[] = "ExitAddress";

// Where the value of a keyword's line starts: the keyword is expected at
// the beginning of the line, followed by one blank.
constexpr size_t kPublishedOffset = 10;
constexpr size_t kLastStatusOffset = 11;
constexpr size_t kExitAddressOffset = 12;

enum class Keyword { kNone, kExitNode, kPublished, kLastStatus, kExitAddress };

// HasAt tells whether `word` (without its terminator) starts at `pos`. The
// length is a constant, so the comparison compiles to a few loads.
template <size_t N>
bool HasAt(std::string_view line, size_t pos, const char (&word)[N]) {
    return line.size() - pos >= N - 1 && std::memcmp(line.data() + pos, word, N - 1) == 0;
}

// HasKeywordInitial tells whether any of the eight bytes of `word` is 'E',
// 'P' or 'L', the initials of the keywords (the classic test for a zero
// byte, applied to the word xor-ed with each letter).
bool HasKeywordInitial(uint64_t word) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHighs = 0x8080808080808080ull;
    auto hasZeroByte = [](uint64_t v) { return ((v - kOnes) & ~v & kHighs) != 0; };
    return hasZeroByte(word ^ (kOnes * 'E')) || hasZeroByte(word ^ (kOnes * 'P')) || hasZeroByte(word ^ (kOnes * 'L'));
}

// FindKeyword returns the keyword that governs the line: of those it
// contains anywhere, the first in the order ExitNode, Published, LastStatus,
// ExitAddress. One pass over the line instead of four substring searches;
// runs of eight bytes without a keyword initial (times, addresses) are
// skipped at once.
Keyword FindKeyword(std::string_view line) {
    bool published = false;
    bool lastStatus = false;
    bool exitAddress = false;
    size_t pos = 0;
    while (pos < line.size()) {  // advances by at least one byte per pass
        if (line.size() - pos >= sizeof(uint64_t) && !HasKeywordInitial(LoadUnaligned<uint64_t>(line.data() + pos))) {
            pos += sizeof(uint64_t);
            continue;
        }
        switch (line[pos]) {
            case 'E':
                if (HasAt(line, pos, kExitNodeWord)) return Keyword::kExitNode;
                exitAddress = exitAddress || HasAt(line, pos, kExitAddressWord);
                break;
            case 'P':
                published = published || HasAt(line, pos, kPublishedWord);
                break;
            case 'L':
                lastStatus = lastStatus || HasAt(line, pos, kLastStatusWord);
                break;
            default:
                break;
        }
        pos++;
    }
    if (published) return Keyword::kPublished;
    if (lastStatus) return Keyword::kLastStatus;
    return exitAddress ? Keyword::kExitAddress : Keyword::kNone;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool ParseDottedQuad(const char *text, uint32_t &address) {
    uint32_t result = 0;
    const char *p = text;
    for (int octet = 0; octet < 4; octet++) {
        if (octet > 0 && *p++ != '.') return false;
        if (*p < '0' || *p > '9') return false;
        // A leading zero stands alone ("0" is fine, "01" is not).
        unsigned value = static_cast<unsigned>(*p++ - '0');
        if (value != 0) {
            for (int digits = 1; digits < 3 && *p >= '0' && *p <= '9'; digits++) {
                value = value * 10 + static_cast<unsigned>(*p++ - '0');
            }
        }
        if (value > 255 || (*p >= '0' && *p <= '9')) return false;
        result = result << 8 | value;
    }
    if (*p != '\0') return false;
    address = result;
    return true;
}

namespace {

// Buffer size of the line reader; longer lines grow it.
constexpr size_t kReadChunk = 256 * 1024;

// Length of the usual time text "YYYY-MM-DD hh:mm:ss".
constexpr size_t kTimeLength = 19;

// CanonicalTime reads a time text of exactly kTimeLength characters in the
// usual form, without the cutting and searching of the general rules (which
// give the same value for it). Straight-line code: every position is known.
// Returns false for any other text.
bool CanonicalTime(const char *text, uint64_t (&field)[6]) {
    if (text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' || text[16] != ':') return false;
    bool digits = true;
    auto number = [&](size_t at, size_t count) {
        uint64_t value = 0;
        for (size_t i = at; i < at + count; i++) {
            unsigned digit = static_cast<unsigned char>(text[i]) - static_cast<unsigned>('0');
            digits = digits && digit <= 9;
            value = value * 10 + digit;
        }
        return value;
    };
    field[0] = number(0, 4);
    field[1] = number(5, 2);
    field[2] = number(8, 2);
    field[3] = number(11, 2);
    field[4] = number(14, 2);
    field[5] = number(17, 2);
    return digits;
}

uint64_t SecondsFromFields(const uint64_t (&field)[6]) {
    return DaysFromCivil(field[0], field[1], field[2]) * 86400 + field[3] * 3600 + field[4] * 60 + field[5];
}

}  // namespace

int64_t ParseTorTime(char *text) {
    static constexpr char kSeparators[5] = {'-', '-', ' ', ':', ':'};
    uint64_t field[6] = {};
    char *cursor = text;
    bool complete = true;
    for (size_t i = 0; i < 5; i++) {
        char *fieldStart = cursor;
        char *separator = std::strchr(cursor, kSeparators[i]);
        if (separator == nullptr) {
            // The text ends early: this field is the rest of it and the
            // fields after it count 0.
            char *newline = std::strchr(fieldStart, '\n');
            if (newline != nullptr) *newline = '\0';
            bool ok = false;
            field[i] = ParseDecimalField(fieldStart, ok);
            complete = false;
            break;
        }
        *separator = '\0';
        bool ok = false;
        field[i] = ParseDecimalField(fieldStart, ok);
        // After a failed field the next search starts at that field's own
        // text, so in practice the following fields count 0 as well.
        cursor = ok ? separator + 1 : fieldStart;
    }
    if (complete) {
        char *newline = std::strchr(cursor, '\n');
        if (newline != nullptr) *newline = '\0';
        bool ok = false;
        field[5] = ParseDecimalField(cursor, ok);
    }
    return static_cast<int64_t>(SecondsFromFields(field));
}

int64_t ParseTorTime(char *text, size_t length) {
    uint64_t field[6];
    if (length == kTimeLength && CanonicalTime(text, field)) return static_cast<int64_t>(SecondsFromFields(field));
    return ParseTorTime(text);
}

bool IsDottedQuad(const char *text) {
    // 16 characters: room for "255.255.255.255" plus one stray dot, which
    // the address conversion then rejects.
    constexpr size_t kMaxLength = 16;
    size_t length = 0;
    for (; text[length] != '\0'; length++) {
        if (length >= kMaxLength) return false;
        char c = text[length];
        if ((c < '0' || c > '9') && c != '.') return false;
    }
    int pieces = 0;
    uint64_t value = 0;
    bool inPiece = false;
    for (size_t i = 0; i <= length; i++) {
        char c = text[i];
        if (c >= '0' && c <= '9') {
            value = value * 10 + static_cast<uint64_t>(c - '0');  // at most 16 digits: no overflow
            inPiece = true;
            continue;
        }
        if (inPiece) {
            if (value > 255) return false;
            pieces++;
        }
        value = 0;
        inPiece = false;
    }
    return pieces == 4;
}

void ExitListParser::ParseLine(char *line, size_t length) {
    line[length] = '\0';
    // Texts behind a keyword are taken at fixed offsets from the line start;
    // a line too short for its offset has an empty value.
    auto valueAt = [&](size_t offset) { return offset <= length ? line + offset : line + length; };
    auto lengthAt = [&](size_t offset) { return offset <= length ? length - offset : 0; };
    switch (FindKeyword(std::string_view(line, length))) {
        case Keyword::kExitNode:
            node_ = torNode_t{};
            break;
        case Keyword::kPublished: {
            int64_t published = ParseTorTime(valueAt(kPublishedOffset), lengthAt(kPublishedOffset));
            node_.lastPublished = published;
            node_.interval[0].firstSeen = published;
            break;
        }
        case Keyword::kLastStatus: {
            int64_t seen = ParseTorTime(valueAt(kLastStatusOffset), lengthAt(kLastStatusOffset));
            if (seen > node_.interval[0].lastSeen) node_.interval[0].lastSeen = seen;
            break;
        }
        case Keyword::kExitAddress:
            ExitAddress(valueAt(kExitAddressOffset), lengthAt(kExitAddressOffset));
            break;
        case Keyword::kNone:
            break;
    }
}

void ExitListParser::ExitAddress(char *text, size_t length) {
    char *timeText = nullptr;
    size_t timeLength = 0;
    for (size_t i = 0; i < length && text[i] != '\0'; i++) {
        if (IsBlank(text[i])) {
            text[i] = '\0';
            timeText = text + i + 1;
            timeLength = length - i - 1;
            break;
        }
    }
    uint32_t address = 0;
    if (!ParseDottedQuad(text, address)) {
        LogError("Unpasable IP address: %s", text);
        return;
    }
    node_.ip = address;
    // An address without a time keeps the section's last-seen time.
    if (timeText != nullptr) {
        int64_t seen = ParseTorTime(timeText, timeLength);
        if (seen > node_.interval[0].lastSeen) node_.interval[0].lastSeen = seen;
    }
    UpdateTorNode(&node_);
}

bool ReadExitList(const char *path) {
    std::vector<char> buffer;
    return ReadExitList(path, buffer);
}

bool ReadExitList(const char *path, std::vector<char> &buffer) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ExitListParser parser;
    // buffer[0, filled) holds unparsed bytes; one spare byte stays free for
    // the terminator of a last line without newline. The buffer is reused
    // from file to file: a fresh one per file would cost a page fault per
    // page of every file.
    if (buffer.size() < kReadChunk + 1) buffer.resize(kReadChunk + 1);
    size_t filled = 0;
    bool ok = true;
    for (;;) {
        if (filled + 1 >= buffer.size()) buffer.resize(buffer.size() * 2);  // one line fills the buffer
        ssize_t got = read(fd, buffer.data() + filled, buffer.size() - 1 - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (got == 0) break;
        filled += static_cast<size_t>(got);
        char *start = buffer.data();
        char *end = buffer.data() + filled;
        while (char *newline = static_cast<char *>(std::memchr(start, '\n', static_cast<size_t>(end - start)))) {
            parser.ParseLine(start, static_cast<size_t>(newline - start));
            start = newline + 1;
        }
        filled = static_cast<size_t>(end - start);
        std::memmove(buffer.data(), start, filled);
    }
    if (ok && filled > 0) parser.ParseLine(buffer.data(), filled);
    int savedErrno = errno;
    close(fd);
    errno = savedErrno;
    return ok;
}

namespace {

int CompareNames(const FTSENT **a, const FTSENT **b) { return std::strcmp((*a)->fts_name, (*b)->fts_name); }

}  // namespace

int ConvertExitLists(const char *directory, const char *outputFile, bool spinner) {
    static constexpr char kSpinner[4] = {'|', '/', '-', '\\'};
    Init_Zbexit();
    char *roots[] = {const_cast<char *>(directory), nullptr};
    FTS *walk = fts_open(roots, FTS_COMFOLLOW | FTS_LOGICAL | FTS_NOCHDIR, CompareNames);
    if (walk == nullptr) {
        LogError("fts_open(): %s:", std::strerror(errno));
        return 1;
    }
    FTSENT *entry = fts_read(walk);
    if (entry == nullptr) {
        LogError("fts_open(): %s:", "No files found");
        fts_close(walk);
        return 1;
    }
    bool allRead = true;
    unsigned files = 0;
    std::vector<char> buffer;
    for (; entry != nullptr; entry = fts_read(walk)) {
        if (entry->fts_info != FTS_F) continue;
        if (spinner) std::printf("\r%c", kSpinner[files % 4]);
        files++;
        // An unreadable file must not cost the rest of the directory: report
        // it, convert the others and fail the run at the end.
        if (!ReadExitList(entry->fts_path, buffer)) {
            LogError("Can't read exit list %s: %s", entry->fts_path, std::strerror(errno));
            allRead = false;
        }
    }
    fts_close(walk);
    if (!SaveTorTree(outputFile)) return 1;
    return allRead ? 0 : 1;
}

}  // namespace zb
