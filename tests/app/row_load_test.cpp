// SPDX-License-Identifier: GPL-3.0-or-later
// Opening a row while other commands come in: the row's recording is loaded
// whatever command follows it, and every new read thread starts from empty
// frame queues.
#include <QFileDialog>
#include <QPushButton>
#include <QSlider>
#include <QTableView>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>

#include "AudioController.h"
#include "ViewController.h"
#include "cfs_read.h"
#include "openGLView.h"
#include "player_ctx.h"
#include "queue.h"
#include "segue.h"
#include "window_fixture.h"

using namespace apptest;

namespace {

// Paths the read thread took up, as it took them; while g_holdInLoad, the
// thread stays inside the load it took (read thread).
std::mutex g_loadLock;
std::condition_variable g_loadCv;
std::string g_lastLoad;
bool g_holdInLoad = false;
std::atomic<bool> g_heldInLoad{false};
// Reports the read thread had made when it took up the last load: those
// after it are the loaded recording's.
std::atomic<long long> g_reportsAtLoad{0};

void recordLoad(PLAYER_CTX*, const char* path)
{
    std::unique_lock<std::mutex> lock(g_loadLock);
    g_lastLoad = path;
    g_reportsAtLoad = frameReports();
    if (!g_holdInLoad) return;
    g_heldInLoad = true;
    g_loadCv.wait(lock, [] { return !g_holdInLoad; });
    g_heldInLoad = false;
}

void releaseLoad()
{
    {
        std::lock_guard<std::mutex> lock(g_loadLock);
        g_holdInLoad = false;
    }
    g_loadCv.notify_all();
}

std::string lastLoad()
{
    std::lock_guard<std::mutex> lock(g_loadLock);
    return g_lastLoad;
}

}  // namespace

TEST_F(WindowTest, ARowOpenedBeforeACommandIsLoadedAndTheCommandActsOnIt)
{
    enum class Cmd { Channel, Slider, Refresh, Export, Folder, Space };
    struct Case {
        const char* name;
        Cmd cmd;
        bool playing;
        bool loadUnderWay;  // the command comes while the load runs, not before it starts
        bool plays;         // once the row is loaded; else it stands still
    };
    const Case cases[] = {
        {"channel, stopped", Cmd::Channel, false, false, false},
        {"channel, playing", Cmd::Channel, true, false, true},
        {"slider, stopped", Cmd::Slider, false, false, false},
        {"slider, playing", Cmd::Slider, true, false, true},
        {"refresh, stopped", Cmd::Refresh, false, false, false},
        {"refresh, playing", Cmd::Refresh, true, false, true},
        {"export, stopped", Cmd::Export, false, false, false},
        {"export, playing", Cmd::Export, true, false, false},
        {"export, playing, load under way", Cmd::Export, true, true, false},
        {"channel, stopped, load under way", Cmd::Channel, false, true, false},
        {"folder chooser cancelled, stopped", Cmd::Folder, false, false, false},
        {"folder chooser cancelled, playing", Cmd::Folder, true, false, false},
        // Space in the list right after a key opened the row: it plays the
        // row (pauses it, when it was to play on).
        {"Space, stopped", Cmd::Space, false, false, true},
        {"Space, stopped, load under way", Cmd::Space, false, true, true},
        {"Space, playing", Cmd::Space, true, false, false},
        {"Space, playing, load under way", Cmd::Space, true, true, false},
    };
    std::string card = makeSolidCard("rowload", 2, 2, false, nullptr, 8);
    useRemovableCard(card);
    vc = openWindow();
    ASSERT_TRUE(waitFor([&] { return vc->ArrayController->count() == 2 && idle(vc.get()); }));
    // The export window itself is not wanted here: only the pause it brings.
    platform::segue_register(QStringLiteral("toBackupPopup"), [](QObject*) {});
    CFS_READ_set_load_hook(recordLoad);
    // Whatever assertion ends the test, the thread is let go before the window closes.
    struct LetGo {
        ~LetGo()
        {
            releaseReadThread();
            releaseLoad();
            CFS_READ_set_load_hook(nullptr);
        }
    } letGo;

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.playing) {
            if (!playing()) vc->Push_Button_Play();
            const long long from = frameReports();
            ASSERT_TRUE(waitFor([&] { return playing() && frameReports() > from + 2; }));
        } else {
            const int32_t st = player_ctx_effective_status(&pctx());
            if (st != PB_STOP && st != PB_PAUSE) {
                // A channel change is done, and the row shows its pictures: a
                // pause stops where playback is, so paused before the row's
                // first pictures the view would stay empty.
                ASSERT_TRUE(waitFor([&] { return playing() && picturesShown(vc.get()); }));
                vc->Push_Button_Play();
            }
            ASSERT_TRUE(waitFor([&] { return idle(vc.get()); }));
        }
        if (c.loadUnderWay) {
            std::lock_guard<std::mutex> lock(g_loadLock);
            g_holdInLoad = true;
        } else {
            // The thread stops at its next report; stopped, a wake shows a picture.
            holdReadThread();
            if (!c.playing) CFS_READ_start(&pctx());
            ASSERT_TRUE(waitHeld());
        }
        vc->Push_Button_FFW();
        const std::string want = vc->ArrayController->row(vc->selectedRow()).filename.toStdString();
        if (c.loadUnderWay) {
            ASSERT_TRUE(waitFor([] { return g_heldInLoad.load(); }));
        }
        switch (c.cmd) {
        case Cmd::Channel: vc->Push_Button_CH(); break;
        case Cmd::Slider:
            vc->Player_Slider->setValue(3);
            vc->SliderAction();
            break;
        case Cmd::Refresh: vc->PlayerRefresh(); break;
        case Cmd::Export: vc->Push_Button_Backup(); break;
        case Cmd::Folder: {
            QTest::mouseClick(vc->Button_Path, Qt::LeftButton);
            QFileDialog* panel = nullptr;
            ASSERT_TRUE(waitFor([&] {
                for (QFileDialog* d : vc->findChildren<QFileDialog*>(QStringLiteral("folderPanel")))
                    if (d->isVisible()) panel = d;
                return panel != nullptr;
            }));
            panel->reject();  // Cancel
            break;
        }
        case Cmd::Space: sendKey(vc->TableView, Qt::Key_Space); break;
        }
        releaseReadThread();
        releaseLoad();
        EXPECT_TRUE(waitFor([&] {
            const int32_t st = pctx_status();
            return lastLoad() == want && (c.plays ? st == PB_PLAY : st == PB_STOP || st == PB_PAUSE);
        })) << "loaded " << lastLoad() << ", status " << pctx_status();
        if (c.plays) {
            // The new recording plays on: its own reports, not the position
            // the row before left (opening a row keeps that until the new
            // one reports).
            EXPECT_TRUE(waitFor([&] {
                return playing() && frameReports() > g_reportsAtLoad.load() + 3 && pctx().slider_pos.load() > 3;
            }));
        }
        if (c.cmd == Cmd::Channel) vc->Push_Button_CH();  // back to channel 0
    }
}

