// Reading Tor exit lists: the time and address parsers, the keyword rules
// and the directory walk of the converter.
#include "exitlist.h"

#include <fcntl.h>
#include <unistd.h>
#include <zembra/barrier.h>
#include <zembra/util.h>
#include <zembra/zbfile.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "list_reader.h"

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

// Longest dotted-quad text: "255.255.255.255".
constexpr size_t kLongestAddress = 15;

// DottedQuadPrefix converts the dotted-quad IPv4 address at the start of
// `text` with the rules of inet_pton (four decimal octets up to 255, no
// leading zeros) and returns the first character behind it, or nullptr if
// the text does not start with one. It stops at the first character that
// cannot continue the address, so it reads at most kLongestAddress + 1
// characters and never past a terminator.
const char *DottedQuadPrefix(const char *text, uint32_t &address) {
    // The offset of a digit from '0', taken unsigned, is at most 9.
    auto digit = [](char c) { return static_cast<unsigned>(static_cast<unsigned char>(c)) - '0'; };
    uint32_t result = 0;
    const char *p = text;
    for (int octet = 0; octet < 4; octet++) {
        if (octet > 0 && *p++ != '.') return nullptr;
        unsigned value = digit(*p);
        if (value > 9) return nullptr;
        unsigned next = digit(*++p);
        if (next <= 9) {
            // A leading zero stands alone ("0" is fine, "01" is not).
            if (value == 0) return nullptr;
            value = value * 10 + next;
            next = digit(*++p);
            if (next <= 9) {
                value = value * 10 + next;
                if (value > 255 || digit(*++p) <= 9) return nullptr;
            }
        }
        result = result << 8 | value;
    }
    address = result;
    return p;
}

}  // namespace

bool ParseDottedQuad(const char *text, uint32_t &address) {
    uint32_t result = 0;
    const char *end = DottedQuadPrefix(text, result);
    if (end == nullptr || *end != '\0') return false;
    address = result;
    return true;
}

namespace {

// Length of the usual time text "YYYY-MM-DD hh:mm:ss".
constexpr size_t kTimeLength = 19;

// DigitsAt reads `count` decimal digits at `text`; `digits` turns false if
// any of them is not a digit.
template <size_t count>
uint64_t DigitsAt(const char *text, bool &digits) {
    uint64_t value = 0;
    for (size_t i = 0; i < count; i++) {
        unsigned digit = static_cast<unsigned char>(text[i]) - static_cast<unsigned>('0');
        digits = digits && digit <= 9;
        value = value * 10 + digit;
    }
    return value;
}

// UsualDate reads the "YYYY-MM-DD" part of a time text in the usual form as
// seconds since the epoch at midnight. Straight-line code: every position is
// known. Returns false for any other text.
bool UsualDate(const char *text, uint64_t &seconds) {
    if (text[4] != '-' || text[7] != '-') return false;
    bool digits = true;
    uint64_t year = DigitsAt<4>(text, digits);
    uint64_t month = DigitsAt<2>(text + 5, digits);
    uint64_t day = DigitsAt<2>(text + 8, digits);
    seconds = DaysFromCivil(year, month, day) * 86400;
    return digits;
}

// UsualClock reads the " hh:mm:ss" part (from the blank after the date on)
// as seconds since midnight. Returns false for any other text. Every time
// text of a list has one, so the eight bytes behind the blank are checked
// and converted together, one byte per character (the lowest is the first).
bool UsualClock(const char *text, uint64_t &seconds) {
    constexpr uint64_t kBytes = 0x0101010101010101ull;
    constexpr uint64_t kColonPlaces = 0x0000FF0000FF0000ull;  // "hh:mm:ss"
    constexpr uint64_t kDigitPlaces = ~kColonPlaces;
    constexpr uint64_t kColons = kColonPlaces / 0xFF * ':';
    constexpr uint64_t kHighBits = kDigitPlaces & (kBytes * 0x80);
    if (text[0] != ' ') return false;
    uint64_t word = LoadUnaligned<uint64_t>(text + 1);
    uint64_t digits = word & kDigitPlaces;
    // Adding 0x50 (0x80 - '0') to a byte sets its high bit if it is at
    // least '0', adding 0x46 (0x7F - '9') if it is above '9'. Bytes up to
    // 0xAF do not carry and fail the second test from 0x80 on; bytes from
    // 0xB0 carry into the next byte but are left without their high bit, so
    // they fail the first test whatever happens to their neighbour.
    if ((word & kColonPlaces) != kColons || ((digits + (kDigitPlaces & (kBytes * 0x50))) & kHighBits) != kHighBits ||
        ((digits + (kDigitPlaces & (kBytes * 0x46))) & kHighBits) != 0) {
        return false;
    }
    uint64_t values = digits - (kDigitPlaces & (kBytes * '0'));
    // Each byte becomes ten times itself plus the next byte (at most 99, no
    // carry): bytes 0, 3 and 6 are then hours, minutes and seconds.
    uint64_t pairs = values * 10 + (values >> 8);
    seconds = (pairs & 0xFF) * 3600 + (pairs >> 24 & 0xFF) * 60 + (pairs >> 48 & 0xFF);
    return true;
}

// Where the clock part of a time text starts.
constexpr size_t kClockOffset = 10;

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
    return static_cast<int64_t>(DaysFromCivil(field[0], field[1], field[2]) * 86400 + field[3] * 3600 + field[4] * 60 +
                                field[5]);
}

