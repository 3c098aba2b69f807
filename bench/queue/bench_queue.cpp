// SPDX-License-Identifier: GPL-3.0-or-later
// Throughput of the frame queue (push, peek, pop of 100 KB records) against a
// plain memcpy of the same bytes. Prints both rates and their ratio.
#include "queue.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

} // namespace

int main()
{
    constexpr int kRecord = 100 * 1024;
    constexpr int kRounds = 20000;
    std::vector<uint8_t> src(kRecord, 0x5A), dst(kRecord);
    tQUEUE* q = queue_create(QUEUE_VIDEO_SIZE, nullptr);
    if (!q)
        return 1;

    // Keep a few records in flight, as the player does.
    volatile uint8_t sink = 0;
    double best_q = 1e9, best_m = 1e9;
    for (int rep = 0; rep < 5; ++rep) {
        auto t0 = Clock::now();
        for (int i = 0; i < kRounds; ++i) {
            queue_push(q, src.data(), kRecord);
            if (queue_count(q) > 4) {
                tQUEUE_SEGS s;
                queue_peek(q, &s);
                sink = sink ^ s.seg1[0];
                queue_pop(q);
            }
        }
        while (queue_count(q) > 0)
            queue_pop(q);
        best_q = std::min(best_q, seconds_since(t0));

        t0 = Clock::now();
        for (int i = 0; i < kRounds; ++i) {
            memcpy(dst.data(), src.data(), kRecord);
            sink = sink ^ dst[i % kRecord];
            asm volatile("" ::: "memory");
        }
        best_m = std::min(best_m, seconds_since(t0));
    }
    queue_destroy(q);

    const double mb = static_cast<double>(kRecord) * kRounds / (1024.0 * 1024.0);
    const double q_rate = mb / best_q, m_rate = mb / best_m;
    std::printf("queue push+peek+pop 100 KB records: %.0f MB/s\n", q_rate);
    std::printf("memcpy of the same bytes:           %.0f MB/s\n", m_rate);
    std::printf("ratio queue/memcpy: %.2f (goal >= 0.50)\n", q_rate / m_rate);
    return sink == 0xFF ? 0 : 0;
}
