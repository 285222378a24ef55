// The bounded work queue: a ring of pointers under one mutex with two
// condition variables. All storage is allocated at creation, so pushing and
// popping never allocate.

#include <zembra/queue.h>
#include <zembra/util.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace zb {
namespace {

// Holds the queue's mutex for one operation.
class QueueLock {
   public:
    explicit QueueLock(queue_t *queue) : mutex_(&queue->mutex) { pthread_mutex_lock(mutex_); }
    ~QueueLock() { pthread_mutex_unlock(mutex_); }
    QueueLock(const QueueLock &) = delete;
    QueueLock &operator=(const QueueLock &) = delete;

   private:
    pthread_mutex_t *mutex_;
};

// A wake-up decided under the queue's lock and sent after it is released
// (declare it before the QueueLock, so that it is destroyed after it).
// Sent while the lock is held, it would wake a thread that at once blocks on
// that lock and needs a second wake-up when it is released: two extra
// system calls and context switches for every block that a waiting reader
// or writer receives.
class Wakeup {
   public:
    Wakeup() = default;
    Wakeup(const Wakeup &) = delete;
    Wakeup &operator=(const Wakeup &) = delete;
    ~Wakeup() {
        if (!condition_) return;
        if (everyone_)
            pthread_cond_broadcast(condition_);
        else
            pthread_cond_signal(condition_);
    }
    void One(pthread_cond_t *condition) { condition_ = condition; }
    void Everyone(pthread_cond_t *condition) {
        condition_ = condition;
        everyone_ = true;
    }

   private:
    pthread_cond_t *condition_ = nullptr;
    bool everyone_ = false;
};

// Requires the lock and room in the ring.
void StoreElement(queue_t *queue, void *element, Wakeup &wakeup) {
    queue->element[queue->next_free] = element;
    queue->next_free = static_cast<uint32_t>((queue->next_free + 1) & queue->mask);
    queue->num_elements++;
    if (queue->c_wait) wakeup.One(&queue->notEmpty);
}

// Requires the lock and at least one element.
void *TakeElement(queue_t *queue) {
    void *element = queue->element[queue->next_avail];
    queue->next_avail = static_cast<uint32_t>((queue->next_avail + 1) & queue->mask);
    queue->num_elements--;
    return element;
}

// After a pop: one producer may store again. queue_sync waits on the same
// condition for the queue to drain, so the pop that empties the queue wakes
// every waiter; a single signal could reach a producer and leave the
// synchronising thread asleep on an empty queue.
void SignalRoom(queue_t *queue, Wakeup &wakeup) {
    if (queue->num_elements == 0)
        wakeup.Everyone(&queue->notFull);
    else
        wakeup.One(&queue->notFull);
}

void WakeEveryone(queue_t *queue) {
    pthread_cond_broadcast(&queue->notEmpty);
    pthread_cond_broadcast(&queue->notFull);
}

}  // namespace
}  // namespace zb

using zb::QueueLock;
using zb::Wakeup;

queue_t *queue_init(size_t length) {
    if (length == 0 || !std::has_single_bit(length)) {
        LogError("Queue length %zu not a power of 2", length);
        return nullptr;
    }
    // One piece: the structure followed by its ring, so that the ring is
    // released with the queue. The element array is pointer-aligned because
    // sizeof(queue_t) is a multiple of the pointer size.
    static_assert(sizeof(queue_t) % alignof(void *) == 0);
    // A ring whose size does not fit a size_t cannot be allocated; without
    // the test the size would wrap around to a tiny allocation.
    bool fits = length <= (SIZE_MAX - sizeof(queue_t)) / sizeof(void *);
    auto *queue = fits ? static_cast<queue_t *>(std::calloc(1, sizeof(queue_t) + length * sizeof(void *))) : nullptr;
    if (!queue) {
        if (!fits) errno = ENOMEM;
        LogError("calloc() allocation error in %s line %d: %s", "queue", __LINE__, std::strerror(errno));
        return nullptr;
    }
    pthread_mutex_init(&queue->mutex, nullptr);
    pthread_cond_init(&queue->notEmpty, nullptr);
    pthread_cond_init(&queue->notFull, nullptr);
    queue->element = reinterpret_cast<void **>(queue + 1);
    queue->length = length;
    queue->mask = length - 1;
    queue->producers = 1;
    return queue;
}

void queue_producers(queue_t *queue, int producers) { queue->producers = producers; }

