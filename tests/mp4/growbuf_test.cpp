// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "growbuf.h"

namespace {

// Exercises the growable byte buffer: exact growth, contents kept across growth, refused sizes,
// and the result codes for a null, zeroed or freed buffer. The fixture initialises a buffer before
// each of its tests and frees it afterwards, so a test body may simply leave its block allocated.
// The plain tests at the end need a buffer in a special state or one shared by threads, and manage
// it themselves.
class GrowBufTest : public ::testing::Test {
protected:
    void SetUp() override { growbuf_init(&buf); }
    void TearDown() override { growbuf_free(&buf); }
    GROW_BUF buf{};
};

TEST_F(GrowBufTest, StartsEmpty)
{
    EXPECT_EQ(buf.inited, 1);
    EXPECT_EQ(buf.size, 0);
    EXPECT_EQ(buf.data, nullptr);
}

TEST_F(GrowBufTest, ReserveGrowsExactlyAndNeverShrinks)
{
    struct Step {
        int32_t need;
        int rc;
        int32_t size_after;
    };
    const Step steps[] = {
        {0, 0, 0},        // nothing asked, nothing allocated
        {-5, 0, 0},       // a negative need is never above the capacity
        {2048, 0, 2048},  // exact growth
        {100, 0, 2048},   // less than the capacity: unchanged
        {2048, 0, 2048},  // exactly the capacity: unchanged
        {6144, 0, 6144},
        {1, 0, 6144},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.need);
        const uint8_t* before = buf.data;
        const int32_t size_before = buf.size;
        EXPECT_EQ(growbuf_reserve(&buf, s.need), s.rc);
        EXPECT_EQ(buf.size, s.size_after);
        // An unchanged capacity must also mean an unchanged address, so pointers into the block
        // stay valid when a reserve has nothing to do.
        if (s.size_after == size_before)
            EXPECT_EQ(buf.data, before);
        else
            EXPECT_NE(buf.data, nullptr);
    }
}

TEST_F(GrowBufTest, GrowthKeepsContents)
{
    ASSERT_EQ(growbuf_reserve(&buf, 2048), 0);
    // The factor 31 is odd, so the pattern takes all 256 byte values before it repeats (byte 9 is
    // 279 mod 256 = 23). A copy shifted by less than 256 bytes would be noticed.
    for (int i = 0; i < 2048; ++i)
        buf.data[i] = static_cast<uint8_t>(i * 31);
    // Several growths: the address may move, the bytes must not change.
    for (int32_t need : {4096, 65536, 1 << 20}) {
        ASSERT_EQ(growbuf_reserve(&buf, need), 0);
        ASSERT_EQ(buf.size, need);
        for (int i = 0; i < 2048; ++i)
            ASSERT_EQ(buf.data[i], static_cast<uint8_t>(i * 31)) << "byte " << i << " after growth to " << need;
        std::memset(buf.data + 2048, 0xEE, static_cast<size_t>(need - 2048));
    }
}

TEST_F(GrowBufTest, ResizeRefusesNonPositiveSizesAndKeepsTheBlock)
{
    ASSERT_EQ(growbuf_reserve(&buf, 4096), 0);
    uint8_t* block = buf.data;
    for (int32_t size : {0, -1, INT32_MIN}) {
        EXPECT_EQ(growbuf_resize(&buf, size), -2);
        EXPECT_EQ(buf.size, 4096);
        EXPECT_EQ(buf.data, block);
    }
}

TEST_F(GrowBufTest, FreedBufferRefusesAndFreeingTwiceIsHarmless)
{
    ASSERT_EQ(growbuf_reserve(&buf, 100), 0);
    growbuf_free(&buf);
    EXPECT_EQ(buf.inited, 0);
    EXPECT_EQ(buf.size, 0);
    EXPECT_EQ(buf.data, nullptr);
    EXPECT_EQ(growbuf_reserve(&buf, 100), -3);
    EXPECT_EQ(buf.data, nullptr);
    growbuf_free(&buf);  // second free does nothing
    EXPECT_EQ(buf.inited, 0);
    // May be initialised again.
    growbuf_init(&buf);
    EXPECT_EQ(growbuf_reserve(&buf, 100), 0);
    EXPECT_EQ(buf.size, 100);
}

TEST(GrowBuf, NullBufferIsRefused)
{
    growbuf_init(nullptr);
    growbuf_free(nullptr);
    EXPECT_EQ(growbuf_reserve(nullptr, 10), -3);
    EXPECT_EQ(growbuf_resize(nullptr, 10), -3);
}

TEST(GrowBuf, ZeroedBufferCountsAsNotInitialised)
{
    GROW_BUF zero{};
    EXPECT_EQ(growbuf_reserve(&zero, 10), -3);
    growbuf_free(&zero);
}

// Growth from several threads at once: the lock keeps size and data in step.
TEST(GrowBuf, ConcurrentReserveEndsAtTheLargestNeed)
{
    GROW_BUF buf{};
    growbuf_init(&buf);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&buf, t] {
            for (int32_t i = 1; i <= 200; ++i)
                ASSERT_EQ(growbuf_reserve(&buf, i * 512 + t), 0);
        });
    for (auto& th : threads)
        th.join();
    // Thread t asks for at most 200 * 512 + t bytes, so the largest need is 102400 + 3 from thread
    // 3. Growth is exact and never undone, so every interleaving must end at this size.
    EXPECT_EQ(buf.size, 200 * 512 + 3);
    growbuf_free(&buf);
}

}  // namespace
