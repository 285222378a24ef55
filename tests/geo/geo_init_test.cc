// The life of the geo database from process start: every lookup before
// Init_MaxMind, a working database, and an Init_MaxMind whose allocation
// fails, which must leave the database uninitialised. This executable
// replaces the global allocator so that a test can make allocations fail.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zembra/geolookup.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "geo_fixture.h"

namespace {
std::atomic<bool> failAllocations{false};
}  // namespace

// The replacements pair malloc with free, which the compiler cannot see.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void *operator new(std::size_t size) {
    if (failAllocations.load()) throw std::bad_alloc();
    void *memory = std::malloc(size == 0 ? 1 : size);
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
}
void operator delete(void *memory) noexcept { std::free(memory); }
void operator delete(void *memory, std::size_t) noexcept { std::free(memory); }
#pragma GCC diagnostic pop

namespace {

using namespace geotest;

// ExpectUninitialised checks the answers of a database that is not ready.
void ExpectUninitialised() {
    EXPECT_EQ(Country4(V4("10.1.2.3")), "..");
    EXPECT_EQ(Country6(V6("2001:db8::1")), "..");
    EXPECT_EQ(Location4(V4("10.1.2.3")), "");
    EXPECT_EQ(Location6(V6("2001:db8::1")), "");
    EXPECT_EQ(LookupV4AS(V4("10.1.2.3")), 0u);
    EXPECT_EQ(LookupV6AS(V6("2001:db8::1").words), 0u);
    EXPECT_STREQ(LookupV4ASorg(V4("10.1.2.3")), "");
    EXPECT_STREQ(LookupV6ASorg(V6("2001:db8::1").words), "");
    EXPECT_EQ(LookupASorg(3320), nullptr);
    EXPECT_EQ(Printed([] { LookupAS("3320"); }), "No DB available!\n");
    EXPECT_EQ(Printed([] { LookupAS("0"); }), "Invalid AS number: 0: Numerical result out of range\n");
    EXPECT_EQ(Printed([] { LookupWhois("10.1.2.3"); }), "No DB available!\n");
    EXPECT_EQ(NextLocation(1), nullptr);
    EXPECT_EQ(NextIPv4Node(1), nullptr);
    EXPECT_EQ(NextasOrgNode(1), nullptr);
    ipV4Node_t node = Net4("10.0.0.0", 8, Place(1, 0, 0));
    EXPECT_EQ(PutIPv4Node(&node), 0);
    // Nothing to save: the file is not created.
    std::string path = testing::TempDir() + "geo_init_unsaved.zb";
    int saved = -1;
    EXPECT_EQ(Logged([&] { saved = SaveMaxMind(path.c_str()); }), "No geo database to save into " + path + "\n");
    EXPECT_EQ(saved, 0);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

void Fill() {
    locationInfo_t location = Location(1, "EU", "DE", "Berlin");
    ASSERT_EQ(PutLocation(&location), 1);
    ipV4Node_t node = Net4("10.0.0.0", 8, Place(1, 52.5, 13.4));
    ASSERT_EQ(PutIPv4Node(&node), 1);
    asOrgNode_t org = AsOrg(3320, "Deutsche Telekom AG");
    ASSERT_EQ(PutASorgNode(&org), 1);
}

// One test, in order: the state before the first Init_MaxMind exists only
// once per process.
TEST(GeoInit, LifeCycle) {
    SCOPED_TRACE("before Init_MaxMind");
    ExpectUninitialised();

    ASSERT_EQ(Init_MaxMind(), 1);
    Fill();
    EXPECT_EQ(Country4(V4("10.1.2.3")), "DE");
    EXPECT_EQ(Printed([] { LookupAS("3320"); }), "3320    | Deutsche Telekom AG\n");

    // A second Init_MaxMind whose allocation fails: the previous database is
    // gone and the new one never looks initialised.
    int result = -1;
    std::string log = Logged([&] {
        failAllocations = true;
        result = Init_MaxMind();
        failAllocations = false;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(log, "Initialization of MaxMind failed\n");
    {
        SCOPED_TRACE("after a failed Init_MaxMind");
        ExpectUninitialised();
    }

    // LoadMaxMind starts with Init_MaxMind and gives up when it fails.
    log = Logged([&] {
        failAllocations = true;
        result = LoadMaxMind("/nonexistent/geo.zb");
        failAllocations = false;
    });
    EXPECT_EQ(log, "Initialization of MaxMind failed\n");
    EXPECT_EQ(result, 0);

    ASSERT_EQ(Init_MaxMind(), 1);
    EXPECT_EQ(Country4(V4("10.1.2.3")), "..");  // a new, empty database
    EXPECT_STREQ(LookupASorg(3320), "not found");
    Fill();
    EXPECT_EQ(Country4(V4("10.1.2.3")), "DE");
}

}  // namespace
