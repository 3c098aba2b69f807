// SPDX-License-Identifier: GPL-3.0-or-later
// Frame queue: a locked ring of variable-length records in one fixed block.
// One producer (the read thread) and one consumer (the main thread); a record
// handed out by queue_peek stays valid until the consumer pops it.
#pragma once

#include <pthread.h>
#include <cstdint>

struct tQUEUE_ITEM {
    uint32_t slot;      // bytes reserved behind the header (0: header ends at ring end)
    uint32_t wrap_off;  // split record: size of its part at the ring start, rounded to 4
    uint32_t len1;      // payload bytes behind the header
    uint32_t len2;      // payload bytes at the ring start
    uint8_t chain[32];  // chaining fields nobody reads; they keep the header at 48 bytes
};
static_assert(sizeof(tQUEUE_ITEM) == 48, "record header is 48 bytes");

struct tQUEUE {
    pthread_mutex_t mutex;
    uint8_t* ring;
    uint32_t ring_size;
    int32_t count;
    uint32_t write_off;
    uint32_t read_off;
    bool owns_ring;
};

struct tQUEUE_SEGS {
    uint8_t* seg1;
    uint32_t seg1_len;
    uint8_t* seg2;
    uint32_t seg2_len;
};

// The 44-byte header in front of the H.264 data of every video record.
struct tQUEUE_FRAME_HDR {
    int32_t marker;  // always 3
    int32_t channel;
    int32_t kind;    // CFS_FRAME_I or CFS_FRAME_P
    int32_t length;  // H.264 bytes behind the header
    int32_t reserved0;
    int32_t reserved1;
    int32_t width;
    int32_t height;
    int32_t index;
    int32_t total;
    int32_t time_ms;
};
static_assert(sizeof(tQUEUE_FRAME_HDR) == 44, "frame header is 44 bytes");

constexpr uint32_t QUEUE_VIDEO_SIZE = 0x800000;
constexpr uint32_t QUEUE_AUDIO_SIZE = 0xA00000;

// memory NULL: the queue allocates a ring of size rounded up to a multiple of
// 4 and frees it. Otherwise the ring is the caller's block of size bytes
// (its first size rounded down to a multiple of 4 are used), which the
// caller keeps and frees after queue_destroy.
tQUEUE* queue_create(uint32_t size, void* memory);
void queue_destroy(tQUEUE* q);
int queue_count(tQUEUE* q);
void queue_reset(tQUEUE* q);
int queue_push(tQUEUE* q, const void* data, int len);
int queue_push2(tQUEUE* q, const void* a, int alen, const void* b, int blen);
int queue_peek(tQUEUE* q, tQUEUE_SEGS* out);
int queue_pop(tQUEUE* q);
