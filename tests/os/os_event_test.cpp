// SPDX-License-Identifier: GPL-3.0-or-later
#include "os_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <ctime>
#include <thread>

namespace {

// Checks the contract of the os_event calls: a signal stays pending until a wait consumes it,
// repeated signals merge into one, and a wait hands out the signalled value or times out. Each
// test gets its own event, set up before the body and destroyed after it, so no pending signal
// leaks between tests. Tests that start a thread must join it before the body ends, because the
// thread uses the event and a stack-allocated argument.
struct EventFixture : ::testing::Test {
    tOS_EVENT ev{};
    void SetUp() override { ASSERT_EQ(os_event_init(&ev), 0); }
    void TearDown() override { os_event_destroy(&ev); }
};

TEST_F(EventFixture, SignalBeforeWaitIsKeptAndHandsOutZero)
{
    os_event_signal(&ev, 0);
    // Starts at a value the signal does not carry, so the 0 checked below must have been written
    // by the wait.
    int32_t out = -1;
    EXPECT_EQ(os_event_wait(&ev, &out, -1), 0);
    EXPECT_EQ(out, 0);
}

TEST_F(EventFixture, SeveralSignalsCountAsOneAndKeepTheLastNonZeroValue)
{
    os_event_signal(&ev, 5);
    os_event_signal(&ev, 0);
    int32_t out = 0;
    EXPECT_EQ(os_event_wait(&ev, &out, -1), 0);
    EXPECT_EQ(out, 5);
    // Nothing is pending any more: a bounded second wait runs out.
    EXPECT_EQ(os_event_wait(&ev, &out, 50), ETIMEDOUT);
}

TEST_F(EventFixture, TimedWaitWithoutSignalTimesOut)
{
    // 999 ms has no whole second: the deadline must still lie ahead, not in the past.
    for (int32_t ms : {30, 999}) {
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(os_event_wait(&ev, nullptr, ms), ETIMEDOUT);
        auto waited = std::chrono::steady_clock::now() - t0;
        // Allows 5 ms of slack for clock differences and the cast's truncation: 999 passes from
        // 994 ms up.
        EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), ms - 5) << ms;
    }
}

TEST_F(EventFixture, SignalFromAnotherThreadWakesTheWaiter)
{
    pthread_t th;
    struct Arg { tOS_EVENT* ev; std::atomic<int> result{-1}; int32_t out{0}; } arg{&ev};
    ASSERT_EQ(os_thread_create(&th, [](void* p) -> void* {
        auto* a = static_cast<Arg*>(p);
        a->result = os_event_wait(a->ev, &a->out, -1);
        return nullptr;
    }, &arg), 0);
    // May run before the new thread reaches its wait; the signal is kept, so either order passes.
    os_event_signal(&ev, 7);
    os_thread_join(th);
    EXPECT_EQ(arg.result.load(), 0);
    EXPECT_EQ(arg.out, 7);
}

// Every negative time-out means "for ever": the waiter sleeps (no spinning,
// no early return) until the signal comes.
TEST_F(EventFixture, NegativeTimeoutsWaitForEverWithoutSpinning)
{
    for (int32_t ms : {-1, -2, -999, -1500, INT32_MIN}) {
        SCOPED_TRACE(ms);
        struct Arg {
            tOS_EVENT* ev;
            int32_t ms;
            std::atomic<int> result{-100};
            int32_t out{-1};
            double cpu_ms{0};
        } arg{&ev, ms};
        pthread_t th;
        ASSERT_EQ(os_thread_create(&th, [](void* p) -> void* {
            auto* a = static_cast<Arg*>(p);
            timespec c0{}, c1{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
            a->result = os_event_wait(a->ev, &a->out, a->ms);
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
            // The nanosecond difference may be negative and still adds up: 1.9 s to 2.1 s gives
            // 1000 - 800 = 200 ms.
            a->cpu_ms = (c1.tv_sec - c0.tv_sec) * 1e3 + (c1.tv_nsec - c0.tv_nsec) / 1e6;
            return nullptr;
        }, &arg), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Still the initial -100, which neither success (0) nor ETIMEDOUT can produce.
        EXPECT_EQ(arg.result.load(), -100) << "returned before any signal";
        os_event_signal(&ev, 0);
        os_thread_join(th);
        EXPECT_EQ(arg.result.load(), 0);
        EXPECT_EQ(arg.out, 0);
        // A sleeping waiter uses next to no processor time in 300 ms.
        EXPECT_LT(arg.cpu_ms, 100.0);
    }
}

TEST_F(EventFixture, TimedOutWaitHandsOutZero)
{
    os_event_signal(&ev, 9);
    int32_t out = -1;
    ASSERT_EQ(os_event_wait(&ev, &out, 10), 0);
    EXPECT_EQ(out, 9);
    // Clears the 9 so that the final 0 can only come from the timed-out wait.
    out = -1;
    EXPECT_EQ(os_event_wait(&ev, &out, 10), ETIMEDOUT);
    EXPECT_EQ(out, 0);
}

} // namespace
