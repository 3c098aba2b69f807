// SPDX-License-Identifier: GPL-3.0-or-later
#include "queue.h"

#include "os_thread.h"

#include <cstdlib>
#include <cstring>

namespace {

// Implements a mutex-guarded byte ring of variable-length records, each a header followed by its
// payload and padded to 4 bytes. Push appends at write_off, peek exposes the oldest record in
// place as one or two segments, and pop advances read_off past it. A record that doesn't fit
// before the ring end continues at offset 0. Equal offsets mean empty or full, and count tells
// which.
constexpr uint32_t kHdr = sizeof(tQUEUE_ITEM);

// Rounds header plus payload up to a multiple of 4, so that headers stay aligned: if the header
// took 16 bytes, a 5-byte payload would need 24.
inline uint32_t record_need(uint32_t payload) { return (payload + kHdr + 3u) & ~3u; }

inline tQUEUE_ITEM* item_at(tQUEUE* q, uint32_t off)
{
    return reinterpret_cast<tQUEUE_ITEM*>(q->ring + off);
}

// Copies `n` bytes of the concatenated payload (a then b), starting at `from`, to dst.
void copy_concat(uint8_t* dst, const uint8_t* a, uint32_t alen, const uint8_t* b, uint32_t from, uint32_t n)
{
    if (from < alen) {
        uint32_t take = alen - from < n ? alen - from : n;
        memcpy(dst, a + from, take);
        dst += take;
        n -= take;
        from = alen;
    }
    if (n > 0)
        memcpy(dst, b + (from - alen), n);
}

void write_whole(tQUEUE* q, uint32_t off, uint32_t need, const uint8_t* a, uint32_t alen,
                 const uint8_t* b, uint32_t blen)
{
    tQUEUE_ITEM* it = item_at(q, off);
    memset(it, 0, sizeof(*it));
    // The slot is the padded payload space, which pop uses to find the next record; len1 is the
    // exact payload length. As a payload has at least 1 byte, the slot of a whole record is never
    // 0.
    it->slot = need - kHdr;
    it->len1 = alen + blen;
    uint8_t* dst = q->ring + off + kHdr;
    memcpy(dst, a, alen);
    if (blen > 0)
        memcpy(dst + alen, b, blen);
}

} // namespace

tQUEUE* queue_create(uint32_t size, void* memory)
{
    // The bound keeps the rounding below and later sums of offsets within 32 bits.
    if (size >= 0x7FFFFFFFu)
        return nullptr;
    // The queue's own ring is rounded up to a multiple of 4; memory of the
    // caller is used only up to its size, so it is rounded down.
    uint32_t ring_size = memory ? size & ~3u : (size + 3u) & ~3u;
    auto* q = static_cast<tQUEUE*>(calloc(1, sizeof(tQUEUE)));
    if (!q)
        return nullptr;
    if (memory) {
        q->ring = static_cast<uint8_t*>(memory);
        q->owns_ring = false;
    } else {
        q->ring = static_cast<uint8_t*>(malloc(ring_size ? ring_size : 4));
        q->owns_ring = true;
        if (!q->ring) {
            free(q);
            return nullptr;
        }
    }
    q->ring_size = ring_size;
    os_mutex_init(&q->mutex);
    return q;
}

void queue_destroy(tQUEUE* q)
{
    if (!q)
        return;
    os_mutex_destroy(&q->mutex);
    // Memory supplied by the caller stays the caller's to free.
    if (q->owns_ring)
        free(q->ring);
    free(q);
}

int queue_count(tQUEUE* q)
{
    if (!q)
        return 0;
    os_mutex_lock(&q->mutex);
    int n = q->count;
    os_mutex_unlock(&q->mutex);
    return n;
}

void queue_reset(tQUEUE* q)
{
    if (!q)
        return;
    // Only the bookkeeping is cleared; segments obtained from an earlier peek may be overwritten
    // by the next pushes.
    os_mutex_lock(&q->mutex);
    q->write_off = 0;
    q->read_off = 0;
    q->count = 0;
    os_mutex_unlock(&q->mutex);
}

int queue_push(tQUEUE* q, const void* data, int len) { return queue_push2(q, data, len, nullptr, 0); }

