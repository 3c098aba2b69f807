// SPDX-License-Identifier: GPL-3.0-or-later
#include "window_fixture.h"

#include <QApplication>
#include <QMessageBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QWindow>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "AppDelegate.h"
#include "ViewController.h"
#include "alert.h"
#include "audioqueue.h"
#include "bundle.h"
#include "cfs.h"
#include "cfs_read.h"
#include "player_ctx.h"
#include "queue.h"
#include "window_state.h"
#include "frame_callback.h"
#include "openGLView.h"
#include "glformat.h"
#include "process.h"
#include "sdcard.h"
#include "volumes.h"

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
// QtWebEngine's Chromium (inside libQt6WebEngineCore) frees some of its own
// objects through a base type with C++ sized delete (seen when a page's
// WebContentsAdapter is torn down). AddressSanitizer cannot suppress that
// check for one library only, so the window test programs, which run the real
// map web view, leave this one check out.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
#endif

namespace apptest {

namespace {
// Made by mkdtemp in main before the tests run and removed by main after them. The home folder and
// tempDir() folders lie under it.
std::string g_root;
AlertLog g_alerts;
// Set when the read thread blocks at its wait point, cleared by every report.
std::atomic<bool> g_atWait{false};
// Reports the window has taken (frameReports).
std::atomic<long long> g_reports{0};

// Read-thread hold (holdReadThread).
std::mutex g_holdLock;
std::condition_variable g_holdCv;
// Read and written only under g_holdLock. g_held also changes only under that lock, but is atomic
// because waitHeld() polls it without locking.
bool g_holdArmed = false;
std::atomic<bool> g_held{false};

// Takes the place of notify_pb_frame as the read thread's report callback and forwards to it. The
// hold comes first, so a held report is neither seen by the window nor counted.
void testNotify(PLAYER_CTX* ctx, tCFS_FRAME* f, int32_t pos, int32_t total)
{
    readThreadHoldPoint();
    g_atWait = false;
    notify_pb_frame(ctx, f, pos, total);
    g_reports.fetch_add(1);
}

// Only entering the wait sets the flag, and leaving it does not clear it. After a command wakes
// the thread, g_atWait stays true until the next report.
void testStateHook(PLAYER_CTX*, int state)
{
    if (state == CFS_READ_STATE_WAIT) g_atWait = true;
}
}  // namespace

void readThreadHoldPoint()
{
    std::unique_lock<std::mutex> lock(g_holdLock);
    if (!g_holdArmed) return;
    g_held = true;
    // The wait gives up the lock, so releaseReadThread() can take it. If the hold is armed again
    // before this thread wakes, the condition fails and the thread stays held, with g_held still
    // true.
    g_holdCv.wait(lock, [] { return !g_holdArmed; });
    g_held = false;
}

void holdReadThread()
{
    std::lock_guard<std::mutex> lock(g_holdLock);
    g_holdArmed = true;
}

bool waitHeld(int timeout_ms) { return waitFor([] { return g_held.load(); }, timeout_ms); }

void releaseReadThread()
{
    {
        std::lock_guard<std::mutex> lock(g_holdLock);
        g_holdArmed = false;
    }
    // Notified after the lock is dropped, so the woken thread need not block on it again.
    g_holdCv.notify_all();
}

bool picturesShown(ViewController* vc)
{
    const openGLView* v = vc->Player_OPENGL;
    // A kept picture can exist without data, so planes[0] is tested as well as the pointer.
    // Channel 1 counts only from two cameras on.
    return v->lastIFrame(0) && v->lastIFrame(0)->planes[0] &&
           (pctx().max_cam.load() < 2 || (v->lastIFrame(1) && v->lastIFrame(1)->planes[0]));
}

long long frameReports() { return g_reports.load(); }

// The status test is needed because g_atWait may be left over from before a load was posted.
bool idle(ViewController* vc) { return picturesShown(vc) && pctx_status() != PB_LOAD && g_atWait.load(); }

bool activateAndWait(QWidget* w, int timeout_ms)
{
    QWidget* top = w->window();
    top->show();
    top->raise();
    top->activateWindow();
    return waitFor([top] { return QApplication::activeWindow() == top && QGuiApplication::focusWindow() == top->windowHandle(); },
                   timeout_ms);
}

// A condition that already holds returns at once, with no events processed. The limit is soft, as
// a slow event handler can overrun it. Passing a condition that is never true, with 100, simply
// runs the event loop for about 100 ms.
bool waitFor(const std::function<bool()>& pred, int timeout_ms)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        // Asked once more, since another thread may have met the condition after the loop's own
        // test.
        if (t.elapsed() > timeout_ms) return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

bool waitWhileProgressing(const std::function<bool()>& pred, const std::function<long long()>& progress,
                          int stall_ms)
{
    QElapsedTimer still;
    still.start();
    long long last = progress();
    while (!pred()) {
        const long long now = progress();
        // Any change counts, even a step backwards. There is no overall limit: with a stall_ms of
        // 30000, a value that changes every 20 seconds keeps the wait going.
        if (now != last) {
            last = now;
            still.restart();
        } else if (still.elapsed() > stall_ms) {
            return pred();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

std::string tempDir(const std::string& name)
{
    std::string d = g_root + "/" + name;
    // Empties what an earlier use of the same name left, as tests that loop over cases do. The
    // name must not be empty, or this would remove the whole root.
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

odrgen::RecordingSpec solidSpec(int cams, int fps, int gop, int seconds)
{
    odrgen::RecordingSpec r;
    r.cam_count = cams;
    r.width = 320;
    r.height = 240;
    r.fps = fps;
    r.gop = gop;
    for (int c = 0; c < cams; ++c) {
        odrgen::H264Params p;
        p.width = r.width;
        p.height = r.height;
        p.fps = fps;
        // With the defaults, 10 frames a second for 2 seconds give 20 frames per camera.
        p.frames = fps * seconds;
        p.gop = gop;
        p.content = odrgen::Content::Solid;
        p.rgb = true;
        // 220 and 30 lie well clear of the limits in reddish() and bluish() (above 150, below 90),
        // leaving room for losses in encoding and colour conversion.
        if (c == 0) p.c0 = 220, p.c1 = 30, p.c2 = 30;
        else p.c0 = 30, p.c1 = 30, p.c2 = 220;
        std::string err;
        r.units[c] = odrgen::encode_h264(p, &err);
        EXPECT_FALSE(r.units[c].empty()) << err;
    }
    odrgen::EventSpec e;
    e.code = 0;
    e.start = odrgen::make_time(2024, 5, 10, 13, 45, 12);
    e.seconds = seconds;
    r.events = {e};
    return r;
}

void makeCardLayout(const std::string& root, bool event_folder)
{
    fs::create_directories(root + "/config");
    fs::create_directories(root + "/data");
    if (event_folder) fs::create_directories(root + "/event");
}

void useRemovableCard(const std::string& path)
{
    platform::Volume v;
    v.path = path;
    v.name = "CARD";
    v.removable = true;
    v.capacity = 1ull << 30;
    platform::volumes_set_fake({v});
}

void useNoVolumes() { platform::volumes_set_fake({}); }

AlertLog& alerts() { return g_alerts; }

namespace {
// Each alert adds one entry to all four lists, so the same index describes the same alert.
int logAlert(const platform::AlertInfo& info)
{
    g_alerts.informative.push_back(info.informative);
    g_alerts.sheet.push_back(info.sheet);
    g_alerts.icon.push_back(info.icon);
    bool shown = false;
    // isVisible() is already true after show(); isExposed() tells that the window system really
    // has the window on screen.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<ViewController*>(w) && w->isVisible() && w->windowHandle() && w->windowHandle()->isExposed())
            shown = true;
    g_alerts.windowShown.push_back(shown);
    return platform::kAlertFirstButton;
}
}  // namespace

RealAlerts::RealAlerts() { platform::alert_set_test_handler({}); }
// Puts the logging handler back, whatever was set before, so two of these must not overlap.
RealAlerts::~RealAlerts() { platform::alert_set_test_handler(logAlert); }

std::vector<QWidget*> alertBoxes()
{
    std::vector<QWidget*> boxes;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(w) && w->isVisible()) boxes.push_back(w);
    return boxes;
}

std::string makeSolidCard(const std::string& name, int files, int cams, bool events,
                          odrgen::RecordingInfo* firstInfo, int seconds)
{
    std::string root = tempDir(name);
    makeCardLayout(root, events);
    // Encoded once and copied for every file; only the start time differs.
    odrgen::RecordingSpec spec = solidSpec(cams, 10, 5, seconds);
    for (int i = 0; i < files; ++i) {
        odrgen::RecordingSpec r = spec;
        // File 0 starts at 13:45:12 and file 1 at 13:46:12, so time order is file order. The
        // minute stays below 60 for up to 15 files.
        r.events[0].start = odrgen::make_time(2024, 5, 10, 13, 45 + i, 12);
        std::string folder = (events && i % 2) ? "/event/" : "/data/";
        std::string err;
        EXPECT_TRUE(odrgen::write_recording(root + folder + "REC_" + std::to_string(i) + ".odr", r,
                                            i == 0 ? firstInfo : nullptr, &err))
            << err;
    }
    return root;
}

Rgb pixel(const QImage& img, int x, int y)
{
    QRgb p = img.pixel(x, y);
    return {qRed(p), qGreen(p), qBlue(p)};
}

bool playing() { return pctx_status() == PB_PLAY; }

void sendKey(QWidget* w, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    // Delivered directly, so the key has been handled when sendKey() returns, and no keyboard
    // focus is needed.
    QApplication::sendEvent(w, &press);
    QApplication::sendEvent(w, &release);
}

std::unique_ptr<ViewController> openWindow()
{
    // Each window starts as in a fresh process.
    std::memset(&SDINFO, 0, sizeof(SDINFO));
    // The player context is global and outlives a window. The reset must precede the constructor,
    // which already looks for a card.
    pctx().slider_total.store(0);
    pctx().slider_pos.store(0);
    pctx().backup_mode.store(0);
    pctx().max_cam.store(0);
    pctx().skip_pframes.store(0);
    auto vc = std::make_unique<ViewController>();
    vc->show();
    EXPECT_TRUE(waitFor([&] { return vc->Player_OPENGL->isValid(); }));
    // The first-appearance block scans on the main queue.
    waitFor([&] { return !SDINFO.valid || pctx_has_thread(); });
    // With a card, the read thread exists by now but may not have shown pictures; tests that need
    // them wait for idle().
    return vc;
}

void closeWindow(std::unique_ptr<ViewController>& vc)
{
    // The quit steps run while the window still exists. Afterwards vc is null, so TearDown does
    // not close it again.
    AppDelegate d;
    d.applicationWillTerminate();
    vc.reset();
}

QImage grabView(ViewController* vc) { return vc->Player_OPENGL->grabFramebuffer(); }

}  // namespace apptest

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no display.
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();

    char tmpl[] = "/tmp/odrview-apptest.XXXXXX";
    char* root = mkdtemp(tmpl);
    if (!root) return 1;
    apptest::g_root = root;
    std::string home = apptest::g_root + "/home";
    fs::create_directories(home);
    // Set before QApplication exists, so that settings and documents resolve inside the temporary
    // home, not the user's own.
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    unsetenv("XDG_DOCUMENTS_DIR");

    platform::process_prepare();  // as the viewer's main
    platform::gl_prepare_application();
    int rc = 0;
    {
        QApplication app(argc, argv);
        platform::bundle_set_locale(QStringLiteral("en_US"));
        platform::alert_set_test_handler(apptest::logAlert);
        // idle(), frameReports() and the read-thread hold all depend on these two hooks, so they
        // are installed before any test runs.
        CFS_READ_set_notify(apptest::testNotify);
        CFS_READ_set_state_hook(apptest::testStateHook);
        rc = RUN_ALL_TESTS();
        fs::remove_all(apptest::g_root);
#if defined(__SANITIZE_ADDRESS__)
        // Check for leaks now, while the display and the GL driver are still
        // loaded: once QApplication closes the display the driver goes away and
        // its own allocations could no longer be told from ours.
        __lsan_do_leak_check();
#endif
    }
    platform::audio_exit(rc);
}
