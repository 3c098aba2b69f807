// SPDX-License-Identifier: GPL-3.0-or-later
#include "queue.h"
#include "os_thread.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

namespace {

// Checks the ring queue's layout and limits by reading its offsets and record headers directly,
// then its use by two threads. A record is a 48-byte header followed by its data; data that meets
// the ring's end continues at offset 0, and queue_peek returns it as one or two segments pointing
// into the ring. Several tests set write_off, read_off and count by hand, and these must agree
// with each other. A push that does not fit and a read from an empty ring give -2, bad arguments
// -1.
std::vector<uint8_t> pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    // 7 is odd, so the bytes repeat only after 256 positions, and data shifted by a few bytes
    // shows up as a mismatch.
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

const tQUEUE_ITEM* header_at(tQUEUE* q, uint32_t off)
{
    return reinterpret_cast<const tQUEUE_ITEM*>(q->ring + off);
}

std::vector<uint8_t> joined(const tQUEUE_SEGS& s)
{
    std::vector<uint8_t> v(s.seg1, s.seg1 + s.seg1_len);
    if (s.seg2)
        v.insert(v.end(), s.seg2, s.seg2 + s.seg2_len);
    return v;
}

struct QueuePtr {
    tQUEUE* q;
    explicit QueuePtr(uint32_t size) : q(queue_create(size, nullptr)) {}
    ~QueuePtr() { queue_destroy(q); }
};

TEST(Queue, CreateRoundsRingSizeUpToFourAndRefusesHugeSizes)
{
    QueuePtr a(0x800000), b(1001);
    ASSERT_NE(a.q, nullptr);
    ASSERT_NE(b.q, nullptr);
    EXPECT_EQ(a.q->ring_size, 8388608u);
    EXPECT_EQ(b.q->ring_size, 1004u);
    // Sizes near the 32-bit limits must give null and not a rounded size that wraps: 0xFFFFFFFF
    // rounded up to a multiple of 4 would become 0.
    EXPECT_EQ(queue_create(0x7FFFFFFF, nullptr), nullptr);
    EXPECT_EQ(queue_create(0xFFFFFFFFu, nullptr), nullptr);
}

// Memory handed in by the caller is used up to its size and never past it:
// a size that is not a multiple of 4 is rounded down, not up.
TEST(Queue, CallerMemoryIsNeverUsedPastItsSize)
{
    for (uint32_t size : {1000u, 1001u, 1003u}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> mem(size + 16, 0xAB);
        tQUEUE* q = queue_create(size, mem.data());
        ASSERT_NE(q, nullptr);
        EXPECT_LE(q->ring_size, size);
        EXPECT_EQ(q->ring_size % 4, 0u);
        // A record as large as the ring rounded up (need 1004) must not fit.
        std::vector<uint8_t> big = pattern(956, 1);
        EXPECT_EQ(queue_push(q, big.data(), 956), -2);
        // The largest record that fits is written inside the caller's block.
        std::vector<uint8_t> fit = pattern(952, 2);
        // 48 + 952 = 1000, so this succeeds only if all three sizes give a ring of exactly 1000
        // bytes.
        EXPECT_EQ(queue_push(q, fit.data(), 952), 0);
        tQUEUE_SEGS s{};
        ASSERT_EQ(queue_peek(q, &s), 0);
        EXPECT_EQ(joined(s), fit);
        for (size_t i = size; i < mem.size(); ++i)
            ASSERT_EQ(mem[i], 0xAB) << "byte " << i << " written";
        queue_destroy(q);
    }
}

TEST(Queue, NullQueueAndBadLengths)
{
    uint8_t b[4] = {};
    tQUEUE_SEGS s;
    EXPECT_EQ(queue_push(nullptr, b, 4), -1);
    EXPECT_EQ(queue_push2(nullptr, b, 4, b, 4), -1);
    EXPECT_EQ(queue_peek(nullptr, &s), -1);
    EXPECT_EQ(queue_pop(nullptr), -1);
    EXPECT_EQ(queue_count(nullptr), 0);
    queue_reset(nullptr);
    queue_destroy(nullptr);

    QueuePtr q(1000);
    EXPECT_EQ(queue_push(q.q, b, 0), -1);
    EXPECT_EQ(queue_push(q.q, b, -3), -1);
    EXPECT_EQ(queue_push2(q.q, b, 0, b, 4), -1);
    EXPECT_EQ(queue_count(q.q), 0);
}

TEST(Queue, EmptyPeekAndPopChangeNothing)
{
    QueuePtr q(1000);
    q.q->read_off = q.q->write_off = 600;
    tQUEUE_SEGS s{};
    EXPECT_EQ(queue_peek(q.q, &s), -2);
    EXPECT_EQ(queue_pop(q.q), -2);
    EXPECT_EQ(q.q->read_off, 600u);
    EXPECT_EQ(q.q->write_off, 600u);
    EXPECT_EQ(queue_count(q.q), 0);
}

TEST(Queue, ExactFitFillsTheRing)
{
    QueuePtr q(1000);
    auto d = pattern(952, 1);
    ASSERT_EQ(queue_push(q.q, d.data(), 952), 0);
    // 48 + 952 brings write_off round to 0, equal to read_off as in an empty ring; only count
    // tells the two states apart.
    EXPECT_EQ(q.q->write_off, 0u);
    EXPECT_EQ(queue_count(q.q), 1);
    EXPECT_EQ(queue_push(q.q, d.data(), 1), -2) << "ring is full";
    tQUEUE_SEGS s{};
    ASSERT_EQ(queue_peek(q.q, &s), 0);
    EXPECT_EQ(joined(s), d);
    EXPECT_EQ(queue_push(q.q, d.data(), 953), -2) << "too big for any ring state";
}

// Records placed at given ring offsets: where headers, segments and offsets end up.
struct WrapCase {
    const char* name;
    uint32_t write_off, read_off;
    int count_before;  // records already "in" the ring (only their offsets matter)
    int len;
    // slot is the space kept for the record behind its header and can exceed len1. wrap_off is 0
    // for an unsplit record, otherwise the offset where the second piece ends.
    uint32_t slot, len1, len2, wrap_off, write_after;
};

class QueueWrap : public ::testing::TestWithParam<WrapCase> {};

TEST_P(QueueWrap, PlacesRecordAsLaidOut)
{
    const WrapCase& c = GetParam();
    QueuePtr q(1000);
    q.q->write_off = c.write_off;
    q.q->read_off = c.read_off;
    q.q->count = c.count_before;
    const uint32_t at = c.write_off;
    auto d = pattern(static_cast<size_t>(c.len), 3);
    ASSERT_EQ(queue_push(q.q, d.data(), c.len), 0);
    const tQUEUE_ITEM* h = header_at(q.q, at);
    EXPECT_EQ(h->slot, c.slot);
    EXPECT_EQ(h->len1, c.len1);
    EXPECT_EQ(h->len2, c.len2);
    EXPECT_EQ(h->wrap_off, c.wrap_off);
    EXPECT_EQ(q.q->write_off, c.write_after);
    EXPECT_EQ(queue_count(q.q), c.count_before + 1);
    // With count_before at 1 the older record has no real header in the ring, so peek and pop are
    // tried only when the new record comes first.
    if (c.count_before == 0) {
        // The new record is the oldest: it reads back whole and pop moves past it.
        tQUEUE_SEGS s{};
        ASSERT_EQ(queue_peek(q.q, &s), 0);
        EXPECT_EQ(joined(s), d);
        ASSERT_EQ(queue_pop(q.q), 0);
        EXPECT_EQ(q.q->read_off, c.write_after);
    }
}

// In the first case the header ends at 948, leaving 52 bytes, so the other 48 of the 100 go to
// offset 0. In the third, 848 + 110 leaves less than the 48 bytes another header needs, so the
// slot grows to 152 and the next record starts at 0. In the last, the header fills the tail and
// all data lies at the start.
INSTANTIATE_TEST_SUITE_P(
    Cases, QueueWrap,
    ::testing::Values(
        WrapCase{"wraps_with_records", 900, 500, 1, 100, 52, 52, 48, 48, 48},
        WrapCase{"wraps_in_empty_ring", 900, 900, 0, 100, 52, 52, 48, 48, 48},
        WrapCase{"tail_below_header_joins_record", 800, 0, 1, 110, 152, 110, 0, 0, 0},
        WrapCase{"long_wrap_in_empty_ring", 600, 600, 0, 500, 352, 352, 148, 148, 148},
        WrapCase{"header_ends_at_ring_end", 952, 952, 0, 20, 0, 0, 20, 20, 20}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Queue, SplitRecordSegmentsPointAtRingEndAndStart)
{
    QueuePtr q(1000);
    q.q->write_off = q.q->read_off = 900;
    auto d = pattern(100, 9);
    ASSERT_EQ(queue_push(q.q, d.data(), 100), 0);
    tQUEUE_SEGS s{};
    ASSERT_EQ(queue_peek(q.q, &s), 0);
    EXPECT_EQ(s.seg1, q.q->ring + 948);
    EXPECT_EQ(s.seg1_len, 52u);
    EXPECT_EQ(s.seg2, q.q->ring);
    EXPECT_EQ(s.seg2_len, 48u);
}

TEST(Queue, TailFullAfterJoinRefusesNextPush)
{
    QueuePtr q(1000);
    q.q->write_off = 800;
    q.q->read_off = 0;
    q.q->count = 1;
    auto d = pattern(110, 1);
    ASSERT_EQ(queue_push(q.q, d.data(), 110), 0);
    // The first push used up the tail, so write_off is back at 0 and meets read_off while records
    // are held: even 4 bytes must be refused.
    EXPECT_EQ(queue_push(q.q, d.data(), 4), -2);
}

TEST(Queue, Push2ConcatenatesAndSplitsInsideFirstPart)
{
    // A 44-byte header with no data is a 44-byte record.
    {
        QueuePtr q(1000);
        auto h = pattern(44, 5);
        ASSERT_EQ(queue_push2(q.q, h.data(), 44, nullptr, 0), 0);
        tQUEUE_SEGS s{};
        ASSERT_EQ(queue_peek(q.q, &s), 0);
        EXPECT_EQ(s.seg1_len, 44u);
        EXPECT_EQ(s.seg2, nullptr);
    }
    // Split point falls inside the first part: 20 bytes before the ring end.
    {
        QueuePtr q(1000);
        q.q->write_off = q.q->read_off = 932;  // 68 bytes left: header + 20
        auto a = pattern(44, 1), b = pattern(300, 77);
        // Of the first part's 44 bytes, 20 fit behind the header; the other 24 and the second
        // part's 300 make the 324 at the ring's start.
        ASSERT_EQ(queue_push2(q.q, a.data(), 44, b.data(), 300), 0);
        tQUEUE_SEGS s{};
        ASSERT_EQ(queue_peek(q.q, &s), 0);
        EXPECT_EQ(s.seg1_len, 20u);
        EXPECT_EQ(s.seg2_len, 324u);
        std::vector<uint8_t> want = a;
        want.insert(want.end(), b.begin(), b.end());
        EXPECT_EQ(joined(s), want);
    }
}

TEST(Queue, ResetEmptiesALiveQueue)
{
    QueuePtr q(1000);
    auto d = pattern(100, 1);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(queue_push(q.q, d.data(), 100), 0);
    queue_reset(q.q);
    EXPECT_EQ(queue_count(q.q), 0);
    EXPECT_EQ(q.q->write_off, 0u);
    EXPECT_EQ(q.q->read_off, 0u);
    tQUEUE_SEGS s{};
    EXPECT_EQ(queue_peek(q.q, &s), -2);
}

// A producer and a consumer thread pass many records of varied sizes through a
// small ring; every record arrives whole and in order.
TEST(Queue, ProducerConsumerKeepsEveryRecordIntact)
{
    QueuePtr q(4096);
    constexpr int kRecords = 20000;
    struct Ctx { tQUEUE* q; } ctx{q.q};
    pthread_t th;
    ASSERT_EQ(os_thread_create(&th, [](void* p) -> void* {
        auto* c = static_cast<Ctx*>(p);
        std::vector<uint8_t> buf(1500);
        for (int i = 0; i < kRecords;) {
            // 37 and 1400 share no factor, so each length from 1 to 1400 turns up; record 38 gives
            // 1406 % 1400 = 6, hence 7 bytes. The largest record, 48 + 4 + 1400, fits the
            // 4096-byte ring, so a refused push can succeed once the consumer has made room.
            int len = 1 + (i * 37) % 1400;
            for (int k = 0; k < len; ++k)
                buf[k] = static_cast<uint8_t>(i + k);
            uint32_t tag = static_cast<uint32_t>(i);
            // The index moves on only after a successful push, so a full ring repeats the same
            // record and the order has no gaps.
            if (queue_push2(c->q, &tag, 4, buf.data(), len) == 0)
                ++i;
            else
                sched_yield();
        }
        return nullptr;
    }, &ctx), 0);

    int next = 0;
    while (next < kRecords) {
        tQUEUE_SEGS s{};
        if (queue_peek(q.q, &s) != 0) {
            sched_yield();
            continue;
        }
        // The segments point into the ring, and popping hands their space back to the producer, so
        // the copy has to come before queue_pop.
        std::vector<uint8_t> rec = joined(s);
        ASSERT_EQ(queue_pop(q.q), 0);
        uint32_t tag;
        ASSERT_GE(rec.size(), 4u);
        memcpy(&tag, rec.data(), 4);
        ASSERT_EQ(tag, static_cast<uint32_t>(next));
        int len = 1 + (next * 37) % 1400;
        ASSERT_EQ(rec.size(), static_cast<size_t>(len + 4));
        for (int k = 0; k < len; ++k)
            ASSERT_EQ(rec[4 + k], static_cast<uint8_t>(next + k)) << "record " << next;
        ++next;
    }
    os_thread_join(th);
    EXPECT_EQ(queue_count(q.q), 0);
}

} // namespace
