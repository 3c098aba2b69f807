// SPDX-License-Identifier: GPL-3.0-or-later
// Card listing against tools/odrlist (one process run, output discarded) on
// the same card, warm file cache, best of 5 each:
//  1. catalog_scan on a card of 5,000 recordings: goal at most 2 times odrlist;
//  2. the window's list scan (ViewController::scanODR, which also restarts the
//     read thread and opens the first row) on a card of 500 recordings: goal at
//     most 0.5 s more than odrlist.
// Exit status 2 when a goal is missed.
#include <QApplication>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>

#include "ViewController.h"
#include "catalog.h"
#include "cfs_read.h"
#include "glformat.h"
#include "odrgen.h"
#include "player_ctx.h"
#include "volumes.h"
#include "window_state.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 5;

double best_of(const std::function<void()>& fn)
{
    double best = 1e30;
    for (int i = 0; i < kRuns; ++i) {
        const auto t0 = Clock::now();
        fn();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

double odrlist_seconds(const std::string& card)
{
    const std::string cmd = std::string(ODRLIST_BIN) + " '" + card + "' >/dev/null 2>&1";
    return best_of([&] {
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "odrlist failed on %s\n", card.c_str());
            std::exit(1);
        }
    });
}

bool make_card(const std::string& dir, int files)
{
    odrgen::CardSpec s;
    s.data_files = files;
    s.event_files = 0;
    s.event_folder = false;
    s.cam_count = 1;
    s.width = 64;
    s.height = 48;
    s.fps = 2;
    s.seconds = 1;
    std::string err;
    if (!odrgen::write_card(dir, s, nullptr, &err)) {
        std::fprintf(stderr, "card: %s\n", err.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string base = (fs::temp_directory_path() / "odrview-bench-scan").string();
    fs::remove_all(base);
    fs::create_directories(base + "/home");
    setenv("HOME", (base + "/home").c_str(), 1);
    bool ok = true;

    // 1. The catalog on 5,000 recordings.
    const std::string big = base + "/card5000";
    if (!make_card(big, 5000)) return 1;
    size_t rows = 0;
    const double cat = best_of([&] { rows = catalog_scan(big, false, false).rows.size(); });
    const double list5000 = odrlist_seconds(big);
    const double r1 = cat / list5000;
    std::printf("catalog_5000 rows %zu catalog %.3f s odrlist %.3f s ratio %.2f %s\n", rows, cat, list5000, r1,
                r1 <= 2.0 ? "(goal met: at most 2)" : "(goal: at most 2)");
    ok = ok && r1 <= 2.0;

    // 2. The window's list scan on 500 recordings.
    const std::string card = base + "/card500";
    if (!make_card(card, 500)) return 1;
    platform::Volume v;
    v.path = card;
    v.name = "SCAN";
    v.removable = true;
    platform::volumes_set_fake({v});
    platform::gl_prepare_application();
    QApplication app(argc, argv);
    double scan = 0;
    int listed = 0;
    {
        ViewController vc;
        // Keep the per-scan log lines out of the figures' output.
        fflush(stdout);
        const int saved = dup(STDOUT_FILENO);
        FILE* devnull = fopen("/dev/null", "w");
        dup2(fileno(devnull), STDOUT_FILENO);
        scan = best_of([&] {
            g_lastSelectedRow = -1;  // as a root change does: row 0 is opened again
            listed = vc.scanODR();
        });
        destroy_READ_Thread(&g_player_ctx);
        fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
        fclose(devnull);
    }
    const double list500 = odrlist_seconds(card);
    const double extra = scan - list500;
    std::printf("scanODR_500 rows %d scanODR %.3f s odrlist %.3f s difference %+.3f s %s\n", listed, scan, list500,
                extra, extra <= 0.5 ? "(goal met: at most +0.5 s)" : "(goal: at most +0.5 s)");
    ok = ok && extra <= 0.5;
    fs::remove_all(base);
    return ok ? 0 : 2;
}
