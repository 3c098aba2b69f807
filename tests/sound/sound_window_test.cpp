// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's sound on a private PulseAudio null sink, captured with
// parec: it follows the picture through play, pause, next, previous and row
// changes, and stays with the picture for a minute.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTableView>
#include <QThread>
#include <QTimer>

#include <signal.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "AppDelegate.h"
#include "AudioController.h"
#include "ViewController.h"
#include "alert.h"
#include "bundle.h"
#include "capture.h"
#include "cfs_read.h"
#include "player_ctx.h"
#include "frame_callback.h"
#include "odrgen.h"
#include "openGLView.h"
#include "glformat.h"
#include "volumes.h"
#include "../app/wait_limit.h"

using apptest::kWaitMs;

namespace fs = std::filesystem;
using namespace sndtest;
using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__)
// The real map web view is part of the window: its Chromium frees some of its
// own objects with a mismatched sized delete, which cannot be suppressed for
// one library only.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
#endif

namespace {

std::string g_root;
constexpr size_t kMs = kRate / 1000;  // capture samples per millisecond

bool waitFor(const std::function<bool()>& pred, int timeout_ms = apptest::kWaitMs)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeout_ms) return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}
void runFor(int ms)
{
    waitFor([] { return false; }, ms);
}

// One-camera solid recording with a tone (or tone bursts at chosen ticks).
odrgen::RecordingSpec toneSpec(int seconds, double hz, std::vector<int> ticks = {})
{
    odrgen::RecordingSpec r;
    r.cam_count = 1;
    r.fps = 10;
    r.gop = 5;
    odrgen::H264Params p;
    p.fps = 10;
    p.frames = 10;  // reused over the whole block
    p.gop = 5;
    p.content = odrgen::Content::Solid;
    std::string err;
    r.units[0] = odrgen::encode_h264(p, &err);
    EXPECT_FALSE(r.units[0].empty()) << err;
    odrgen::EventSpec e;
    e.start = odrgen::make_time(2024, 5, 10, 13, 45, 12);
    e.seconds = seconds;
    r.events = {e};
    r.tone_hz = hz;
    r.tone_ticks = std::move(ticks);
    r.gps = false;
    return r;
}

std::string makeCard(const std::string& name, const std::vector<odrgen::RecordingSpec>& recs)
{
    std::string root = g_root + "/" + name;
    fs::remove_all(root);
    fs::create_directories(root + "/config");
    fs::create_directories(root + "/data");
    for (size_t i = 0; i < recs.size(); ++i) {
        odrgen::RecordingSpec r = recs[i];
        r.events[0].start = odrgen::make_time(2024, 5, 10, 13, 45 + int(i), 12);
        std::string err;
        EXPECT_TRUE(odrgen::write_recording(root + "/data/REC_" + std::to_string(i) + ".odr", r, nullptr, &err)) << err;
    }
    platform::Volume v;
    v.path = root;
    v.name = "CARD";
    v.removable = true;
    v.capacity = 1ull << 30;
    platform::volumes_set_fake({v});
    return root;
}

std::unique_ptr<ViewController> openWindow()
{
    std::memset(&SDINFO, 0, sizeof(SDINFO));
    auto vc = std::make_unique<ViewController>();
    vc->show();
    EXPECT_TRUE(waitFor([&] { return vc->Player_OPENGL->isValid(); }));
    EXPECT_TRUE(waitFor([&] { return (g_player_ctx.read_thread_set.load() != 0) && vc->ArrayController->count() > 0; }));
    return vc;
}

void closeWindow(std::unique_ptr<ViewController>& vc)
{
    AppDelegate d;
    d.applicationWillTerminate();
    vc.reset();
}

// Share of the tone's power in each loud 50 ms block of [from, to): the
// output plays in bursts when frames come slower than real time, and only
// what is heard counts. Empty when nothing is heard.
std::vector<double> toneBlocks(const std::vector<int16_t>& s, size_t from, size_t to, double hz)
{
    to = std::min(to, s.size());
    std::vector<double> shares;
    for (size_t b = from; b + 400 <= to; b += 400) {
        std::vector<int16_t> block(s.begin() + long(b), s.begin() + long(b + 400));
        const std::vector<bool> w = loudWindows(block);
        if (std::all_of(w.begin(), w.end(), [](bool x) { return x; })) shares.push_back(shareAt(block, 0, 400, hz));
    }
    return shares;
}
// Mean share over the heard blocks (0 when none), and the largest one.
double tone(const std::vector<int16_t>& s, size_t from, size_t to, double hz)
{
    std::vector<double> v = toneBlocks(s, from, to, hz);
    double sum = 0;
    for (double x : v) sum += x;
    return v.size() < 4 ? 0.0 : sum / double(v.size());
}
double loudestShare(const std::vector<int16_t>& s, size_t from, size_t to, double hz)
{
    std::vector<double> v = toneBlocks(s, from, to, hz);
    return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
}

