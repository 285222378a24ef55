// Common fixture of the container tests: initialises the library and checks
// that every test returns all block buffers it used.
#ifndef ZB_TESTS_CONTAINER_FIXTURE_H
#define ZB_TESTS_CONTAINER_FIXTURE_H

#include <gtest/gtest.h>

#include "test_files.h"
#include <zembra/zbfile.h>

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

}  // namespace zbtest

#endif
