// SPDX-License-Identifier: GPL-3.0-or-later
#include "dispatch.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace platform {
namespace {

// Shared between a waiting caller and the task it queued on the main thread.
struct SyncCall {
    enum State { Queued, Running, Done, Abandoned };
    State state = Queued;
};

// Work for the main thread travels through our own locked queue; each queued Qt
// event only says "run the oldest task". Handing the work over under our own
// lock (not only Qt's) keeps the hand-over visible to race checkers.
std::mutex g_queue_mutex;
std::deque<std::function<void()>>& task_queue() {
    static std::deque<std::function<void()>> q;
    return q;
}

void run_oldest_task() {
    std::function<void()> task;
    {
        std::lock_guard<std::mutex> lock(g_queue_mutex);
        if (task_queue().empty()) return;
        task = std::move(task_queue().front());
        task_queue().pop_front();
    }
    task();
}

}  // namespace

// Receives "run the oldest task" on the main thread. Invoked by slot name, so
// the queued event is built and read entirely inside Qt.
class MainTaskRunner : public QObject {
    Q_OBJECT
public slots:
    void runOldest() { run_oldest_task(); }
};

namespace {

MainTaskRunner* runner_for(QCoreApplication* app) {
    static std::mutex mutex;
    static MainTaskRunner* runner = nullptr;
    static QCoreApplication* owner = nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    if (owner != app) {  // first use, or a new application object
        runner = new MainTaskRunner;
        runner->moveToThread(app->thread());
        owner = app;
    }
    return runner;
}

void post(QCoreApplication* app, std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(g_queue_mutex);
        task_queue().push_back(std::move(task));
    }
    QMetaObject::invokeMethod(runner_for(app), "runOldest", Qt::QueuedConnection);
}

// One lock and condition for all synchronous calls: hand-overs are rare enough
// that contention does not matter, and a single condition lets dispatch_sync_wake
// reach every waiter.
std::mutex g_sync_mutex;
std::condition_variable g_sync_cond;

constexpr auto kPollInterval = std::chrono::milliseconds(5);

}  // namespace

bool is_main_thread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void dispatch_async_main(std::function<void()> fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !fn) return;
    post(app, std::move(fn));
}

void dispatch_after_main(int delay_ms, std::function<void()> fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !fn) return;
    if (delay_ms < 0) delay_ms = 0;
    if (is_main_thread()) {
        QTimer::singleShot(delay_ms, app, std::move(fn));
        return;
    }
    // A timer must be started on a thread with an event loop: hop first.
    dispatch_async_main([delay_ms, fn = std::move(fn)]() mutable {
        QTimer::singleShot(delay_ms, QCoreApplication::instance(), std::move(fn));
    });
}

bool dispatch_sync_main(std::function<void()> fn, std::function<bool()> give_up) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !fn) return false;
    if (is_main_thread()) {
        fn();
        return true;
    }
    auto call = std::make_shared<SyncCall>();
    // fn lives in this frame; the task only borrows it, and only after it has
    // claimed the call (state Running), which the caller then waits out.
    std::function<void()>* fnp = &fn;
    post(app, [call, fnp]() {
        {
            std::lock_guard<std::mutex> lock(g_sync_mutex);
            if (call->state == SyncCall::Abandoned) return;
            call->state = SyncCall::Running;
        }
        (*fnp)();
        {
            std::lock_guard<std::mutex> lock(g_sync_mutex);
            call->state = SyncCall::Done;
        }
        g_sync_cond.notify_all();
    });

    std::unique_lock<std::mutex> lock(g_sync_mutex);
    for (;;) {
        if (call->state == SyncCall::Done) return true;
        if (call->state == SyncCall::Queued && give_up) {
            // The predicate may take the caller's own locks; do not hold ours.
            lock.unlock();
            bool stop = give_up();
            lock.lock();
            if (stop && call->state == SyncCall::Queued) {
                call->state = SyncCall::Abandoned;
                return false;
            }
            if (call->state == SyncCall::Done) return true;
        }
        g_sync_cond.wait_for(lock, kPollInterval);
    }
}

void dispatch_sync_wake() {
    { std::lock_guard<std::mutex> lock(g_sync_mutex); }
    g_sync_cond.notify_all();
}

}  // namespace platform

#include "dispatch.moc"
