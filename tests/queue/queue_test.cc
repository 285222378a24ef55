// The bounded work queue: every operation and result code, close and abort
// semantics, and several producers and consumers at once.

#include <gtest/gtest.h>
#include <zembra/queue.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Distinct element pointers for the tests.
int items[64];
// Returns the address of slot i in a static array, so each i from 0 to 63 gives a distinct
// non-null pointer that outlives every queue and that the tests compare by address only.
void *Item(int i) { return &items[i]; }

// Waits (without a clock) until `count` threads wait on the queue's
// producer or consumer condition.
void AwaitWaiters(queue_t *q, uint32_t queue_s::*counter, uint32_t count) {
    // Spins with yield rather than sleeping, so a test waits for the exact moment a thread is
    // blocked and no timing guesses are involved.
    for (;;) {
        pthread_mutex_lock(&q->mutex);
        // The pointer-to-member picks p_wait or c_wait. The read is done under the queue's mutex,
        // and >= also returns if more threads than asked are already waiting.
        bool reached = q->*counter >= count;
        pthread_mutex_unlock(&q->mutex);
        if (reached) return;
        std::this_thread::yield();
    }
}

// Lets unique_ptr call queue_free when a test ends, including after a failed ASSERT returns early.
struct QueueDeleter {
    void operator()(queue_t *q) const { queue_free(q); }
};
using QueuePtr = std::unique_ptr<queue_t, QueueDeleter>;

// queue_free releases remaining elements with free(); the tests here use
// static items, so they clear first.
QueuePtr MakeQueue(size_t length) { return QueuePtr(queue_init(length)); }
// Clears with no release function, so queue_free afterwards has nothing left to free() and the
// static items are never passed to it.
void Forget(queue_t *q) { queue_clear(q, nullptr); }

// Each rejected length yields null plus one stderr line naming it, e.g. 6 gives "Queue length 6
// not a power of 2".
TEST(Queue, InitRequiresPowerOfTwo) {
    for (size_t length : {size_t{0}, size_t{6}, size_t{12}}) {
        SCOPED_TRACE(length);
        testing::internal::CaptureStderr();
        EXPECT_EQ(queue_init(length), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Queue length " + std::to_string(length) + " not a power of 2\n");
    }
    // A ring too large to address is an allocation failure, not a wrap.
    testing::internal::CaptureStderr();
    // 1 << 62 is a power of two, so it passes the length check and fails later at allocation; the
    // message starts with a fixed prefix and ends with the errno text.
    EXPECT_EQ(queue_init(size_t{1} << 62), nullptr);
    std::string text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(text.rfind("calloc() allocation error in queue line ", 0), 0u) << text;
    EXPECT_NE(text.find(": Cannot allocate memory\n"), std::string::npos) << text;

    // Length 1 is 2 to the power 0, so mask is 0 (length minus one); a fresh queue counts one
    // producer.
    QueuePtr one = MakeQueue(1);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->length, 1u);
    EXPECT_EQ(one->mask, 0u);
    EXPECT_EQ(one->producers, 1);
    EXPECT_EQ(queue_push(one.get(), Item(0)), 0);
    EXPECT_EQ(queue_try_push(one.get(), Item(1)), QUEUE_FULL);
    EXPECT_EQ(queue_pop(one.get()), Item(0));
}

TEST(Queue, FifoAcrossTheRingWrap) {
    QueuePtr q = MakeQueue(4);
    // Five rounds of three on a ring of four move the positions past the end repeatedly; round 2
    // uses slots 3, 0 and 1.
    for (int round = 0; round < 5; round++) {
        for (int i = 0; i < 3; i++) ASSERT_EQ(queue_push(q.get(), Item(round * 3 + i)), 0);
        EXPECT_EQ(queue_length(q.get()), 3u);
        for (int i = 0; i < 3; i++) EXPECT_EQ(queue_pop(q.get()), Item(round * 3 + i));
    }
    EXPECT_EQ(queue_length(q.get()), 0u);
}

TEST(Queue, FullQueueRefusesTryPushAndBlocksPush) {
    QueuePtr q = MakeQueue(4);
    for (int i = 0; i < 4; i++) ASSERT_EQ(queue_try_push(q.get(), Item(i)), 0);
    EXPECT_EQ(queue_try_push(q.get(), Item(4)), QUEUE_FULL);

    int pushed = -1;
    // Waiting until the producer is blocked before popping makes the test cover the wake-up path
    // instead of racing the push.
    std::thread producer([&] { pushed = queue_push(q.get(), Item(4)); });
    AwaitWaiters(q.get(), &queue_s::p_wait, 1);
    EXPECT_EQ(queue_length(q.get()), 4u) << "the push waits for room";
    EXPECT_EQ(queue_pop(q.get()), Item(0));
    producer.join();
    EXPECT_EQ(pushed, 0);
    // Items 1 to 4 come out in order, so the blocked element went to the back once room was made.
    for (int i = 1; i <= 4; i++) EXPECT_EQ(queue_pop(q.get()), Item(i));
}

