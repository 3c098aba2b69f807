// SPDX-License-Identifier: GPL-3.0-or-later
// Window benchmarks (run under a display, e.g. xvfb-run -a -s "-screen 0 1280x1024x24"):
//  1. start-up: time from starting the odrview process to its first picture,
//     on a generated sample card found as a removable volume (median of 5);
//  2. playback: video frames drawn per second when a 1280x720 two-camera
//     recording plays unpaced through the window path (read thread, frame
//     callback hand-over, decode + upload + draw on the main thread, view
//     mode 2), against decode_frame alone on the same frames.
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "ViewController.h"
#include "cfs.h"
#include "cfs_read.h"
#include "player_ctx.h"
#include "queue.h"
#include "window_state.h"
#include "frame_callback.h"
#include "odrgen.h"
#include "openGLView.h"
#include "glformat.h"
#include "volumes.h"

namespace fs = std::filesystem;

namespace {

// Waits in the event loop (the main thread sleeps between events, as in the
// viewer) until pred() holds, checked every 5 ms, or timeout_ms passed.
bool waitFor(const std::function<bool()>& pred, int timeout_ms)
{
    if (pred()) return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (pred()) loop.quit();
    });
    QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
    poll.start();
    loop.exec();
    return pred();
}

// CPU time of the calling thread, in ms.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// A fake /proc and /sys in which `card` is a mounted removable disk.
void fakeRoots(const std::string& base, const std::string& card)
{
    fs::create_directories(base + "/proc/self");
    fs::create_directories(base + "/sys/class/block/sdz");
    std::ofstream(base + "/proc/self/mountinfo") << "36 1 8:240 / " << card << " rw - vfat /dev/sdz rw\n";
    std::ofstream(base + "/sys/class/block/sdz/removable") << "1\n";
}

double startupMs(const std::string& base)
{
    std::vector<double> runs;
    for (int i = 0; i < 5; ++i) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ODRVIEW_PROC_ROOT", QString::fromStdString(base + "/proc"));
        env.insert("ODRVIEW_SYS_ROOT", QString::fromStdString(base + "/sys"));
        env.insert("ODRVIEW_EXIT_AFTER_FIRST_PICTURE", "1");
        env.insert("ODRVIEW_INSTANCE_NAME", QString("odrview-bench-%1").arg(i));
        env.insert("HOME", QString::fromStdString(base + "/home"));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        QElapsedTimer t;
        t.start();
        p.start(ODRVIEW_BIN, {});
        bool seen = false;
        while (!seen && p.state() != QProcess::NotRunning && t.elapsed() < 20000) {
            p.waitForReadyRead(50);
            while (p.canReadLine())
                if (p.readLine().startsWith("first picture drawn")) seen = true;
        }
        double ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
        p.waitForFinished(5000);
        if (!seen) {
            std::fprintf(stderr, "run %d: no first picture\n", i);
            continue;
        }
        runs.push_back(ms);
    }
    if (runs.empty()) return -1;
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

void noSleep(uint32_t) {}

