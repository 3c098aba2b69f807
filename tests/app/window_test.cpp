// SPDX-License-Identifier: GPL-3.0-or-later
// The main window with real widgets, OpenGL and the read thread.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QFileDialog>
#include <QPlainTextEdit>
#include <QPointer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <thread>

#include "AppDelegate.h"
#include "ViewController.h"
#include "SettingViewController.h"
#include "bundle.h"
#include "cfs.h"
#include "cfs_read.h"
#include "player_ctx.h"
#include "queue.h"
#include "window_state.h"
#include "frame_callback.h"
#include "fwdl.h"
#include "openGLView.h"
#include "sdcard.h"
#include "userdirs.h"
#include "volumes.h"
#include "window_fixture.h"

namespace fs = std::filesystem;
using namespace apptest;

namespace {

// Index entries of the first key frame of channel 0 and 1 in a block.
std::pair<int, int> firstKeyFrames(const odrgen::BlockInfo& block)
{
    int first[2] = {-1, -1};
    for (size_t i = 0; i < block.entries.size(); ++i) {
        const auto& e = block.entries[i];
        int ch = e.channel - '0';
        if (e.type[0] == 'V' && e.type[1] == 'I' && (ch == 0 || ch == 1) && first[ch] < 0) first[ch] = static_cast<int>(i);
    }
    return {first[0], first[1]};
}

// The opened row shows its block's first key frames, and no further wake-up
// moves the read thread on to the next ones.
void expectFirstKeyFramesShown(ViewController* vc, const odrgen::RecordingInfo& info)
{
    ASSERT_TRUE(waitFor([&] { return idle(vc); }));
    auto first = firstKeyFrames(info.blocks[0]);
    EXPECT_EQ(pctx().last_iframe_ch0.load(), first.first);
    EXPECT_EQ(pctx().last_iframe_ch1.load(), first.second);
    EXPECT_FALSE(waitFor([&] { return pctx().last_iframe_ch0.load() != first.first; }, 300));
}

}  // namespace

TEST_F(WindowTest, StartWithoutCardShowsDocumentsAndStartsNothing)
{
    useNoVolumes();
    vc = openWindow();
    EXPECT_EQ(vc->Text_Path->text(), platform::user_documents_dir());
    EXPECT_EQ(SDINFO.valid, 0);
    EXPECT_EQ(vc->ArrayController->count(), 0);
    EXPECT_FALSE(pctx_has_thread());
    EXPECT_FALSE(vc->Button_Play->isEnabled());
    EXPECT_FALSE(vc->Button_FFW->isEnabled());
    EXPECT_TRUE(alerts().informative.empty());
}

TEST_F(WindowTest, StartWithCardListsAndShowsFirstPicture)
{
    odrgen::RecordingInfo info;
    std::string card = makeSolidCard("card", 3, 2, true, &info);
    useRemovableCard(card);
    vc = openWindow();
    EXPECT_EQ(vc->Text_Path->text(), QString::fromStdString(card));
    EXPECT_EQ(SDINFO.valid, 1);
    EXPECT_EQ(SDINFO.hasEvent, 1);
    ASSERT_TRUE(waitFor([&] { return vc->ArrayController->count() == 3; }));
    EXPECT_TRUE(pctx_has_thread());
    EXPECT_EQ(vc->selectedRow(), 0);
    EXPECT_TRUE(vc->Button_Play->isEnabled());
    EXPECT_EQ(vc->Player_DateText->text(), "2024-05-10");
    // Opened stopped: the first I-frame of channel 0 is drawn over the whole view.
    const int W = vc->Player_OPENGL->width(), H = vc->Player_OPENGL->height();
    ASSERT_TRUE(waitFor([&] { return reddish(pixel(grabView(vc.get()), W / 2, H / 2)); }));
    EXPECT_EQ(pctx_status(), PB_STOP);
    // The block's first key frames, not later ones.
    expectFirstKeyFramesShown(vc.get(), info);

}

TEST_F(WindowTest, ListMergesDataAndEventSortedWithEventNames)
{
    std::string card = tempDir("names");
    makeCardLayout(card);
    odrgen::RecordingSpec r = solidSpec(1, 10, 5, 1);
    struct Ev {
        const char* folder;
        int minute;
        uint8_t code;
    } evs[] = {{"data", 10, 0}, {"event", 5, 2}, {"data", 1, 8}, {"event", 20, 13}};
    int n = 0;
    for (const Ev& e : evs) {
        odrgen::RecordingSpec s = r;
        s.events[0].code = e.code;
        s.events[0].start = odrgen::make_time(2023, 12, 31, 23, e.minute, 0);
        ASSERT_TRUE(odrgen::write_recording(card + "/" + e.folder + "/x" + std::to_string(n++) + ".odr", s));
    }
    // A file named like a recording that is none: logged and skipped.
    { std::ofstream(card + "/data/notreally.odr") << "hello"; }
    useRemovableCard(card);
    vc = openWindow();
    ASSERT_TRUE(waitFor([&] { return vc->ArrayController->count() == 4; }));
    const char* want[][2] = {{"2023-12-31 23:01:00", "EVENTNAME_MOTION"},
                             {"2023-12-31 23:05:00", "EVENTNAME_IMPACT"},
                             {"2023-12-31 23:10:00", "EVENTNAME_NORMAL"},
                             {"2023-12-31 23:20:00", "EVENTNAME_UNKNOWN"}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(vc->ArrayController->row(i).dateTime, want[i][0]);
        EXPECT_EQ(vc->ArrayController->row(i).eventName, platform::localized(want[i][1]));
        EXPECT_FALSE(vc->ArrayController->row(i).eventName.isEmpty());
    }
    // A one-camera row: channel and view buttons off, view mode 0.
    EXPECT_FALSE(vc->Button_CH->isEnabled());
    EXPECT_FALSE(vc->Button_Single->isEnabled());
    EXPECT_FALSE(vc->Button_Multi->isEnabled());
    EXPECT_EQ(vc->g_ChannelMode, 0);
}

