// Address texts and the sets of list primitives.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <algorithm>
#include <random>

#include "filter/filter_fixture.h"

namespace zb::test {
namespace {

// All 64 bits set; shifted left to form prefix masks.
constexpr uint64_t kAll = ~uint64_t{0};

// IPv4 lives in word 1 with word 0 zero. Prefix 0 is special-cased to a zero mask; otherwise kAll
// << 32 would leave the high word's bits set. Example: prefix 8 gives kAll << 24, whose low 32
// bits are 0xFF000000 and whose upper bits stay set, as IPSetFindAndRemove expects.
ipNode_t Net4(uint32_t address, int prefix) {
    return {AF_INET, {0, address}, {0, prefix == 0 ? 0 : kAll << (32 - prefix)}};
}

ipNode_t Net6(uint64_t w0, uint64_t w1, int prefix) {
    // The special cases keep every shift below 64. Example: prefix 17 gives m0 = kAll << 47 (top
    // 17 bits) and m1 = 0. Prefix 100 gives m0 = kAll and m1 = kAll << 28.
    uint64_t m0 = prefix >= 64 ? kAll : (prefix == 0 ? 0 : kAll << (64 - prefix));
    uint64_t m1 = prefix <= 64 ? 0 : (prefix == 128 ? kAll : kAll << (128 - prefix));
    return {AF_INET6, {w0, w1}, {m0, m1}};
}

// Reduces the set to entry start words in the set's own order, ignoring masks, so the cases
// compare both which entries survive and how they are ordered.
std::vector<std::pair<uint64_t, uint64_t>> Starts(const IPSet &set) {
    std::vector<std::pair<uint64_t, uint64_t>> starts;
    for (const ipNode_t &e : set.Entries()) starts.emplace_back(e.ip[0], e.ip[1]);
    return starts;
}

struct InsertCase {
    const char *name;
    std::vector<ipNode_t> inserts;
    // Each pair is (word 0, word 1) of an entry start.
    std::vector<std::pair<uint64_t, uint64_t>> entries;  // expected, in order
};

TEST(FilterSets, IPSetKeepsNoOverlapInEitherOrder) {
    const std::vector<InsertCase> cases = {
        {"narrower after wider", {Net4(V4(10, 0, 0, 0), 8), Net4(V4(10, 1, 0, 0), 16)}, {{0, V4(10, 0, 0, 0)}}},
        {"wider after narrower", {Net4(V4(10, 1, 0, 0), 16), Net4(V4(10, 0, 0, 0), 8)}, {{0, V4(10, 0, 0, 0)}}},
        {"wider replaces several",
         {Net4(V4(10, 1, 0, 0), 16), Net4(V4(10, 2, 3, 4), 32), Net4(V4(11, 0, 0, 1), 32), Net4(V4(10, 0, 0, 0), 8)},
         {{0, V4(10, 0, 0, 0)}, {0, V4(11, 0, 0, 1)}}},
        {"same address twice", {Net4(V4(10, 0, 0, 1), 32), Net4(V4(10, 0, 0, 1), 32)}, {{0, V4(10, 0, 0, 1)}}},
        {"neighbours stay",
         {Net4(V4(10, 0, 0, 0), 24), Net4(V4(10, 0, 1, 0), 24)},
         {{0, V4(10, 0, 0, 0)}, {0, V4(10, 0, 1, 0)}}},
        {"host bits are cleared", {Net4(V4(10, 1, 2, 3), 8)}, {{0, V4(10, 0, 0, 0)}}},
        {"mixed families never cover each other",
         {Net6(0, 0, 0), Net4(V4(10, 0, 0, 0), 8), Net6(0, V4(10, 0, 0, 0), 104)},
         {{0, V4(10, 0, 0, 0)}, {0, 0}}},
        {"IPv6 wider after narrower",
         {Net6(0x20010db800000000, 1, 128), Net6(0x20010db800010000, 0, 48), Net6(0x20010db800000000, 0, 32)},
         {{0x20010db800000000, 0}}},
        {"IPv6 halves",
         {Net6(0x2001000000000000, 0, 17), Net6(0x2001800000000000, 0, 17)},
         {{0x2001000000000000, 0}, {0x2001800000000000, 0}}},
    };
    // Each case starts from an empty set, and SCOPED_TRACE names the case in any failure.
    for (const InsertCase &c : cases) {
        SCOPED_TRACE(c.name);
        IPSet set;
        for (const ipNode_t &node : c.inserts) set.Insert(node);
        EXPECT_EQ(Starts(set), c.entries);
    }
}

// Inserts 3000 random networks, then compares lookups against a linear scan of everything
// inserted. A network absorbed or merged by the set must still answer the same way.
TEST(FilterSets, IPSetLookupsMatchABruteForceOracle) {
    std::mt19937_64 random(7);
    IPSet set;
    std::vector<ipNode_t> inserted;
    for (int i = 0; i < 3000; i++) {
        bool v6 = random() % 4 == 0;
        // Prefix lengths include 0 (the whole family) and the full width (a single host).
        int prefix = static_cast<int>(random() % (v6 ? 129 : 33));
        ipNode_t node = v6 ? Net6(0x2001000000000000 | (random() & 0xFFFF), random() % 8, prefix)
                           : Net4(static_cast<uint32_t>(random()) & 0x0F0F0F0F, prefix);
        set.Insert(node);
        inserted.push_back(node);
    }
    auto covered4 = [&](uint32_t a) {
        return std::any_of(inserted.begin(), inserted.end(), [&](const ipNode_t &n) {
            // Only the low 32 bits of the IPv4 mask count, because Net4 leaves the upper bits set.
            return n.family == AF_INET && (a & static_cast<uint32_t>(n.mask[1])) == (n.ip[1] & n.mask[1] & 0xFFFFFFFF);
        });
    };
    auto covered6 = [&](uint64_t w0, uint64_t w1) {
        return std::any_of(inserted.begin(), inserted.end(), [&](const ipNode_t &n) {
            return n.family == AF_INET6 && (w0 & n.mask[0]) == (n.ip[0] & n.mask[0]) &&
                   (w1 & n.mask[1]) == (n.ip[1] & n.mask[1]);
        });
    };
    // The same random probes run once before Freeze and once after, so both lookup paths must
    // agree with the scan.
    for (int frozen = 0; frozen < 2; frozen++) {
        if (frozen) set.Freeze();
        for (int i = 0; i < 2000; i++) {
            auto a = static_cast<uint32_t>(random()) & 0x0F0F0F0F;
            ASSERT_EQ(set.Contains4(a), covered4(a)) << std::hex << a;
            uint64_t w0 = 0x2001000000000000 | (random() & 0xFFFF), w1 = random() % 8;
            ASSERT_EQ(set.Contains6(w0, w1), covered6(w0, w1));
        }
    }
    // Entries never overlap: each starts after the previous one ends.
    std::vector<ipNode_t> entries = set.Entries();
    for (size_t i = 1; i < entries.size(); i++) {
        const ipNode_t &before = entries[i - 1], &after = entries[i];
        if (before.family != after.family) continue;
        // An entry ends where all host bits are set. The comparison below treats (word 0, word 1)
        // as one 128-bit number and skips pairs of different families.
        uint64_t end0 = before.ip[0] | ~before.mask[0];
        // For IPv4, the end is cut to 32 bits, since a zero mask would otherwise set the whole
        // word.
        uint64_t end1 = (before.ip[1] | ~before.mask[1]) & (before.family == AF_INET ? 0xFFFFFFFF : kAll);
        EXPECT_TRUE(after.ip[0] > end0 || (after.ip[0] == end0 && after.ip[1] > end1)) << i;
    }
}

TEST(FilterSets, IPSetFindAndRemove) {
    IPSet set;
    EXPECT_TRUE(set.Insert(Net4(V4(10, 0, 0, 0), 8)));
    // A host inside an existing network is not inserted and yields false.
    EXPECT_FALSE(set.Insert(Net4(V4(10, 9, 9, 9), 32)));
    // Find returns the covering entry, with its mask as stored, not the probe.
    auto found = set.Find(Net4(V4(10, 9, 9, 9), 32));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->ip[1], V4(10, 0, 0, 0));
    EXPECT_EQ(found->mask[1], kAll << 24);
    EXPECT_FALSE(set.Find(Net4(V4(11, 0, 0, 0), 32)).has_value());
    // Remove needs an exact entry; a covered host is not one.
    EXPECT_FALSE(set.Remove(Net4(V4(10, 9, 9, 9), 32)));
    EXPECT_TRUE(set.Remove(Net4(V4(10, 0, 0, 0), 8)));
    EXPECT_EQ(set.Size(), 0u);
    // An unknown family is rejected.
    EXPECT_FALSE(set.Insert({12345, {0, 0}, {0, 0}}));
}

TEST(FilterSets, U64SetOrdersAndDeduplicates) {
    // Both insertion orders must give the same sorted, deduplicated values.
    for (bool reversed : {false, true}) {
        U64Set set;
        std::vector<uint64_t> values = {443, 80, 443, 0, UINT64_MAX};
        if (reversed) std::reverse(values.begin(), values.end());
        for (uint64_t v : values) set.Insert(v);
        EXPECT_EQ(set.Values(), (std::vector<uint64_t>{0, 80, 443, UINT64_MAX}));
        set.Freeze();
        // Both ends of the uint64 range are stored and found.
        for (uint64_t v : {0ull, 80ull, 443ull, ~0ull}) EXPECT_TRUE(set.Contains(v)) << v;
        // Each neighbour of a stored value is absent, which checks exact matching at the
        // boundaries.
        for (uint64_t v : {1ull, 79ull, 444ull, ~0ull - 1}) EXPECT_FALSE(set.Contains(v)) << v;
        // Remove still works after Freeze.
        EXPECT_TRUE(set.Remove(80));
        EXPECT_FALSE(set.Contains(80));
    }
}

struct ParseCase {
    const char *text;
    // 1 for a literal address, 0 for malformed text, and -1 for a host name when resolving is off
    // (third argument 0).
    int result;
    uint32_t family;
    // IPv4 goes in w1 with w0 zero. For IPv6, w0 holds the high 64 bits.
    uint64_t w0, w1;
};

TEST(FilterAddresses, ParseIP) {
    const ParseCase cases[] = {
        {"10.1.2.3", 1, AF_INET, 0, 0x0A010203},
        {"0.0.0.0", 1, AF_INET, 0, 0},
        {"255.255.255.255", 1, AF_INET, 0, 0xFFFFFFFF},
        {"::1", 1, AF_INET6, 0, 1},
        {"fe80::1", 1, AF_INET6, 0xFE80000000000000, 1},
        {"2001:db8::ff00:42:8329", 1, AF_INET6, 0x20010db800000000, 0x0000ff0000428329},
        {"::ffff:10.0.0.1", 1, AF_INET6, 0, 0x0000ffff0a000001},
        {"10.1.2", 0, 0, 0, 0},
        {"10.1.2.300", 0, 0, 0, 0},
        {"1.2.3.4.5", 0, 0, 0, 0},
        {"", 0, 0, 0, 0},
        {"10.0.0.0/8", 0, 0, 0, 0},
        {":::", 0, 0, 0, 0},
        {"localhost", -1, 0, 0, 0},  // a name, without resolving
    };
    for (const ParseCase &c : cases) {
        SCOPED_TRACE(c.text);
        ipEntry_t out[kMaxResolved];
        // Only the single-address case checks the output entry.
        int n = parseIP(c.text, out, 0);
        EXPECT_EQ(n, c.result);
        if (n == 1) {
            EXPECT_EQ(out[0].family, c.family);
            EXPECT_EQ(out[0].word[0], c.w0);
            EXPECT_EQ(out[0].word[1], c.w1);
        }
    }
}

// A resolver that answers from a table, so no test depends on the network.
int gAnswers = 0;
int FakeLookup(const char *name, const struct addrinfo *, struct addrinfo **result) {
    // This name always fails, to exercise the error path.
    if (std::string(name) == "nowhere.invalid") return EAI_NONAME;
    struct addrinfo *head = nullptr, **tail = &head;
    for (int i = 0; i < gAnswers; i++) {
        auto *entry = new addrinfo{};
        if (i % 3 == 2) {
            auto *address = new sockaddr_in6{};
            address->sin6_family = AF_INET6;
            address->sin6_addr.s6_addr[0] = 0x20;
            address->sin6_addr.s6_addr[15] = static_cast<uint8_t>(i);
            entry->ai_family = AF_INET6;
            entry->ai_addr = reinterpret_cast<sockaddr *>(address);
            entry->ai_addrlen = sizeof(*address);
        } else if (i % 7 == 6) {
            entry->ai_family = AF_UNIX;  // skipped
        } else {
            auto *address = new sockaddr_in{};
            address->sin_family = AF_INET;
            address->sin_addr.s_addr = htonl(0x7F000000u + static_cast<uint32_t>(i));
            entry->ai_family = AF_INET;
            entry->ai_addr = reinterpret_cast<sockaddr *>(address);
            entry->ai_addrlen = sizeof(*address);
        }
        *tail = entry;
        tail = &entry->ai_next;
    }
    *result = head;
    return 0;
}
// Frees by family, so each address is deleted as the type it was created with. AF_UNIX entries
// have a null address, and deleting a null pointer does nothing.
void FakeRelease(struct addrinfo *result) {
    while (result != nullptr) {
        struct addrinfo *next = result->ai_next;
        if (result->ai_family == AF_INET6)
            delete reinterpret_cast<sockaddr_in6 *>(result->ai_addr);
        else
            delete reinterpret_cast<sockaddr_in *>(result->ai_addr);
        delete result;
        result = next;
    }
}
// IPv6 reverse lookups fail, so the IPv6 line prints "<reverse lookup failed>"; IPv4 lookups name
// fake.host.
int FakeReverse(const struct sockaddr *address, socklen_t, char *host, socklen_t length) {
    if (address->sa_family == AF_INET6) return EAI_NONAME;
    std::snprintf(host, length, "%s", "fake.host");
    return 0;
}
const FilterResolver kFake = {FakeLookup, FakeRelease, FakeReverse};

// Installs the fake resolver for one test and uninstalls it on scope exit, including when an
// assertion returns early.
struct ResolverScope {
    ResolverScope() { SetFilterResolver(&kFake); }
    ~ResolverScope() { SetFilterResolver(nullptr); }
};

TEST(FilterAddresses, HostNamesResolveIntoEveryAddress) {
    ResolverScope scope;
    ipEntry_t out[kMaxResolved];
    gAnswers = 3;
    testing::internal::CaptureStdout();
    EXPECT_EQ(parseIP("some.host", out, 1), 3);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed,
              "Resolving some.host ...\n"
              "IPv4 address: 127.0.0.0 (fake.host)\n"
              "IPv4 address: 127.0.0.1 (fake.host)\n"
              "IPv6 address: 2000::2 (<reverse lookup failed>)\n");
    EXPECT_EQ(out[0].family, static_cast<uint32_t>(AF_INET));
    EXPECT_EQ(out[1].word[1], 0x7F000001u);
    EXPECT_EQ(out[2].family, static_cast<uint32_t>(AF_INET6));
    EXPECT_EQ(out[2].word[0], 0x2000000000000000u);
    EXPECT_EQ(out[2].word[1], 2u);

    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    // A failed name returns 0 and writes its message to stderr. The stdout output is captured only
    // to keep it out of the test log.
    EXPECT_EQ(parseIP("nowhere.invalid", out, 1), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed to resolve IP address for nowhere.invalid: "),
              std::string::npos);
}

