// SPDX-License-Identifier: GPL-3.0-or-later
#include "handover.h"

#include <QObject>
#include <QPointer>

#include "dispatch.h"

bool handover_wait(QObject* target, std::function<void()> fn, const std::function<bool()>& keep_waiting)
{
    if (!target) return false;
    QPointer<QObject> guard(target);
    // The last argument is a test for giving up, so keep_waiting is passed on negated.
    return platform::dispatch_sync_main(
        [guard, fn = std::move(fn)] {
            // Checked on the main thread right before fn: a target destroyed in the meantime has
            // turned guard null, and fn is skipped.
            if (guard) fn();
        },
        [&keep_waiting] { return !keep_waiting(); });
}

void handover_post(QObject* target, std::function<void()> fn)
{
    if (!target) return;
    QPointer<QObject> guard(target);
    platform::dispatch_async_main([guard, fn = std::move(fn)] {
        if (guard) fn();
    });
}
