// Address text conversion for zbplace, through the system's inet_pton and
// inet_ntop.
#include "ip_address.h"

#include <arpa/inet.h>

#include <array>
#include <charconv>
#include <cstring>

namespace zb::place {
namespace {

// Longest address text inet_pton can accept (INET6_ADDRSTRLEN less its
// terminator); longer text is no address.
constexpr size_t kMaxAddressText = INET6_ADDRSTRLEN - 1;

// inet_pton needs a terminated C string, so the view is copied into a stack buffer with a null
// added. Empty text, or text longer than 45 characters, is rejected before copying.
bool Terminated(std::string_view text, std::array<char, INET6_ADDRSTRLEN> &buffer) {
    if (text.empty() || text.size() > kMaxAddressText) return false;
    std::memcpy(buffer.data(), text.data(), text.size());
    buffer[text.size()] = '\0';
    return true;
}

}  // namespace

bool ParseIpv4(std::string_view text, uint32_t &address) {
    std::array<char, INET6_ADDRSTRLEN> buffer;
    in_addr raw{};
    if (!Terminated(text, buffer) || inet_pton(AF_INET, buffer.data(), &raw) != 1) return false;
    address = ntohl(raw.s_addr);
    return true;
}

bool ParseIpv6(std::string_view text, Ipv6 &address) {
    std::array<char, INET6_ADDRSTRLEN> buffer;
    in6_addr raw{};
    if (!Terminated(text, buffer) || inet_pton(AF_INET6, buffer.data(), &raw) != 1) return false;
    Ipv6 value = 0;
    // The bytes are shifted in first byte first, so the first byte of the address ends up in the
    // top 8 bits.
    for (uint8_t byte : raw.s6_addr) value = (value << 8) | byte;
    address = value;
    return true;
}

bool ParseNetwork(std::string_view text, bool &isV6, Ipv6 &first, Ipv6 &last) {
    size_t slash = text.find('/');
    if (slash == std::string_view::npos) return false;
    std::string_view lengthText = text.substr(slash + 1);
    int length = -1;
    auto [end, error] = std::from_chars(lengthText.data(), lengthText.data() + lengthText.size(), length);
    // The whole text after the slash must be a number, and an empty length is rejected. A sign is
    // accepted by from_chars, but the range checks below then reject the negative length.
    if (error != std::errc() || end != lengthText.data() + lengthText.size() || lengthText.empty()) return false;
    // A leading zero is refused, so "/08" fails while "/0" and "/8" are accepted.
    if (lengthText.size() > 1 && lengthText[0] == '0') return false;
    std::string_view addressText = text.substr(0, slash);
    isV6 = addressText.find(':') != std::string_view::npos;
    if (isV6) {
        Ipv6 address = 0;
        if (length < 0 || length > 128 || !ParseIpv6(addressText, address)) return false;
        Ipv6 mask = PrefixMask<Ipv6>(length);
        if ((address & ~mask) != 0) return false;
        first = address;
        last = address | ~mask;
        return true;
    }
    uint32_t address = 0;
    if (length < 0 || length > 32 || !ParseIpv4(addressText, address)) return false;
    uint32_t mask = PrefixMask<uint32_t>(length);
    if ((address & ~mask) != 0) return false;
    first = address;
    last = address | ~mask;
    return true;
}

std::string FormatIpv4(uint32_t address) {
    in_addr raw{};
    raw.s_addr = htonl(address);
    char text[INET_ADDRSTRLEN];
    // "?" is returned if inet_ntop fails.
    return inet_ntop(AF_INET, &raw, text, sizeof(text)) != nullptr ? text : "?";
}

std::string FormatIpv6(Ipv6 address) {
    in6_addr raw{};
    // The low byte goes to index 15 and the rest follow upward, which undoes the order used by
    // ParseIpv6.
    for (int i = 15; i >= 0; i--) {
        raw.s6_addr[i] = static_cast<uint8_t>(address);
        address >>= 8;
    }
    char text[INET6_ADDRSTRLEN];
    return inet_ntop(AF_INET6, &raw, text, sizeof(text)) != nullptr ? text : "?";
}

}  // namespace zb::place