TEST_F(WindowTest, EveryEventOfAFileIsARow)
{
    std::string card = tempDir("multi");
    makeCardLayout(card, false);
    odrgen::RecordingSpec r = solidSpec(2, 10, 5, 1);
    r.events.clear();
    for (int k = 0; k < 3; ++k) {
        odrgen::EventSpec e;
        e.code = static_cast<uint8_t>(k + 1);
        e.start = odrgen::make_time(2024, 1, 2, 3, 4, 5 + k);
        e.seconds = 1;
        r.events.push_back(e);
    }
    ASSERT_TRUE(odrgen::write_recording(card + "/data/three.odr", r));
    useRemovableCard(card);
    vc = openWindow();
    ASSERT_TRUE(waitFor([&] { return vc->ArrayController->count() == 3; }));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(vc->ArrayController->row(i).event_idx, i);
        EXPECT_EQ(vc->ArrayController->row(i).maxCam, 2);
        EXPECT_EQ(vc->ArrayController->row(i).filename, QString::fromStdString(card + "/data/three.odr"));
    }
    EXPECT_TRUE(vc->Button_CH->isEnabled());
}

TEST_F(WindowTest, FolderChoiceAcceptedAndRefused)
{
    useNoVolumes();
    vc = openWindow();
    std::string empty = tempDir("emptyfolder");
    std::string flat = tempDir("flatfolder");
    ASSERT_TRUE(odrgen::write_recording(flat + "/a.odr", solidSpec(1, 10, 5, 1)));

    struct Case {
        std::string folder;
        bool accepted;
    } cases[] = {{empty, false}, {flat, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        vc->Push_Path();
        EXPECT_EQ(pctx_status(), PB_STOP);
        QFileDialog* panel = nullptr;
        ASSERT_TRUE(waitFor([&] { return (panel = vc->findChild<QFileDialog*>("folderPanel")) && panel->isVisible(); }));
        panel->setDirectory(QString::fromStdString(c.folder));
        panel->selectFile(QString::fromStdString(c.folder));
        QMetaObject::invokeMethod(panel, "accept", Qt::DirectConnection);
        if (c.accepted) {
            ASSERT_TRUE(waitFor([&] { return vc->ArrayController->count() == 1; }));
            EXPECT_EQ(SDINFO.flatFolder, 1);
            EXPECT_EQ(vc->Text_Path->text(), QString::fromStdString(c.folder));
            EXPECT_TRUE(vc->Button_Play->isEnabled());
        } else {
            waitFor([] { return false; }, 100);
            EXPECT_EQ(SDINFO.valid, 0);
            EXPECT_EQ(vc->ArrayController->count(), 0);
            EXPECT_EQ(pctx_status(), PB_STOP);
        }
        ASSERT_TRUE(waitFor([&] { return !vc->findChild<QFileDialog*>("folderPanel"); }));
    }
    // Cancelled: stays stopped, nothing rescanned.
    vc->Push_Path();
    QFileDialog* panel = nullptr;
    ASSERT_TRUE(waitFor([&] { return (panel = vc->findChild<QFileDialog*>("folderPanel")) && panel->isVisible(); }));
    panel->reject();
    waitFor([] { return false; }, 100);
    EXPECT_EQ(pctx_status(), PB_STOP);
    EXPECT_EQ(vc->ArrayController->count(), 1);
}

TEST_F(WindowTest, OpenFileRequests)
{
    useNoVolumes();
    odrgen::RecordingInfo info;
    std::string card = makeSolidCard("openreq", 2, 2, true, &info);
    std::string flat = tempDir("openflat");
    ASSERT_TRUE(odrgen::write_recording(flat + "/f.odr", solidSpec(2, 10, 5, 1)));
    // Names that are not UTF-8: the card's folder, and its first recording
    // renamed.
    odrgen::RecordingInfo bytesInfo;
    const std::string bytesCard = makeSolidCard("openreq\xff\xfe", 2, 2, true, &bytesInfo);
    const std::string badName = bytesCard + "/data/bad\xffx.odr";
    fs::rename(bytesCard + "/data/REC_0.odr", badName);
    // Folders whose names merely end in "data" or "event", and a "data"
    // folder that is on no card: each recording opens the folder holding it.
    const std::string other = tempDir("openother");
    for (const char* folder : {"mydata", "prevent", "videos/data"}) {
        fs::create_directories(other + "/" + folder);
        ASSERT_TRUE(odrgen::write_recording(other + "/" + folder + "/b.odr", solidSpec(2, 10, 5, 1)));
    }
    vc = openWindow();

    struct Case {
        std::string path;
        bool exporting;
        bool accepted;
        std::string root;
        int flatFolder;
        int rows;
        const odrgen::RecordingInfo* firstRow;  // its pictures are shown (nullptr: not looked at)
    } cases[] = {
        {card + "/event/REC_1.odr", true, false, "", 0, 0, nullptr},
        {card + "/data/REC_0.odr", false, true, card + "/", 0, 2, &info},
        {flat + "/f.odr", false, true, flat, 1, 1, nullptr},
        {badName, false, true, bytesCard + "/", 0, 2, &bytesInfo},
        {other + "/mydata/b.odr", false, true, other + "/mydata", 1, 1, nullptr},
        {other + "/prevent/b.odr", false, true, other + "/prevent", 1, 1, nullptr},
        {other + "/videos/data/b.odr", false, true, other + "/videos/data", 1, 1, nullptr},
        {bytesCard, false, true, bytesCard, 0, 2, &bytesInfo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromStdString(c.path).toStdString());
        pctx().backup_mode.store(c.exporting ? 1 : 0);
        std::string before = SDINFO.path;
        alerts().clear();
        vc->openODRfromOutside(QByteArray::fromStdString(c.path));
        pctx().backup_mode.store(0);
        if (!c.accepted) {
            EXPECT_EQ(std::string(SDINFO.path), before);
            continue;
        }
        EXPECT_EQ(std::string(SDINFO.path), c.root);
        EXPECT_EQ(SDINFO.flatFolder, c.flatFolder);
        EXPECT_EQ(pctx_status(), PB_STOP);
        // Shown readably; a byte that is not UTF-8 as U+FFFD.
        ASSERT_TRUE(waitFor([&] { return vc->Text_Path->text() == QString::fromStdString(c.path); }));
        ASSERT_TRUE(waitFor([&] {
            return vc->ArrayController->count() == c.rows &&
                   vc->ArrayController->row(0).path.startsWith(QByteArray::fromStdString(c.root));
        }));
        if (c.firstRow) expectFirstKeyFramesShown(vc.get(), *c.firstRow);
        EXPECT_TRUE(alerts().informative.empty()) << alerts().informative.front().toStdString();
    }
    // The recording whose name is not UTF-8 plays.
    ASSERT_EQ(vc->ArrayController->row(0).path, QByteArray::fromStdString(badName));
    const long long reports = frameReports();
    vc->Push_Button_Play();
    EXPECT_TRUE(waitFor([&] { return playing() && frameReports() > reports + 5; }));
    EXPECT_TRUE(alerts().informative.empty());
}

// A card opened by its folder, from outside (the viewer's argument) or with
// Folder..., brings its versions with its settings: the Version tab shows the
// card's OS, software version and model. A folder that is not a card clears
// them.
TEST_F(WindowTest, ACardOpenedByItsFolderBringsItsVersions)
{
    useNoVolumes();
    const std::string card = tempDir("versioncard");
    odrgen::CardSpec spec;
    spec.width = 160;
    spec.height = 120;
    spec.seconds = 1;
    spec.data_files = 2;
    spec.event_files = 1;
    std::string err;
    ASSERT_TRUE(odrgen::write_card(card, spec, nullptr, &err)) << err;  // OS 3.0.8, 1.02.03, PLOV/PX310
    const std::string sameModel = tempDir("versioncard2");
    spec.data_files = 1;
    spec.event_files = 0;
    ASSERT_TRUE(odrgen::write_card(sameModel, spec, nullptr, &err)) << err;
    const std::string flat = tempDir("versionflat");
    ASSERT_TRUE(odrgen::write_recording(flat + "/f.odr", solidSpec(1, 10, 5, 1)));
    vc = openWindow();

    enum How { Argument, FolderPanel };
    // Each folder's list is longer or shorter than the one before, which
    // tells that it was listed. A card of the camera model opened before
    // keeps what a server said of that model's firmware.
    const struct {
        How how;
        std::string folder;
        bool isCard;
    } cases[] = {
        {Argument, card, true},
        {FolderPanel, flat, false},
        {FolderPanel, card, true},
        {Argument, flat, false},
        {Argument, card, true},
        {FolderPanel, sameModel, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.how == Argument ? "argument " : "Folder... ") + c.folder);
        const int before = vc->ArrayController->count();
        const std::string modelBefore = BB_VERSION.update_model;
        std::strcpy(g_FIRMWARE_VERSION.file, "server.bin");
        if (c.how == Argument) {
            vc->openODRfromOutside(QByteArray::fromStdString(c.folder));
        } else {
            vc->Push_Path();
            QFileDialog* panel = nullptr;
            ASSERT_TRUE(
                waitFor([&] { return (panel = vc->findChild<QFileDialog*>("folderPanel")) && panel->isVisible(); }));
            panel->setDirectory(QString::fromStdString(c.folder));
            panel->selectFile(QString::fromStdString(c.folder));
            QMetaObject::invokeMethod(panel, "accept", Qt::DirectConnection);
        }
        // The records are read again right after the list.
        ASSERT_TRUE(waitFor([&] {
            return vc->Text_Path->text() == QString::fromStdString(c.folder) &&
                   vc->ArrayController->count() != before && vc->ArrayController->count() > 0 && idle(vc.get());
        }));
        ASSERT_TRUE(waitFor([&] { return !vc->findChild<QFileDialog*>("folderPanel"); }));

        vc->Button_Setting->click();
        SettingViewController* dlg = nullptr;
        ASSERT_TRUE(waitFor([&] { return (dlg = vc->findChild<SettingViewController*>()) && dlg->isVisible(); }));
        dlg->mTabView->setCurrentWidget(dlg->mTabViewItem_Version);
        const QString versions = dlg->Text_totalVersion->toPlainText();
        if (c.isCard) {
            EXPECT_TRUE(versions.startsWith(QStringLiteral("OS\t:3.0.8\n\nS/W VER\t:1.02.03\n")))
                << versions.toStdString();
            EXPECT_EQ(dlg->Text_firmware->text(), platform::localized("VERSION_UPDATECHECK_TEXT"));
            EXPECT_STREQ(BB_VERSION.update_model, "PLOV/PX310");
            EXPECT_EQ(dlg->FilePath->text(), QString::fromStdString(c.folder + "/config/system.cfg"));
            EXPECT_STREQ(g_FIRMWARE_VERSION.file, modelBefore == "PLOV/PX310" ? "server.bin" : "");
        } else {
            EXPECT_TRUE(versions.startsWith(QStringLiteral("OS\t:\n\nS/W VER\t:\n"))) << versions.toStdString();
            EXPECT_EQ(dlg->Text_firmware->text(), platform::localized("UNKNOWN_FIRMWARE"));
            EXPECT_STREQ(BB_VERSION.update_model, "UNKNOWN");
        }
        QPointer<SettingViewController> open(dlg);
        dlg->mButton_Cancel->click();
        ASSERT_TRUE(waitFor([&] { return open.isNull(); }));
    }
}

