// Builders for geo database elements from address texts, and capture of
// what a call prints, shared by the geo tests.
#ifndef ZB_TESTS_GEO_FIXTURE_H
#define ZB_TESTS_GEO_FIXTURE_H

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <zembra/geolookup.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace geotest {

inline uint32_t V4(const char *text) {
    uint32_t wire = 0;
    EXPECT_EQ(inet_pton(AF_INET, text, &wire), 1) << text;
    return ntohl(wire);
}

// V6Address keeps the 128 bits as two host-order words, words[0] holding the high 64 bits, the
// layout the lookup functions take through ip.words.
struct V6Address {
    uint64_t words[2] = {0, 0};
};

inline V6Address V6(const char *text) {
    unsigned char wire[16] = {};
    EXPECT_EQ(inet_pton(AF_INET6, text, wire), 1) << text;
    V6Address address;
    // Bytes are shifted in big-endian order, byte i into the high word and byte 8+i into the low
    // word, so "2001:db8::" gives words[0] = 0x20010db800000000 and words[1] = 0.
    for (int i = 0; i < 8; i++) {
        address.words[0] = address.words[0] << 8 | wire[i];
        address.words[1] = address.words[1] << 8 | wire[8 + i];
    }
    return address;
}

// Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined; prefix 8 gives
// 0xFF000000.
inline uint32_t Mask4(int prefix) { return prefix == 0 ? 0 : ~0u << (32 - prefix); }

inline V6Address Mask6(int prefix) {
    V6Address mask;
    // The high word is all ones from prefix 64 upward; below that the shift is by 64 - prefix, so
    // prefix 33 gives 0xFFFFFFFF80000000. Prefixes from 0 to 128 are expected.
    mask.words[0] = prefix == 0 ? 0 : prefix >= 64 ? ~0ull : ~0ull << (64 - prefix);
    // The low word stays zero up to prefix 64 and shifts by 128 - prefix beyond it, so prefix 96
    // gives 0xFFFFFFFF00000000; 128 is handled apart to avoid a shift by 0 on the other branch's
    // pattern.
    mask.words[1] = prefix <= 64 ? 0 : prefix == 128 ? ~0ull : ~0ull << (128 - prefix);
    return mask;
}

template <size_t N>
void SetText(char (&field)[N], const char *text) {
    // Zeroing the whole field first and copying at most N-1 bytes keeps every field terminated and
    // cuts longer texts.
    std::memset(field, 0, N);
    std::strncpy(field, text, N - 1);
}

inline locationInfo_t Location(uint32_t localId, const char *continent, const char *country, const char *city) {
    locationInfo_t location{};
    location.localId = localId;
    SetText(location.continent, continent);
    SetText(location.country, country);
    SetText(location.city, city);
    return location;
}

inline ipLocationInfo_t Place(uint32_t localId, double latitude, double longitude, int satellite = 0) {
    ipLocationInfo_t info{};
    info.localId = localId;
    info.latitude = latitude;
    info.longitude = longitude;
    info.satellite = static_cast<uint8_t>(satellite);
    return info;
}

// The mask is applied to nothing here, so a caller can build a network with host bits set, which
// the database then refuses.
inline ipV4Node_t Net4(const char *network, int prefix, const ipLocationInfo_t &info) {
    ipV4Node_t node{};
    node.network = V4(network);
    node.netmask = Mask4(prefix);
    node.info = info;
    return node;
}

inline ipV6Node_t Net6(const char *network, int prefix, const ipLocationInfo_t &info) {
    ipV6Node_t node{};
    V6Address address = V6(network), mask = Mask6(prefix);
    // The high word is copied first, so node.network[0] is the high 64 bits, as the iteration test
    // reads it.
    std::memcpy(node.network, address.words, sizeof(node.network));
    std::memcpy(node.netmask, mask.words, sizeof(node.netmask));
    node.info = info;
    return node;
}

inline asV4Node_t As4(const char *network, int prefix, uint32_t asn, const char *orgName) {
    asV4Node_t node{};
    node.network = V4(network);
    node.netmask = Mask4(prefix);
    node.asn = asn;
    SetText(node.orgName, orgName);
    return node;
}

inline asV6Node_t As6(const char *network, int prefix, uint32_t asn, const char *orgName) {
    asV6Node_t node{};
    V6Address address = V6(network), mask = Mask6(prefix);
    std::memcpy(node.network, address.words, sizeof(node.network));
    std::memcpy(node.netmask, mask.words, sizeof(node.netmask));
    node.asn = asn;
    SetText(node.orgName, orgName);
    return node;
}

inline asOrgNode_t AsOrg(uint32_t asn, const char *orgName) {
    asOrgNode_t node{};
    node.asn = asn;
    SetText(node.orgName, orgName);
    return node;
}

// Printed returns what `call` writes to standard output.
template <typename Call>
std::string Printed(Call call) {
    testing::internal::CaptureStdout();
    call();
    // Flushing before the capture ends makes buffered output written through stdout reach the
    // captured text instead of appearing later.
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Logged returns what `call` writes to standard error (the log).
template <typename Call>
std::string Logged(Call call) {
    testing::internal::CaptureStderr();
    call();
    std::fflush(stderr);
    return testing::internal::GetCapturedStderr();
}

inline std::string Country4(uint32_t ip) {
    // The country code is exactly two bytes with no terminator, so the string is built from both
    // bytes; an unknown address gives "..".
    char country[2];
    LookupV4Country(ip, country);
    return std::string(country, 2);
}

inline std::string Country6(const V6Address &ip) {
    char country[2];
    LookupV6Country(ip.words, country);
    return std::string(country, 2);
}

inline std::string Location4(uint32_t ip, size_t size = 128) {
    char text[128];
    // Filling with 'x' makes any byte the lookup leaves unwritten visible in the result. size may
    // be below 128 to test cutting, but never above the buffer.
    std::memset(text, 'x', sizeof(text));
    LookupV4Location(ip, text, size);
    return text;
}

inline std::string Location6(const V6Address &ip, size_t size = 128) {
    char text[128];
    std::memset(text, 'x', sizeof(text));
    LookupV6Location(ip.words, text, size);
    return text;
}

}  // namespace geotest

#endif
