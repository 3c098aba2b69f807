// SPDX-License-Identifier: GPL-3.0-or-later
// Shared set-up of the window tests: an isolated home folder, generated
// cards, a fake removable volume and helpers that wait on the event loop.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "alert.h"
#include "odrgen.h"
#include "player_ctx.h"
#include "wait_limit.h"

class QWidget;
class ViewController;

namespace apptest {

// The player context, as the tests look at it.
inline PLAYER_CTX& pctx() { return g_player_ctx; }
inline int32_t pctx_status() { return player_ctx_status(&g_player_ctx); }
inline void pctx_set_status(int32_t s) { player_ctx_set_status(&g_player_ctx, s); }
inline bool pctx_has_thread() { return g_player_ctx.read_thread_set.load() != 0; }

// Runs the event loop until pred() holds or timeout_ms passed; returns pred().
bool waitFor(const std::function<bool()>& pred, int timeout_ms = kWaitMs);

// Runs the event loop until pred() holds; gives up only once progress() has
// kept one value for stall_ms. A busy machine makes the wait longer, a player
// that stands still still fails it. Returns pred().
bool waitWhileProgressing(const std::function<bool()>& pred, const std::function<long long()>& progress,
                          int stall_ms = kWaitMs);

// Shows w's window, asks for it to be the active one (the keyboard's) and
// waits until it is. Each window test program has an X display of its own
// (tests/own_display.sh), so nothing else takes the keyboard meanwhile.
bool activateAndWait(QWidget* w, int timeout_ms = kWaitMs);

// A fresh folder under the test's temporary root.
std::string tempDir(const std::string& name);

// Solid-colour two-camera (or one-camera) recording; colours are RGB.
odrgen::RecordingSpec solidSpec(int cams, int fps = 10, int gop = 5, int seconds = 2);

// Card folders with the standard layout (config, data, event).
void makeCardLayout(const std::string& root, bool event_folder = true);

void useRemovableCard(const std::string& path);  // one fake removable volume
void useNoVolumes();

// A card with `files` solid-colour recordings (channel 0 red, channel 1
// blue), one event each, alternating between data and event when `events`.
std::string makeSolidCard(const std::string& name, int files, int cams = 2, bool events = true,
                          odrgen::RecordingInfo* firstInfo = nullptr, int seconds = 2);

struct Rgb {
    int r, g, b;
};
Rgb pixel(const QImage& img, int x, int y);
inline bool reddish(Rgb c) { return c.r > 150 && c.g < 90 && c.b < 90; }
inline bool bluish(Rgb c) { return c.b > 150 && c.r < 90 && c.g < 90; }
inline bool black(Rgb c) { return c.r < 20 && c.g < 20 && c.b < 20; }

bool playing();
void sendKey(QWidget* w, int key);

// Alerts answered at once and recorded: text, whether it was a sheet over a
// window, and whether a main window was on screen when it came.
struct AlertLog {
    std::vector<QString> informative;
    std::vector<bool> sheet;
    std::vector<bool> windowShown;
    std::vector<platform::AlertIcon> icon;
    void clear()
    {
        informative.clear();
        sheet.clear();
        windowShown.clear();
        icon.clear();
    }
};
AlertLog& alerts();

// While it lives, alerts are real boxes on screen (not answered nor logged).
struct RealAlerts {
    RealAlerts();
    ~RealAlerts();
};
// The alert boxes on screen.
std::vector<QWidget*> alertBoxes();

// The main window, shown, with the list scanned (when a root was found).
std::unique_ptr<ViewController> openWindow();
void closeWindow(std::unique_ptr<ViewController>& vc);

// The read thread has shown the opened row's first pictures and waits for a
// command (a play pressed earlier would still find the one-frame run going).
bool idle(ViewController* vc);

// The view keeps a picture of every camera of the open recording. Opening a
// row empties them, so they are the opened row's (or, at most, those of a
// frame of the row before that was already on its way to the view).
bool picturesShown(ViewController* vc);

// Reports (frames, ends, failures) the read thread has made so far; each is
// counted once the window has taken it. Opening a row does not reset the
// position (slider_pos) until the new row reports, so "played on since X" is
// best told by this count.
long long frameReports();

// Grabbed picture of the video view.
QImage grabView(ViewController* vc);

// Holding the read thread: once holdReadThread() is called, the thread stops
// at its next report (before the window sees it) or at readThreadHoldPoint()
// (for hooks of a test), until releaseReadThread(). waitHeld() runs the event
// loop until the thread is held. Release before the window closes.
void holdReadThread();
bool waitHeld(int timeout_ms = kWaitMs);
void releaseReadThread();
void readThreadHoldPoint();  // read thread

}  // namespace apptest

namespace apptest {

class WindowTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (vc) closeWindow(vc);
        alerts().clear();
    }
    std::unique_ptr<ViewController> vc;
};

}  // namespace apptest