TEST_F(WindowTest, TransportPlayPauseNextPreviousWrap)
{
    std::string card = makeSolidCard("transport", 3, 2, false);
    useRemovableCard(card);
    vc = openWindow();
    ASSERT_TRUE(waitFor([&] { return vc->ArrayController->count() == 3 && idle(vc.get()); }));

    vc->Push_Button_Play();
    EXPECT_EQ(pctx_status(), PB_PLAY);
    EXPECT_EQ(vc->playButtonImage, "player_pause.png");
    ASSERT_TRUE(waitFor([&] { return pctx().slider_pos.load() > 3; }));
    vc->Push_Button_Play();
    EXPECT_EQ(pctx_status(), PB_PAUSE);
    EXPECT_EQ(vc->playButtonImage, "player_play.png");

    // Paused: previous from row 0 wraps to the last row, next from it back to 0.
    vc->PlayerREW();
    EXPECT_EQ(vc->selectedRow(), 2);
    EXPECT_EQ(g_lastSelectedRow, 2);
    vc->PlayerFFW();
    EXPECT_EQ(vc->selectedRow(), 0);
    vc->PlayerFFW();
    EXPECT_EQ(vc->selectedRow(), 1);
    EXPECT_EQ(vc->m_current_objectDict->dateTime, vc->ArrayController->row(1).dateTime);
    ASSERT_TRUE(waitFor([&] { return idle(vc.get()); }));

    // Playing through the end of a recording goes on to the next row. How
    // long that takes depends on how busy the machine is: wait as long as the
    // position keeps moving.
    vc->Push_Button_Play();
    ASSERT_TRUE(waitWhileProgressing([&] { return vc->selectedRow() == 2; },
                                     [] { return static_cast<long long>(pctx().slider_pos.load()); }));
    // The next row loads first (PB_LOAD, playing kept for after the load, the
    // button showing pause all along); then it plays on.
    EXPECT_EQ(vc->playButtonImage, "player_pause.png");
    ASSERT_TRUE(waitFor([] { return playing(); }));
    const int32_t first = pctx().slider_pos.load();
    EXPECT_TRUE(waitWhileProgressing([&] { return pctx().slider_pos.load() > std::max(first, 3); },
                                     [] { return static_cast<long long>(pctx().slider_pos.load()); }));
    EXPECT_TRUE(playing());
}