TEST(Queue, CloseDrainsThenReportsClosed) {
    QueuePtr q = MakeQueue(4);
    ASSERT_EQ(queue_push(q.get(), Item(0)), 0);
    ASSERT_EQ(queue_push(q.get(), Item(1)), 0);
    queue_close(q.get());
    EXPECT_EQ(queue_push(q.get(), Item(2)), QUEUE_CLOSED);
    EXPECT_EQ(queue_try_push(q.get(), Item(2)), QUEUE_CLOSED);
    // After close, stored elements still pop; only an empty closed queue reports QUEUE_CLOSED.
    EXPECT_EQ(queue_pop(q.get()), Item(0));
    EXPECT_EQ(queue_try_pop(q.get()), Item(1));
    EXPECT_EQ(queue_pop(q.get()), QUEUE_RESULT(QUEUE_CLOSED));
    EXPECT_EQ(queue_try_pop(q.get()), QUEUE_RESULT(QUEUE_CLOSED));
    struct timespec past = {0, 0};
    // A deadline of {0, 0} is long past, yet the result is closed, not timeout: an empty closed
    // queue reports closed first.
    EXPECT_EQ(queue_pop_timed(q.get(), &past), QUEUE_RESULT(QUEUE_CLOSED));
}

TEST(Queue, AbortStopsPopsButTimedPopDrains) {
    QueuePtr q = MakeQueue(4);
    ASSERT_EQ(queue_push(q.get(), Item(0)), 0);
    ASSERT_EQ(queue_push(q.get(), Item(1)), 0);
    // Abort drops producers to 0 and makes the plain and non-blocking pops report closed even with
    // two elements stored; only the timed pop still drains them.
    queue_abort(q.get());
    EXPECT_EQ(q->producers, 0);
    EXPECT_EQ(queue_pop(q.get()), QUEUE_RESULT(QUEUE_CLOSED));
    EXPECT_EQ(queue_try_pop(q.get()), QUEUE_RESULT(QUEUE_CLOSED));
    EXPECT_EQ(queue_push(q.get(), Item(2)), QUEUE_CLOSED);
    EXPECT_EQ(queue_try_push(q.get(), Item(2)), QUEUE_CLOSED);
    struct timespec past = {0, 0};
    EXPECT_EQ(queue_pop_timed(q.get(), &past), Item(0));
    EXPECT_EQ(queue_pop_timed(q.get(), &past), Item(1));
    EXPECT_EQ(queue_pop_timed(q.get(), &past), QUEUE_RESULT(QUEUE_CLOSED));
}

TEST(Queue, ClosesOnTheLastProducer) {
    QueuePtr q = MakeQueue(2);
    // With three producers, the first two closes leave the queue open: pops still see empty and
    // pushes still succeed.
    queue_producers(q.get(), 3);
    queue_close(q.get());
    queue_close(q.get());
    EXPECT_EQ(q->closed, 0u);
    EXPECT_EQ(queue_try_pop(q.get()), QUEUE_RESULT(QUEUE_EMPTY));
    EXPECT_EQ(queue_push(q.get(), Item(0)), 0);
    queue_close(q.get());
    EXPECT_EQ(q->closed, 1u);
    EXPECT_EQ(queue_pop(q.get()), Item(0));
    EXPECT_EQ(queue_pop(q.get()), QUEUE_RESULT(QUEUE_CLOSED));
    // A close beyond the producer count leaves producers at 0 instead of going negative.
    queue_close(q.get());  // more closes than producers change nothing
    EXPECT_EQ(q->producers, 0);
}

TEST(Queue, NonBlockingAndTimedPopOnEmptyQueue) {
    QueuePtr q = MakeQueue(4);
    EXPECT_EQ(queue_try_pop(q.get()), QUEUE_RESULT(QUEUE_EMPTY));
    // {1, 0} is one second after the epoch, an expired deadline, so the empty open queue times out
    // at once.
    struct timespec past = {1, 0};
    EXPECT_EQ(queue_pop_timed(q.get(), &past), QUEUE_RESULT(QUEUE_TIMEOUT));
    queue_close(q.get());
    EXPECT_EQ(queue_try_pop(q.get()), QUEUE_RESULT(QUEUE_CLOSED));
}

