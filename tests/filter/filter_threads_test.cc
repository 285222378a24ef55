// Several threads evaluate one filter, each with its own clone and handle:
// a payload regular expression (whose compiled form keeps work stacks) and
// the decode caches must not be shared. Runs under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "filter/filter_fixture.h"

namespace zb::test {
namespace {

using zbtest::RecordBuilder;

TEST(FilterThreads, ClonesRunAPayloadRegexConcurrently) {
    Engine engine = Build([] {
        uint32_t regex = NewElement(EXinPayload, 0, 0, 0, CMP_REGEX, 0,
                                    DataOf(FilterRegex::Create("(a|b)+c[0-9]{2}", "i", nullptr).release()));
        uint32_t content = NewElement(EXinPayload, 0, 0, 0, CMP_PAYLOAD, 0, FilterText("x"));
        return Connect_OR(regex, content);
    });
    const char *payloads[] = {"zzABABc42zz", "abc4", "xx", "bbbbbbbbbbbbbbbbbbbbbc99"};
    const int expected[] = {1, 0, 1, 1};
    constexpr int kThreads = 4, kRounds = 2000;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t, clone = Engine(FilterCloneEngine(engine.get()))]() {
            for (int i = 0; i < kRounds; i++) {
                int which = (i + t) % 4;
                RecordBuilder builder;
                builder.AddBytes(EXinPayload, payloads[which], std::strlen(payloads[which]));
                Record record(builder);
                if (FilterRecord(clone.get(), record.Handle()) != expected[which]) wrong++;
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace zb::test
