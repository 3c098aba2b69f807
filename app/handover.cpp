#include "handover.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

enum class State { Pending, Running, Done, Abandoned };

struct Shared {
    std::mutex lock;
    std::condition_variable cv;
    State state = State::Pending;
};

}  // namespace

bool handover_wait(QObject* target, std::function<void()> fn, const std::function<bool()>& keep_waiting)
{
    if (!target) return false;
    if (QThread::currentThread() == target->thread()) {
        fn();
        return true;
    }
    auto sh = std::make_shared<Shared>();
    bool posted = QMetaObject::invokeMethod(
        target,
        [sh, fn = std::move(fn)]() {
            {
                std::lock_guard<std::mutex> lk(sh->lock);
                if (sh->state != State::Pending) return;
                sh->state = State::Running;
            }
            fn();
            std::lock_guard<std::mutex> lk(sh->lock);
            sh->state = State::Done;
            sh->cv.notify_all();
        },
        Qt::QueuedConnection);
    if (!posted) return false;

    std::unique_lock<std::mutex> lk(sh->lock);
    for (;;) {
        if (sh->state == State::Done) return true;
        if (sh->state == State::Pending && !keep_waiting()) {
            sh->state = State::Abandoned;
            return false;
        }
        sh->cv.wait_for(lk, std::chrono::milliseconds(5));
    }
}

void handover_post(QObject* target, std::function<void()> fn)
{
    if (!target) return;
    QMetaObject::invokeMethod(target, std::move(fn), Qt::QueuedConnection);
}
