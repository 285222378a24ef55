// Common fixture of the container tests: initialises the library and checks
// that every test returns all block buffers it used.
#ifndef ZB_TESTS_CONTAINER_FIXTURE_H
#define ZB_TESTS_CONTAINER_FIXTURE_H

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zembra/zbfile.h>

#include <csignal>

#include "test_files.h"

namespace zbtest {

class ContainerTest : public testing::Test {
   protected:
    void SetUp() override {
        ASSERT_EQ(Init_zbfile(1, nullptr), 1);
        blocksAtStart_ = ReportBlocks();
    }
    void TearDown() override { EXPECT_EQ(ReportBlocks(), blocksAtStart_) << "block buffers lost"; }

    TempDir dir_;

   private:
    int blocksAtStart_ = 0;
};

// FileSizeLimit limits the size of every file the process writes (writes
// past it fail with EFBIG, as they fail with ENOSPC on a full device) while
// the object lives.
class FileSizeLimit {
   public:
    explicit FileSizeLimit(size_t bytes) {
        signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved_);
        struct rlimit limit = saved_;
        limit.rlim_cur = bytes;
        active_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
        EXPECT_TRUE(active_);
    }
    ~FileSizeLimit() {
        if (active_) setrlimit(RLIMIT_FSIZE, &saved_);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

   private:
    struct rlimit saved_ {};
    bool active_ = false;
};

}  // namespace zbtest

#endif
