// Worker count and the control barrier.

#include <unistd.h>
#include <zembra/barrier.h>
#include <zembra/conf.h>
#include <zembra/util.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/barrier_internal.h"
#include "common/log_internal.h"

namespace zb {
namespace {

// Stays nullptr unless SetProcessorCountSource installs a source; while nullptr, sysconf supplies
// the count.
ProcessorCountSource processorCount = nullptr;

// Any count of zero or less is taken as a failure, logged and replaced by 2, so callers always get
// a positive count.
long OnlineProcessors() {
    long cores = processorCount ? processorCount() : sysconf(_SC_NPROCESSORS_ONLN);
    if (cores <= 0) {
        LogError("sysconf(_SC_NPROCESSORS_ONLN) failed: %s", strerror(errno));
        cores = 2;
    }
    return cores;
}

}  // namespace

void SetProcessorCountSource(ProcessorCountSource source) { processorCount = source; }

}  // namespace zb

// Example without a request or "maxworkers": 16 cores give 16/2 = 8, 3 cores give 1, raised to 2,
// and 1 core gives 2, then cut back to 1 at the final clamp.
uint32_t GetNumWorkers(uint32_t requested) {
    long cores = zb::OnlineProcessors();
    // A configured value of zero or less counts as unset; a positive one is capped at the cores
    // online just below.
    int32_t configured = static_cast<int32_t>(ConfGetValue("maxworkers"));
    int confMax = configured > 0 ? configured : 0;
    if (confMax > cores) confMax = static_cast<int>(cores);

    uint32_t workers;
    if (requested != 0) {
        workers = requested;
        if (requested > cores) {
            LogInfo("Limit requested workers: %u to number of cores online %ld.", requested, cores);
            workers = static_cast<uint32_t>(cores);
        }
        LogInfo("Using %u worker threads (cores=%ld, requested=%u, confMax=%d)", workers, cores, requested, confMax);
        return workers;
    }

    // Without a request: the configured maximum, else half the cores
    // within 2..8, so that a large machine is not taken over by default.
    if (configured > 0) {
        workers = static_cast<uint32_t>(confMax);
    } else {
        long half = cores / 2;
        if (half < 2) half = 2;
        if (half > 8) half = 8;
        workers = static_cast<uint32_t>(half);
    }
    if (workers > cores) workers = static_cast<uint32_t>(cores);
    LogVerbose("Using %u worker threads (cores=%ld, requested=%u, confMax=%d)", workers, cores, 0u, confMax);
    return workers;
}

// calloc leaves cycle at 0, the start value that waiting workers compare against.
pthread_control_barrier_t *pthread_control_barrier_init(uint32_t workers) {
    if (workers == 0) {
        errno = EINVAL;
        return nullptr;
    }
    auto *barrier = static_cast<pthread_control_barrier_t *>(calloc(1, sizeof(pthread_control_barrier_t)));
    if (barrier == nullptr) {
        ZB_LOG_SYSERR("calloc", "barrier");
        return nullptr;
    }
    int error = pthread_mutex_init(&barrier->mutex, nullptr);
    if (error != 0) {
        zb::LogSysError("pthread_mutex_init", "barrier", __LINE__, error);
        free(barrier);
        return nullptr;
    }
    // When the second condition variable fails, the first is destroyed here, so the shared cleanup
    // below only has the mutex left to undo.
    error = pthread_cond_init(&barrier->workerCondition, nullptr);
    if (error == 0) {
        error = pthread_cond_init(&barrier->controllerCondition, nullptr);
        if (error != 0) pthread_cond_destroy(&barrier->workerCondition);
    }
    if (error != 0) {
        zb::LogSysError("pthread_cond_init", "barrier", __LINE__, error);
        pthread_mutex_destroy(&barrier->mutex);
        free(barrier);
        return nullptr;
    }
    barrier->workers = static_cast<int32_t>(workers);
    barrier->waiting = 0;
    return barrier;
}

void pthread_control_barrier_destroy(pthread_control_barrier_t *barrier) {
    if (barrier == nullptr) return;
    pthread_cond_destroy(&barrier->workerCondition);
    pthread_cond_destroy(&barrier->controllerCondition);
    pthread_mutex_destroy(&barrier->mutex);
    free(barrier);
}

// The last worker to arrive wakes the controller. Each worker records the cycle it arrived in and
// leaves only after a release has advanced it, so a spurious wake-up sends it back to waiting.
void pthread_control_barrier_wait(pthread_control_barrier_t *barrier) {
    pthread_mutex_lock(&barrier->mutex);
    uint64_t arrivedIn = barrier->cycle;
    barrier->waiting++;
    if (barrier->waiting >= barrier->workers) pthread_cond_broadcast(&barrier->controllerCondition);
    // A wake-up counts only when the controller released this cycle.
    while (barrier->cycle == arrivedIn) pthread_cond_wait(&barrier->workerCondition, &barrier->mutex);
    pthread_mutex_unlock(&barrier->mutex);
}

// The loop re-checks the count after every wake-up, so the controller returns only once every
// worker has arrived.
void pthread_controller_wait(pthread_control_barrier_t *barrier) {
    pthread_mutex_lock(&barrier->mutex);
    while (barrier->waiting < barrier->workers) pthread_cond_wait(&barrier->controllerCondition, &barrier->mutex);
    pthread_mutex_unlock(&barrier->mutex);
}

// Resetting waiting and advancing cycle under the mutex starts a fresh count before any released
// worker can arrive again for the next cycle.
void pthread_control_barrier_release(pthread_control_barrier_t *barrier) {
    pthread_mutex_lock(&barrier->mutex);
    barrier->waiting = 0;
    barrier->cycle++;
    pthread_cond_broadcast(&barrier->workerCondition);
    pthread_mutex_unlock(&barrier->mutex);
}
