// Small shared helpers: argument checks, string lists, hex and UTF-8, number
// and address formatting, hex dumps, timing and the version string.

#include <arpa/inet.h>
#include <sys/select.h>
#include <sys/time.h>
#include <zembra/util.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/bytes.h"
#include "common/log_internal.h"
#include "common/zb_version.h"

// The return value counts the terminator: "abc" with maxLength 3 gives 4, and "abcd" ends the
// process.
size_t CheckArgLen(const char *arg, size_t maxLength) {
    if (arg == nullptr) {
        fprintf(stderr, "Input string error. Expected argument\n");
        exit(1);
    }
    size_t length = strlen(arg);
    if (length > maxLength) {
        fprintf(stderr, "Input string error. Length > %zu\n", maxLength);
        exit(1);
    }
    return length + 1;
}

char *InsertString(stringlist_t *list, const char *text) {
    // Capacity goes 0, 16, 32, 64 and so on, doubling only when full. For the first growth the
    // list pointer is null, and realloc then acts as malloc.
    if (list->num_strings == list->max_index) {
        uint32_t capacity = list->max_index == 0 ? 16 : 2 * list->max_index;
        void *grown = realloc(list->list, capacity * sizeof(char *));
        if (grown == nullptr) {
            ZB_LOG_SYSERR("realloc", "util");
            exit(1);
        }
        list->list = static_cast<char **>(grown);
        list->max_index = capacity;
    }
    // A null text stores a null entry, which ClearStringList later passes to free without effect.
    char *copy = nullptr;
    if (text != nullptr) {
        copy = strdup(text);
        if (copy == nullptr) {
            ZB_LOG_SYSERR("strdup", "util");
            exit(1);
        }
    }
    // The returned copy belongs to the list and is freed by ClearStringList, so callers must not
    // free it themselves.
    list->list[list->num_strings++] = copy;
    return copy;
}

void ClearStringList(stringlist_t *list) {
    if (list == nullptr) return;
    // The list owns its copies, so they go with the array.
    for (uint32_t i = 0; i < list->num_strings; i++) free(list->list[i]);
    free(list->list);
    // Resetting all three fields leaves an empty list that InsertString can grow again from
    // scratch.
    list->list = nullptr;
    list->num_strings = 0;
    list->max_index = 0;
}

// FreeStringList is for a list object on the heap. For a list embedded elsewhere, use
// ClearStringList alone.
void FreeStringList(stringlist_t *list) {
    if (list == nullptr) return;
    ClearStringList(list);
    free(list);
}

// `out` must hold 2 * count + 1 bytes. Example: bytes {0x0A, 0xFF} give "0aff".
void HexString(const uint8_t *bytes, size_t count, char *out) {
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < count; i++) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    out[2 * count] = '\0';
}

namespace zb {
namespace {

// UTF-8 automaton states (RFC 3629). Accept and reject are fixed by the
// interface; the others say what the next byte must be.
enum Utf8State : uint32_t {
    kAccept = 0,
    kReject = 1,
    kNeed1 = 2,    // one continuation byte 80..BF
    kNeed2 = 3,    // two continuation bytes
    kNeed3 = 4,    // three continuation bytes
    kAfterE0 = 5,  // A0..BF, then one more (no overlong 3-byte forms)
    kAfterED = 6,  // 80..9F, then one more (no surrogates)
    kAfterF0 = 7,  // 90..BF, then two more (no overlong 4-byte forms)
    kAfterF4 = 8,  // 80..8F, then two more (nothing above U+10FFFF)
};

// Utf8Step applies one byte. kReject has no case, so it falls to default and stays rejected.
// Example: E0 A0 80 goes kAccept, kAfterE0, kNeed1, kAccept, while E0 80 80 is rejected at its
// second byte. C0, C1 and F5..FF never start a character.
uint32_t Utf8Step(uint32_t state, uint8_t byte) {
    auto in = [byte](uint8_t low, uint8_t high) { return byte >= low && byte <= high; };
    switch (state) {
        case kAccept:
            if (byte < 0x80) return kAccept;
            if (in(0xC2, 0xDF)) return kNeed1;
            if (byte == 0xE0) return kAfterE0;
            if (byte == 0xED) return kAfterED;
            if (in(0xE1, 0xEF)) return kNeed2;
            if (byte == 0xF0) return kAfterF0;
            if (in(0xF1, 0xF3)) return kNeed3;
            if (byte == 0xF4) return kAfterF4;
            return kReject;
        case kNeed1:
            return in(0x80, 0xBF) ? kAccept : kReject;
        case kNeed2:
            return in(0x80, 0xBF) ? kNeed1 : kReject;
        case kNeed3:
            return in(0x80, 0xBF) ? kNeed2 : kReject;
        case kAfterE0:
            return in(0xA0, 0xBF) ? kNeed1 : kReject;
        case kAfterED:
            return in(0x80, 0x9F) ? kNeed1 : kReject;
        case kAfterF0:
            return in(0x90, 0xBF) ? kNeed2 : kReject;
        case kAfterF4:
            return in(0x80, 0x8F) ? kNeed2 : kReject;
        default:
            return kReject;
    }
}

}  // namespace
}  // namespace zb