TEST(Queue, TimedPopTakesAnElementThatArrivesWhileWaiting) {
    QueuePtr q = MakeQueue(4);
    void *got = nullptr;
    std::thread consumer([&] {
        // A deadline an hour ahead means the consumer cannot time out during the test; only the
        // push ends its wait.
        struct timespec far = {time(nullptr) + 3600, 0};
        got = queue_pop_timed(q.get(), &far);
    });
    AwaitWaiters(q.get(), &queue_s::c_wait, 1);
    ASSERT_EQ(queue_push(q.get(), Item(7)), 0);
    consumer.join();
    EXPECT_EQ(got, Item(7));
}

TEST(Queue, CloseWakesWaitingConsumersAndProducers) {
    QueuePtr q = MakeQueue(1);
    void *popped[2] = {nullptr, nullptr};
    std::thread c1([&] { popped[0] = queue_pop(q.get()); });
    // One consumer blocks untimed and one timed, to show close wakes both kinds with QUEUE_CLOSED.
    std::thread c2([&] {
        struct timespec far = {time(nullptr) + 3600, 0};
        popped[1] = queue_pop_timed(q.get(), &far);
    });
    AwaitWaiters(q.get(), &queue_s::c_wait, 2);
    queue_close(q.get());
    c1.join();
    c2.join();
    EXPECT_EQ(popped[0], QUEUE_RESULT(QUEUE_CLOSED));
    EXPECT_EQ(popped[1], QUEUE_RESULT(QUEUE_CLOSED));

    QueuePtr full = MakeQueue(1);
    ASSERT_EQ(queue_push(full.get(), Item(0)), 0);
    int pushed = 0;
    // The producer blocks on the full one-slot queue; close must wake it with QUEUE_CLOSED and
    // leave Item(0) as the only element.
    std::thread producer([&] { pushed = queue_push(full.get(), Item(1)); });
    AwaitWaiters(full.get(), &queue_s::p_wait, 1);
    queue_close(full.get());
    producer.join();
    EXPECT_EQ(pushed, QUEUE_CLOSED);
    EXPECT_EQ(queue_length(full.get()), 1u) << "the refused element was not stored";
    Forget(full.get());
}

// Records each element passed to Release, in call order; cleared before use because it is shared
// across tests.
std::vector<void *> released;
void Release(void *element) { released.push_back(element); }

TEST(Queue, ClearCallsReleaseForNonNullElements) {
    QueuePtr q = MakeQueue(4);
    ASSERT_EQ(queue_push(q.get(), Item(0)), 0);
    ASSERT_EQ(queue_push(q.get(), nullptr), 0);
    ASSERT_EQ(queue_push(q.get(), Item(2)), 0);
    queue_close(q.get());
    released.clear();
    // Clear counts all three removed elements but calls Release only for the two non-null ones, in
    // FIFO order.
    EXPECT_EQ(queue_clear(q.get(), Release), 3u);
    EXPECT_EQ(released, (std::vector<void *>{Item(0), Item(2)}));
    EXPECT_EQ(queue_length(q.get()), 0u);
    EXPECT_EQ(q->closed, 1u) << "clearing does not reopen";
    EXPECT_EQ(queue_push(q.get(), Item(3)), QUEUE_CLOSED);
}

TEST(Queue, StatReportsAndResets) {
    QueuePtr q = MakeQueue(8);
    ASSERT_EQ(queue_push(q.get(), Item(0)), 0);
    // The counter is set directly. The first queue_stat returns it with the element count, and the
    // second returns 0, so reading resets it.
    q->stat = 5;
    queue_stat_t s = queue_stat(q.get());
    EXPECT_EQ(s.stat, 5u);
    EXPECT_EQ(s.num_elements, 1u);
    EXPECT_EQ(queue_stat(q.get()).stat, 0u);
    Forget(q.get());
}

TEST(Queue, FreeReleasesRemainingElements) {
    // Run under the address sanitizer, a leak here would be reported.
    queue_t *q = queue_init(4);
    ASSERT_NE(q, nullptr);
    // Heap elements here, because queue_free releases what is left with free();
    // queue_free(nullptr) must simply return.
    ASSERT_EQ(queue_push(q, std::malloc(16)), 0);
    ASSERT_EQ(queue_push(q, std::malloc(32)), 0);
    queue_free(q);
    queue_free(nullptr);
}

