// SPDX-License-Identifier: GPL-3.0-or-later
// Work that a read thread posts to the main thread after it was replaced.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "ViewController.h"
#include "cfs_read.h"
#include "player_ctx.h"
#include "window_fixture.h"
#include "window_state.h"

using namespace apptest;
using namespace std::chrono_literals;

// The read thread fails a load and posts the failure alert; before the main
// thread gets to it, a list scan replaces the thread. The ended thread's alert
// is dropped: the new list shows no failure for a healthy row.
TEST(StaleWork, AlertOfAnEndedReadThreadIsDropped)
{
    std::string card = tempDir("stale");
    makeCardLayout(card, false);
    ASSERT_TRUE(odrgen::write_recording(card + "/data/a.odr", solidSpec(1, 10, 5, 1)));
    useRemovableCard(card);
    auto vc = openWindow();
    ASSERT_TRUE(waitFor([&] { return idle(vc.get()); }));
    alerts().informative.clear();

    PLAYER_CTX& ctx = g_player_ctx;
    const long long reports = frameReports();
    ASSERT_EQ(player_ctx_post_load(&ctx, (card + "/data/missing.odr").c_str(), 1536, PB_STOP), 0);
    CFS_READ_start(&ctx);
    // No event processing here: the alert stays queued once the window has
    // taken the failure report.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (frameReports() == reports && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(10ms);
    ASSERT_GT(frameReports(), reports) << "the failed load was not reported";
    EXPECT_EQ(player_ctx_status(&ctx), PB_STOP);
    g_lastSelectedRow = -1;  // as a root change does: the scan opens row 0 again
    vc->scanODR();
    ASSERT_TRUE(waitFor([&] { return idle(vc.get()); }));
    EXPECT_FALSE(waitFor([] { return !alerts().informative.empty(); }, 500))
        << (alerts().informative.empty() ? std::string() : alerts().informative[0].toStdString());
    closeWindow(vc);
    alerts().informative.clear();
}
