// SPDX-License-Identifier: GPL-3.0-or-later
#include "dispatch.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "../app/wait_limit.h"

using apptest::kWaitMs;

using namespace platform;

TEST(Dispatch, AsyncFromWorkerRunsOnMainThreadInOrder) {
    std::vector<int> order;
    std::atomic<int> wrong_thread{0};
    std::thread worker([&] {
        EXPECT_FALSE(is_main_thread());
        for (int i = 0; i < 50; ++i)
            dispatch_async_main([&, i] {
                if (!is_main_thread()) ++wrong_thread;
                order.push_back(i);
            });
    });
    worker.join();
    EXPECT_TRUE(order.empty()) << "queued work must not run before the loop turns";
    ASSERT_TRUE(QTest::qWaitFor([&] { return order.size() == 50; }, kWaitMs));
    EXPECT_EQ(wrong_thread.load(), 0);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST(Dispatch, SyncWaitsForTheMainThread) {
    int value = 0;  // written on the main thread, read by the worker after the call
    std::atomic<bool> finished{false};
    std::atomic<bool> ran{false};
    int seen = -1;
    std::thread worker([&] {
        ran = dispatch_sync_main([&] {
            EXPECT_TRUE(is_main_thread());
            value = 42;
        });
        seen = value;
        finished = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.load(); }, kWaitMs));
    worker.join();
    EXPECT_TRUE(ran.load());
    EXPECT_EQ(seen, 42);
}

TEST(Dispatch, SyncOnMainThreadRunsDirectly) {
    bool ran = false;
    EXPECT_TRUE(dispatch_sync_main([&] { ran = true; }));
    EXPECT_TRUE(ran);
}

// The reader-thread shutdown pattern: the main thread clears the run flag and
// joins the worker without turning its event loop. The worker's pending hand-over
// must give up, and the abandoned work must never run later.
TEST(Dispatch, SyncGivesUpWhenTheWorkerIsToldToEnd) {
    for (bool wake : {false, true}) {
        std::atomic<bool> run{true};
        std::atomic<bool> entered{false};
        std::atomic<bool> result{true};
        bool fn_ran = false;
        std::thread worker([&] {
            entered = true;
            result = dispatch_sync_main([&] { fn_ran = true; }, [&] { return !run.load(); });
        });
        while (!entered.load()) std::this_thread::yield();
        run = false;
        if (wake) dispatch_sync_wake();
        worker.join();  // would hang for good if the hand-over could not give up
        EXPECT_FALSE(result.load());
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_FALSE(fn_ran) << "abandoned work ran after its caller left";
    }
}

// Many hand-overs while the flag drops at a random point: every call either ran
// its work or gave up, never both and never neither.
TEST(Dispatch, SyncRaceWithStopIsConsistent) {
    std::atomic<bool> run{true};
    std::atomic<int> ran_count{0}, true_count{0}, false_count{0};
    std::thread worker([&] {
        for (int i = 0; i < 2000; ++i) {
            bool ok = dispatch_sync_main([&] { ++ran_count; }, [&] { return !run.load(); });
            (ok ? true_count : false_count)++;
        }
    });
    QElapsedTimer t;
    t.start();
    while (true_count.load() < 200 && t.elapsed() < 5000) QCoreApplication::processEvents();
    run = false;
    worker.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(true_count.load() + false_count.load(), 2000);
    EXPECT_EQ(ran_count.load(), true_count.load());
    EXPECT_GT(false_count.load(), 0);
}

TEST(Dispatch, AfterRunsOnlyOnceTheDelayHasPassed) {
    for (bool from_worker : {false, true}) {
        std::atomic<bool> ran{false};
        QElapsedTimer timer;
        timer.start();
        qint64 ran_at = -1;
        auto schedule = [&] {
            dispatch_after_main(150, [&] {
                EXPECT_TRUE(is_main_thread());
                ran_at = timer.elapsed();
                ran = true;
            });
        };
        if (from_worker) std::thread(schedule).join();
        else schedule();
        QCoreApplication::processEvents();
        if (timer.elapsed() < 140) {
            EXPECT_FALSE(ran.load()) << "ran before its delay";
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return ran.load(); }, kWaitMs));
        EXPECT_GE(ran_at, 140);
    }
}
