/*
 * Tests two parts of the barrier library: how many worker threads GetNumWorkers picks, and the
 * control barrier that lets one controller thread wait for every worker and then release them.
 * WorkerCountTest writes a TOML file once per suite and installs StubCores as the processor count
 * source for each test, so each case can choose its own core count. Tests in a suite run in the
 * order they are defined, so case A runs before case B, and only B opens the file through
 * ConfOpen.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <zembra/barrier.h>
#include <zembra/conf.h>
#include <zembra/util.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/barrier_internal.h"

namespace {

// Core count that StubCores reports. Zero or a negative value stands for a failed processor query,
// which GetNumWorkers logs as a sysconf failure.
long stubCores = 0;
long StubCores() { return stubCores; }

// Writes a configuration with the given "maxworkers" and opens it.
class WorkerCountTest : public ::testing::Test {
   protected:
    static void SetUpTestSuite() {
        // The process id in the name keeps test processes that run at the same time from writing
        // to the same file.
        path_ = std::string("/tmp/zb_workers_") + std::to_string(getpid()) + ".toml";
        FILE *file = fopen(path_.c_str(), "w");
        // The value 12 is the confMax that shows up in the log line checked at the end of case B.
        fputs("[zembra]\nmaxworkers = 12\n", file);
        fclose(file);
    }
    static void TearDownTestSuite() { remove(path_.c_str()); }
    void SetUp() override { zb::SetProcessorCountSource(StubCores); }
    // Clears the stub after each test so the stub core count does not carry over.
    void TearDown() override { zb::SetProcessorCountSource(nullptr); }
    static std::string path_;
};
std::string WorkerCountTest::path_;

// Runs before the configuration is opened: no "maxworkers".
TEST_F(WorkerCountTest, AWithoutConfiguration) {
    struct Case {
        long cores;
        uint32_t requested;
        uint32_t workers;
    };
    // Worked cases: 16 or 32 cores give 8 workers, 4 give 2, 6 give 3 and 1 gives 1. A request of
    // 6 on 4 cores is cut to 4, and a request of 3 is kept. A failed count gives 2 with no request
    // and keeps a request of 1.
    const Case cases[] = {
        {16, 0, 8}, {4, 0, 2}, {1, 0, 1}, {6, 0, 3}, {32, 0, 8}, {4, 6, 4}, {4, 3, 3}, {0, 0, 2}, {-1, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.cores) + " cores, request " + std::to_string(c.requested));
        stubCores = c.cores;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(GetNumWorkers(c.requested), c.workers);
        std::string log = ::testing::internal::GetCapturedStderr();
        // Only the {4, 6} case meets this condition, which is why the expected message names 6 and
        // 4.
        if (c.requested > c.cores && c.cores > 0) {
            EXPECT_NE(log.find("Limit requested workers: 6 to number of cores online 4."), std::string::npos);
        }
        if (c.cores <= 0) {
            EXPECT_NE(log.find("sysconf(_SC_NPROCESSORS_ONLN) failed: "), std::string::npos);
        }
    }
}

TEST_F(WorkerCountTest, BWithConfiguredMaximum) {
    ASSERT_EQ(ConfOpen(path_.c_str(), "zembra"), 1);
    struct Case {
        long cores;
        uint32_t requested;
        uint32_t workers;
    };
    // The configured maximum is capped by the cores and does not limit an
    // explicit request.
    const Case cases[] = {{16, 0, 12}, {4, 0, 4}, {16, 14, 14}, {16, 20, 16}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.cores) + " cores, request " + std::to_string(c.requested));
        stubCores = c.cores;
        ::testing::internal::CaptureStderr();
        // Standard error is captured here and thrown away, so only the returned count is checked
        // for these cases.
        EXPECT_EQ(GetNumWorkers(c.requested), c.workers);
        ::testing::internal::GetCapturedStderr();
    }
    stubCores = 16;
    ::testing::internal::CaptureStderr();
    GetNumWorkers(3);
    // The log line reports every input to the choice, including the configured maximum of 12.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Using 3 worker threads (cores=16, requested=3, confMax=12)\n");
}

TEST(ControlBarrierTest, RefusesZeroWorkers) {
    errno = 0;
    EXPECT_EQ(pthread_control_barrier_init(0), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

TEST(ControlBarrierTest, ControllerSeesEveryCycleComplete) {
    constexpr int kWorkers = 4;
    constexpr int kCycles = 200;
    // Returns null on failure, and then the test stops.
    pthread_control_barrier_t *barrier = pthread_control_barrier_init(kWorkers);
    ASSERT_NE(barrier, nullptr);

    // Each worker bumps its counter once per cycle, then waits. The controller
    // must always find every worker at the same cycle when it wakes up.
    std::atomic<int> progress[kWorkers] = {};
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; w++) {
        workers.emplace_back([&, w] {
            while (true) {
                progress[w].fetch_add(1);
                pthread_control_barrier_wait(barrier);
                // Stop is read only after the barrier lets the worker go. The value set before the
                // last release makes every worker leave without starting another cycle, so the
                // joins below finish.
                if (stop.load()) return;
            }
        });
    }
    for (int cycle = 1; cycle <= kCycles; cycle++) {
        pthread_controller_wait(barrier);
        // Each worker adds one before it waits, so after the controller's wait for cycle n every
        // counter must read exactly n.
        for (int w = 0; w < kWorkers; w++) ASSERT_EQ(progress[w].load(), cycle) << "worker " << w;
        // Stop must be stored before the release so the released workers see it.
        if (cycle == kCycles) stop.store(true);
        pthread_control_barrier_release(barrier);
    }
    for (auto &worker : workers) worker.join();
    pthread_control_barrier_destroy(barrier);
    // Passing null to destroy is exercised as a call that must not fail.
    pthread_control_barrier_destroy(nullptr);
}

}  // namespace