int64_t ParseTorTime(char *text, size_t length) {
    uint64_t date = 0;
    uint64_t clock = 0;
    if (length == kTimeLength && UsualDate(text, date) && UsualClock(text + kClockOffset, clock)) {
        return static_cast<int64_t>(date + clock);
    }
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

// Inlined: it runs for every address line.
[[gnu::always_inline]] inline void ExitListParser::Emit() {
    if (gathered_ == nullptr) {
        UpdateTorNode(&node_);
        return;
    }
    gathered_->updates.push_back(
        {node_.ip, node_.lastPublished, node_.interval[0].firstSeen, node_.interval[0].lastSeen});
}

void ExitListParser::ParseLine(char *line, size_t length) {
    // Lists saved with CRLF line ends: the carriage return would otherwise
    // end up in the seconds field of every time.
    if (length > 0 && line[length - 1] == '\r') length--;
    line[length] = '\0';
    // Texts behind a keyword are taken at fixed offsets from the line start;
    // a line too short for its offset has an empty value.
    auto valueAt = [&](size_t offset) { return offset <= length ? line + offset : line + length; };
    auto lengthAt = [&](size_t offset) { return offset <= length ? length - offset : 0; };
    switch (FindKeyword(std::string_view(line, length))) {
        case Keyword::kExitNode:
            ClearNode();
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
        if (gathered_ == nullptr) {
            LogError("Unpasable IP address: %s", text);
        } else {
            gathered_->messages.push_back(std::string("Unpasable IP address: ") + text);
        }
        return;
    }
    node_.ip = address;
    // An address without a time keeps the section's last-seen time.
    if (timeText != nullptr) {
        int64_t seen = ParseTorTime(timeText, timeLength);
        if (seen > node_.interval[0].lastSeen) node_.interval[0].lastSeen = seen;
    }
    Emit();
}

void ApplyListResult(const ListResult &result) {
    torNode_t node{};
    for (const TorUpdate &update : result.updates) {
        node.ip = update.ip;
        node.lastPublished = update.lastPublished;
        node.interval[0].firstSeen = update.firstSeen;
        node.interval[0].lastSeen = update.lastSeen;
        UpdateTorNode(&node);
    }
    for (const std::string &message : result.messages) LogError("%s", message.c_str());
}

ExitListParser::ExitListParser() {
    static constexpr char kEpochDate[] = "1970-01-01";
    for (DateCacheEntry &entry : dates_) {
        entry = {LoadUnaligned<uint64_t>(kEpochDate), LoadUnaligned<uint16_t>(kEpochDate + 8), 0};
    }
}

namespace {

// Lengths of the usual lines, newline included: a keyword, one blank, and
// a time text or an address, a blank and a time text.
constexpr size_t kPublishedLine = kPublishedOffset + kTimeLength + 1;
constexpr size_t kLastStatusLine = kLastStatusOffset + kTimeLength + 1;
constexpr size_t kLongestExitAddressLine = kExitAddressOffset + kLongestAddress + 1 + kTimeLength + 1;

// StartsWith compares a constant prefix; compiles to a few loads.
template <size_t N>
bool StartsWith(const char *line, const char (&prefix)[N]) {
    return std::memcmp(line, prefix, N - 1) == 0;
}

}  // namespace

// Inlined: three calls per section, and the call itself cost a fifth of it.
[[gnu::always_inline]] inline bool ExitListParser::UsualTime(const char *text, int64_t &seconds) {
    uint64_t head = LoadUnaligned<uint64_t>(text);
    uint16_t tail = LoadUnaligned<uint16_t>(text + 8);
    const DateCacheEntry *date = nullptr;
    if (dates_[0].head == head && dates_[0].tail == tail) {
        date = &dates_[0];
    } else if (dates_[1].head == head && dates_[1].tail == tail) {
        date = &dates_[1];
    } else {
        uint64_t midnight = 0;
        if (!UsualDate(text, midnight)) return false;
        DateCacheEntry &entry = dates_[nextDate_];
        nextDate_ ^= 1;
        entry = {head, tail, midnight};
        date = &entry;
    }
    uint64_t clock = 0;
    if (!UsualClock(text + kClockOffset, clock)) return false;
    seconds = static_cast<int64_t>(date->midnight + clock);
    return true;
}

// The usual lines hold only the keyword, blanks, digits, '.', '-' and ':',
// so no other keyword can hide in them: the keyword at the start is the one
// that governs the line, and the values read at their fixed places are the
// ones ParseLine would read. Inlined into the loop of ParseLines: it runs
// for every line, and a call per line cost a tenth of the conversion.
[[gnu::always_inline]] inline char *ExitListParser::UsualLine(char *line, const char *end) {
    static constexpr char kExitNodePrefix[] = "ExitNode";
    static constexpr char kPublishedPrefix[] = "Published ";
    static constexpr char kLastStatusPrefix[] = "LastStatus ";
    static constexpr char kExitAddressPrefix[] = "ExitAddress ";
    size_t room = static_cast<size_t>(end - line);
    int64_t seen = 0;
    switch (line[0]) {
        case 'E':
            // "ExitNode" outranks every other keyword: whatever follows it,
            // the line starts a new section.
            if (room > sizeof(kExitNodePrefix) && StartsWith(line, kExitNodePrefix)) {
                size_t rest = room - (sizeof(kExitNodePrefix) - 1);
                auto *newline = static_cast<char *>(std::memchr(line + sizeof(kExitNodePrefix) - 1, '\n', rest));
                if (newline == nullptr) return nullptr;
                ClearNode();
                return newline + 1;
            }
            if (room >= kLongestExitAddressLine && StartsWith(line, kExitAddressPrefix)) return UsualExitAddress(line);
            return nullptr;
        case 'P':
            if (room < kPublishedLine || line[kPublishedLine - 1] != '\n' || !StartsWith(line, kPublishedPrefix) ||
                !UsualTime(line + kPublishedOffset, seen)) {
                return nullptr;
            }
            node_.lastPublished = seen;
            node_.interval[0].firstSeen = seen;
            return line + kPublishedLine;
        case 'L':
            if (room < kLastStatusLine || line[kLastStatusLine - 1] != '\n' || !StartsWith(line, kLastStatusPrefix) ||
                !UsualTime(line + kLastStatusOffset, seen)) {
                return nullptr;
            }
            if (seen > node_.interval[0].lastSeen) node_.interval[0].lastSeen = seen;
            return line + kLastStatusLine;
        default:
            return nullptr;
    }
}

// UsualExitAddress handles "ExitAddress <address> <time>" with a valid
// address; the caller made sure the longest such line fits before the end.
char *ExitListParser::UsualExitAddress(char *line) {
    uint32_t address = 0;
    const char *behind = DottedQuadPrefix(line + kExitAddressOffset, address);
    if (behind == nullptr || *behind != ' ' || behind[1 + kTimeLength] != '\n') return nullptr;
    int64_t seen = 0;
    if (!UsualTime(behind + 1, seen)) return nullptr;
    node_.ip = address;
    if (seen > node_.interval[0].lastSeen) node_.interval[0].lastSeen = seen;
    Emit();
    return line + (behind - line) + 1 + kTimeLength + 1;  // blank, time, newline
}

char *ExitListParser::ParseLines(char *begin, char *end) {
    char *line = begin;
    while (line < end) {  // every pass consumes one line, or stops
        if (char *next = UsualLine(line, end)) {
            line = next;
            continue;
        }
        auto *newline = static_cast<char *>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
        if (newline == nullptr) break;
        ParseLine(line, static_cast<size_t>(newline - line));
        line = newline + 1;
    }
    return line;
}

void ExitListParser::ParsePiece(char *piece, size_t size) {
    char *end = piece + size;
    char *rest = ParseLines(piece, end);
    if (rest != end) ParseLine(rest, static_cast<size_t>(end - rest));
}

bool ReadExitList(const char *path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ExitListParser parser;
    PieceReader reader(fd);
    std::vector<char> buffer;
    ssize_t size;
    while ((size = reader.Read(buffer)) > 0) parser.ParsePiece(buffer.data(), static_cast<size_t>(size));
    int savedErrno = errno;
    close(fd);
    errno = savedErrno;
    return size == 0;
}

namespace {

// CountDatabase reads the saved database back for the summary: the nodes and
// their seen intervals. Only the public container calls are used, and the
// file is small next to the lists it came from.
void CountDatabase(const char *path, ConversionSummary &summary) {
    flowFile_t *file = OpenFile(path);
    if (file == nullptr) return;
    dataBlock_t *block = nullptr;
    while ((block = ReadBlock(file, block)) != nullptr) {
        if (block->type != ZB_BLOCK_ARRAY || block->size < sizeof(arrayRecordHeader_t)) continue;
        arrayRecordHeader_t header;
        std::memcpy(&header, GetCursor(block), sizeof(header));
        if (header.type != ZB_TOR_ELEMENT_TYPE || header.size != ZB_TOR_ELEMENT_SIZE) continue;
        const char *element = static_cast<const char *>(GetCursor(block)) + sizeof(arrayRecordHeader_t);
        size_t count = (block->size - sizeof(arrayRecordHeader_t)) / ZB_TOR_ELEMENT_SIZE;
        for (size_t i = 0; i < count; i++, element += ZB_TOR_ELEMENT_SIZE) {
            torNode_t node;
            std::memcpy(&node, element, sizeof(node));
            summary.nodes++;
            summary.intervals += node.intervalCount + 1u;
        }
    }
    DisposeFile(file);
}

// Spinner shows one turning character per file on standard error. The
// cursor goes back before the character, so that a message written while a
// file is read covers it, and the character is erased when done.
class Spinner {
   public:
    explicit Spinner(bool shown) : shown_(shown) {}
    ~Spinner() {
        if (shown_ && turns_ > 0) std::fputs(" \r", stderr);
    }
    void Turn() {
        static constexpr char kSpinner[4] = {'|', '/', '-', '\\'};
        if (shown_) std::fprintf(stderr, "%c\r", kSpinner[turns_ % 4]);
        turns_++;
    }

   private:
    bool shown_;
    unsigned turns_ = 0;
};

}  // namespace

int ConvertExitLists(const char *directory, const char *outputFile, bool spinner, ConversionSummary *summary) {
    Init_Zbexit();
    std::vector<ListItem> items;
    if (!WalkLists(directory, items)) return 1;
    // Nothing that cannot be read may vanish silently: each unreadable file
    // or directory is reported, the rest is converted, and the run fails at
    // the end.
    bool allRead = true;
    unsigned files = 0;
    {
        Spinner progress(spinner);
        // Parsing is most of the work and each list stands alone, so the
        // other processors parse lists ahead while this thread merges the
        // results into the tree in walk order.
        ListParsePool pool(items, std::max(GetNumWorkers(0), 1u) - 1);
        for (size_t i = 0; i < items.size(); i++) {
            const ListItem &item = items[i];
            switch (item.kind) {
                case ListItem::Kind::kFile: {
                    progress.Turn();
                    ListResult result = pool.Take(i);
                    ApplyListResult(result);
                    if (result.read) {
                        files++;
                    } else {
                        LogError("Can't read exit list %s: %s", item.path.c_str(), std::strerror(result.error));
                        allRead = false;
                    }
                    break;
                }
                case ListItem::Kind::kFileError:
                    LogError("Can't read exit list %s: %s", item.path.c_str(), std::strerror(item.error));
                    allRead = false;
                    break;
                case ListItem::Kind::kDirectoryError:
                    LogError("Can't read directory %s: %s", item.path.c_str(), std::strerror(item.error));
                    allRead = false;
                    break;
            }
        }
    }
    if (!SaveTorTree(outputFile)) return 1;
    if (summary != nullptr) {
        summary->files = files;
        summary->saved = true;
        CountDatabase(outputFile, *summary);
    }
    return allRead ? 0 : 1;
}

}  // namespace zb