class SoundWindow : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (vc) closeWindow(vc);
    }
    std::unique_ptr<ViewController> vc;
    Capture cap;
};

}  // namespace

// Play starts the row's sound, pause silences it at once, and next, previous
// and opening another row leave nothing of the previous row's sound.
TEST_F(SoundWindow, SoundFollowsPlayPauseAndRowChanges)
{
    makeCard("rows", {toneSpec(30, 440.0), toneSpec(30, 660.0)});
    vc = openWindow();
    ASSERT_TRUE(vc->audioController);
    ASSERT_TRUE(vc->audioController->queue()->hasDevice());
    vc->audioController->setVolume(1.0f);
    ASSERT_TRUE(cap.start());
    runFor(2000);  // a fresh stream on the null sink takes about 1.3 s to play
    const size_t opened = cap.samplesSoFar();

    vc->Push_Button_Play();  // opened = the moment Play is pressed
    runFor(3000);
    const size_t played = cap.samplesSoFar();
    vc->Push_Button_Pause();
    const size_t paused = cap.samplesSoFar();
    runFor(1000);
    const size_t resumed = cap.samplesSoFar();
    vc->Push_Button_Play();
    runFor(3000);
    const size_t next = cap.samplesSoFar();
    vc->Push_Button_FFW();  // playing: row 1, 660 Hz
    runFor(3000);
    const size_t prev = cap.samplesSoFar();
    vc->Push_Button_REW();  // row 0 again, 440 Hz
    runFor(3000);
    const size_t row = cap.samplesSoFar();
    vc->TableView->selectRow(1);  // a click on the other row: it plays on
    vc->TableSelected();
    runFor(3000);
    const size_t end = cap.samplesSoFar();
    std::vector<int16_t> s = cap.stop();
    ASSERT_GE(s.size(), end);
    std::printf("marks (ms): opened %zu played %zu paused %zu resumed %zu next %zu prev %zu row %zu end %zu\n",
                opened / kMs, played / kMs, paused / kMs, resumed / kMs, next / kMs, prev / kMs, row / kMs, end / kMs);

    // For the record: silences inside the played stretches (the output pauses
    // when frames come slower than it plays them, and restarts after five).
    for (auto [a, b] : {std::pair{opened, played}, std::pair{resumed, next}}) {
        Stretch st = loudStretch(s, a, b);
        std::vector<bool> w = loudWindows(s);
        int gaps = 0;
        for (long i = st.first + 1; st.first >= 0 && i <= st.last; ++i)
            if (!w[size_t(i)] && w[size_t(i - 1)]) ++gaps;
        std::printf("playing %.1f s: %d silences, longest %ld ms\n", double(b - a) / kRate, gaps,
                    st.longest_gap * 10);
    }
    // Margin after each command: parec's own latency and the 10 ms windows.
    const size_t m = 60 * kMs;
    EXPECT_EQ(loudStretch(s, 0, opened).first, -1) << "sound before Play";
    EXPECT_EQ(loudStretch(s, opened, opened + 300 * kMs).first, -1) << "sound before five frames have come";
    EXPECT_GT(tone(s, played - 1500 * kMs, played, 440.0), 0.6) << "no 440 Hz while playing";
    EXPECT_EQ(loudStretch(s, paused + m, resumed).first, -1) << "sound after Pause";
    EXPECT_GT(tone(s, next - 1500 * kMs, next, 440.0), 0.6) << "no 440 Hz after Play again";
    // Next: after the switch nothing of 440 Hz, then the next row's 660 Hz.
    EXPECT_LT(loudestShare(s, next + m, prev, 440.0), 0.1) << "the previous row's sound after Next";
    EXPECT_GT(tone(s, prev - 1500 * kMs, prev, 660.0), 0.6) << "no 660 Hz after Next";
    EXPECT_LT(loudestShare(s, prev + m, row, 660.0), 0.1) << "the previous row's sound after Previous";
    EXPECT_GT(tone(s, row - 1500 * kMs, row, 440.0), 0.6) << "no 440 Hz after Previous";
    EXPECT_LT(loudestShare(s, row + m, end, 440.0), 0.1) << "the previous row's sound after a row change";
    EXPECT_GT(tone(s, end - 1500 * kMs, end, 660.0), 0.6) << "no 660 Hz after a row change";
}