TEST(FilterAddresses, AtMost1024AddressesOfOneName) {
    ResolverScope scope;
    // Two extra slots filled with 99 reveal any write past kMaxResolved.
    std::vector<ipEntry_t> out(kMaxResolved + 8, ipEntry_t{99, {99, 99}});
    // Both counts skip about 2 answers in 21 as AF_UNIX, yet still give more usable addresses than
    // kMaxResolved.
    for (int answers : {1200, 1300}) {
        gAnswers = answers;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(parseIP("many.host", out.data(), 1), kMaxResolved);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Too man IP addresses in DNS response\n");
        EXPECT_EQ(out[kMaxResolved].family, 99u);  // nothing written beyond the array
    }
    // Exactly 1024 usable addresses fit without a message.
    gAnswers = 1;
    int usable = 0;
    // Searches for the smallest answer count whose usable addresses reach kMaxResolved, using the
    // same predicate FakeLookup uses to skip AF_UNIX entries.
    while (usable < kMaxResolved) {
        usable = 0;
        for (int i = 0; i < gAnswers; i++) usable += (i % 3 == 2 || i % 7 != 6) ? 1 : 0;
        if (usable < kMaxResolved) gAnswers++;
    }
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(parseIP("many.host", out.data(), 1), kMaxResolved);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(FilterAddresses, Str2Mac) {
    const struct {
        const char *text;
        uint64_t mac;
    } cases[] = {
        {"00:11:22:aa:BB:cc", 0x001122AABBCC},
        {"1:2:3:4:5:6", 0x010203040506},
        {"00-11-22-33-44-55", 0},
        {"00:11:22:33:44", 0},
        {"00:11:22:33:44:55:66", 0x001122334455},
        {"", 0},
        {"g0:11:22:33:44:55", 0},
        {"100:1:2:3:4:5", 0x000102030405},
    };
    // Six colon-separated hex groups of one or two digits, in any letter case. Dashes, five groups
    // or a non-hex character give 0. A seventh group is ignored, and a group of 100 contributes
    // the byte 00.
    for (const auto &c : cases) EXPECT_EQ(Str2Mac(c.text), c.mac) << c.text;
}

}  // namespace
}  // namespace zb::test
