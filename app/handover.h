// SPDX-License-Identifier: GPL-3.0-or-later
// Hand-overs from the read thread to the main thread.
//
// handover_wait runs fn on the main thread and blocks the caller until it has
// run. It gives up while fn has not started yet once keep_waiting() turns
// false (the read thread was told to end); fn is then never run, so the main
// thread can end the read thread without waiting on a hand-over for good.
// handover_post runs fn on the main thread later, without waiting.
#pragma once

#include <functional>

class QObject;

bool handover_wait(QObject* target, std::function<void()> fn, const std::function<bool()>& keep_waiting);
void handover_post(QObject* target, std::function<void()> fn);
