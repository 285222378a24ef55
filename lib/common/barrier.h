/*
 * barrier.h: the worker count and the control barrier for programs that run
 * pools of worker threads.
 */
#ifndef ZB_BARRIER_H
#define ZB_BARRIER_H

#include <pthread.h>
#include <stdint.h>
#include <zembra/zb_export.h>

ZB_BEGIN_DECLS

/* GetNumWorkers returns how many worker threads to run: `requested` (0 for
 * none) limited to the processors online, else the configured "maxworkers",
 * else half the processors (2..8), never more than the processors online. */
ZB_API uint32_t GetNumWorkers(uint32_t requested);

/* A controller waits until all workers have arrived, does its work, then
 * releases them for the next cycle. */
typedef struct pthread_control_barrier_s {
    pthread_mutex_t mutex;              /* guards the counters below */
    pthread_cond_t workerCondition;     /* workers wait here until released */
    pthread_cond_t controllerCondition; /* the controller waits for all workers */
    int32_t waiting;                    /* workers arrived since the last release */
    int32_t workers;                    /* number of workers, fixed at creation */
    uint64_t cycle;                     /* counts releases; guards spurious wake-ups */
} pthread_control_barrier_t;

/* pthread_control_barrier_init returns a new barrier for `workers` threads,
 * or NULL (errno EINVAL for 0 workers; other failures are logged). */
ZB_API pthread_control_barrier_t *pthread_control_barrier_init(uint32_t workers);
/* pthread_control_barrier_destroy destroys the mutex and condition variables
 * and releases the barrier's memory; NULL is ignored. No thread may still
 * wait on it. */
ZB_API void pthread_control_barrier_destroy(pthread_control_barrier_t *barrier);
/* pthread_control_barrier_wait: a worker arrives and waits for the release. */
ZB_API void pthread_control_barrier_wait(pthread_control_barrier_t *barrier);
/* pthread_controller_wait: the controller waits until all workers arrived. */
ZB_API void pthread_controller_wait(pthread_control_barrier_t *barrier);
/* pthread_control_barrier_release: the controller lets the workers go on. */
ZB_API void pthread_control_barrier_release(pthread_control_barrier_t *barrier);

ZB_END_DECLS

#endif
