// Sequencer runs on several threads at once, each thread with its own
// sequencers: the nesting depth is counted per thread.

#include <gtest/gtest.h>
#include <zembra/zbxV3.h>

#include <atomic>
#include <thread>
#include <vector>

#include "v3_builder.h"

namespace {

using zbtest::Compiled;
using zbtest::OutputRecord;
using zbtest::Seq;

TEST(SequencerThreads, NestingDepthIsCountedPerThread) {
    // Fifteen nested lists around one record: sixteen active runs, the most
    // allowed, so any depth leaking in from another thread would fail the run.
    const std::vector<uint8_t> input = zbtest::NestedInput(15);
    std::atomic<int> failures{0};
    auto worker = [&input, &failures] {
        Compiled lists({Seq(SEQ_SUBTEMPLATE_LIST, 0xFFFF, 0, 0, 0)}, 300);
        Compiled leaf({Seq(7, 2, EXgenericFlow, 40, 2)}, 301);
        lists.sequencer.next = &leaf.sequencer;
        leaf.sequencer.next = &lists.sequencer;
        for (int i = 0; i < 2000; i++) {
            std::vector<uint8_t> out = OutputRecord(128);
            if (SequencerRun(&lists.sequencer, input.data(), input.size(), out.data(), out.size(), nullptr) != 0 ||
                VerifyV3Record(out.data()) != 1) {
                failures++;
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) threads.emplace_back(worker);
    for (auto &thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