TEST(Queue, SyncReturnsOnceConsumersDrainedTheQueue) {
    QueuePtr q = MakeQueue(4);
    for (int i = 0; i < 4; i++) ASSERT_EQ(queue_push(q.get(), Item(i)), 0);
    std::vector<void *> got;
    std::thread consumer([&] {
        for (int i = 0; i < 4; i++) got.push_back(queue_pop(q.get()));
    });
    // queue_sync returns only once the consumer has emptied the queue, so the length read right
    // after is 0.
    queue_sync(q.get());
    EXPECT_EQ(queue_length(q.get()), 0u);
    consumer.join();
    EXPECT_EQ(got.size(), 4u);
}

// A producer waiting for room and a thread in queue_sync wait on the same
// condition; draining the queue must wake the synchronising thread even when
// a pop's wake-up went to the producer.
TEST(Queue, SyncAndProducerBothWake) {
    QueuePtr q = MakeQueue(1);
    ASSERT_EQ(queue_push(q.get(), Item(0)), 0);
    std::thread producer([&] { EXPECT_EQ(queue_push(q.get(), Item(1)), 0); });
    AwaitWaiters(q.get(), &queue_s::p_wait, 1);
    // The syncer is not awaited; whether it starts waiting before or after the first pop, it can
    // return only after the second pop empties the queue.
    std::thread syncer([&] { queue_sync(q.get()); });
    EXPECT_EQ(queue_pop(q.get()), Item(0));
    producer.join();
    EXPECT_EQ(queue_pop(q.get()), Item(1));
    syncer.join();
}

TEST(Queue, ManyProducersAndConsumers) {
    constexpr int kProducers = 4;
    constexpr int kConsumers = 3;
    constexpr int kPerProducer = 5000;
    std::vector<int> values(kProducers * kPerProducer);
    // A ring of 8 against 20000 elements keeps the queue often full and often empty, exercising
    // both waits.
    QueuePtr q = MakeQueue(8);
    // Four producers mean the queue closes only after the fourth close, so consumers end on
    // QUEUE_CLOSED only after all 20000 elements are pushed.
    queue_producers(q.get(), kProducers);

    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; p++) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; i++) {
                // Alternate the blocking and the non-blocking push.
                void *element = &values[static_cast<size_t>(p * kPerProducer + i)];
                if (i % 2 == 0) {
                    EXPECT_EQ(queue_push(q.get(), element), 0);
                } else {
                    int rc;
                    while ((rc = queue_try_push(q.get(), element)) == QUEUE_FULL) std::this_thread::yield();
                    EXPECT_EQ(rc, 0);
                }
            }
            queue_close(q.get());
        });
    }
    std::vector<std::vector<size_t>> seen(kConsumers);
    for (int c = 0; c < kConsumers; c++) {
        threads.emplace_back([&, c] {
            for (;;) {
                // Consumer 0 polls with try_pop and yields on QUEUE_EMPTY; the others block in
                // queue_pop.
                void *element = c == 0 ? queue_try_pop(q.get()) : queue_pop(q.get());
                if (element == QUEUE_RESULT(QUEUE_CLOSED)) break;
                if (element == QUEUE_RESULT(QUEUE_EMPTY)) {
                    std::this_thread::yield();
                    continue;
                }
                // The index is recovered from the pointer's offset into values, e.g.
                // &values[12345] gives 12345.
                seen[static_cast<size_t>(c)].push_back(
                    static_cast<size_t>(static_cast<int *>(element) - values.data()));
            }
        });
    }
    for (std::thread &t : threads) t.join();

    std::vector<size_t> all;
    for (const auto &s : seen) {
        // Each consumer sees each producer's elements in the order pushed.
        std::vector<size_t> last(kProducers, 0);
        std::vector<bool> any(kProducers, false);
        for (size_t index : s) {
            // Producer p pushed indices p*5000 to p*5000+4999, so 12345 / 5000 gives producer 2.
            size_t p = index / kPerProducer;
            // A producer's first element seen has no predecessor to compare with, hence the flag.
            if (any[p]) {
                EXPECT_GT(index, last[p]);
            }
            last[p] = index;
            any[p] = true;
        }
        all.insert(all.end(), s.begin(), s.end());
    }
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), values.size());
    // After sorting, the indices must equal 0 to 19999, so no element was lost or delivered twice.
    for (size_t i = 0; i < all.size(); i++) ASSERT_EQ(all[i], i) << "every element exactly once";
}

}  // namespace
