// SPDX-License-Identifier: GPL-3.0-or-later
// Normal-speed playback of a 1080p, 30 fps recording at about 4 Mbit/s per
// camera (odrgen), with one camera and with two side by side, in a real
// ViewController, against mpv showing the same H.264 streams (one instance
// per camera) on the same display in a window of the picture's size: the
// view's size for one camera, the size of one camera's rectangle in the
// two-camera view for each of the two instances.
//
// Figures per case:
//  - CPU (user + system, all threads of the process) per displayed frame:
//    odrview per presentation of its view (one presentation shows both
//    cameras), mpv the sum over its instances per frame one instance showed;
//  - delivered frames per second against the recording's;
//  - peak resident memory during the run against mpv's (summed instances).
// Goals: CPU at most 1.2 x mpv, fps at least 0.99 x the recording's, memory
// at most 1.1 x mpv (two cameras). Exit status 2 when a goal is missed.
//
// The recordings are made in a child process, so the encoder's memory is not
// in this process's peak. Argument: seconds of the recording (default 60).
// Run under a display: xvfb-run -a -s "-screen 0 1280x1024x24" bench_playback
#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ViewController.h"
#include "cfs_read.h"
#include "frame_callback.h"
#include "glformat.h"
#include "odrgen.h"
#include "openGLView.h"
#include "player_ctx.h"
#include "view_mode.h"
#include "volumes.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kW = 1920, kH = 1080, kFps = 30;
constexpr double kTargetMbit = 4.0;
// The view's size in the window (one camera); a camera's rectangle in the
// two-camera view is half of it each way.
constexpr int kViewW = 720, kViewH = 405;

bool waitFor(const std::function<bool()>& pred, int timeout_ms)
{
    if (pred()) return true;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (pred()) loop.quit();
    });
    QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
    poll.start(10);
    loop.exec();
    return pred();
}

double mbitPerS(const std::vector<odrgen::AccessUnit>& units)
{
    size_t bytes = 0;
    for (const auto& u : units) bytes += u.data.size();
    return units.empty() ? 0 : bytes * 8.0 / 1e6 / (static_cast<double>(units.size()) / kFps);
}

bool writeAnnexB(const std::string& path, const std::vector<odrgen::AccessUnit>& units)
{
    std::ofstream o(path, std::ios::binary);
    for (const auto& u : units) o.write(reinterpret_cast<const char*>(u.data.data()), std::streamsize(u.data.size()));
    return bool(o);
}