int queue_push2(tQUEUE* q, const void* a, int alen, const void* b, int blen)
{
    if (!q || alen <= 0)
        return -1;
    if (blen < 0 || (blen > 0 && !b))
        return -1;
    // Summed in 64 bits, since two large int lengths plus the header could overflow 32 bits and
    // pass the size test.
    const uint64_t total = static_cast<uint64_t>(alen) + static_cast<uint64_t>(blen);
    if (((total + kHdr + 3u) & ~uint64_t{3}) > q->ring_size)
        return -2;  // can never fit, whatever the ring holds
    const auto* pa = static_cast<const uint8_t*>(a);
    const auto* pb = static_cast<const uint8_t*>(b);
    const uint32_t L = static_cast<uint32_t>(total);
    const uint32_t need = record_need(L);

    os_mutex_lock(&q->mutex);
    // Equal offsets with records present mean the ring is full.
    if (q->write_off == q->read_off && q->count > 0) {
        os_mutex_unlock(&q->mutex);
        return -2;
    }
    if (q->write_off >= q->read_off) {
        const uint32_t tail = q->ring_size - q->write_off;
        // Free space is the tail plus the gap before the oldest record; a wrapping record may use
        // both.
        if (tail + q->read_off < need) {
            os_mutex_unlock(&q->mutex);
            return -2;
        }
        if (tail >= need) {
            write_whole(q, q->write_off, need, pa, static_cast<uint32_t>(alen), pb, static_cast<uint32_t>(blen));
            tQUEUE_ITEM* it = item_at(q, q->write_off);
            q->write_off += need;
            const uint32_t left = q->ring_size - q->write_off;
            // A tail too small for a header is given to this record as extra slot, so that pop
            // lands exactly on the ring end and returns to 0. This guarantees that every later
            // tail can hold at least a header.
            if (left < kHdr) {
                it->slot += left;
                q->write_off = 0;
            }
        } else {
            // The record wraps: header and first part before the ring end, the rest at the start.
            tQUEUE_ITEM* it = item_at(q, q->write_off);
            memset(it, 0, sizeof(*it));
            // With a 40-byte tail, a 16-byte header and a 50-byte payload, len1 would be 24, len2
            // 26 and wrap_off 28, where the next record starts. If the tail holds just the header,
            // slot and len1 are 0 and the whole payload goes to the ring start.
            it->slot = tail - kHdr;
            it->len1 = it->slot;
            it->len2 = L - it->slot;
            it->wrap_off = (it->len2 + 3u) & ~3u;
            copy_concat(q->ring + q->write_off + kHdr, pa, static_cast<uint32_t>(alen), pb, 0, it->len1);
            copy_concat(q->ring, pa, static_cast<uint32_t>(alen), pb, it->len1, it->len2);
            q->write_off = it->wrap_off;
        }
    } else {
        // Free space here is the single gap up to the oldest record, so the record is never split;
        // filling it exactly makes the offsets equal, which count marks as full.
        if (q->read_off - q->write_off < need) {
            os_mutex_unlock(&q->mutex);
            return -2;
        }
        write_whole(q, q->write_off, need, pa, static_cast<uint32_t>(alen), pb, static_cast<uint32_t>(blen));
        q->write_off += need;
    }
    if (q->write_off >= q->ring_size)
        q->write_off = 0;
    q->count += 1;
    os_mutex_unlock(&q->mutex);
    return 0;
}

int queue_peek(tQUEUE* q, tQUEUE_SEGS* out)
{
    if (!q)
        return -1;
    os_mutex_lock(&q->mutex);
    if (q->count <= 0) {
        os_mutex_unlock(&q->mutex);
        return -2;
    }
    const tQUEUE_ITEM* it = item_at(q, q->read_off);
    tQUEUE_SEGS s{nullptr, 0, nullptr, 0};
    // Slot 0 marks a header that ended exactly at the ring end, so its payload is one segment at
    // the start, with its length in len2.
    if (it->slot != 0) {
        s.seg1 = q->ring + q->read_off + kHdr;
        s.seg1_len = it->len1;
        if (it->wrap_off != 0) {
            s.seg2 = q->ring;
            s.seg2_len = it->len2;
        }
    } else {
        s.seg1 = q->ring;
        s.seg1_len = it->len2;
    }
    // The segments point into the ring and are not copies. Pushes don't touch an unread record, so
    // they hold until it is popped or the queue is reset or destroyed. Without out, the call only
    // tells whether a record is waiting.
    if (out)
        *out = s;
    os_mutex_unlock(&q->mutex);
    return 0;
}

int queue_pop(tQUEUE* q)
{
    if (!q)
        return -1;
    os_mutex_lock(&q->mutex);
    if (q->count <= 0) {
        os_mutex_unlock(&q->mutex);
        return -2;
    }
    const tQUEUE_ITEM* it = item_at(q, q->read_off);
    // A wrapped record ends at wrap_off, which is never 0 for it because at least one byte went to
    // the ring start; any other ends after its header and slot.
    uint32_t next = it->wrap_off != 0 ? it->wrap_off : q->read_off + kHdr + it->slot;
    if (next >= q->ring_size)
        next = 0;
    q->read_off = next;
    q->count -= 1;
    os_mutex_unlock(&q->mutex);
    return 0;
}
