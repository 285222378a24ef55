/*
 * queue.h: a bounded, closable first-in-first-out queue of pointers, safe for
 * any number of producer and consumer threads.
 *
 * The container passes blocks between a file's user and its worker threads
 * through one of these (capacity 4), and the file lister passes file names to
 * GetNextFile through another (capacity 64).
 */
#ifndef ZB_QUEUE_H
#define ZB_QUEUE_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>
#include <zembra/zb_export.h>

ZB_BEGIN_DECLS

/* Result codes. Pushes return 0 or one of them as an int; pops return the
 * element or one of them in its place, so compare a popped pointer with
 * QUEUE_RESULT(code), e.g. `if (p == QUEUE_RESULT(QUEUE_CLOSED))`. No element
 * pointer ever has one of these values (they lie in the unmapped first page). */
#define QUEUE_CLOSED (-4)  /* closed (and, for pops, drained) or aborted */
#define QUEUE_TIMEOUT (-3) /* the timed pop reached its deadline */
#define QUEUE_EMPTY (-2)   /* the non-blocking pop found nothing */
#define QUEUE_FULL (-1)    /* the non-blocking push found no room */
#define QUEUE_RESULT(code) ((void *)(intptr_t)(code))

/* queue_t: allocated in one piece with its ring of `length` slots; `mutex`
 * guards every other field. Use it only through the functions below. */
typedef struct queue_s {
    pthread_mutex_t mutex;
    pthread_cond_t notEmpty; /* consumers wait here for an element */
    pthread_cond_t notFull;  /* producers and queue_sync wait here */
    uint32_t closed;         /* set once closed: no more pushes succeed */
    size_t length;           /* capacity, a power of two */
    size_t mask;             /* length - 1: ring indices wrap with it */
    uint32_t next_free;      /* ring index of the next slot to fill */
    uint32_t next_avail;     /* ring index of the next element to take */
    int producers;           /* queue_close calls still needed to close */
    uint32_t c_wait;         /* consumers waiting on notEmpty */
    uint32_t p_wait;         /* producers waiting on notFull */
    uint32_t aborted;        /* set by queue_abort */
    size_t num_elements;     /* elements in the queue */
    size_t stat;             /* statistics counter, read and reset by queue_stat */
    void **element;          /* the ring: `length` slots behind this structure */
} queue_t;

/* queue_stat_t: what queue_stat reports. */
typedef struct queue_stat_s {
    size_t stat;
    size_t num_elements;
} queue_stat_t;

/* queue_init returns a new open queue with `length` slots (a power of two,
 * at least 1) and one producer, or NULL after logging why. Release it with
 * queue_free. */
ZB_API queue_t *queue_init(size_t length);
/* queue_producers sets the number of queue_close calls that close the queue.
 * Call it before the producers start. */
ZB_API void queue_producers(queue_t *queue, int producers);
/* queue_free releases the queue and, with free(), every element still in it.
 * NULL is ignored. No thread may use the queue any more. */
ZB_API void queue_free(queue_t *queue);
/* queue_clear empties the queue, calling `release` (if given) for every
 * non-NULL element, oldest first, under the queue's lock (so `release` must
 * not use the queue). Returns the number of elements there were. The closed
 * and aborted states are kept. */
ZB_API size_t queue_clear(queue_t *queue, void (*release)(void *));
/* queue_close counts one producer out; the last one closes the queue and
 * wakes every waiter. Pops still deliver what was queued before. */
ZB_API void queue_close(queue_t *queue);
/* queue_abort closes the queue at once for everyone; queue_pop and
 * queue_try_pop report QUEUE_CLOSED even if elements remain. */
ZB_API void queue_abort(queue_t *queue);
/* queue_length returns the number of queued elements. */
ZB_API size_t queue_length(queue_t *queue);
/* queue_stat returns the statistics counter and the number of elements, and
 * resets the counter. */
ZB_API queue_stat_t queue_stat(queue_t *queue);
/* queue_sync returns once the queue is empty. */
ZB_API void queue_sync(queue_t *queue);
/* queue_push stores `element`, waiting while the queue is full. Returns 0, or
 * QUEUE_CLOSED (the element was not stored). */
ZB_API int queue_push(queue_t *queue, void *element);
/* queue_try_push stores `element` if there is room. Returns 0, QUEUE_FULL or
 * QUEUE_CLOSED. */
ZB_API int queue_try_push(queue_t *queue, void *element);
/* queue_pop takes the oldest element, waiting while the queue is empty and
 * open. Returns it, or QUEUE_RESULT(QUEUE_CLOSED) once the queue is closed and
 * drained, or aborted. */
ZB_API void *queue_pop(queue_t *queue);
/* queue_try_pop takes the oldest element if there is one. Returns it,
 * QUEUE_RESULT(QUEUE_EMPTY) or QUEUE_RESULT(QUEUE_CLOSED). */
ZB_API void *queue_try_pop(queue_t *queue);
/* queue_pop_timed is queue_pop with an absolute CLOCK_REALTIME deadline.
 * Returns the element, QUEUE_RESULT(QUEUE_TIMEOUT) or
 * QUEUE_RESULT(QUEUE_CLOSED). An aborted queue is drained first. */
ZB_API void *queue_pop_timed(queue_t *queue, const struct timespec *deadline);

ZB_END_DECLS

#endif
