// SPDX-License-Identifier: GPL-3.0-or-later
// Paced playback: a 60 s two-camera recording (640x360, 30 fps) played at
// normal speed through the window path (read thread with its real pacing,
// frame callback, decode and draw on the main thread of a real ViewController),
// once in the single view and once with both cameras side by side.
//
// For each view: wall time from the first to the last shown frame of the
// selected camera, against the distance of their timestamps. Goal: within 1 %.
// Exit status 2 when a view misses it.
#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "ViewController.h"
#include "cfs_read.h"
#include "frame_callback.h"
#include "glformat.h"
#include "odrgen.h"
#include "player_ctx.h"
#include "volumes.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFps = 30;
constexpr int kSeconds = 60;

// Waits in the event loop (not spinning) until pred() holds or timeout_ms passed.
bool waitFor(const std::function<bool()>& pred, int timeout_ms)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (pred()) loop.quit();
    });
    QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
    poll.start(10);
    if (!pred()) loop.exec();
    return pred();
}

// Written on the read thread, read on the main thread after the run.
std::atomic<bool> g_atWait{false};
std::atomic<int> g_ends{0};
std::atomic<int> g_shown{0};
std::atomic<int64_t> g_firstNs{0}, g_lastNs{0};
std::atomic<int32_t> g_firstMs{-1}, g_lastMs{-1};
std::atomic<bool> g_measure{false};

void stateHook(PLAYER_CTX*, int state)
{
    if (state == CFS_READ_STATE_WAIT) g_atWait = true;
}

void notify(PLAYER_CTX* ctx, tCFS_FRAME* f, int32_t pos, int32_t total)
{
    g_atWait = false;
    notify_pb_frame(ctx, f, pos, total);  // decode and draw happen in here
    if (pos == PB_NOTIFY_END) {
        // What follows the end (the list going round to the next row) is not
        // this recording's playback.
        g_measure = false;
        ++g_ends;
    }
    if (!g_measure || !f || pos < 0 || (f->kind != CFS_FRAME_I && f->kind != CFS_FRAME_P)) return;
    if (f->channel != ctx->cur_channel.load()) return;
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    if (g_firstMs.load() < 0) {
        g_firstMs = f->time_ms;
        g_firstNs = now;
    }
    g_lastMs = f->time_ms;
    g_lastNs = now;
    ++g_shown;
}

// Plays the recording once in the given view; returns wall / media time.
double playOnce(bool both)
{
    g_ends = 0;
    g_shown = 0;
    g_firstMs = -1;
    g_lastMs = -1;
    g_measure = false;
    ViewController vc;
    vc.show();
    if (!waitFor([&] { return vc.ArrayController->count() == 1 && player_ctx_status(&g_player_ctx) != PB_LOAD &&
                              g_atWait.load(); },
                 60000)) {
        std::fprintf(stderr, "the recording was not opened\n");
        return -1;
    }
    if (both) vc.Push_Button_Multi();
    g_measure = true;
    vc.Push_Button_Play();
    if (!waitFor([] { return g_ends.load() > 0; }, (kSeconds + 60) * 1000)) {
        std::fprintf(stderr, "no end of the recording\n");
        return -1;
    }
    g_measure = false;
    player_ctx_set_status(&g_player_ctx, PB_PAUSE);
    destroy_READ_Thread(&g_player_ctx);
    const double wall = (g_lastNs.load() - g_firstNs.load()) / 1e9;
    const double media = (g_lastMs.load() - g_firstMs.load()) / 1e3;
    const double ratio = wall / media;
    std::printf("paced_playback view=%-6s frames %5d wall %8.3f s media %8.3f s ratio %.4f %s\n",
                both ? "both" : "single", g_shown.load(), wall, media, ratio,
                std::fabs(ratio - 1.0) <= 0.01 ? "(goal met)" : "(goal: within 1 %)");
    return ratio;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string base = (fs::temp_directory_path() / "odrview-bench-paced").string();
    fs::remove_all(base);
    fs::create_directories(base + "/home");
    setenv("HOME", (base + "/home").c_str(), 1);
    const std::string card = base + "/card";
    fs::create_directories(card + "/config");
    fs::create_directories(card + "/data");

    odrgen::RecordingSpec r;
    r.cam_count = 2;
    r.width = 640;
    r.height = 360;
    r.fps = kFps;
    r.gop = kFps;
    std::string err;
    for (int c = 0; c < 2; ++c) {
        r.units[c] = odrgen::encode_h264(odrgen::channel_params(c, r.width, r.height, kFps, kFps * kSeconds, kFps), &err);
        if (r.units[c].empty()) {
            std::fprintf(stderr, "encode: %s\n", err.c_str());
            return 1;
        }
    }
    odrgen::EventSpec e;
    e.start = odrgen::make_time(2024, 1, 1, 10, 0, 0);
    e.seconds = kSeconds;
    r.events = {e};
    if (!odrgen::write_recording(card + "/data/paced.odr", r, nullptr, &err)) {
        std::fprintf(stderr, "recording: %s\n", err.c_str());
        return 1;
    }
    platform::Volume v;
    v.path = card;
    v.name = "PACED";
    v.removable = true;
    platform::volumes_set_fake({v});

    platform::gl_prepare_application();
    QApplication app(argc, argv);
    CFS_READ_set_notify(notify);
    CFS_READ_set_state_hook(stateHook);
    std::printf("recording: %d s, two cameras %dx%d at %d fps, audio and GPS\n", kSeconds, r.width, r.height, kFps);
    bool ok = true;
    for (bool both : {false, true}) {
        const double ratio = playOnce(both);
        ok = ok && ratio > 0 && std::fabs(ratio - 1.0) <= 0.01;
    }
    fs::remove_all(base);
    return ok ? 0 : 2;
}
