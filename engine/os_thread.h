// SPDX-License-Identifier: GPL-3.0-or-later
// Thin wrappers over POSIX threads and mutexes, and the wake-up object the
// read thread sleeps on between commands.
#pragma once

#include <pthread.h>
#include <cstdint>

struct tOS_EVENT {
    pthread_cond_t cond;
    pthread_mutex_t mutex;
    int32_t value;    // handed from a signal to the next wait; 0 when none
    uint8_t pending;  // 1 from a signal until a wait consumes it
};

using os_thread_func = void* (*)(void*);

int os_thread_create(pthread_t* thread, os_thread_func start, void* arg);
void os_thread_join(pthread_t thread);
void os_thread_detach(pthread_t thread);

void os_mutex_init(pthread_mutex_t* m);
int os_mutex_destroy(pthread_mutex_t* m);
void os_mutex_lock(pthread_mutex_t* m);
void os_mutex_unlock(pthread_mutex_t* m);

int os_event_init(tOS_EVENT* ev);
void os_event_destroy(tOS_EVENT* ev);
void os_event_signal(tOS_EVENT* ev, int32_t value);
// Waits until signalled or until timeout_ms (0 or more) ran out; any negative
// timeout_ms waits for ever. Hands out (when out is given) and clears the
// signalled value; a wait that timed out hands out 0. Returns 0 when
// signalled, ETIMEDOUT when the time ran out.
int os_event_wait(tOS_EVENT* ev, int32_t* out, int32_t timeout_ms);
