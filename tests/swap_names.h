// SPDX-License-Identifier: GPL-3.0-or-later
// A test's stand-in for someone who may write a card and swaps a folder or
// file on it for a link while the viewer works there.
#pragma once

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

namespace swaptest {

// Exchanges two names (renameat2 RENAME_EXCHANGE) over and over on a thread
// of its own, at most kMaxSwaps times, until stopped. Holding pause() keeps
// the names still.
class Swapper {
public:
    static constexpr int kMaxSwaps = 20000000;

    Swapper(std::filesystem::path a, std::filesystem::path b)
        : a_(std::move(a)), b_(std::move(b)), thread_([this] { run(); })
    {
    }
    ~Swapper() { stop(); }
    void stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    std::mutex& pause() { return mutex_; }
    int swaps() const { return swaps_; }

private:
    void run()
    {
        for (int i = 0; i < kMaxSwaps && !stop_; i++) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) == 0)
                swaps_++;
        }
    }

    std::filesystem::path a_, b_;
    std::atomic<bool> stop_{false};
    std::atomic<int> swaps_{0};
    std::mutex mutex_;
    std::thread thread_;  // last: starts once the rest is set
};

}  // namespace swaptest
