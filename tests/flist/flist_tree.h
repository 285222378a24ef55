// Helpers of the file lister tests: temporary trees of capture files, an
// independent model of the walk order, and a runner that collects a listing.
#ifndef ZB_TESTS_FLIST_TREE_H
#define ZB_TESTS_FLIST_TREE_H

#include <gtest/gtest.h>
#include <zembra/flist.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace zbtest {

// A fresh directory, removed with its contents when the object goes.
class TempTree {
   public:
    TempTree();
    ~TempTree();
    TempTree(const TempTree &) = delete;
    TempTree &operator=(const TempTree &) = delete;
    const std::string &Root() const { return root_; }
    std::string Path(const std::string &relative) const { return root_ + "/" + relative; }
    // Touch creates an empty file (and its directories) at `relative`.
    std::string Touch(const std::string &relative) const;
    // Container writes a finished container file whose flows span
    // firstSeen..lastSeen (msec).
    std::string Container(const std::string &relative, uint64_t firstSeen, uint64_t lastSeen) const;

   private:
    std::string root_;
};

// Local time in seconds for a date and time (the test sets TZ).
time_t LocalTime(int year, int month, int day, int hour, int minute);
// "YYYYMMDDhhmm" of a local time.
std::string Stamp(time_t when);
// The sub-directory of a dated layout for a local time, written out from the
// layout definitions (1 %Y/%m/%d, 2 %Y/%m/%d/%H, 7 %F, 8 %F/%H).
std::string DatedDirectory(int layout, time_t when);

// WalkOrder: every regular file below `root` that the lister takes without a
// filter (no '.'-name, no "zbcoll.current" prefix, no "pcap" inside), as full
// paths in pre-order with siblings in byte order.
std::vector<std::string> WalkOrder(const std::string &root);

// Listing: what SetupInputFileSequence returned and then delivered.
struct Listing {
    bool accepted = false;
    std::vector<std::string> names;
    std::string log;
};

// RunListing runs one listing to its end and collects names and log lines.
Listing RunListing(inputFiles_t input);
inline Listing RunListing(const char *r, const char *R, const char *M, const uint64_t *window = nullptr) {
    return RunListing(inputFiles_t{r, R, M, nullptr, window});
}

// Sets TZ for the lifetime of the test program's time conversions.
void UseTimeZone(const char *zone);

}  // namespace zbtest

#endif
