// Address helpers of zbplace: text conversion, networks and ranges.
//
// IPv4 addresses are host-order u32 values; IPv6 addresses are held as one
// unsigned 128-bit number here (the database splits it into two u64 words,
// the high one first).
#ifndef ZB_ZBPLACE_IP_ADDRESS_H
#define ZB_ZBPLACE_IP_ADDRESS_H

#include <cstdint>
#include <string>
#include <string_view>

namespace zb::place {

__extension__ using Ipv6 = unsigned __int128;

inline uint64_t HighWord(Ipv6 address) { return static_cast<uint64_t>(address >> 64); }
inline uint64_t LowWord(Ipv6 address) { return static_cast<uint64_t>(address); }
inline Ipv6 MakeIpv6(uint64_t high, uint64_t low) { return (static_cast<Ipv6>(high) << 64) | low; }

// AddressBits tells the width of an address type.
template <typename Address>
inline constexpr int kAddressBits = sizeof(Address) * 8;

// PrefixMask gives the mask of a prefix of `length` bits (0 for length 0).
template <typename Address>
Address PrefixMask(int length) {
    if (length <= 0) return 0;
    return static_cast<Address>(~Address{0} << (kAddressBits<Address> - length));
}

// ParseIpv4 and ParseIpv6 convert address text exactly as inet_pton does
// (the text need not be terminated). False if it is no such address.
[[nodiscard]] bool ParseIpv4(std::string_view text, uint32_t &address);
[[nodiscard]] bool ParseIpv6(std::string_view text, Ipv6 &address);

// ParseNetwork reads "address/length" of either family. `isV6` tells which
// it was; `first` and `last` get the network's range (the IPv4 values in
// the low bits). Host bits set in the address are an error, as is a
// length out of range.
[[nodiscard]] bool ParseNetwork(std::string_view text, bool &isV6, Ipv6 &first, Ipv6 &last);

std::string FormatIpv4(uint32_t address);
std::string FormatIpv6(Ipv6 address);
inline std::string FormatAddress(uint32_t address) { return FormatIpv4(address); }
inline std::string FormatAddress(Ipv6 address) { return FormatIpv6(address); }

// ForEachNetwork cuts [first, last] into the fewest aligned networks, in
// ascending order, and calls emit(network, prefixLength) for each. No
// network is shorter than /1: the whole address space gives two halves.
template <typename Address, typename Emit>
void ForEachNetwork(Address first, Address last, Emit &&emit) {
    constexpr int bits = kAddressBits<Address>;
    for (;;) {
        // The largest block that starts at `first` (its alignment) and does
        // not pass `last`; at most 2^(bits-1) addresses.
        int hostBits = 0;
        while (hostBits < bits - 1) {
            Address span = static_cast<Address>((Address{2} << hostBits) - 1);  // next block size - 1
            if ((first & span) != 0 || static_cast<Address>(last - first) < span) break;
            hostBits++;
        }
        emit(first, bits - hostBits);
        Address blockLast = static_cast<Address>(first + ((Address{1} << hostBits) - 1));
        if (blockLast == last) return;
        first = static_cast<Address>(blockLast + 1);
    }
}

}  // namespace zb::place

#endif
