// SPDX-License-Identifier: GPL-3.0-or-later
// Main-thread dispatch: run work on the GUI thread from any thread.
//
//   platform::dispatch_async_main([=]{ ... });          // queued, returns at once
//   platform::dispatch_after_main(1500, [=]{ ... });    // queued after 1.5 s
//   bool done = platform::dispatch_sync_main([&]{ ... }, [&]{ return !ctx->thread_run; });
//
// dispatch_sync_main blocks the calling thread until the main thread has run the
// function. It gives up (returns false, the function is then never run) as soon as
// the give-up predicate answers true while the function has not started yet; the
// predicate is polled every few milliseconds and on every dispatch_sync_wake().
// A reader thread passes "my run flag is cleared" as the predicate, so a main
// thread that clears the flag and then joins the reader cannot deadlock with it.
// Called on the main thread itself, dispatch_sync_main runs the function directly.
//
// All of these need a QCoreApplication; without one they drop the work (sync
// returns false). The main thread is the thread of QCoreApplication::instance().
#pragma once

#include <functional>

namespace platform {

bool is_main_thread();

// Queue fn on the main thread's event loop. Safe from any thread.
void dispatch_async_main(std::function<void()> fn);

// Run fn on the main thread after delay_ms (0 = next loop turn). Safe from any thread.
void dispatch_after_main(int delay_ms, std::function<void()> fn);

// Run fn on the main thread and wait for it. give_up may be empty (wait for good).
// Returns true when fn ran, false when the wait was abandoned before fn started
// (or there is no application object).
bool dispatch_sync_main(std::function<void()> fn, std::function<bool()> give_up = {});

// Wake every thread blocked in dispatch_sync_main so it re-checks its predicate
// at once instead of at its next poll. Safe from any thread.
void dispatch_sync_wake();

}  // namespace platform