TEST_F(WindowTest, SliderJumpWhilePausedAndWhilePlaying)
{
    std::string card = makeSolidCard("slider", 1, 2, false);
    useRemovableCard(card);
    vc = openWindow();
    ASSERT_TRUE(waitFor([&] { return vc->Player_Slider->maximum() > 0 && idle(vc.get()); }));
    int total = vc->Player_Slider->maximum();

    // Paused or stopped: stop at the frame there.
    vc->Player_Slider->setValue(total / 2);
    EXPECT_EQ(pctx_status(), PB_STOP);
    ASSERT_TRUE(waitFor([&] { return pctx().jump_frame.load() == -1; }));
    EXPECT_GE(pctx().slider_pos.load(), total / 2 - 5);
    EXPECT_EQ(pctx_status(), PB_STOP);

    // Playing: jump and play on.
    ASSERT_TRUE(waitFor([&] { return idle(vc.get()); }));
    vc->Push_Button_Play();
    ASSERT_TRUE(playing());
    vc->Player_Slider->setValue(10);
    EXPECT_EQ(pctx_status(), PB_JUMP);
    ASSERT_TRUE(waitFor([] { return playing(); }));

    // Held slider: positions are not taken, maxima are.
    vc->SliderLock(1);
    int held = vc->Player_Slider->value();
    vc->SetSliderCurrentValue(held + 3);
    EXPECT_EQ(vc->Player_Slider->value(), held);
    vc->SetSliderMaxValue(total + 7);
    EXPECT_EQ(vc->Player_Slider->maximum(), total + 7);
    vc->SliderLock(0);
}

