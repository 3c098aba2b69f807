// SPDX-License-Identifier: GPL-3.0-or-later
// A byte block that grows on demand and carries its own lock. The clip
// writer keeps each of its per-track sample lists in one of these.
#pragma once

#include <pthread.h>
#include <cstdint>

struct GROW_BUF {
    int32_t size;          // capacity of data in bytes; 0 while nothing is allocated
    int32_t inited;        // 1 between growbuf_init and growbuf_free
    pthread_mutex_t lock;  // guards growth and release
    uint8_t* data;         // owned block; null while empty
};

// Prepares an empty buffer.
void growbuf_init(GROW_BUF* buf);
// Releases the block and the lock; does nothing on a buffer that is not initialised.
void growbuf_free(GROW_BUF* buf);
// Resizes the block to exactly size bytes. The caller holds the lock.
// 0; -1 no memory; -2 size not positive. On failure nothing changes.
int growbuf_resize(GROW_BUF* buf, int32_t size);
// Grows the block to need bytes when need exceeds the capacity.
// 0; -1 no memory; -2 bad size; -3 not initialised.
int growbuf_reserve(GROW_BUF* buf, int32_t need);