// A sound record split at the end of the audio frame queue's ring reaches the
// output whole: five records of 800 samples, the first of them split, give
// 4000 samples to the device.
TEST_F(SoundWindow, RecordSplitAtTheRingEndPlaysWhole)
{
    makeCard("wrap", {toneSpec(4, 440.0)});
    vc = openWindow();
    ASSERT_TRUE(vc->audioController);
    ASSERT_TRUE(waitFor([] { return player_ctx_status(&g_player_ctx) != PB_LOAD; }));
    destroy_READ_Thread(&g_player_ctx);  // the test alone feeds the audio queue
    tQUEUE* q = g_player_ctx.queue_audio;
    queue_reset(q);
    std::vector<int16_t> pcm = odrgen::pcm_tone(800, 440.0, 0.3);
    const uint32_t need = sizeof(tQUEUE_ITEM) + 1600;
    while (q->ring_size - q->write_off >= need) {  // move the write position to the ring's end
        ASSERT_EQ(queue_push(q, pcm.data(), 1600), 0);
        ASSERT_EQ(queue_pop(q), 0);
    }
    for (int i = 0; i < 5; ++i) ASSERT_EQ(queue_push(q, pcm.data(), 1600), 0);
    tQUEUE_SEGS segs;
    ASSERT_EQ(queue_peek(q, &segs), 0);
    ASSERT_GT(segs.seg2_len, 0u) << "the first record is not split";
    ASSERT_EQ(segs.seg1_len + segs.seg2_len, 1600u);

    AudioController& a = *vc->audioController;
    a.clear();
    const uint64_t before = a.queue()->framesOut();
    a.playWhenReady();
    for (int i = 0; i < 5; ++i) vc->_InputDataToQueue();
    EXPECT_EQ(queue_count(q), 0);
    EXPECT_EQ(a.playState(), 0);
    ASSERT_TRUE(waitFor([&] { return a.buffersInQueue() == 0; }));
    EXPECT_EQ(a.queue()->framesOut() - before, 4000u);
}

// Row changes never wait for the sound server: with the server stopped
// (SIGSTOP) while playing, next, previous and row clicks return at once and
// the window keeps answering; once the server goes on, the shown row is heard.
// A watchdog lets the server go on after 3 s of a held call, so that a window
// that waits fails here instead of hanging.
TEST_F(SoundWindow, StalledServerNeverHoldsTheWindow)
{
    const char* pidText = std::getenv("ODR_PULSE_PID");
    ASSERT_TRUE(pidText && *pidText) << "run through with_pulse.sh null";
    const pid_t server = static_cast<pid_t>(std::atol(pidText));
    makeCard("stall", {toneSpec(30, 440.0), toneSpec(30, 660.0)});
    vc = openWindow();
    ASSERT_TRUE(vc->audioController);
    ASSERT_TRUE(vc->audioController->queue()->hasDevice());
    vc->audioController->setVolume(1.0f);
    vc->Push_Button_Play();
    runFor(1500);

    // The longest pause of the event loop, seen by a 10 ms timer.
    QElapsedTimer loop;
    qint64 longestGap = 0;
    QTimer beat;
    beat.setInterval(10);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, loop.restart());
    });

    struct Change {
        const char* name;
        std::function<void()> run;
    } changes[] = {
        {"next", [&] { vc->Push_Button_FFW(); }},
        {"previous", [&] { vc->Push_Button_REW(); }},
        {"row click",
         [&] {
             vc->TableView->selectRow(vc->selectedRow() == 0 ? 1 : 0);
             vc->TableSelected();
         }},
    };
    // Each row change on the GUI thread, in ms: the longest, per server state.
    // Not a speed goal: a row change that waited for the stopped server would
    // return only once the watchdog had let the server go on (after a bound
    // that leaves a busy machine its time).
    auto changeRows = [&](bool stalled) {
        double longest = 0;
        for (int round = 0; round < 2; ++round) {
            for (const Change& c : changes) {
                std::atomic<bool> done{false};
                std::atomic<bool> continued{false};
                std::thread watchdog([&] {
                    const auto until = Clock::now() + std::chrono::milliseconds(kWaitMs / 3);
                    while (!done.load() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    if (!done.load() && stalled) {
                        continued = true;
                        kill(server, SIGCONT);
                    }
                });
                QElapsedTimer t;
                t.start();
                c.run();
                const double ms = double(t.nsecsElapsed()) / 1e6;
                done = true;
                watchdog.join();
                std::printf("%s with the server %s: %.2f ms on the GUI thread\n", c.name,
                            stalled ? "stopped" : "running", ms);
                longest = std::max(longest, ms);
                if (stalled)
                    EXPECT_FALSE(continued.load()) << c.name << " waited for the stopped server";
                else
                    EXPECT_LT(ms, kWaitMs / 3) << c.name << " hung with the server running";
                runFor(300);
            }
        }
        return longest;
    };

    const double running = changeRows(false);
    ASSERT_EQ(kill(server, SIGSTOP), 0);
    runFor(500);  // the device thread meets the stopped server
    loop.start();
    beat.start();
    const double stopped = changeRows(true);
    beat.stop();
    ASSERT_EQ(kill(server, SIGCONT), 0);
    std::printf("row change: longest %.2f ms with the server running, %.2f ms stopped; longest event-loop gap "
                "while stopped %lld ms\n",
                running, stopped, static_cast<long long>(longestGap));
    // A hang check, not a speed goal: a loaded machine may delay a beat.
    EXPECT_LT(longestGap, 1000) << "the window stopped answering while the server was stopped";

    // The server goes on: the row shown now is heard.
    const double hz = vc->selectedRow() == 0 ? 440.0 : 660.0;
    ASSERT_TRUE(waitFor([] { return player_ctx_status(&g_player_ctx) != PB_LOAD; }));
    if (player_ctx_status(&g_player_ctx) != PB_PLAY) vc->Push_Button_Play();
    ASSERT_TRUE(cap.start());
    runFor(4000);
    const size_t end = cap.samplesSoFar();
    std::vector<int16_t> s = cap.stop();
    EXPECT_GT(tone(s, end - 2000 * kMs, end, hz), 0.6) << "no sound of the shown row after the server came back";
}

