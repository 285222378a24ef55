// Address texts: IP literals, host names and MAC addresses.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "filter/filter_internal.h"

namespace zb {
namespace {

// Passing NI_NAMEREQD makes getnameinfo fail when the address has no name, rather than return the
// numeric text, so Resolve prints its "<reverse lookup failed>" text in that case.
int PlatformReverse(const struct sockaddr *address, socklen_t length, char *host, socklen_t hostLength) {
    return getnameinfo(address, length, host, hostLength, nullptr, 0, NI_NAMEREQD);
}

int PlatformLookup(const char *name, const struct addrinfo *hints, struct addrinfo **result) {
    return getaddrinfo(name, nullptr, hints, result);
}

// The default resolver. Resolver points here until SetFilterResolver installs another one, and it
// points back here again when SetFilterResolver is given null.
const FilterResolver kPlatformResolver = {PlatformLookup, freeaddrinfo, PlatformReverse};
const FilterResolver *Resolver = &kPlatformResolver;

// Packs eight bytes with the first byte as the most significant. For example, bytes 00 01 02 03 04
// 05 06 07 give 0x0001020304050607.
uint64_t BigEndianWord(const uint8_t *bytes) {
    uint64_t word = 0;
    for (int i = 0; i < 8; i++) word = word << 8 | bytes[i];
    return word;
}

// word[0] holds the first eight address bytes and word[1] the last eight, so both halves keep
// network order as numbers.
ipEntry_t V6Entry(const struct in6_addr &address) {
    return {AF_INET6, {BigEndianWord(address.s6_addr), BigEndianWord(address.s6_addr + 8)}};
}

// An IPv4 address sits in the low 32 bits of word[1], in host order, and word[0] is zero.
// NewIPElement compares this same word[1] for AF_INET.
ipEntry_t V4Entry(const struct in_addr &address) { return {AF_INET, {0, ntohl(address.s_addr)}}; }

// Only ASCII letters count, so dotted-decimal text goes to inet_pton and anything with a letter is
// treated as a host name.
bool HasLetter(const char *text) {
    for (const char *c = text; *c != '\0'; c++)
        if ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z')) return true;
    return false;
}

// Fills out with up to kMaxResolved entries, so out must have room for that many, and returns how
// many were written. It returns 0 when the lookup fails. Each address is also printed together
// with its reverse-lookup name.
int Resolve(const char *name, ipEntry_t *out) {
    std::printf("Resolving %s ...\n", name);
    struct addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    // Setting a socket type keeps getaddrinfo from listing each address once for each socket type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    struct addrinfo *result = nullptr;
    int status = Resolver->lookup(name, &hints, &result);
    if (status != 0) {
        std::fprintf(stderr, "Failed to resolve IP address for %s: %s\n", name, gai_strerror(status));
        return 0;
    }
    int count = 0;
    for (const struct addrinfo *entry = result; entry != nullptr; entry = entry->ai_next) {
        char text[INET6_ADDRSTRLEN] = "";
        int version;
        if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
            const auto *address = reinterpret_cast<const struct sockaddr_in *>(entry->ai_addr);
            // The limit is checked before writing, so out never goes past kMaxResolved. Any
            // further addresses are dropped, and the count reached so far is still returned.
            if (count == kMaxResolved) {
                std::fprintf(stderr, "Too man IP addresses in DNS response\n");
                break;
            }
            out[count++] = V4Entry(address->sin_addr);
            inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text));
            version = 4;
        } else if (entry->ai_family == AF_INET6 && entry->ai_addr != nullptr) {
            const auto *address = reinterpret_cast<const struct sockaddr_in6 *>(entry->ai_addr);
            if (count == kMaxResolved) {
                std::fprintf(stderr, "Too man IP addresses in DNS response\n");
                break;
            }
            out[count++] = V6Entry(address->sin6_addr);
            inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof(text));
            version = 6;
        } else {
            // Families other than IPv4 and IPv6 are skipped without being printed or counted.
            continue;
        }
        char host[NI_MAXHOST];
        if (Resolver->reverse(entry->ai_addr, entry->ai_addrlen, host, sizeof(host)) != 0)
            std::snprintf(host, sizeof(host), "%s", "<reverse lookup failed>");
        std::printf("IPv%d address: %s (%s)\n", version, text, host);
    }
    // Reached after the loop ends normally and after each break, so every lookup result is
    // released.
    Resolver->release(result);
    return count;
}

}  // namespace

void SetFilterResolver(const FilterResolver *resolver) {
    Resolver = resolver != nullptr ? resolver : &kPlatformResolver;
}

int parseIP(const char *text, ipEntry_t *out, int resolve) {
    if (text == nullptr || out == nullptr) return 0;
    if (std::strchr(text, ':') != nullptr) {
        struct in6_addr address {};
        int status = inet_pton(AF_INET6, text, &address);
        if (status != 1) return status;
        out[0] = V6Entry(address);
        return 1;
    }
    if (HasLetter(text)) {
        if (resolve == 0) return -1;
        return Resolve(text, out);
    }
    struct in_addr address {};
    int status = inet_pton(AF_INET, text, &address);
    if (status != 1) return status;
    out[0] = V4Entry(address);
    return 1;
}

// Reads six colon-separated hex numbers, the first one becoming the most significant byte. For
// example, "00:1a:2b:3c:4d:5e" gives 0x001A2B3C4D5E. Malformed text returns 0, the same result as
// an all-zero address. Text after the sixth number is not checked.
uint64_t Str2Mac(const char *text) {
    if (text == nullptr) return 0;
    uint64_t mac = 0;
    const char *c = text;
    for (int i = 0; i < 6; i++) {
        if (i > 0) {
            if (*c != ':') return 0;
            c++;
        }
        // One hexadecimal number (any number of digits, as scanf's %x reads
        // it), reduced to one byte.
        if (!std::isxdigit(static_cast<unsigned char>(*c))) return 0;
        unsigned value = 0;
        while (std::isxdigit(static_cast<unsigned char>(*c))) {
            int digit = std::isdigit(static_cast<unsigned char>(*c))
                            ? *c - '0'
                            : std::tolower(static_cast<unsigned char>(*c)) - 'a' + 10;
            // The mask keeps a long run of digits from overflowing. Only the low byte is kept
            // later, so "123" gives 0x123 and stores 0x23.
            value = (value * 16 + static_cast<unsigned>(digit)) & 0xFFFFFFu;
            c++;
        }
        mac = mac << 8 | (value & 0xFF);
    }
    return mac;
}

}  // namespace zb