TEST_F(WindowTest, ViewModesAndScreenshotOfBothChannels)
{
    std::string card = makeSolidCard("modes", 1, 2, false);
    useRemovableCard(card);
    vc = openWindow();
    ASSERT_TRUE(waitFor([&] { return vc->ArrayController->count() == 1; }));
    openGLView* v = vc->Player_OPENGL;
    const int W = v->width(), H = v->height();
    ASSERT_TRUE(waitFor([&] { return reddish(pixel(grabView(vc.get()), W / 2, H / 2)); }));
    ASSERT_TRUE(waitFor([&] { return v->lastIFrame(1)->planes[0] != nullptr; }));

    int r[4];
    openGLView::channelRect(2, 0, 800, 450, r);
    EXPECT_EQ((std::vector<int>{r[0], r[1], r[2], r[3]}), (std::vector<int>{0, 112, 400, 225}));
    openGLView::channelRect(2, 1, 800, 450, r);
    EXPECT_EQ((std::vector<int>{r[0], r[1], r[2], r[3]}), (std::vector<int>{400, 112, 400, 225}));
    openGLView::channelRect(1, 0, 800, 450, r);
    EXPECT_EQ((std::vector<int>{r[0], r[1], r[2], r[3]}), (std::vector<int>{0, 0, 800, 450}));

    // Stopped: mode 1 draws channel 1's kept picture over the whole view.
    vc->Push_Button_Signle();
    EXPECT_EQ(vc->g_ChannelMode, 1);
    EXPECT_EQ(pctx().cur_channel.load(), 1);
    EXPECT_TRUE(bluish(pixel(grabView(vc.get()), W / 2, H / 2)));

    // Mode 2 while playing: the key-frame wait ends with both channels drawn.
    ASSERT_TRUE(waitFor([&] { return idle(vc.get()); }));
    vc->Push_Button_Play();
    vc->Push_Button_Multi();
    EXPECT_EQ(vc->g_ChannelMode, 2);
    EXPECT_EQ(pctx().skip_pframes.load(), 1);
    ASSERT_TRUE(waitFor([] { return pctx().skip_pframes.load() == 0; }));
    ASSERT_TRUE(waitFor([&] {
        QImage img = grabView(vc.get());
        return reddish(pixel(img, W / 4, H / 2)) && bluish(pixel(img, 3 * W / 4, H / 2));
    }));
    QImage img = grabView(vc.get());
    EXPECT_TRUE(black(pixel(img, W / 4, H / 8)));      // band above
    EXPECT_TRUE(black(pixel(img, 3 * W / 4, 7 * H / 8)));  // band below
    vc->Push_Button_Multi();  // a second press changes nothing
    EXPECT_EQ(vc->g_ChannelMode, 2);

    // Back to mode 0 (from 2): channel 0 only.
    vc->Push_Button_Signle();
    EXPECT_EQ(vc->g_ChannelMode, 0);
    EXPECT_EQ(pctx().cur_channel.load(), 0);
    ASSERT_TRUE(waitFor([&] { return reddish(pixel(grabView(vc.get()), 3 * W / 4, H / 2)); }));
}

TEST_F(WindowTest, TimeTextFollowsFrames)
{
    std::string card = makeSolidCard("timetext", 1, 2, false);
    useRemovableCard(card);
    vc = openWindow();
    ASSERT_TRUE(waitFor([&] { return idle(vc.get()); }));
    vc->Push_Button_Play();
    ASSERT_TRUE(waitFor([&] { return vc->Player_TimeText->text().startsWith("13:45:1"); }));
    QString t = vc->Player_TimeText->text();
    ASSERT_EQ(t.size(), 8);
    EXPECT_GE(t.mid(6, 2).toInt(), 12);
    EXPECT_LE(t.mid(6, 2).toInt(), 14);
}

TEST_F(WindowTest, KeysSpaceArrowsAndEsc)
{
    std::string card = makeSolidCard("keys", 2, 2, false);
    useRemovableCard(card);
    vc = openWindow();
    ASSERT_TRUE(waitFor([&] { return vc->ArrayController->count() == 2 && idle(vc.get()); }));
    vc->activateWindow();
    vc->TableView->setFocus();

    sendKey(vc->TableView, Qt::Key_Space);
    EXPECT_EQ(pctx_status(), PB_PLAY);
    sendKey(vc->TableView, Qt::Key_Space);
    EXPECT_EQ(pctx_status(), PB_PAUSE);

    sendKey(vc->TableView, Qt::Key_Down);
    EXPECT_EQ(vc->selectedRow(), 1);
    EXPECT_EQ(g_lastSelectedRow, 1);
    sendKey(vc->TableView, Qt::Key_Up);
    EXPECT_EQ(g_lastSelectedRow, 0);

    sendKey(vc->TableView, Qt::Key_Escape);
    EXPECT_FALSE(pctx_has_thread());
}

