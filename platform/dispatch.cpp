#include "dispatch.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace platform {
namespace {

// Shared between a waiting caller and the task it queued on the main thread.
struct SyncCall {
    enum State { Queued, Running, Done, Abandoned };
    State state = Queued;
};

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
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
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
    // fn lives on this thread's stack frame; the task only borrows it, and only
    // while the caller is known to be waiting (state Running).
    std::function<void()>* fnp = &fn;
    QMetaObject::invokeMethod(
        app,
        [call, fnp]() {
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
        },
        Qt::QueuedConnection);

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