// Video frames that went through the window's frame callback.
std::atomic<int> g_videoFrames{0};
std::atomic<bool> g_atWait{false};
std::atomic<int> g_ends{0};
void waitHook(PLAYER_CTX*, int state)
{
    if (state == CFS_READ_STATE_WAIT) g_atWait = true;
}
void countingNotify(PLAYER_CTX* ctx, tCFS_FRAME* f, int32_t pos, int32_t total)
{
    g_atWait = false;
    if (pos == PB_NOTIFY_END) ++g_ends;
    if (f && pos >= 0 && (f->kind == CFS_FRAME_I || f->kind == CFS_FRAME_P)) ++g_videoFrames;
    notify_pb_frame(ctx, f, pos, total);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string base = (fs::temp_directory_path() / "odrview-bench-app").string();
    fs::remove_all(base);
    fs::create_directories(base + "/home");
    setenv("HOME", (base + "/home").c_str(), 1);

    // 1. Start-up on the sample card.
    std::string card = base + "/card";
    odrgen::CardSpec cs;
    cs.width = 640;
    cs.height = 360;
    cs.seconds = 6;
    std::string err;
    if (!odrgen::write_card(card, cs, nullptr, &err)) {
        std::fprintf(stderr, "card: %s\n", err.c_str());
        return 1;
    }
    fakeRoots(base, card);

    platform::gl_prepare_application();
    QApplication app(argc, argv);
    double startup = startupMs(base);
    std::printf("startup_to_first_picture_ms %.1f (median of 5, sample card 640x360)\n", startup);

    // 2. Unpaced playback of a 1280x720 two-camera recording, view mode 2.
    const int fps = 30, seconds = 10;
    std::string card2 = base + "/hd";
    fs::create_directories(card2 + "/config");
    fs::create_directories(card2 + "/data");
    odrgen::RecordingSpec r;
    r.cam_count = 2;
    r.width = 1280;
    r.height = 720;
    r.fps = fps;
    r.gop = fps;
    r.audio = false;
    r.gps = false;
    for (int c = 0; c < 2; ++c) {
        r.units[c] = odrgen::encode_h264(odrgen::channel_params(c, 1280, 720, fps, fps * seconds, fps), &err);
        if (r.units[c].empty()) {
            std::fprintf(stderr, "encode: %s\n", err.c_str());
            return 1;
        }
    }
    odrgen::EventSpec e;
    e.start = odrgen::make_time(2024, 1, 1, 10, 0, 0);
    e.seconds = seconds;
    r.events = {e};
    std::string rec = card2 + "/data/hd.odr";
    odrgen::RecordingInfo info;
    if (!odrgen::write_recording(rec, r, &info, &err)) {
        std::fprintf(stderr, "recording: %s\n", err.c_str());
        return 1;
    }
    platform::Volume v;
    v.path = card2;
    v.name = "HD";
    v.removable = true;
    platform::volumes_set_fake({v});

    CFS_READ_set_notify(countingNotify);
    CFS_READ_set_state_hook(waitHook);
    CFS_READ_set_sleep(noSleep);
    int drawn = 0, presented = 0;
    double windowFps = 0, presentFps = 0, cpuPerFrame = 0;
    {
        ViewController vc;
        vc.show();
        // Play once the opened row's first pictures are shown and the read thread waits.
        waitFor([&] {
            const openGLView* gv = vc.Player_OPENGL;
            return vc.ArrayController->count() == 1 && player_ctx_status(&g_player_ctx) != PB_LOAD && g_atWait.load() &&
                   gv->lastIFrame(0)->planes[0] && gv->lastIFrame(1)->planes[0];
        }, 20000);
        vc.Push_Button_Multi();
        // Presentations: frames the view actually put on the screen.
        int swaps = 0;
        QObject::connect(vc.Player_OPENGL, &openGLView::frameSwapped, [&swaps] { ++swaps; });
        QElapsedTimer t;
        g_videoFrames = 0;
        g_ends = 0;
        const double cpu0 = threadCpuMs();
        t.start();
        vc.Push_Button_Play();
        // Until the end of the block is reported (the next row then starts).
        g_ends = 0;
        waitFor([] { return g_ends.load() > 0; }, 120000);
        double secs = static_cast<double>(t.nsecsElapsed()) / 1e9;
        drawn = g_videoFrames.load();
        presented = swaps;
        windowFps = drawn / secs;
        presentFps = presented / secs;
        cpuPerFrame = drawn > 0 ? (threadCpuMs() - cpu0) / drawn : 0;
        player_ctx_set_status(&g_player_ctx, PB_PAUSE);
        destroy_READ_Thread(&g_player_ctx);
    }
    std::printf("window_path_fps %.1f (%d frames, 1280x720, two cameras, view mode 2, unpaced)\n", windowFps, drawn);
    std::printf("window_presentations_per_s %.1f (%d presentations of the view)\n", presentFps,
                presented);
    std::printf("main_thread_cpu_ms_per_frame %.2f (the main thread waits in its event loop)\n", cpuPerFrame);

    // decode_frame alone on the same frames (both channels, no drawing).
    tCFS_HANDLE* h = cfs_load(rec.c_str());
    if (!h || cfs_set_event_file_pos(h, info.blocks[0].filepos) != 0) {
        std::fprintf(stderr, "cannot read %s\n", rec.c_str());
        return 1;
    }
    tQUEUE* q[2] = {queue_create(QUEUE_VIDEO_SIZE, nullptr), queue_create(QUEUE_VIDEO_SIZE, nullptr)};
    tDEC_HANDLE* dec[2] = {nullptr, nullptr};
    DEC_init();
    DEC_open(&dec[0]);
    DEC_open(&dec[1]);
    struct Unit {
        int ch;
        std::vector<uint8_t> bytes;
    };
    std::vector<Unit> units;
    tCFS_FRAME f{};
    tCFS_FRAME_REQ req{};
    req.index = CFS_INDEX_SEQUENTIAL;
    while (cfs_get_next_frame_local(h, &f, &req) > 0) {
        if (f.kind != CFS_FRAME_I && f.kind != CFS_FRAME_P) continue;
        tQUEUE_FRAME_HDR hdr{3, f.channel, f.kind, f.length, 0, 0, f.width, f.height, static_cast<int32_t>(f.index), 0, f.time_ms};
        Unit u;
        u.ch = f.channel ? 1 : 0;
        u.bytes.resize(sizeof(hdr) + static_cast<size_t>(f.length));
        std::memcpy(u.bytes.data(), &hdr, sizeof(hdr));
        std::memcpy(u.bytes.data() + sizeof(hdr), f.data, static_cast<size_t>(f.length));
        units.push_back(std::move(u));
    }
    cfs_close(h);
    cfs_free_index();
    QElapsedTimer t;
    t.start();
    for (const Unit& u : units) {
        queue_push(q[u.ch], u.bytes.data(), static_cast<int>(u.bytes.size()));
        tDEC_PICTURE pic{};
        decode_frame(q[u.ch], dec[u.ch], &pic, 0);
    }
    double secs = static_cast<double>(t.nsecsElapsed()) / 1e9;
    double decodeFps = units.size() / secs;
    std::printf("decode_frame_fps %.1f (%zu frames)\n", decodeFps, units.size());
    std::printf("window_path_vs_decode_ratio %.2f\n", windowFps / decodeFps);
    for (int c = 0; c < 2; ++c) {
        DEC_close(dec[c]);
        queue_destroy(q[c]);
    }
    fs::remove_all(base);
    return 0;
}