TEST_F(WindowTest, ClickOnARowOpensIt)
{
    std::string card = makeSolidCard("click", 2, 2, false);
    useRemovableCard(card);
    vc = openWindow();
    ASSERT_TRUE(waitFor([&] { return vc->ArrayController->count() == 2; }));
    QRect rect = vc->TableView->visualRect(vc->ArrayController->index(1, 0));
    QTest::mouseClick(vc->TableView->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    EXPECT_EQ(g_lastSelectedRow, 1);
    EXPECT_EQ(vc->m_current_objectDict->filename, vc->ArrayController->row(1).filename);
}

TEST_F(WindowTest, DamagedRecordingShowsTheFailureAlert)
{
    std::string card = tempDir("damaged");
    makeCardLayout(card, false);
    odrgen::RecordingSpec r = solidSpec(1, 10, 5, 1);
    r.damage.bad_block_magic = 0;
    ASSERT_TRUE(odrgen::write_recording(card + "/data/bad.odr", r));
    useRemovableCard(card);
    vc = openWindow();
    ASSERT_TRUE(waitFor([] { return !alerts().informative.empty(); }));
    EXPECT_EQ(alerts().informative[0],
              platform::localized("FAILED_TO_PLAY") + " - " + QString::fromStdString(card + "/data/bad.odr"));
}

// One failure, one alert: a damaged recording that cannot be opened reports
// the failure, and a run started on it while that alert is up (Play, which
// assistive technology can press) ends with no picture and reported it a
// second time; the alert on screen stays the only one.
TEST_F(WindowTest, ADamagedRecordingGivesOneFailureAlert)
{
    const struct {
        const char* what;
        std::function<void(odrgen::Damage&)> damage;
    } cases[] = {
        {"block that cannot be positioned", [](odrgen::Damage& d) { d.bad_block_magic = 0; }},
        {"block without index", [](odrgen::Damage& d) { d.no_index_block = 0; }},
        {"file cut short", [](odrgen::Damage& d) { d.truncate_to = 10000; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string card = tempDir("onealert");
        makeCardLayout(card, false);
        odrgen::RecordingSpec r = solidSpec(2, 10, 5, 2);
        c.damage(r.damage);
        ASSERT_TRUE(odrgen::write_recording(card + "/data/bad.odr", r));
        useRemovableCard(card);
        RealAlerts real;
        vc = openWindow();
        ASSERT_TRUE(waitFor([] { return alertBoxes().size() == 1; }));
        pctx().slider_pos.store(0);
        QAccessibleInterface* play = QAccessible::queryAccessibleInterface(vc->Button_Play);
        ASSERT_TRUE(play && play->actionInterface());
        play->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        // The run ends with no picture, and the window stops after the list.
        ASSERT_TRUE(waitFor([] { return pctx().slider_pos.load() == -2 && pctx_status() == PB_STOP; }));
        EXPECT_FALSE(waitFor([] { return alertBoxes().size() > 1; }, 500));
        ASSERT_EQ(alertBoxes().size(), 1u);
        auto* box = static_cast<QMessageBox*>(alertBoxes()[0]);
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        EXPECT_EQ(box->informativeText(),
                  platform::localized("FAILED_TO_PLAY") + " - " + QString::fromStdString(card + "/data/bad.odr"));
        box->buttons()[0]->click();
        ASSERT_TRUE(waitFor([] { return alertBoxes().empty(); }));
        closeWindow(vc);
    }
}

// The window goes away while one of its real alerts is up: the alert goes
// with it, and nothing touches the deleted window.
TEST_F(WindowTest, WindowGoingAwayUnderItsAlerts)
{
    const struct {
        const char* what;
        const char* text;  // localized key the alert starts with
        bool damaged;      // the card's one recording is damaged
        bool writeProtected;
    } sites[] = {
        {"failure alert", "FAILED_TO_PLAY", true, false},
        {"write-protected card", "POPUP_MESSAGE_FORMAT", false, true},
    };
    for (const auto& site : sites) {
        SCOPED_TRACE(site.what);
        std::string card = tempDir("underalert");
        makeCardLayout(card, false);
        odrgen::RecordingSpec r = solidSpec(1, 10, 5, 1);
        if (site.damaged) r.damage.bad_block_magic = 0;
        ASSERT_TRUE(odrgen::write_recording(card + "/data/rec.odr", r));
        useRemovableCard(card);
        RealAlerts real;
        int icon = -1;
        bool done = false;
        // Acts from whatever loop turns once the alert is up (a nested one,
        // if the alert runs one).
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (done || alertBoxes().size() != 1 || !vc) return;
            done = true;
            auto* box = static_cast<QMessageBox*>(alertBoxes()[0]);
            EXPECT_TRUE(box->informativeText().startsWith(platform::localized(site.text)));
            icon = box->icon();
            closeWindow(vc);
        });
        watch.start(10);
        std::memset(&SDINFO, 0, sizeof(SDINFO));
        vc = std::make_unique<ViewController>();
        if (site.writeProtected) SDINFO.notWritable = 1;
        vc->show();
        ASSERT_TRUE(waitFor([&] { return done && alertBoxes().empty(); }));
        EXPECT_EQ(icon, QMessageBox::Warning);
    }
}

TEST_F(WindowTest, QuitWhilePlaying)
{
    std::string card = makeSolidCard("quit", 1, 2, false);
    useRemovableCard(card);
    vc = openWindow();
    ASSERT_TRUE(waitFor([&] { return idle(vc.get()); }));
    vc->Push_Button_Play();
    ASSERT_TRUE(waitFor([&] { return pctx().slider_pos.load() > 3; }));
    closeWindow(vc);
    EXPECT_FALSE(pctx_has_thread());
    EXPECT_EQ(pctx().queue_video_ch0, nullptr);
    EXPECT_EQ(pctx().dec_ch0, nullptr);
}

// The frame callback's key-frame wait, fed by hand from another thread.
TEST_F(WindowTest, KeyFrameWaitDropsPFramesUntilTheShownChannelsIFrame)
{
    useNoVolumes();
    vc = openWindow();
    PLAYER_CTX& ctx = pctx();
    ctx.max_cam.store(2);
    ctx.thread_run.store(1);

    auto push = [&](int ch, int kind) {
        tQUEUE_FRAME_HDR h{};
        h.marker = 3;
        h.channel = ch;
        h.kind = kind;
        h.length = 4;
        uint8_t payload[4] = {0, 0, 0, 1};
        queue_push2(ch == 0 ? ctx.queue_video_ch0 : ctx.queue_video_ch1, &h, sizeof(h), payload, 4);
    };
    auto report = [&](int ch, int kind, int pos) {
        tCFS_FRAME f{};
        f.channel = ch;
        f.kind = kind;
        f.index = static_cast<uint32_t>(pos);
        f.time_ms = 1000;
        std::atomic<bool> done{false};
        std::thread t([&] {
            notify_pb_frame(&ctx, &f, pos, 100);
            done = true;
        });
        EXPECT_TRUE(waitFor([&] { return done.load(); }));
        t.join();
    };

    // Single view of channel 0.
    vc->g_ChannelMode = 0;
    ctx.cur_channel.store(0);
    ctx.skip_pframes.store(1);
    push(1, CFS_FRAME_P);
    report(1, CFS_FRAME_P, 1);
    EXPECT_EQ(queue_count(ctx.queue_video_ch1), 0);  // dropped
    push(1, CFS_FRAME_I);
    report(1, CFS_FRAME_I, 2);
    EXPECT_EQ(queue_count(ctx.queue_video_ch1), 1);  // other channel's I-frame stays
    EXPECT_EQ(ctx.skip_pframes.load(), 1);
    push(0, CFS_FRAME_I);
    report(0, CFS_FRAME_I, 3);
    EXPECT_EQ(ctx.skip_pframes.load(), 0);
    EXPECT_EQ(queue_count(ctx.queue_video_ch0), 0);  // drawn
    queue_reset(ctx.queue_video_ch1);

    // Both channels: the wait ends after an I-frame of each.
    vc->g_ChannelMode = 2;
    ctx.skip_pframes.store(1);
    push(0, CFS_FRAME_I);
    report(0, CFS_FRAME_I, 4);
    EXPECT_EQ(ctx.skip_pframes.load(), 1);
    push(1, CFS_FRAME_I);
    report(1, CFS_FRAME_I, 5);
    EXPECT_EQ(ctx.skip_pframes.load(), 0);
    EXPECT_EQ(queue_count(ctx.queue_video_ch1), 0);

    // No context: only a log line.
    notify_pb_frame(nullptr, nullptr, 0, 0);
    ctx.thread_run.store(0);
}

TEST_F(WindowTest, RecordingPathTooLongToOpenIsNotListed)
{
    useNoVolumes();
    vc = openWindow();
    std::string folder = tempDir("longpath");
    for (int i = 0; i < 4; ++i) folder += "/" + std::string(200, 'd');
    fs::create_directories(folder);
    ASSERT_LT(folder.size(), 1024u);
    std::string longName = folder + "/" + std::string(240 - 4, 'n') + ".odr";
    ASSERT_GE(longName.size(), 1024u);
    odrgen::RecordingSpec r = solidSpec(1, 10, 5, 1);
    ASSERT_TRUE(odrgen::write_recording(longName, r));
    ASSERT_TRUE(odrgen::write_recording(folder + "/short.odr", r));
    ASSERT_TRUE(vc->checkNewPathAvailable(folder.c_str()));
    EXPECT_EQ(vc->scanODR(), 1);
    EXPECT_EQ(vc->ArrayController->row(0).filename, QString::fromStdString(folder + "/short.odr"));
}

TEST_F(WindowTest, WriteProtectedCardWarnsOnceOverTheWindowThenScans)
{
    std::string card = makeSolidCard("protected", 1, 2, false);
    useRemovableCard(card);
    std::memset(&SDINFO, 0, sizeof(SDINFO));
    vc = std::make_unique<ViewController>();
    ASSERT_EQ(SDINFO.valid, 1);
    SDINFO.notWritable = 1;  // root passes every permission check; mark it as the scan would
    vc->show();
    ASSERT_TRUE(waitFor([&] { return vc->ArrayController->count() == 1; }));
    ASSERT_TRUE(waitFor([] { return alerts().informative.size() == 1; }));
    waitFor([] { return false; }, 300);
    ASSERT_EQ(alerts().informative.size(), 1u);
    EXPECT_EQ(alerts().informative[0], platform::localized("POPUP_MESSAGE_FORMAT"));
    EXPECT_TRUE(alerts().sheet[0]);          // window-modal, over the window
    EXPECT_TRUE(alerts().windowShown[0]);    // the window was on screen first
}

TEST_F(WindowTest, CardRemovalClearsTheRootButKeepsListAndPlayback)
{
    std::string card = makeSolidCard("removal", 2, 2, false);
    useRemovableCard(card);
    vc = openWindow();
    ASSERT_TRUE(waitFor([&] { return vc->ArrayController->count() == 2 && idle(vc.get()); }));
    vc->Push_Button_Play();
    ASSERT_TRUE(playing());

    // Another disk comes and goes: the card stays the root.
    platform::Volume other;
    other.path = tempDir("otherdisk");
    other.removable = true;
    platform::Volume cardVol;
    cardVol.path = card;
    cardVol.removable = true;
    platform::volumes_set_fake({cardVol, other});
    waitFor([] { return false; }, 100);
    platform::volumes_set_fake({cardVol});
    waitFor([] { return false; }, 100);
    EXPECT_EQ(SDINFO.valid, 1);

    // The card goes: the root is cleared, the list and the playback stay.
    useNoVolumes();
    ASSERT_TRUE(waitFor([] { return SDINFO.valid == 0; }));
    EXPECT_EQ(SDINFO.path[0], 0);
    EXPECT_EQ(vc->ArrayController->count(), 2);
    EXPECT_TRUE(pctx_has_thread());
    EXPECT_TRUE(playing());
}

TEST_F(WindowTest, DelegateTakesTheFirstPathOnly)
{
    useNoVolumes();
    std::string flatA = tempDir("delegateA"), flatB = tempDir("delegateB");
    ASSERT_TRUE(odrgen::write_recording(flatA + "/a.odr", solidSpec(1, 10, 5, 1)));
    ASSERT_TRUE(odrgen::write_recording(flatB + "/b.odr", solidSpec(1, 10, 5, 1)));
    AppDelegate delegate;
    EXPECT_FALSE(delegate.openFile(QByteArray::fromStdString(flatA + "/a.odr")));  // no window yet: dropped
    EXPECT_EQ(SDINFO.valid, 0);
    EXPECT_FALSE(delegate.openFileWithoutUI(QString::fromStdString(flatA + "/a.odr")));
    EXPECT_TRUE(delegate.applicationShouldTerminateAfterLastWindowClosed());
    vc = openWindow();
    delegate.openFiles({QByteArray::fromStdString(flatB + "/b.odr"), QByteArray::fromStdString(flatA + "/a.odr")});
    EXPECT_EQ(std::string(SDINFO.path), flatB);
    ASSERT_TRUE(waitFor([&] { return vc->ArrayController->count() == 1; }));
    EXPECT_EQ(vc->ArrayController->row(0).filename, QString::fromStdString(flatB + "/b.odr"));
}

TEST_F(WindowTest, ExportNameMuteResizeAndFullScreen)
{
    useNoVolumes();
    vc = openWindow();

    struct NameCase {
        const char* date;
        const char* time;
        const char* name;
    } names[] = {
        {"2016-05-10", "13:45:12", "20160510_134512"},
        {"2016 05-10", "13:45:12", "2016"},
        {"", "", "_"},
    };
    for (const NameCase& c : names) {
        vc->Player_DateText->setText(c.date);
        vc->Player_TimeText->setText(c.time);
        vc->Push_Button_Backup();
        EXPECT_STREQ(pctx().backup_name, c.name) << c.date << " " << c.time;
    }

    // Mute toggle: 0.3 -> 0.0 -> 0.5.
    vc->Sound_slider->setValue(30);
    EXPECT_FLOAT_EQ(vc->volume(), 0.3f);
    vc->Push_Button_Audio();
    EXPECT_FLOAT_EQ(vc->volume(), 0.0f);
    EXPECT_EQ(vc->Sound_slider->value(), 0);
    vc->Push_Button_Audio();
    EXPECT_FLOAT_EQ(vc->volume(), 0.5f);
    EXPECT_EQ(vc->Sound_slider->value(), 50);

    // Window size: 1024 wide fills the screen, pressed again 1024 x 720 at the origin.
    vc->resize(1024, 720);
    ASSERT_TRUE(waitFor([&] { return vc->geometry().width() == 1024; })) << vc->minimumSizeHint().width();
    vc->Push_Button_Resize();
    QRect screen = vc->screen()->geometry();
    // The window with its frame (a window manager's, if one runs) fills the usable area.
    ASSERT_TRUE(waitFor([&] { return vc->frameGeometry().width() == vc->screen()->availableGeometry().width(); }));
    vc->Push_Button_Resize();
    ASSERT_TRUE(waitFor([&] { return vc->geometry().width() == 1024 && vc->geometry().height() == 720; }));

    // Double click: the picture takes the screen, and gives the size back after.
    openGLView* v = vc->Player_OPENGL;
    int w = v->viewWidth(), h = v->viewHeight();
    vc->PlayerDoubleClick();
    ASSERT_TRUE(waitFor([&] { return v->isFullScreenMode(); }));
    // The size comes with the toolkit's own resize, a moment later.
    ASSERT_TRUE(waitFor([&] { return v->viewWidth() == screen.width(); }));
    EXPECT_EQ(v->viewHeight(), screen.height());
    vc->Push_Button_Resize();  // does nothing in full screen
    vc->PlayerDoubleClick();
    ASSERT_TRUE(waitFor([&] { return !v->isFullScreenMode() && v->viewWidth() == w; }));
    EXPECT_EQ(v->viewHeight(), h);
}

TEST_F(WindowTest, SettingsButtonOpensTheSettingsWindowOverTheMainWindow)
{
    useNoVolumes();
    vc = openWindow();
    vc->Button_Setting->click();
    SettingViewController* dlg = nullptr;
    ASSERT_TRUE(waitFor([&] { return (dlg = vc->findChild<SettingViewController*>()) && dlg->isVisible(); }));
    EXPECT_EQ(dlg->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dlg->FilePath->text(), platform::user_documents_dir() + "/system.cfg");
    QPointer<SettingViewController> open(dlg);
    dlg->mButton_Cancel->click();
    EXPECT_TRUE(waitFor([&] { return open.isNull(); }));
}

// A 320-pixel-wide recording: the decoder pads each row of its picture beyond
// the picture's width, and the view shows the picture right up to its right
// edge, never the padding columns (a green band before this was mended).
TEST_F(WindowTest, PictureReachesTheRightEdgeWithoutRowPadding)
{
    std::string card = makeSolidCard("rightedge", 1, 1, false);
    useRemovableCard(card);
    vc = openWindow();
    openGLView* v = vc->Player_OPENGL;
    ASSERT_TRUE(waitFor([&] { return idle(vc.get()) && reddish(pixel(grabView(vc.get()), v->width() / 2, v->height() / 2)); }));
    const tDEC_PICTURE* pic = v->lastIFrame(0);
    ASSERT_EQ(pic->width, 320);
    ASSERT_EQ(pic->height, 240);
    // The case at hand: rows longer than the picture.
    ASSERT_GT(pic->strides[0], pic->width);

    const QImage img = grabView(vc.get());
    const int W = img.width(), H = img.height();
    for (int y : {2, H / 2, H - 3}) {
        for (int x = W * 5 / 6; x < W; ++x)
            ASSERT_TRUE(reddish(pixel(img, x, y))) << "x " << x << " y " << y << " of " << W << "x" << H << ": "
                                                   << pixel(img, x, y).r << "," << pixel(img, x, y).g << ","
                                                   << pixel(img, x, y).b;
    }
}