void queue_free(queue_t *queue) {
    if (!queue) return;
    queue_clear(queue, [](void *element) { std::free(element); });
    pthread_mutex_destroy(&queue->mutex);
    pthread_cond_destroy(&queue->notEmpty);
    pthread_cond_destroy(&queue->notFull);
    std::free(queue);
}

size_t queue_clear(queue_t *queue, void (*release)(void *)) {
    QueueLock lock(queue);
    size_t count = queue->num_elements;
    while (queue->num_elements) {
        void *element = zb::TakeElement(queue);
        if (release && element) release(element);
    }
    queue->next_free = 0;
    queue->next_avail = 0;
    // Producers waiting for room may go on now.
    pthread_cond_broadcast(&queue->notFull);
    return count;
}

void queue_close(queue_t *queue) {
    QueueLock lock(queue);
    if (queue->producers != 0) {
        queue->producers--;
        if (queue->producers != 0) return;
    }
    queue->closed = 1;
    zb::WakeEveryone(queue);
}

void queue_abort(queue_t *queue) {
    QueueLock lock(queue);
    queue->aborted = 1;
    queue->closed = 1;
    queue->producers = 0;
    zb::WakeEveryone(queue);
}

size_t queue_length(queue_t *queue) {
    QueueLock lock(queue);
    return queue->num_elements;
}

queue_stat_t queue_stat(queue_t *queue) {
    QueueLock lock(queue);
    queue_stat_t result = {queue->stat, queue->num_elements};
    queue->stat = 0;
    return result;
}

void queue_sync(queue_t *queue) {
    QueueLock lock(queue);
    while (queue->num_elements != 0) pthread_cond_wait(&queue->notFull, &queue->mutex);
}

int queue_push(queue_t *queue, void *element) {
    Wakeup wakeup;
    QueueLock lock(queue);
    if (queue->aborted || queue->closed) return QUEUE_CLOSED;
    while (queue->num_elements == queue->length) {
        queue->p_wait++;
        pthread_cond_wait(&queue->notFull, &queue->mutex);
        queue->p_wait--;
        if (queue->closed) return QUEUE_CLOSED;
    }
    zb::StoreElement(queue, element, wakeup);
    return 0;
}

int queue_try_push(queue_t *queue, void *element) {
    Wakeup wakeup;
    QueueLock lock(queue);
    if (queue->aborted || queue->closed) return QUEUE_CLOSED;
    if (queue->num_elements == queue->length) return QUEUE_FULL;
    zb::StoreElement(queue, element, wakeup);
    return 0;
}

void *queue_pop(queue_t *queue) {
    Wakeup wakeup;
    QueueLock lock(queue);
    if (queue->aborted) return QUEUE_RESULT(QUEUE_CLOSED);
    while (queue->num_elements == 0) {
        if (queue->closed) return QUEUE_RESULT(QUEUE_CLOSED);
        queue->c_wait++;
        pthread_cond_wait(&queue->notEmpty, &queue->mutex);
        queue->c_wait--;
    }
    void *element = zb::TakeElement(queue);
    zb::SignalRoom(queue, wakeup);
    return element;
}

void *queue_try_pop(queue_t *queue) {
    Wakeup wakeup;
    QueueLock lock(queue);
    if (queue->aborted) return QUEUE_RESULT(QUEUE_CLOSED);
    if (queue->num_elements == 0) return QUEUE_RESULT(queue->closed ? QUEUE_CLOSED : QUEUE_EMPTY);
    void *element = zb::TakeElement(queue);
    zb::SignalRoom(queue, wakeup);
    return element;
}

void *queue_pop_timed(queue_t *queue, const struct timespec *deadline) {
    Wakeup wakeup;
    QueueLock lock(queue);
    while (queue->num_elements == 0) {
        if (queue->closed) return QUEUE_RESULT(QUEUE_CLOSED);
        queue->c_wait++;
        int rc = pthread_cond_timedwait(&queue->notEmpty, &queue->mutex, deadline);
        queue->c_wait--;
        // An element or a close may have arrived together with the deadline;
        // the loop test takes an element first, then reports the timeout.
        if (rc == ETIMEDOUT && queue->num_elements == 0 && !queue->closed) return QUEUE_RESULT(QUEUE_TIMEOUT);
    }
    void *element = zb::TakeElement(queue);
    // Signalled even without waiting producers: queue_sync waits on notFull
    // too and must see the queue drain.
    zb::SignalRoom(queue, wakeup);
    return element;
}