uint32_t validate_utf8(uint32_t *state, const char *bytes, size_t count) {
    // The loop stops once rejected, so the state sticks at 1. A stream can be fed in chunks by
    // keeping *state between calls: C3 then A9 returns 2, then 0.
    for (size_t i = 0; i < count && *state != zb::kReject; i++) {
        *state = zb::Utf8Step(*state, static_cast<uint8_t>(bytes[i]));
    }
    return *state;
}

void format_number(uint64_t value, char *out, int plain, int fixedWidth) {
    // The output buffer holds 32 bytes.
    constexpr size_t kOutSize = 32;
    // Example: 1500000 gives "1.5 M", or "  1.5 M" with fixedWidth; 999999 gives "999999", which
    // is below the M threshold.
    if (plain) {
        snprintf(out, kOutSize, "%llu", static_cast<unsigned long long>(value));
        return;
    }
    constexpr double kTera = 1e12, kGiga = 1e9, kMega = 1e6;
    double number = static_cast<double>(value);
    if (number >= kTera) {
        snprintf(out, kOutSize, fixedWidth ? "%5.1f T" : "%.1f T", number / kTera);
    } else if (number >= kGiga) {
        snprintf(out, kOutSize, fixedWidth ? "%5.1f G" : "%.1f G", number / kGiga);
    } else if (number >= kMega) {
        snprintf(out, kOutSize, fixedWidth ? "%5.1f M" : "%.1f M", number / kMega);
    } else {
        snprintf(out, kOutSize, fixedWidth ? "%4.0f" : "%.0f", number);
    }
}

void inet_ntop_mask(uint32_t ipv4, int prefix, char *out, size_t size) {
    if (size == 0) return;
    if (prefix <= 0) {
        out[0] = '\0';
        return;
    }
    uint32_t mask = prefix >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefix);
    uint32_t network = htonl(ipv4 & mask);
    if (inet_ntop(AF_INET, &network, out, static_cast<socklen_t>(size)) == nullptr) out[0] = '\0';
}

void inet6_ntop_mask(const uint64_t ipv6[2], int prefix, char *out, size_t size) {
    if (size == 0) return;
    if (prefix <= 0) {
        out[0] = '\0';
        return;
    }
    // highBits special-cases 64 for the same reason. A prefix up to 64 clears the whole second
    // half; beyond 64, the first half is kept whole.
    auto highBits = [](int bits) { return bits >= 64 ? ~uint64_t{0} : ~(~uint64_t{0} >> bits); };
    uint64_t masked[2];
    if (prefix <= 64) {
        masked[0] = ipv6[0] & highBits(prefix);
        masked[1] = 0;
    } else {
        masked[0] = ipv6[0];
        masked[1] = ipv6[1] & highBits(prefix - 64);
    }
    uint8_t network[16];
    zb::StoreBE64(network, masked[0]);
    zb::StoreBE64(network + 8, masked[1]);
    if (inet_ntop(AF_INET6, network, out, static_cast<socklen_t>(size)) == nullptr) out[0] = '\0';
}

void DumpHex(FILE *stream, const void *bytes, size_t count) {
    const auto *data = static_cast<const uint8_t *>(bytes);
    unsigned offset = 0;
    fprintf(stream, "%08x ", offset);
    char text[17];
    size_t inLine = 0;
    for (size_t i = 0; i < count; i++) {
        fprintf(stream, "%02X ", data[i]);
        text[inLine++] = data[i] >= 0x20 && data[i] <= 0x7E ? static_cast<char>(data[i]) : '.';
        // A group space follows every eighth byte and the last byte, so a full line carries two of
        // them.
        if ((i + 1) % 8 == 0 || i + 1 == count) fputc(' ', stream);
        if ((i + 1) % 16 == 0) {
            text[16] = '\0';
            offset += 16;
            fprintf(stream, "|  %s \n%08x ", text, offset);
            inLine = 0;
        }
    }
    if (inLine > 0) {
        // Pad a partial line so that its text column lines up with full lines.
        if (inLine <= 8) fputc(' ', stream);
        for (size_t j = inLine; j < 16; j++) fputs("   ", stream);
        text[inLine] = '\0';
        fprintf(stream, "|  %s \n", text);
    }
}

double t(void) {
    // `previous` starts at 0, so the first call returns the seconds since the epoch. It is shared
    // by all callers in the process.
    static double previous = 0;
    struct timeval now {};
    gettimeofday(&now, nullptr);
    double current = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_usec) / 1e6;
    double elapsed = current - previous;
    previous = current;
    return elapsed;
}

void xsleep(long usec) {
    struct timeval wait {};
    wait.tv_sec = 0;
    wait.tv_usec = usec;
    // select with no descriptors serves only as a timeout. tv_sec stays 0, so usec must stay below
    // one million.
    select(0, nullptr, nullptr, nullptr, &wait);
}

char *versionString(void) {
    static char version[256];
    // The options text is fixed here, and __DATE__ is the compile date.
    snprintf(version, sizeof(version), "Version: %s-%s options:%s%s%s%s%s date: %s", ZB_VERSION_STRING, "release",
             " LZ4", " ZSTD", " BZIP2", "", " read-pcap", __DATE__);
    return version;
}