int run(const std::vector<std::string>& args, bool quiet)
{
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (quiet) {
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Child process: the recordings and the streams for mpv (MP4, stream copied).
int makeRecordings(const std::string& base, int seconds)
{
    std::string err;
    // Luma noise and constant rate factor: the pair closest to the target
    // bitrate on a three-second trial (the rate moves in steps here).
    int noise = 6, crf = 24;
    double best = 1e9;
    for (int n : {6, 8, 10, 12}) {
        for (int q = 24; q <= 28; ++q) {
            auto p = odrgen::channel_params(0, kW, kH, kFps, std::min(seconds, 3) * kFps, kFps);
            p.noise = n;
            p.crf = q;
            const double rate = mbitPerS(odrgen::encode_h264(p, &err));
            if (std::fabs(rate - kTargetMbit) < best) {
                best = std::fabs(rate - kTargetMbit);
                noise = n;
                crf = q;
            }
        }
    }
    odrgen::RecordingSpec r;
    r.cam_count = 2;
    r.width = kW;
    r.height = kH;
    r.fps = kFps;
    r.gop = kFps;
    r.audio = false;
    r.gps = false;
    for (int c = 0; c < 2; ++c) {
        auto p = odrgen::channel_params(c, kW, kH, kFps, kFps * seconds, kFps);
        p.noise = noise;
        p.crf = crf;
        r.units[c] = odrgen::encode_h264(p, &err);
        if (r.units[c].empty()) {
            std::fprintf(stderr, "encode: %s\n", err.c_str());
            return 1;
        }
        const std::string h264 = base + "/ch" + std::to_string(c) + ".h264";
        if (!writeAnnexB(h264, r.units[c]) ||
            run({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-framerate", std::to_string(kFps), "-i", h264,
                 "-c", "copy", base + "/ch" + std::to_string(c) + ".mp4"},
                false) != 0) {
            std::fprintf(stderr, "cannot write the stream for mpv\n");
            return 1;
        }
    }
    std::printf("recording: %d s, %dx%d at %d fps, noise %d, crf %d, %.2f / %.2f Mbit/s (cameras 1 / 2)\n", seconds,
                kW, kH, kFps, noise, crf, mbitPerS(r.units[0]), mbitPerS(r.units[1]));
    odrgen::EventSpec e;
    e.start = odrgen::make_time(2024, 1, 1, 10, 0, 0);
    e.seconds = seconds;
    r.events = {e};
    for (const char* d : {"/two/config", "/two/data", "/one/config", "/one/data"}) fs::create_directories(base + d);
    if (!odrgen::write_recording(base + "/two/data/two.odr", r, nullptr, &err)) {
        std::fprintf(stderr, "recording: %s\n", err.c_str());
        return 1;
    }
    r.cam_count = 1;
    r.units[1].clear();
    if (!odrgen::write_recording(base + "/one/data/one.odr", r, nullptr, &err)) {
        std::fprintf(stderr, "recording: %s\n", err.c_str());
        return 1;
    }
    return 0;
}

struct Figures {
    double cpuMs = 0;      // CPU of the process(es)
    int frames = 0;        // displayed frames (per camera)
    double fps = 0;        // delivered frames per second
    double peakMiB = 0;    // peak resident memory (summed)
};

long statusKiB(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    return 0;
}

double selfCpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

std::atomic<bool> g_atWait{false};
std::atomic<int> g_ends{0};

void stateHook(PLAYER_CTX*, int state)
{
    if (state == CFS_READ_STATE_WAIT) g_atWait = true;
}

void notify(PLAYER_CTX* ctx, tCFS_FRAME* f, int32_t pos, int32_t total)
{
    g_atWait = false;
    notify_pb_frame(ctx, f, pos, total);
    if (pos == PB_NOTIFY_END) ++g_ends;
}

Figures playOdrview(const std::string& card, bool both)
{
    Figures fig;
    platform::Volume v;
    v.path = card;
    v.name = "BENCH";
    v.removable = true;
    platform::volumes_set_fake({v});
    g_ends = 0;
    ViewController vc;
    vc.show();
    if (!waitFor([&] { return vc.ArrayController->count() == 1 && player_ctx_status(&g_player_ctx) != PB_LOAD &&
                              g_atWait.load(); },
                 60000)) {
        std::fprintf(stderr, "the recording was not opened\n");
        return fig;
    }
    if (both) vc.Push_Button_Multi();
    waitFor([] { return false; }, 300);  // the mode change has been presented
    int swaps = 0;
    Clock::time_point first, last;
    QObject::connect(vc.Player_OPENGL, &openGLView::frameSwapped, [&] {
        last = Clock::now();
        if (swaps++ == 0) first = last;
    });
    // Peak memory of this run: the high-water mark starts again from now.
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const double cpu0 = selfCpuMs();
    vc.Push_Button_Play();
    waitFor([] { return g_ends.load() > 0; }, 3600 * 1000);
    const double cpu = selfCpuMs() - cpu0;
    fig.peakMiB = statusKiB("VmHWM:") / 1024.0;
    player_ctx_set_status(&g_player_ctx, PB_PAUSE);
    destroy_READ_Thread(&g_player_ctx);
    fig.frames = swaps;
    fig.cpuMs = cpu;
    const double span = std::chrono::duration<double>(last - first).count();
    fig.fps = swaps > 1 && span > 0 ? (swaps - 1) / span : 0;
    return fig;
}

Figures playMpv(const std::string& base, int cams, int w, int h)
{
    Figures fig;
    const std::string lua = base + "/count.lua";
    // At the end of the file: frames shown = frames decoded - dropped ones.
    std::ofstream(lua) << "mp.observe_property('eof-reached', 'bool', function(_, eof)\n"
                          "  if not eof then return end\n"
                          "  local n = mp.get_property_number('estimated-frame-number', 0)\n"
                          "  local d = mp.get_property_number('frame-drop-count', 0)\n"
                          "      + mp.get_property_number('vo-drop-frame-count', 0)\n"
                          "  io.stdout:write(string.format('MPVFRAMES %d %d\\n', n, d))\n"
                          "  io.stdout:flush()\n"
                          "  mp.command('quit')\n"
                          "end)\n";
    struct Inst {
        pid_t pid = 0;
        std::string out;
    };
    std::vector<Inst> inst(static_cast<size_t>(cams));
    const auto t0 = Clock::now();
    for (int c = 0; c < cams; ++c) {
        inst[c].out = base + "/mpv" + std::to_string(c) + ".txt";
        std::vector<std::string> args = {"mpv", "--no-config", "--vo=gpu", "--gpu-sw", "--gpu-context=x11egl",
                                         "--hwdec=no", "--no-audio", "--keep-open=yes", "--really-quiet",
                                         "--geometry=" + std::to_string(w) + "x" + std::to_string(h) + "+" +
                                             std::to_string(c * w) + "+0",
                                         "--script=" + lua, base + "/ch" + std::to_string(c) + ".mp4"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, inst[c].out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawnp(&inst[c].pid, "mpv", &fa, nullptr, argv.data(), environ) != 0) {
            std::fprintf(stderr, "cannot start mpv\n");
            return fig;
        }
        posix_spawn_file_actions_destroy(&fa);
    }
    int shown = -1;
    for (auto& i : inst) {
        int st = 0;
        rusage u{};
        wait4(i.pid, &st, 0, &u);
        fig.cpuMs += (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
        fig.peakMiB += u.ru_maxrss / 1024.0;
        std::ifstream in(i.out);
        std::string tag;
        int n = 0, d = 0;
        if (in >> tag >> n >> d && tag == "MPVFRAMES") shown = shown < 0 ? n - d : std::min(shown, n - d);
    }
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    fig.frames = shown;
    fig.fps = shown > 0 ? shown / secs : 0;  // includes mpv's start-up: a lower bound
    return fig;
}

}  // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
    const std::string base = (fs::temp_directory_path() / "odrview-bench-playback").string();
    fs::remove_all(base);
    fs::create_directories(base + "/home");
    setenv("HOME", (base + "/home").c_str(), 1);
    std::fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        const int rc = makeRecordings(base, seconds);
        std::fflush(stdout);
        _exit(rc);
    }
    int st = 0;
    waitpid(child, &st, 0);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) return 1;

    platform::gl_prepare_application();
    QApplication app(argc, argv);
    CFS_READ_set_notify(notify);
    CFS_READ_set_state_hook(stateHook);

    bool ok = true;
    // Two cameras first: the memory figure of this process is for that case.
    for (int cams : {2, 1}) {
        const bool both = cams == 2;
        Figures o = playOdrview(base + (both ? "/two" : "/one"), both);
        Figures m = playMpv(base, cams, both ? kViewW / 2 : kViewW, both ? kViewH / 2 : kViewH);
        if (o.frames <= 0 || m.frames <= 0) {
            std::fprintf(stderr, "cameras %d: no frames (odrview %d, mpv %d)\n", cams, o.frames, m.frames);
            ok = false;
            continue;
        }
        const double oPer = o.cpuMs / o.frames, mPer = m.cpuMs / m.frames;
        const double cpuRatio = oPer / mPer, fpsRatio = o.fps / kFps, memRatio = o.peakMiB / m.peakMiB;
        const bool cpuOk = cpuRatio <= 1.2, fpsOk = fpsRatio >= 0.99, memOk = !both || memRatio <= 1.1;
        std::printf("playback cameras=%d odrview: %d frames, %.2f ms CPU/frame, %.2f fps, peak %.0f MiB\n", cams,
                    o.frames, oPer, o.fps, o.peakMiB);
        std::printf("playback cameras=%d mpv x%d:  %d frames, %.2f ms CPU/frame, %.2f fps (with start-up), peak %.0f MiB\n",
                    cams, cams, m.frames, mPer, m.fps, m.peakMiB);
        std::printf("playback cameras=%d cpu_ratio %.2f (goal <= 1.2) %s, fps_ratio %.3f (goal >= 0.99) %s, "
                    "memory_ratio %.2f%s %s\n",
                    cams, cpuRatio, cpuOk ? "goal met" : "GOAL MISSED", fpsRatio, fpsOk ? "goal met" : "GOAL MISSED",
                    memRatio, both ? " (goal <= 1.1)" : " (no goal)", memOk ? "goal met" : "GOAL MISSED");
        ok = ok && cpuOk && fpsOk && memOk;
    }
    fs::remove_all(base);
    return ok ? 0 : 2;
}
