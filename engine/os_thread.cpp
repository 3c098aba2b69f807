// SPDX-License-Identifier: GPL-3.0-or-later
#include "os_thread.h"

#include <cerrno>
#include <ctime>

// Forwards thread and mutex calls to pthreads with default attributes, and builds a one-slot
// wake-up event from a condition variable, a mutex and a pending flag. A signal stays pending
// until one wait consumes it, so it is kept even when nobody is waiting yet. Threads start
// joinable, so each needs one join or detach.
int os_thread_create(pthread_t* thread, os_thread_func start, void* arg)
{
    return pthread_create(thread, nullptr, start, arg);
}

void os_thread_join(pthread_t thread) { pthread_join(thread, nullptr); }

void os_thread_detach(pthread_t thread) { pthread_detach(thread); }

void os_mutex_init(pthread_mutex_t* m) { pthread_mutex_init(m, nullptr); }

int os_mutex_destroy(pthread_mutex_t* m) { return pthread_mutex_destroy(m); }

void os_mutex_lock(pthread_mutex_t* m) { pthread_mutex_lock(m); }

void os_mutex_unlock(pthread_mutex_t* m) { pthread_mutex_unlock(m); }

int os_event_init(tOS_EVENT* ev)
{
    ev->value = 0;
    ev->pending = 0;
    int rc = pthread_cond_init(&ev->cond, nullptr);
    if (rc != 0)
        return rc;
    rc = pthread_mutex_init(&ev->mutex, nullptr);
    if (rc != 0) {
        pthread_cond_destroy(&ev->cond);
        return rc;
    }
    return 0;
}

void os_event_destroy(tOS_EVENT* ev)
{
    pthread_cond_destroy(&ev->cond);
    pthread_mutex_destroy(&ev->mutex);
}

void os_event_signal(tOS_EVENT* ev, int32_t value)
{
    pthread_mutex_lock(&ev->mutex);
    // A plain wake-up with value 0 keeps a value not yet collected: signals 7 then 0 before a wait
    // still hand out 7, in a single wake-up.
    if (value != 0)
        ev->value = value;
    ev->pending = 1;
    pthread_cond_signal(&ev->cond);
    pthread_mutex_unlock(&ev->mutex);
}

int os_event_wait(tOS_EVENT* ev, int32_t* out, int32_t timeout_ms)
{
    int result = 0;
    pthread_mutex_lock(&ev->mutex);
    // Every negative time-out waits for ever; a bounded wait has a deadline.
    const bool forever = timeout_ms < 0;
    timespec deadline{};
    if (!forever) {
        // pthread_cond_timedwait takes an absolute time, by default on CLOCK_REALTIME, so the
        // deadline is computed once and repeated wake-ups don't extend it.
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += timeout_ms / 1000;
        deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
        // tv_nsec must stay below one second: 2500 ms added at .7 s gives 1,200,000,000 ns, which
        // carries into 3 more seconds and 200,000,000 ns.
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
    }
    // The flag is tested, not the wake-up itself, because condition waits may return spuriously.
    while (ev->pending == 0) {
        if (forever) {
            pthread_cond_wait(&ev->cond, &ev->mutex);
        } else {
            int rc = pthread_cond_timedwait(&ev->cond, &ev->mutex, &deadline);
            // A signal that arrives just as the time runs out still counts as signalled.
            if (rc == ETIMEDOUT && ev->pending == 0) {
                result = ETIMEDOUT;
                break;
            }
        }
    }
    if (result == 0) {
        if (out)
            *out = ev->value;
        ev->value = 0;
        ev->pending = 0;
    } else if (out) {
        *out = 0;  // nothing was signalled
    }
    pthread_mutex_unlock(&ev->mutex);
    return result;
}