// ---------------------------------------------------------------- sync

namespace {
// Capture position at which each burst tick's picture was drawn.
std::mutex g_seenMutex;
std::vector<std::pair<int32_t, size_t>> g_seen;  // (time_ms, capture samples)
std::atomic<Capture*> g_cap{nullptr};
std::vector<int32_t> g_watch;

void syncNotify(PLAYER_CTX* ctx, tCFS_FRAME* f, int32_t pos, int32_t total)
{
    notify_pb_frame(ctx, f, pos, total);  // the picture is drawn when this returns
    Capture* c = g_cap.load();
    if (!c || !f || pos < 0 || (f->kind != CFS_FRAME_I && f->kind != CFS_FRAME_P)) return;
    if (std::find(g_watch.begin(), g_watch.end(), f->time_ms) == g_watch.end()) return;
    std::lock_guard<std::mutex> g(g_seenMutex);
    g_seen.emplace_back(f->time_ms, c->samplesSoFar());
}
}  // namespace


// Bursts of tone at the frames of second 2 and second 61 of a 64 s recording:
// the distance between the picture and the sound is the same at the end of the
// minute as at its start (no drift), and is reported.
TEST_F(SoundWindow, SoundStaysWithThePictureForAMinute)
{
    const int fps = 10, early = 2 * fps, late = 61 * fps;
    makeCard("sync", {toneSpec(64, 440.0, {early, late})});
    const int32_t t0 = (13 * 3600 + 45 * 60 + 12) * 1000;
    g_watch = {t0 + early * 100, t0 + late * 100};
    CFS_READ_set_notify(syncNotify);
    vc = openWindow();
    ASSERT_TRUE(vc->audioController);
    ASSERT_TRUE(vc->audioController->queue()->hasDevice());
    vc->audioController->setVolume(1.0f);
    ASSERT_TRUE(cap.start());
    runFor(2000);  // a fresh stream on the null sink takes about 1.3 s to play
    g_cap = &cap;
    vc->Push_Button_Play();
    ASSERT_TRUE(waitFor(
        [] {
            std::lock_guard<std::mutex> g(g_seenMutex);
            return g_seen.size() >= 2;
        },
        120000));
    runFor(2000);
    g_cap = nullptr;
    std::vector<int16_t> s = cap.stop();
    CFS_READ_set_notify(notify_pb_frame);
    closeWindow(vc);

    std::vector<double> offsets;
    for (auto [t, at] : g_seen) {
        // The burst is the first loud stretch from 300 ms before its picture on.
        Stretch st = loudStretch(s, at > 300 * kMs ? at - 300 * kMs : 0);
        ASSERT_GE(st.first, 0) << "burst at " << (t - t0) << " ms not heard";
        const double off_ms = (double(st.first * 80) - double(at)) / kMs;
        offsets.push_back(off_ms);
        std::printf("burst of the picture at %.1f s: sound %+.0f ms after the picture\n", (t - t0) / 1000.0, off_ms);
    }
    ASSERT_EQ(offsets.size(), 2u);
    EXPECT_NEAR(offsets[1], offsets[0], 100.0) << "the sound drifted from the picture";
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    char tmpl[] = "/tmp/odrview-soundwin.XXXXXX";
    char* root = mkdtemp(tmpl);
    if (!root) return 1;
    g_root = root;
    const std::string home = g_root + "/home";
    fs::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    platform::gl_prepare_application();
    int rc = 0;
    {
        QApplication app(argc, argv);
        platform::bundle_set_locale(QStringLiteral("en_US"));
        platform::alert_set_test_handler([](const platform::AlertInfo&) { return platform::kAlertFirstButton; });
        CFS_READ_set_notify(notify_pb_frame);
        rc = RUN_ALL_TESTS();
        fs::remove_all(g_root);
    }
    platform::audio_exit(rc);
}
