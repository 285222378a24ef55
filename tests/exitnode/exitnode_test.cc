// Tests of the exit-node tree (merge rule, lookups, printed history), the
// database file and the exit-list reader.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zembra/torlookup.h>
#include <zembra/zbfile.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "exitlist.h"
#include "exitnode/tortree.h"
#include "list_reader.h"

namespace {

// One day in seconds. The merge rule's one-day gap, the lookup windows and the weekly test
// sightings are all written as multiples of it.
constexpr int64_t kDay = 86400;
// 2024-01-01 00:00:00 UTC.
constexpr int64_t kJan1 = 1704067200;
// 192.0.2.7 as a host-order number.
constexpr uint32_t kAddress = 0xC0000207;

// Builds the kind of record the list reader hands to UpdateTorNode: one interval in slot 0 that
// starts at the published time. Value-initialisation leaves intervalCount, intervalIndex and slots
// 1 to 7 at zero, so whole-struct memcmp comparisons stay predictable.
torNode_t UpdateRecord(uint32_t ip, int64_t published, int64_t lastSeen) {
    torNode_t node{};
    node.ip = ip;
    node.lastPublished = published;
    node.interval[0].firstSeen = published;
    node.interval[0].lastSeen = lastSeen;
    return node;
}

// Feeds one report through the real merge path. UpdateTorNode either inserts a node for a new
// address or merges the report into the node zb::torTree already holds for it.
void Update(uint32_t ip, int64_t published, int64_t lastSeen) {
    torNode_t node = UpdateRecord(ip, published, lastSeen);
    UpdateTorNode(&node);
}

// Returns the node Find gives for ip. When the address is missing it records a non-fatal failure
// and returns a static all-zero node, so the caller's field checks still run instead of
// dereferencing null.
const torNode_t &Node(uint32_t ip) {
    const torNode_t *node = zb::torTree->Find(ip);
    EXPECT_NE(node, nullptr) << "no node for 0x" << std::hex << ip;
    static const torNode_t kNone{};
    return node ? *node : kNone;
}

// The fixture gives every test an empty tree in SetUp and drops it in TearDown, so no nodes leak
// from one test into the next.
class ExitNodeTest : public ::testing::Test {
   protected:
    static void SetUpTestSuite() {
        // Time texts are local time: pin the zone.
        setenv("TZ", "UTC", 1);
        // tzset makes the C library reread TZ after setenv. The times LookupIP prints and the
        // values ParseTorTime returns are local time, and every expected value here assumes UTC.
        tzset();
        // The container layer must be initialised once, and must succeed, before any test opens,
        // writes or reads a database file.
        ASSERT_EQ(Init_zbfile(1, nullptr), 1);
    }
    // Tests that call Init_Zbexit again partway through depend on it discarding all earlier nodes,
    // not just adding to them.
    void SetUp() override { Init_Zbexit(); }
    void TearDown() override { zb::torTree.reset(); }
};

// ---- torNode_t on disk -------------------------------------------------

TEST_F(ExitNodeTest, NodeBytesAreLittleEndianInFieldOrder) {
    // Each field gets a value whose bytes all differ. A byte-order or field-order mismatch
    // therefore changes at least one compared byte.
    torNode_t node = UpdateRecord(kAddress, 0x0102030405060708, 0x1112131415161718);
    node.intervalCount = 0x2122;
    node.intervalIndex = 0x0003;
    // Only the first sizeof(expected) bytes are compared: the address, the two 16-bit fields,
    // lastPublished and slot 0. The rest of the ring is not checked here.
    unsigned char bytes[sizeof(node)];
    std::memcpy(bytes, &node, sizeof(node));
    const unsigned char expected[] = {0x07, 0x02, 0x00, 0xC0, 0x22, 0x21, 0x03, 0x00,   // ip, count, index
                                      0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,   // lastPublished
                                      0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,   // interval[0].firstSeen
                                      0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11};  // interval[0].lastSeen
    EXPECT_EQ(0, std::memcmp(bytes, expected, sizeof(expected)));
}

// ---- Merge rule ----------------------------------------------------------

struct UpdateStep {
    // One report fed to Update: its published time and its last-seen time, applied in table order.
    int64_t published;
    int64_t lastSeen;
};

// The expected node after all of a case's updates. Only the slots from 0 up to intervalIndex are
// listed and compared; slots beyond it are not checked.
struct MergeCase {
    const char *name;
    std::vector<UpdateStep> updates;
    uint16_t intervalCount;
    uint16_t intervalIndex;
    int64_t lastPublished;
    std::vector<torNode_t::torInterval_s> intervals;  // slots 0..intervalIndex
};

// The table pins the merge rule case by case. A report with a published time older than
// lastPublished is ignored completely. A newer one moves lastPublished. Last-seen only ever grows.
// A new interval starts when the report's published time lies more than one day after the stored
// last-seen. In the fifth case that gap is 4 days minus half a day, 3.5 days, so a new interval
// starts. In the sixth case the published time equals the stored last-seen, so the interval is
// extended.
TEST_F(ExitNodeTest, MergeRule) {
    const int64_t noon = kJan1 + kDay / 2;
    std::vector<MergeCase> cases = {
        {"new node takes its published time as first seen",
         {{kJan1, kJan1 + 100}},
         0,
         0,
         kJan1,
         {{kJan1, kJan1 + 100}}},
        {"two reports on one day extend one interval",
         {{kJan1, kJan1 + 3600}, {noon, noon + 60}},
         0,
         0,
         noon,
         {{kJan1, noon + 60}}},
        {"a later report with an earlier last-seen keeps the larger one",
         {{kJan1, noon + 60}, {noon, kJan1 + 60}},
         0,
         0,
         noon,
         {{kJan1, noon + 60}}},
        {"an older report changes nothing, not even last seen",
         {{noon, noon + 60}, {kJan1, noon + 9 * kDay}},
         0,
         0,
         noon,
         {{noon, noon + 60}}},
        {"more than a day between publications and sightings starts an interval",
         {{kJan1, kJan1}, {noon, noon}, {kJan1 + 4 * kDay, kJan1 + 4 * kDay + 10}},
         1,
         1,
         kJan1 + 4 * kDay,
         {{kJan1, noon}, {kJan1 + 4 * kDay, kJan1 + 4 * kDay + 10}}},
        {"published much later but seen within a day: same interval",
         {{kJan1, kJan1 + 3 * kDay}, {kJan1 + 3 * kDay, kJan1 + 3 * kDay + 5}},
         0,
         0,
         kJan1 + 3 * kDay,
         {{kJan1, kJan1 + 3 * kDay + 5}}},
        {"exactly one day apart is not more than a day",
         {{kJan1, kJan1}, {kJan1 + kDay, kJan1 + kDay}},
         0,
         0,
         kJan1 + kDay,
         {{kJan1, kJan1 + kDay}}},
        {"one second more than a day starts an interval",
         {{kJan1, kJan1}, {kJan1 + kDay + 1, kJan1 + kDay + 1}},
         1,
         1,
         kJan1 + kDay + 1,
         {{kJan1, kJan1}, {kJan1 + kDay + 1, kJan1 + kDay + 1}}},
    };
    // Each case starts from an empty tree. Otherwise a case would merge into the node left by the
    // case before it.
    for (const MergeCase &c : cases) {
        SCOPED_TRACE(c.name);
        Init_Zbexit();
        for (const UpdateStep &step : c.updates) Update(kAddress, step.published, step.lastSeen);
        const torNode_t &node = Node(kAddress);
        EXPECT_EQ(node.intervalCount, c.intervalCount);
        EXPECT_EQ(node.intervalIndex, c.intervalIndex);
        EXPECT_EQ(node.lastPublished, c.lastPublished);
        // Guards the slot loop below: the table must list exactly intervalIndex + 1 intervals, or
        // indexing c.intervals would go out of range.
        ASSERT_EQ(c.intervals.size(), static_cast<size_t>(c.intervalIndex) + 1);
        for (size_t j = 0; j < c.intervals.size(); j++) {
            SCOPED_TRACE("slot " + std::to_string(j));
            EXPECT_EQ(node.interval[j].firstSeen, c.intervals[j].firstSeen);
            EXPECT_EQ(node.interval[j].lastSeen, c.intervals[j].lastSeen);
        }
        // However many reports are merged, one address never yields a second node.
        EXPECT_EQ(zb::torTree->Size(), 1u);
    }
}

// Ten weekly sightings make nine interval starts after the first interval, so intervalCount is 9.
// The eight-slot ring puts the ninth start at slot 9 mod 8 = 1.
TEST_F(ExitNodeTest, NineIntervalStartsWrapTheRing) {
    // Ten sightings a week apart: the first interval plus nine starts.
    for (int week = 0; week < 10; week++) Update(kAddress, kJan1 + week * 7 * kDay, kJan1 + week * 7 * kDay + 60);
    const torNode_t &node = Node(kAddress);
    EXPECT_EQ(node.intervalCount, 9);
    EXPECT_EQ(node.intervalIndex, 1);

    // Nine sightings make eight starts. The index is 8 mod 8 = 0, so week 8 overwrites week 0 in
    // slot 0, while slot 7 still holds week 7.
    Init_Zbexit();
    for (int week = 0; week < 9; week++) Update(kAddress, kJan1 + week * 7 * kDay, kJan1 + week * 7 * kDay + 60);
    const torNode_t &wrapped = Node(kAddress);
    EXPECT_EQ(wrapped.intervalCount, 8);
    EXPECT_EQ(wrapped.intervalIndex, 0);
    EXPECT_EQ(wrapped.interval[0].firstSeen, kJan1 + 8 * 7 * kDay);  // overwritten by the ninth start
    EXPECT_EQ(wrapped.interval[0].lastSeen, kJan1 + 8 * 7 * kDay + 60);
    EXPECT_EQ(wrapped.interval[7].firstSeen, kJan1 + 7 * 7 * kDay);
}

// Multiplying by 7919 spreads the keys out. Counting down from kCount makes every insert land
// below all keys already stored.
TEST_F(ExitNodeTest, ManyAddressesInAnyOrderStaySearchable) {
    // Enough inserts, in descending order, to grow the index several times.
    constexpr uint32_t kCount = 5000;
    for (uint32_t i = kCount; i > 0; i--) Update(i * 7919u, kJan1, kJan1 + i);
    // The second pass has a newer published time but an older last-seen. lastPublished moves to
    // kJan1 + 1 while lastSeen stays kJan1 + i, which proves these reports were merged and did not
    // replace the nodes. The published time is not more than a day past last-seen, so no interval
    // starts either.
    for (uint32_t i = 1; i <= kCount; i++) Update(i * 7919u, kJan1 + 1, kJan1);  // merges, no inserts
    ASSERT_EQ(zb::torTree->Size(), kCount);
    for (uint32_t i = 1; i <= kCount; i++) {
        const torNode_t *node = zb::torTree->Find(i * 7919u);
        ASSERT_NE(node, nullptr) << i;
        EXPECT_EQ(node->interval[0].lastSeen, kJan1 + i);
        EXPECT_EQ(node->lastPublished, kJan1 + 1);
    }
    // 7918 is just below the smallest key, 7919, so the search must miss.
    EXPECT_EQ(zb::torTree->Find(7918u), nullptr);
    const std::vector<torNode_t> sorted = zb::torTree->SortedNodes();
    ASSERT_EQ(sorted.size(), kCount);
    // Strictly ascending addresses show the sorted walk has no duplicates and no misordering after
    // the index grew.
    for (size_t i = 1; i < sorted.size(); i++) ASSERT_LT(sorted[i - 1].ip, sorted[i].ip);
}

TEST_F(ExitNodeTest, HourlyListsInChangingOrderMergeLikeSeparateUpdates) {
    // The tree guesses the next update from the order of the last list; the
    // guess must never change a result. Lists of a changing population, in
    // a mostly stable order with nodes joining, leaving and moving, checked
    // against the merge rule applied to each node on its own.
    std::mt19937 rng(11);
    std::vector<uint32_t> order;
    // Starts with 300 addresses 13 apart. Joiners use a different top byte plus the hour, so a
    // joiner can never repeat an earlier address.
    for (uint32_t i = 0; i < 300; i++) order.push_back(0x0A000000u + i * 13u);
    std::map<uint32_t, torNode_t> expected;
    for (int hour = 0; hour < 200; hour++) {
        if (rng() % 4 == 0) std::swap(order[rng() % order.size()], order[rng() % order.size()]);
        if (rng() % 4 == 0) order.push_back(0x0B000000u + static_cast<uint32_t>(hour));
        // A node that leaves is only dropped from later lists. Both the tree and the reference map
        // keep it.
        if (rng() % 4 == 0) order.erase(order.begin() + static_cast<long>(rng() % order.size()));
        for (uint32_t ip : order) {
            if (rng() % 10 == 0) continue;  // off this hour
            // Published times fall up to two hours before the hour and last-seen up to ten minutes
            // after it. Some reports are therefore older than the stored lastPublished, which
            // exercises the ignore rule.
            int64_t published = kJan1 + hour * 3600 - static_cast<int64_t>(rng() % 7200);
            int64_t lastSeen = kJan1 + hour * 3600 + static_cast<int64_t>(rng() % 600);
            // Moving published three days ahead puts it more than a day past the stored last-seen,
            // which starts a new interval. Later ordinary reports from that node are older than it
            // and are ignored until the hours catch up.
            if (rng() % 50 == 0) published += 3 * kDay;  // an interval start
            torNode_t update = UpdateRecord(ip, published, lastSeen);
            UpdateTorNode(&update);
            // The first report for an address becomes the expected node unchanged, just as the
            // tree inserts it. try_emplace copies update only when the address is new. Every later
            // report goes through MergeTorUpdate, the per-node rule the tree must match.
            auto [it, inserted] = expected.try_emplace(ip, update);
            if (!inserted) zb::MergeTorUpdate(it->second, update);
        }
    }
    // std::map iterates in ascending address order, the same order SortedNodes returns. Walking
    // both together therefore pairs each node with its reference. memcmp also compares the unused
    // ring slots.
    const std::vector<torNode_t> sorted = zb::torTree->SortedNodes();
    ASSERT_EQ(sorted.size(), expected.size());
    size_t i = 0;
    for (const auto &[ip, node] : expected) {
        SCOPED_TRACE(ip);
        EXPECT_EQ(std::memcmp(&sorted[i++], &node, sizeof(torNode_t)), 0);
    }
}

// ---- LookupV4Tor / LookupV6Tor ---------------------------------------------

TEST_F(ExitNodeTest, LookupV4TorTimeWindows) {
    const int64_t published = 1705322096;  // 2024-01-15 12:34:56
    const int64_t lastSeen = 1705323600;   // 2024-01-15 13:00:00
    Update(kAddress, published, lastSeen);
    // Lookups take flow times in milliseconds, while nodes store seconds.
    auto ms = [](int64_t seconds) { return static_cast<uint64_t>(seconds) * 1000; };
    struct Case {
        const char *name;
        uint32_t ip;
        uint64_t first, last;
        const char *info;
        int result;
    } cases[] = {
        {"flow inside the interval", kAddress, ms(published + 10), ms(published + 20), "EX", 1},
        {"flow ending 23 hours after last seen", kAddress, ms(lastSeen + 3600), ms(lastSeen + 23 * 3600), "EX", 1},
        {"flow starting 24 hours after last seen", kAddress, ms(lastSeen + kDay), ms(lastSeen + kDay + 3600), "EX", 1},
        {"flow 25 hours after last seen", kAddress, ms(lastSeen + 25 * 3600), ms(lastSeen + 25 * 3600 + 60), "ex", 1},
        {"flow before the node was published", kAddress, ms(published - 7200), ms(published - 3600), "ex", 1},
        {"flow ending inside the interval", kAddress, ms(published - 7200), ms(published + 1), "EX", 1},
        {"flow around the whole interval", kAddress, ms(published - 7200), ms(lastSeen + 2 * kDay), "ex", 1},
        {"milliseconds are cut to seconds", kAddress, ms(published) + 999, ms(published) + 999, "EX", 1},
        {"unknown address", kAddress + 1, ms(published), ms(published), "..", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // info is pre-filled with a value no case expects. This shows the lookup writes its two
        // letters in every case.
        char info[3] = "??";
        EXPECT_EQ(LookupV4Tor(c.ip, c.first, c.last, info), c.result);
        EXPECT_STREQ(info, c.info);
    }
}

TEST_F(ExitNodeTest, LookupV4TorConsultsOnlySlotsUpToTheCurrentOne) {
    // Nine starts wrap the ring to slot 0; slots 1..7 still hold older
    // intervals, but are no longer consulted.
    for (int week = 0; week < 9; week++) Update(kAddress, kJan1 + week * 7 * kDay, kJan1 + week * 7 * kDay + 60);
    char info[3];
    // Thirty seconds into the week-3 sighting lies inside the interval still stored in slot 3. Yet
    // the answer is "ex", because the current index is 0.
    uint64_t inSlot3 = static_cast<uint64_t>(kJan1 + 3 * 7 * kDay + 30) * 1000;
    EXPECT_EQ(LookupV4Tor(kAddress, inSlot3, inSlot3, info), 1);
    EXPECT_STREQ(info, "ex");
    uint64_t inSlot0 = static_cast<uint64_t>(kJan1 + 8 * 7 * kDay + 30) * 1000;
    EXPECT_EQ(LookupV4Tor(kAddress, inSlot0, inSlot0, info), 1);
    EXPECT_STREQ(info, "EX");
}

// Without any tree, both lookups return 0 and write an empty string. A present tree that lacks the
// address gives ".." instead.
TEST_F(ExitNodeTest, LookupWithoutTree) {
    zb::torTree.reset();
    char info[3] = "??";
    EXPECT_EQ(LookupV4Tor(kAddress, 0, 0, info), 0);
    EXPECT_STREQ(info, "");
    uint64_t v6[2] = {0x20010db800000000ull, 1};
    std::strcpy(info, "??");
    EXPECT_EQ(LookupV6Tor(v6, 0, 0, info), 0);
    EXPECT_STREQ(info, "");
}

TEST_F(ExitNodeTest, LookupV6TorIsNeverAnExitNode) {
    Update(kAddress, kJan1, kJan1);
    // An IPv4-mapped form of a stored IPv4 node is not matched to that node, even with a flow
    // window from 0 to the largest time.
    uint64_t v6[2] = {0, 0xffffc0000207ull};  // ::ffff:192.0.2.7 is still IPv6 here
    char info[3] = "??";
    EXPECT_EQ(LookupV6Tor(v6, 0, ~0ull, info), 0);
    EXPECT_STREQ(info, "..");
}

// ---- LookupIP ---------------------------------------------------------------

std::string LookupOutput(const char *text) {
    testing::internal::CaptureStdout();
    LookupIP(text);
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// The times print in UTC because the fixture pins TZ. Both malformed texts print nothing at all,
// even though the IsDottedQuad table accepts "1..2.3.4". Without a tree, the message has no
// trailing newline.
TEST_F(ExitNodeTest, LookupIPPrintsHistory) {
    Update(kAddress, 1705322096, 1705323600);
    EXPECT_EQ(LookupOutput("192.0.2.7"),
              "Node: 192.0.2.7, last published: 2024-01-15 12:34:56, intervals: 1\n"
              " 0 first: 2024-01-15 12:34:56, last: 2024-01-15 13:00:00\n");
    EXPECT_EQ(LookupOutput("192.0.2.8"), "No tor exit node: 192.0.2.8\n");
    EXPECT_EQ(LookupOutput("300.1.1.1"), "");
    EXPECT_EQ(LookupOutput("1..2.3.4"), "");
    zb::torTree.reset();
    EXPECT_EQ(LookupOutput("192.0.2.7"), "No torDB available");
}

// After eight starts, the header shows intervalCount + 1 = 9 intervals. The history lists only
// slots 0 to intervalIndex, here slot 0 alone.
TEST_F(ExitNodeTest, LookupIPAfterWrapShowsNineIntervalsButOneSlot) {
    for (int week = 0; week < 9; week++) Update(kAddress, kJan1 + week * 7 * kDay, kJan1 + week * 7 * kDay + 60);
    EXPECT_EQ(LookupOutput("192.0.2.7"),
              "Node: 192.0.2.7, last published: 2024-02-26 00:00:00, intervals: 9\n"
              " 0 first: 2024-02-26 00:00:00, last: 2024-02-26 00:01:00\n");
}

// The second sighting is more than a day after the first, so it starts slot 1. The header counts 2
// and both slots print in slot order.
TEST_F(ExitNodeTest, LookupIPTwoIntervals) {
    Update(kAddress, kJan1, kJan1 + 60);
    Update(kAddress, kJan1 + 4 * kDay, kJan1 + 4 * kDay + 60);
    EXPECT_EQ(LookupOutput("192.0.2.7"),
              "Node: 192.0.2.7, last published: 2024-01-05 00:00:00, intervals: 2\n"
              " 0 first: 2024-01-01 00:00:00, last: 2024-01-01 00:01:00\n"
              " 1 first: 2024-01-05 00:00:00, last: 2024-01-05 00:01:00\n");
}

// ---- ParseTorTime and IsDottedQuad -----------------------------------------------

TEST(ParseTorTime, Table) {
    // Worked values. Hour 99 is added as 99 * 3600 seconds onto the start of the day, so
    // out-of-range fields carry over. Text after the seconds makes the seconds field fail, and it
    // counts as 0: 1705322096 - 56 = 1705322040. Month 0 starts the day count 31 days before the
    // year's first day. The 2038 values go past the 32-bit signed range and stay positive.
    struct Case {
        const char *text;
        int64_t expected;
    } cases[] = {
        {"2024-01-15 12:34:56", 1705322096},
        {"2024-01-15 12:34:56\n", 1705322096},
        {"1970-01-01 00:00:00", 0},
        {"1969-12-31 23:59:59", -1},
        {"2000-02-29 00:00:00", 951782400},
        {"2038-01-19 03:14:07", 2147483647},
        {"2038-01-19 03:14:08", 2147483648},  // no wrap to negative values
        {"2024-01-15 99:00:00", 1705276800 + 99 * 3600},
        {"2024-01-15 12:34:56 extra", 1705322040},  // the seconds field fails
        {"2024-01-15", 1705276800},                 // ends early: missing fields count 0
        {"2024-01-15\n", 1705276800},
        {"2024-0x-15 12:00:00", 1701302400},  // month fails, so do the fields after it: 2023-11-30
        {"2024--15 12:00:00", 1704067200 + 14 * kDay + 12 * 3600 - 31 * kDay},  // empty month counts 0
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        // Each case goes through both overloads: the one that finds the end of the text itself,
        // and the one given an explicit length.
        EXPECT_EQ(zb::ParseTorTime(text.data()), c.expected);
        std::string sized = c.text;  // the reader's variant for a text of known length
        EXPECT_EQ(zb::ParseTorTime(sized.data(), sized.size()), c.expected);
    }
    // Texts with no usable fields must not fail.
    for (const char *odd : {"", "\n", "-", "--  ::", "99999999999999999999999-1-1 0:0:0", "2024-01-15 12:34:56:78"}) {
        SCOPED_TRACE(odd);
        std::string text = odd;
        (void)zb::ParseTorTime(text.data());
    }
}

TEST(IsDottedQuad, Table) {
    // IsDottedQuad screens text loosely. The table shows it accepts doubled, leading and trailing
    // dots and leading zeros up to 16 characters. It rejects numbers over 255, other characters,
    // and texts with too few or too many numbers. ParseDottedQuad below is the strict check.
    struct Case {
        const char *text;
        bool expected;
    } cases[] = {
        {"192.0.2.7", true},
        {"0.0.0.0", true},
        {"255.255.255.255", true},
        {"1..2.3.4", true},
        {"1.2.3.4.", true},
        {".1.2.3.4", true},
        {"0000000001.2.3.4", true},
        {"00000000001.2.3.4", false},  // 16 characters pass, 17 fail
        {"", false},
        {"1.2.3", false},
        {"1.2.3.4.5", false},
        {"256.1.1.1", false},
        {"1.2.3.4a", false},
        {"192.0.2.7)", false},
        {"-1.2.3.4", false},
        {"1.2", false},
        {"....", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(zb::IsDottedQuad(c.text), c.expected);
    }
}

TEST(ParseDottedQuad, AgreesWithInetPton) {
    // ParseDottedQuad must accept exactly the texts inet_pton accepts for AF_INET. When it
    // accepts, it must give inet_pton's network-order result converted to host order with ntohl.
    auto check = [](const std::string &text) {
        SCOPED_TRACE(text);
        uint32_t networkOrder = 0;
        // inet_pton returns 1 only for a valid address. 0 and -1 both count as rejection here.
        bool expected = inet_pton(AF_INET, text.c_str(), &networkOrder) == 1;
        uint32_t address = 0;
        ASSERT_EQ(zb::ParseDottedQuad(text.c_str(), address), expected);
        if (expected) {
            EXPECT_EQ(address, ntohl(networkOrder));
        }
    };
    for (const char *text :
         {"192.0.2.7", "0.0.0.0",  "255.255.255.255", "256.0.0.1", "01.2.3.4", "1.2.3.04", "1.2.3.0",    "1.2.3",
          "1.2.3.4.",  ".1.2.3.4", "1..2.3",          "1.2.3.4 ",  " 1.2.3.4", "1.2.3.4x", "1234.1.1.1", "0x1.2.3.4",
          "",          "1.2.3.-4", "100.200.250.255", "99.999.9.9"}) {
        check(text);
    }
    // Random texts over the characters that matter.
    std::mt19937 rng(1);
    // Digits, extra dots, a blank and an 'x' cover the characters that decide acceptance.
    // Subtracting 1 from sizeof keeps the terminating null out of the draw. Texts are 0 to 17
    // characters long.
    const char alphabet[] = "0123456789..5 x";
    for (int i = 0; i < 200000; i++) {
        std::string text(rng() % 18, ' ');
        for (char &c : text) c = alphabet[rng() % (sizeof(alphabet) - 1)];
        check(text);
    }
}

// ---- Exit-list lines ---------------------------------------------------------------

void ParseLines(zb::ExitListParser &parser, const std::vector<std::string> &lines) {
    // ParseLine takes a non-const pointer, so each line is copied into its own mutable string
    // first.
    for (const std::string &line : lines) {
        std::string copy = line;
        parser.ParseLine(copy.data(), copy.size());
    }
}

// A full section. The Published time becomes lastPublished and first-seen. Last-seen becomes
// 1705323600 from the ExitAddress line, because the earlier LastStatus time does not lower it.
TEST_F(ExitNodeTest, ExitListSectionExample) {
    zb::ExitListParser parser;
    ParseLines(parser, {"@type tordnsel 1.0", "Downloaded 2024-01-15 14:02:03",
                        "ExitNode 0011BD2485AD45D984EC4159C88FC066E5E3300E", "Published 2024-01-15 12:34:56",
                        "LastStatus 2024-01-15 12:50:00", "ExitAddress 192.0.2.7 2024-01-15 13:00:00"});
    const torNode_t &node = Node(kAddress);
    EXPECT_EQ(node.lastPublished, 1705322096);
    EXPECT_EQ(node.interval[0].firstSeen, 1705322096);
    EXPECT_EQ(node.interval[0].lastSeen, 1705323600);
    EXPECT_EQ(zb::torTree->Size(), 1u);
}

TEST_F(ExitNodeTest, ExitListKeywordRules) {
    zb::ExitListParser parser;
    ParseLines(parser, {
                           // An address before any Published line: published 0.
                           "ExitAddress 10.0.0.1 2024-01-15 13:00:00",
                           "ExitNode AAAA",
                           "Published 2024-01-15 12:00:00",
                           "ExitAddress 10.0.0.2 2024-01-15 12:10:00",
                           // LastStatus raises last-seen for the addresses after it only.
                           "LastStatus 2024-01-15 12:30:00",
                           "ExitAddress 10.0.0.3 2024-01-15 12:20:00",
                           // No time: keeps the section's last-seen.
                           "ExitAddress 10.0.0.4",
                           // A line with two keywords obeys the first in rule order.
                           "Published 2024-01-15 12:00:00 by ExitNode BBBB",
                           "ExitAddress 10.0.0.5 2024-01-15 12:40:00",
                           "ExitNode CCCC",
                           "Published",  // too short for its time: all fields 0
                           "Published 2024-01-16 00:00:00",
                           "ExitAddress 10.0.0.6 2024-01-16 00:10:00 extra words",
                       });
    struct Expect {
        uint32_t ip;
        int64_t published;
        int64_t lastSeen;
    } expected[] = {
        {0x0A000001, 0, 1705323600},          {0x0A000002, 1705320000, 1705320600},
        {0x0A000003, 1705320000, 1705321800}, {0x0A000004, 1705320000, 1705321800},
        {0x0A000005, 0, 1705322400},  // the section was cleared by "ExitNode"
        {0x0A000006, 1705363200, 1705363800},
    };
    for (const Expect &e : expected) {
        SCOPED_TRACE(e.ip);
        const torNode_t &node = Node(e.ip);
        EXPECT_EQ(node.lastPublished, e.published);
        EXPECT_EQ(node.interval[0].firstSeen, e.published);
        EXPECT_EQ(node.interval[0].lastSeen, e.lastSeen);
    }
    // Every address yields exactly one node; the unreadable line adds none.
    EXPECT_EQ(zb::torTree->Size(), std::size(expected));
}

TEST_F(ExitNodeTest, ExitListBadAddresses) {
    zb::ExitListParser parser;
    testing::internal::CaptureStderr();
    ParseLines(parser, {"Published 2024-01-15 12:00:00", "ExitAddress 300.0.0.1 2024-01-15 12:10:00", "ExitAddress",
                        "ExitAddress   10.0.0.9 2024-01-15 12:10:00",
                        // The value is taken at a fixed offset, whatever blank precedes it.
                        "ExitAddress\t10.0.0.8 not-a-time"});
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "Unpasable IP address: 300.0.0.1\n"
              "Unpasable IP address: \n"
              "Unpasable IP address: \n");  // the address must start right after one blank
    EXPECT_EQ(zb::torTree->Size(), 1u);
    // The section's last-seen starts at 0, and an unreadable time leaves it there, even though a
    // Published line came before.
    EXPECT_EQ(Node(0x0A000008).interval[0].lastSeen, 0);  // an unreadable time is no later sighting
}

// ---- Database file -------------------------------------------------------------------

class TorDatabaseTest : public ExitNodeTest {
   protected:
    void SetUp() override {
        ExitNodeTest::SetUp();
        dir_ =
            std::filesystem::temp_directory_path() / ("zb_exitnode_" + std::to_string(getpid()) + "_" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        std::filesystem::remove_all(dir_);
        ExitNodeTest::TearDown();
    }
    std::string Path(const char *name) const { return (dir_ / name).string(); }

    std::vector<torNode_t> SortedCopy() { return zb::torTree->SortedNodes(); }

    std::filesystem::path dir_;
};

// Reads a whole file in 4 KiB chunks. A missing file yields an empty vector, which the callers'
// size assertions then catch.
std::vector<unsigned char> ReadBytes(const std::string &path) {
    std::vector<unsigned char> bytes;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        unsigned char chunk[4096];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof(chunk), f)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
        std::fclose(f);
    }
    return bytes;
}

// BlockRecordCounts reads a container file and returns each block's
// NumRecords.
std::vector<uint32_t> BlockRecordCounts(const std::string &path) {
    std::vector<uint32_t> counts;
    // A file that cannot be opened yields no counts. Passing the previous block to ReadBlock hands
    // it back for the next read, and the loop ends when ReadBlock returns null.
    flowFile_t *file = OpenFile(path.c_str());
    if (file == nullptr) return counts;
    for (dataBlock_t *block = ReadBlock(file, nullptr); block != nullptr; block = ReadBlock(file, block)) {
        counts.push_back(block->NumRecords);
    }
    DisposeFile(file);
    return counts;
}

// Inserts nodes directly, bypassing the merge rule, with varied counts, indexes and slot contents
// so a round trip covers many fields. Addresses step by 3 from one base, so they are unique. When
// i % 8 is 0, the slot write overwrites slot 0's last-seen.
void FillTree(uint32_t count) {
    for (uint32_t i = 0; i < count; i++) {
        torNode_t node = UpdateRecord(0x0A000000u + i * 3, kJan1 + i, kJan1 + 2 * i);
        node.intervalCount = static_cast<uint16_t>(i % 5);
        node.intervalIndex = static_cast<uint16_t>(i % 8);
        node.interval[i % 8].lastSeen = i;
        zb::torTree->Insert(node);
    }
}

TEST_F(TorDatabaseTest, RoundTripIsByteForByte) {
    Update(kAddress, 1705322096, 1705323600);
    Update(0x01020304, kJan1, kJan1 + 1);
    Update(0xFFFFFFFF, kJan1, kJan1 + 2);
    // Three more weekly starts give that node intervalCount 3 and intervalIndex 3, so several ring
    // slots are stored. 0xFFFFFFFF covers the largest key.
    for (int week = 1; week < 4; week++) Update(0x01020304, kJan1 + week * 7 * kDay, kJan1 + week * 7 * kDay + 9);
    std::vector<torNode_t> saved = SortedCopy();
    ASSERT_EQ(SaveTorTree(Path("tor.zb").c_str()), 1);

    std::vector<unsigned char> bytes = ReadBytes(Path("tor.zb"));
    ASSERT_GE(bytes.size(), 40u);
    // The file must begin with these fixed eight bytes. Bytes 16 and 20 must hold the compression
    // and creator codes passed when the file was made.
    const unsigned char start[] = {0x0C, 0xA5, 0x02, 0x00, 0x00, 0x08, 0x07, 0xF1};
    EXPECT_EQ(0, std::memcmp(bytes.data(), start, sizeof(start)));
    EXPECT_EQ(bytes[16], ZB_COMPRESS_LZ4);
    EXPECT_EQ(bytes[20], ZB_CREATOR_ZBEXIT);

    // Dropping the tree first means everything compared afterwards came from the file.
    zb::torTree.reset();
    ASSERT_EQ(LoadTorTree(Path("tor.zb").c_str()), 1);
    std::vector<torNode_t> loaded = SortedCopy();
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_EQ(0, std::memcmp(loaded.data(), saved.data(), saved.size() * sizeof(torNode_t)));
    EXPECT_EQ(ReportBlocks(), 0);
}

TEST_F(TorDatabaseTest, BlockBoundary) {
    // 14563 nodes fill exactly one data block. One node more spills a single record into a second
    // block, so both sides of the boundary are saved and loaded.
    for (uint32_t count : {14563u, 14564u}) {
        SCOPED_TRACE(count);
        Init_Zbexit();
        FillTree(count);
        std::vector<torNode_t> saved = SortedCopy();
        ASSERT_EQ(SaveTorTree(Path("tor.zb").c_str()), 1);
        std::vector<uint32_t> expectedBlocks =
            count == 14563u ? std::vector<uint32_t>{14563u} : std::vector<uint32_t>{14563u, 1u};
        EXPECT_EQ(BlockRecordCounts(Path("tor.zb")), expectedBlocks);
        std::vector<unsigned char> bytes = ReadBytes(Path("tor.zb"));
        ASSERT_GE(bytes.size(), 40u);
        uint32_t numBlocks;
        // Bytes 36 to 39 hold the file's block count in native byte order. It must equal the
        // number of blocks the reader actually returned.
        std::memcpy(&numBlocks, bytes.data() + 36, sizeof(numBlocks));
        EXPECT_EQ(numBlocks, expectedBlocks.size());

        // The tree is not reset before this load. Matching sizes show the load did not add to the
        // nodes already present.
        ASSERT_EQ(LoadTorTree(Path("tor.zb").c_str()), 1);
        std::vector<torNode_t> loaded = SortedCopy();
        ASSERT_EQ(loaded.size(), saved.size());
        EXPECT_EQ(0, std::memcmp(loaded.data(), saved.data(), saved.size() * sizeof(torNode_t)));
    }
}

TEST_F(TorDatabaseTest, EmptyTreeLoadsSilentlyAsEmptyTree) {
    ASSERT_EQ(SaveTorTree(Path("empty.zb").c_str()), 1);
    // No data block at all: the block reader refuses record-less blocks.
    EXPECT_TRUE(BlockRecordCounts(Path("empty.zb")).empty());
    // A node added before loading shows the load replaces the tree: afterwards the tree is empty,
    // not one node.
    Update(kAddress, kJan1, kJan1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(LoadTorTree(Path("empty.zb").c_str()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(zb::torTree->Size(), 0u);
    char info[3];
    EXPECT_EQ(LookupV4Tor(kAddress, 0, 0, info), 0);
    // The tree exists but is empty, so the lookup gives "..", not the empty string that means no
    // tree.
    EXPECT_STREQ(info, "..");
    EXPECT_EQ(ReportBlocks(), 0);
}

TEST_F(TorDatabaseTest, MissingFileGivesEmptyTreeAndFailure) {
    Update(kAddress, kJan1, kJan1);
    testing::internal::CaptureStderr();
    // A missing file makes the load fail with a message. It still leaves an empty tree, not none,
    // so lookups then answer ".." rather than "".
    EXPECT_EQ(LoadTorTree(Path("missing.zb").c_str()), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(zb::torTree);
    EXPECT_EQ(zb::torTree->Size(), 0u);
}

TEST_F(TorDatabaseTest, SaveToUncreatableFileFails) {
    testing::internal::CaptureStderr();
    // Save does not create missing parent directories; it reports the failure on stderr.
    EXPECT_EQ(SaveTorTree(Path("no/such/dir/tor.zb").c_str()), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
}

// Block describes one array (or record) block of a hand-made file.
struct Block {
    uint16_t blockType;
    uint16_t elementType;
    uint16_t elementSize;
    uint32_t numRecords;        // header value
    std::vector<uint8_t> body;  // bytes behind the array header
};

// Writes a hand-made container file. Each Block's type, record count, array header and body are
// copied into the block WriteBlock returned. WriteBlock then writes that block and returns the
// next one to fill. The header count may disagree with the body on purpose. Loads still succeed
// with this other creator code.
void WriteBlocks(const std::string &path, const std::vector<Block> &blocks) {
    flowFile_t *file = OpenNewFile(path.c_str(), ZB_CREATOR_ZBPLACE, ZB_COMPRESS_LZ4, 0);
    ASSERT_NE(file, nullptr);
    dataBlock_t *block = WriteBlock(file, nullptr);
    for (const Block &b : blocks) {
        block->type = b.blockType;
        block->NumRecords = b.numRecords;
        arrayRecordHeader_t header{b.elementType, b.elementSize};
        std::memcpy(GetCursor(block), &header, sizeof(header));
        std::memcpy(static_cast<char *>(GetCursor(block)) + sizeof(header), b.body.data(), b.body.size());
        block->size = static_cast<uint32_t>(sizeof(header) + b.body.size());
        block = WriteBlock(file, block);
        ASSERT_NE(block, nullptr);
    }
    FlushBlock(file, block);
    ASSERT_EQ(FlushFile(file), 1);
    DisposeFile(file);
}

// Raw in-memory bytes of the nodes. The first test shows they match the file layout.
std::vector<uint8_t> NodeBytes(std::initializer_list<torNode_t> nodes) {
    std::vector<uint8_t> bytes;
    for (const torNode_t &node : nodes) {
        const auto *p = reinterpret_cast<const uint8_t *>(&node);
        bytes.insert(bytes.end(), p, p + sizeof(node));
    }
    return bytes;
}

TEST_F(TorDatabaseTest, LoadSkipsBlocksItCannotUse) {
    torNode_t a = UpdateRecord(0x0A000001, kJan1, kJan1 + 1);
    torNode_t b = UpdateRecord(0x0A000002, kJan1, kJan1 + 2);
    torNode_t aLater = UpdateRecord(0x0A000001, kJan1 + 99, kJan1 + 99);
    torNode_t c = UpdateRecord(0x0A000003, kJan1, kJan1 + 3);
    std::vector<uint8_t> flowRecords(20, 0);
    struct Case {
        const char *name;
        std::vector<Block> blocks;
        std::string messages;
        std::vector<uint32_t> loaded;
    } cases[] = {
        {"flow file: record blocks",
         {{3, 0, 0, 2, flowRecords}, {3, 0, 0, 1, flowRecords}},
         "Can't process block type 3. Skip block.\n\nCan't process block type 3. Skip block.\n\n",
         {}},
        {"geo-like arrays",
         {{4, 2, 40, 1, std::vector<uint8_t>(40)}, {4, 7, 100, 2, std::vector<uint8_t>(200)}},
         "Skip unknown array element: 2\nSkip unknown array element: 7\n",
         {}},
        {"size not matching the element count",
         {{4, 6, 144, 2, NodeBytes({a})}, {4, 6, 144, 1, NodeBytes({b})}},
         "Array size calculated: 292 != expected: 148 for element: 6\n",
         {0x0A000002}},
        {"tor nodes with another element size",
         {{4, 6, 72, 2, NodeBytes({a})}, {4, 6, 144, 1, NodeBytes({c})}},
         "Skip tor node array with element size 72, expected 144\n",
         {0x0A000003}},
        {"duplicate addresses across blocks keep the first",
         {{4, 6, 144, 2, NodeBytes({a, b})}, {4, 6, 144, 2, NodeBytes({aLater, c})}},
         "Duplicate IP node: ip: 0xa000001\n",
         {0x0A000001, 0x0A000002, 0x0A000003}},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.name);
        WriteBlocks(Path("db.zb"), t.blocks);
        testing::internal::CaptureStderr();
        EXPECT_EQ(LoadTorTree(Path("db.zb").c_str()), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), t.messages);
        std::vector<uint32_t> ips;
        for (const torNode_t &node : SortedCopy()) ips.push_back(node.ip);
        EXPECT_EQ(ips, t.loaded);
    }
    // This node is left from the last case. It keeps the first block's lastPublished, not the
    // later duplicate's kJan1 + 99.
    const torNode_t *kept = zb::torTree->Find(0x0A000001);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->lastPublished, kJan1);
    EXPECT_EQ(ReportBlocks(), 0);
}

TEST_F(TorDatabaseTest, DamagedIntervalIndexStaysInsideTheRing) {
    torNode_t odd = UpdateRecord(kAddress, kJan1, kJan1 + 60);
    // 999 lies far outside the eight ring slots.
    odd.intervalIndex = 999;
    WriteBlocks(Path("db.zb"), {{4, 6, 144, 1, NodeBytes({odd})}});
    ASSERT_EQ(LoadTorTree(Path("db.zb").c_str()), 1);
    char info[3];
    EXPECT_EQ(LookupV4Tor(kAddress, static_cast<uint64_t>(kJan1) * 1000, static_cast<uint64_t>(kJan1) * 1000, info), 1);
    EXPECT_STREQ(info, "EX");
    std::string out = LookupOutput("192.0.2.7");
    // After loading, the history stops at slot 7, and a lookup at kJan1 still finds slot 0 "EX".
    EXPECT_NE(out.find(" 7 first: "), std::string::npos);
    EXPECT_EQ(out.find(" 8 first: "), std::string::npos);
    Update(kAddress, kJan1 + 30 * kDay, kJan1 + 30 * kDay);  // merging must not leave the ring either
    // A new interval a month later lands in slot 0, just as it would after slot 7.
    EXPECT_EQ(zb::torTree->Find(kAddress)->intervalIndex, 0);
}

// The reader takes lines of the usual forms in one pass over its buffer and
// hands every other line to ParseLine; whatever the text, the tree and the
// messages must be those of ParseLine line by line.
struct Conversion {
    std::vector<torNode_t> nodes;
    std::string messages;
};

// Splits only at '\n' and hands each line to ParseLine, '\r' included. Text after the last newline
// is never parsed. Stderr is captured after Init_Zbexit, so only parsing messages are kept.
Conversion ByLines(const std::string &text) {
    Init_Zbexit();
    testing::internal::CaptureStderr();
    zb::ExitListParser parser;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = text.substr(start, end - start);
        parser.ParseLine(line.data(), line.size());
    }
    return {zb::torTree->SortedNodes(), testing::internal::GetCapturedStderr()};
}

// ByBuffer feeds the text in pieces of the given sizes, keeping the
// unfinished rest like the file reader does.
Conversion ByBuffer(const std::string &text, const std::vector<size_t> &pieces) {
    Init_Zbexit();
    testing::internal::CaptureStderr();
    zb::ExitListParser parser;
    std::string buffer;
    size_t taken = 0;
    for (size_t piece : pieces) {
        buffer += text.substr(taken, piece);
        taken += piece;
        // ParseLines consumes the complete lines and returns where the unfinished rest starts. The
        // erase keeps that rest at the front for the next piece. A rest with no final newline is
        // never parsed, which matches ByLines.
        char *rest = parser.ParseLines(buffer.data(), buffer.data() + buffer.size());
        buffer.erase(0, static_cast<size_t>(rest - buffer.data()));
    }
    return {zb::torTree->SortedNodes(), testing::internal::GetCapturedStderr()};
}

// Messages are compared first. The size assertion keeps the node loop in range.
void ExpectSameConversion(const Conversion &expected, const Conversion &actual) {
    EXPECT_EQ(actual.messages, expected.messages);
    ASSERT_EQ(actual.nodes.size(), expected.nodes.size());
    for (size_t i = 0; i < expected.nodes.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::memcmp(&actual.nodes[i], &expected.nodes[i], sizeof(torNode_t)), 0);
    }
}

TEST_F(ExitNodeTest, ReaderPassAgreesWithLineRules) {
    // The near misses cover a bad seconds digit, a keyword without its blank, a tab for a blank,
    // out-of-range date fields, leading zeros, doubled blanks, a stray trailing keyword, an
    // embedded '\0' and bytes above 127. The explicit length of 70 keeps the '\0' and everything
    // after it.
    const std::vector<std::string> cases = {
        // Usual lines, then near misses of each form.
        "ExitNode AB\nPublished 2024-01-15 12:34:56\nLastStatus 2024-01-15 12:50:00\n"
        "ExitAddress 192.0.2.7 2024-01-15 13:00:00\n",
        "Published 2024-01-15 12:34:56\nExitAddress 1.2.3.4 2024-01-15 13:00:00\n"
        "Published 2024-01-15 12:34:5x\nExitAddress 1.2.3.5 2024-01-15 13:00:00\n",
        "Published 2024-01-15 12:34:56 ExitNode\nExitAddress 1.2.3.6 2024-01-15 13:00:00\n",
        "PublishedX2024-01-15 12:34:56\nExitAddress 1.2.3.7 2024-01-15 13:00:00\n",
        "Published 2024-01-15\t12:34:56\nExitAddress 1.2.3.8 2024-01-15 13:00:00\n",
        "Published 2024-13-45 99:99:99\nExitAddress 1.2.3.9 2024-00-00 00:00:00\n",
        "LastStatus 2024-01-15 12:50:00\nExitAddress 1.2.3.10 2024-01-15 12:00:00\n",
        "LastStatus 2024-01-15 12:50:0\nLastStatus 2024:01-15 13:50:00\nExitAddress 1.2.3.11 2024-01-15 12:00:00\n",
        "ExitAddress 01.2.3.12 2024-01-15 12:00:00\nExitAddress 1.2.3.256 2024-01-15 12:00:00\n",
        "ExitAddress 1.2.3.13\t2024-01-15 12:00:00\nExitAddress 1.2.3.14  2024-01-15 12:00:00\n",
        "ExitAddress 1.2.3.15 2024-01-15 12:00:00 LastStatus\nExitAddress 1.2.3 2024-01-15 12:00:00\n",
        "ExitAddress 255.255.255.255 2024-01-15 12:00:00\nExitAddress 0.0.0.0 2024-01-15 12:00:00\n",
        "ExitAddress 1.2.3.16 2024-01-15 12:00:00\nExitAddress 1.2.3.17\n",
        "ExitNode\nExitNodeX\nExitAddress1.2.3.18 2024-01-15 12:00:00\n",
        std::string("Published 2024-01-15 12:3\0:56\nExitAddress 1.2.3.19 2024-01-15 12:00:00\n", 70),
        "Published 2024-01-15 12:34:56\nExitAddress 1.2.3.20 2024-01-15 12:00:00",  // no final newline
        "Published 2024-01-15 12:34:5\xb9\nLastStatus 2024-01-15 1\xff:50:00\n"
        "ExitAddress 1.2.3.21 2024-01-15 12:\xb0\xb0:00\n",
    };
    for (const std::string &text : cases) {
        SCOPED_TRACE(text);
        ExpectSameConversion(ByLines(text), ByBuffer(text, {text.size()}));
    }
}

TEST_F(ExitNodeTest, CrlfListsConvertLikeLfLists) {
    const std::string lf =
        "ExitNode AB\nPublished 2024-01-15 12:34:56\nLastStatus 2024-01-15 12:50:00\n"
        "ExitAddress 192.0.2.7 2024-01-15 13:00:00\nExitAddress 192.0.2.8\n";
    std::string crlf;
    // Every '\n' becomes "\r\n"; nothing else changes.
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    Conversion expected = ByLines(lf);
    ASSERT_EQ(expected.nodes.size(), 2u);
    EXPECT_EQ(expected.nodes[0].lastPublished, 1705322096);  // the seconds are kept
    EXPECT_EQ(expected.nodes[0].interval[0].lastSeen, 1705323600);
    ExpectSameConversion(expected, ByLines(crlf));
    ExpectSameConversion(expected, ByBuffer(crlf, {crlf.size()}));

    // Only one carriage return is a line end; a second one is part of the text.
    Conversion doubled = ByLines("Published 2024-01-15 12:34:56\r\r\nExitAddress 192.0.2.7\r\n");
    ASSERT_EQ(doubled.nodes.size(), 1u);
    // The second '\r' stays at the end of the seconds field, so that field fails and counts 0:
    // 1705322096 - 56.
    EXPECT_EQ(doubled.nodes[0].lastPublished, 1705322096 - 56);
}

TEST_F(ExitNodeTest, ReaderPassAgreesWithLineRulesOnDamagedLists) {
    const std::string usual =
        "ExitNode 0011BD2485AD45D984EC4159C88FC066E5E3300E\nPublished 2024-01-15 12:34:56\n"
        "LastStatus 2024-01-15 23:59:59\nExitAddress 192.0.2.7 2024-01-16 00:00:01\n"
        "ExitNode 0011BD2485AD45D984EC4159C88FC066E5E3300F\nPublished 2024-01-14 02:04:06\n"
        "LastStatus 2024-01-15 12:50:00\nExitAddress 10.20.30.40 2024-01-15 13:00:00\n"
        "ExitAddress 100.1.0.9 2024-01-15 13:00:09\n";
    // Characters that change how a line is read: digits, separators,
    // blanks, keyword initials, line ends, terminators and bytes above 127
    // (0xB0 to 0xB9 are digits with the high bit set).
    const char alphabet[] = "0123456789:-. \t\n\rELPxA5\xb0\xb9\xff";
    std::mt19937 rng(3);
    for (int round = 0; round < 3000; round++) {
        std::string text;
        for (int copies = 0; copies < 3; copies++) text += usual;
        // Zero to three edits per round: replacing a byte (one time in eight with '\0'), deleting
        // one, or inserting one.
        for (unsigned changes = rng() % 4; changes > 0; changes--) {
            size_t at = rng() % text.size();
            switch (rng() % 3) {
                case 0:
                    text[at] = rng() % 8 == 0 ? '\0' : alphabet[rng() % (sizeof(alphabet) - 1)];
                    break;
                case 1:
                    text.erase(at, 1);
                    break;
                default:
                    text.insert(at, 1, alphabet[rng() % (sizeof(alphabet) - 1)]);
                    break;
            }
        }
        // The final newline makes the last line complete, so both conversions parse it.
        text += '\n';
        // Pieces as the file reader's buffer may deliver them.
        std::vector<size_t> pieces;
        for (size_t left = text.size(); left > 0;) {
            // Pieces of 1 to 120 bytes can split lines anywhere, including between '\r' and '\n'.
            size_t piece = std::min(left, static_cast<size_t>(1 + rng() % 120));
            pieces.push_back(piece);
            left -= piece;
        }
        SCOPED_TRACE(text);
        Conversion expected = ByLines(text);
        ExpectSameConversion(expected, ByBuffer(text, {text.size()}));
        ExpectSameConversion(expected, ByBuffer(text, pieces));
        // Stops at the first failing text, so one bad case does not flood the output.
        if (HasFailure()) break;
    }
}

// ---- Reading exit-list files ---------------------------------------------------------------

TEST_F(TorDatabaseTest, ReadExitListHandlesLongAndUnterminatedLines) {
    std::string junk(600000, 'x');  // longer than the reader's buffer
    {
        std::ofstream out(Path("list"));
        // The 600000-byte junk line also swallows "ExitNode B", so that line does not start a
        // section. The last line has no newline, yet the check below shows ReadExitList still
        // parses it, unlike ByBuffer.
        out << "ExitNode A\n"
            << junk << "ExitNode B\nPublished 2024-01-15 12:00:00\n"
            << "ExitAddress 192.0.2.7 2024-01-15 12:10:00";  // no newline at the end
    }
    ASSERT_TRUE(zb::ReadExitList(Path("list").c_str()));
    EXPECT_EQ(Node(kAddress).interval[0].lastSeen, 1705320600);
    // A file that cannot be opened makes ReadExitList return false.
    EXPECT_FALSE(zb::ReadExitList(Path("missing").c_str()));
}

TEST_F(TorDatabaseTest, PieceReaderCutsAtLineEnds) {
    std::string manyLines;
    std::mt19937 rng(5);
    while (manyLines.size() < 3 * zb::kListReadChunk) manyLines += std::string(1 + rng() % 300, 'a') + '\n';
    const std::string longLine = std::string(2 * zb::kListReadChunk + 17, 'y');
    const std::vector<std::string> texts = {
        "",
        "\n",
        "one line\n",
        "no newline at the end",
        "first\nsecond without newline",
        manyLines,
        manyLines + "tail",
        longLine,
        "a\n" + longLine + "\nb\n",
    };
    for (size_t t = 0; t < texts.size(); t++) {
        SCOPED_TRACE(t);
        const std::string &text = texts[t];
        { std::ofstream(Path("list"), std::ios::binary) << text; }
        int fd = open(Path("list").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        zb::PieceReader reader(fd);
        std::vector<char> buffer;
        std::string joined;
        std::vector<std::string> pieces;
        ssize_t size;
        // Read returns the size of each piece, 0 at the end and -1 on an error. The write at
        // buffer[size] shows the buffer always holds one byte more than the piece.
        while ((size = reader.Read(buffer)) > 0) {
            pieces.emplace_back(buffer.data(), static_cast<size_t>(size));
            joined += pieces.back();
            buffer[static_cast<size_t>(size)] = '\0';  // the byte behind a piece is writable
        }
        close(fd);
        EXPECT_EQ(size, 0);
        EXPECT_EQ(joined, text);
        // Every piece but the last ends in '\n'. A line longer than kListReadChunk must therefore
        // come whole, in one larger piece.
        for (size_t i = 0; i + 1 < pieces.size(); i++) EXPECT_EQ(pieces[i].back(), '\n') << "piece " << i;
        EXPECT_EQ(reader.Read(buffer), 0);  // the end stays the end
    }

    // read on a directory fails with EISDIR. Read passes that through as -1 and leaves errno set.
    int fd = open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    zb::PieceReader reader(fd);
    std::vector<char> buffer;
    errno = 0;
    EXPECT_EQ(reader.Read(buffer), -1);
    EXPECT_EQ(errno, EISDIR);
    close(fd);
}

// The parse pool must give, in walk order, what reading the lists one after
// the other on this thread gives: the same updates, messages and tree.
TEST_F(TorDatabaseTest, ParsePoolGivesTheResultsOfReadingInOrder) {
    // Every third list goes into subdirectory b. WalkLists must find all 60, in subdirectories
    // too.
    std::filesystem::create_directories(dir_ / "lists" / "b");
    std::mt19937 rng(9);
    for (int n = 0; n < 60; n++) {
        std::string text = "@type tordnsel 1.0\n";
        for (int node = 0; node < 50; node++) {
            // The third octet is ip / 100 and the fourth is ip % 100. In every seventh list, node
            // 3 gets a fourth octet 300 higher, so it is rejected with a message. The assertion
            // below checks that such a message occurs.
            unsigned ip = rng() % 200;
            char section[256];
            std::snprintf(section, sizeof(section),
                          "ExitNode %02X\nPublished 2024-01-%02d %02d:00:00\nLastStatus 2024-01-%02d %02d:30:00\n"
                          "ExitAddress 10.0.%u.%u 2024-01-%02d %02d:40:00\n",
                          node, 1 + n / 24, n % 24, 1 + n / 24, n % 24, ip / 100,
                          ip % 100 + (n % 7 == 0 && node == 3 ? 300 : 0), 1 + n / 24, n % 24);
            text += section;
        }
        char name[32];
        std::snprintf(name, sizeof(name), "%s/2024-%03d", n % 3 == 0 ? "b" : ".", n);
        std::ofstream(dir_ / "lists" / name, std::ios::binary) << text;
    }
    std::vector<zb::ListItem> items;
    ASSERT_TRUE(zb::WalkLists((dir_ / "lists").c_str(), items));
    ASSERT_EQ(items.size(), 60u);

    // One after the other, straight into the tree.
    Init_Zbexit();
    testing::internal::CaptureStderr();
    for (const zb::ListItem &item : items) ASSERT_TRUE(zb::ReadExitList(item.path.c_str()));
    const std::string expectedMessages = testing::internal::GetCapturedStderr();
    const std::vector<torNode_t> expectedNodes = SortedCopy();
    ASSERT_NE(expectedMessages.find("Unpasable IP address: 10.0."), std::string::npos);

    // Zero, one and three helpers. Each item taken from the pool must equal ReadListFile run on
    // this thread, and applying the results in item order must rebuild the sequential tree. Stderr
    // must match the sequential run, so the messages come out in item order.
    for (unsigned helpers : {0u, 1u, 3u}) {
        SCOPED_TRACE(helpers);
        Init_Zbexit();
        testing::internal::CaptureStderr();
        {
            // The pool lives in its own block, so it is destroyed before the captured stderr is
            // read.
            zb::ListParsePool pool(items, helpers);
            std::vector<char> buffer;
            for (size_t i = 0; i < items.size(); i++) {
                zb::ListResult result = pool.Take(i);
                zb::ListResult alone = zb::ReadListFile(items[i].path.c_str(), buffer);
                ASSERT_TRUE(result.read);
                ASSERT_EQ(result.updates.size(), alone.updates.size()) << items[i].path;
                for (size_t u = 0; u < alone.updates.size(); u++) {
                    const zb::TorUpdate &a = result.updates[u], &b = alone.updates[u];
                    EXPECT_TRUE(a.ip == b.ip && a.lastPublished == b.lastPublished && a.firstSeen == b.firstSeen &&
                                a.lastSeen == b.lastSeen)
                        << items[i].path << " update " << u;
                }
                EXPECT_EQ(result.messages, alone.messages);
                zb::ApplyListResult(result);
            }
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), expectedMessages);
        std::vector<torNode_t> nodes = SortedCopy();
        ASSERT_EQ(nodes.size(), expectedNodes.size());
        EXPECT_EQ(std::memcmp(nodes.data(), expectedNodes.data(), nodes.size() * sizeof(torNode_t)), 0);
    }
}

}  // namespace