namespace {

// Queue records counted at each load the read thread takes (read thread).
std::atomic<int> g_recordsAtLoad{-1};

void countAtLoad(PLAYER_CTX* ctx, const char*)
{
    g_recordsAtLoad = queue_count(ctx->queue_video_ch0) + queue_count(ctx->queue_video_ch1) +
                      queue_count(ctx->queue_audio);
}

}  // namespace

TEST_F(WindowTest, AReadThreadStartedAfterEscBeginsWithEmptyQueues)
{
    struct Case {
        const char* how;
        std::function<void()> open;
    };
    const Case cases[] = {
        {"play", [&] { vc->Push_Button_Play(); }},
        {"next", [&] { vc->Push_Button_FFW(); }},
    };
    std::string card = makeSolidCard("escqueues", 2, 2, false, nullptr, 8);
    useRemovableCard(card);
    vc = openWindow();
    ASSERT_TRUE(waitFor([&] { return vc->ArrayController->count() == 2 && idle(vc.get()); }));
    CFS_READ_set_load_hook(countAtLoad);
    struct Unhook {
        ~Unhook() { CFS_READ_set_load_hook(nullptr); }
    } unhook;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        vc->Push_Button_Play();
        ASSERT_TRUE(waitFor([] { return playing() && pctx().slider_pos.load() > 3; }));
        sendKey(vc->TableView, Qt::Key_Escape);
        ASSERT_FALSE(pctx_has_thread());
        // Records of the recording left behind, as a hand-over given up on
        // the thread's way out leaves them, and sound still to be played.
        tQUEUE_FRAME_HDR hdr{};
        hdr.marker = 3;
        hdr.length = 16;
        const uint8_t payload[16] = {};
        ASSERT_EQ(queue_push2(pctx().queue_video_ch0, &hdr, sizeof(hdr), payload, sizeof(payload)), 0);
        ASSERT_EQ(queue_push2(pctx().queue_video_ch1, &hdr, sizeof(hdr), payload, sizeof(payload)), 0);
        ASSERT_EQ(queue_push(pctx().queue_audio, payload, sizeof(payload)), 0);
        if (vc->audioController) {
            vc->audioController->pause();
            const int16_t pcm[800] = {};
            vc->audioController->enqueueData(pcm, sizeof(pcm));
        }
        g_recordsAtLoad = -1;
        c.open();
        ASSERT_TRUE(pctx_has_thread());
        if (vc->audioController) {
            EXPECT_EQ(vc->audioController->buffersInQueue(), 0u);
        }
        ASSERT_TRUE(waitFor([] { return g_recordsAtLoad.load() >= 0; }));
        EXPECT_EQ(g_recordsAtLoad.load(), 0);
        if (player_ctx_effective_status(&pctx()) == PB_PLAY) {
            // Paused once both cameras have shown a picture of the row.
            const openGLView* v = vc->Player_OPENGL;
            ASSERT_TRUE(waitFor([&] { return playing() && v->lastIFrame(0)->planes[0] && v->lastIFrame(1)->planes[0]; }));
            vc->Push_Button_Play();
        }
        ASSERT_TRUE(waitFor([&] { return idle(vc.get()); }));
    }
}
