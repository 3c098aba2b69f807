// SPDX-License-Identifier: GPL-3.0-or-later
// The transport and window controls as a user meets them: empty events,
// slider clicks, Esc, the play button's picture, the window-size button,
// export and settings, tooltips and accessible names.
#include <QApplication>
#include <QFileDialog>
#include <QPointer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QTableView>
#include <QTest>

#include "SettingViewController.h"
#include "ViewController.h"
#include "bundle.h"
#include "cfs.h"
#include "cfs_read.h"
#include "player_ctx.h"
#include "queue.h"
#include "window_state.h"
#include "openGLView.h"
#include "segue.h"
#include "window_fixture.h"
#include "accessible_names.h"

using namespace apptest;

namespace {

// A card whose files hold events of no frames, and good ones where `good` says.
std::string makeCardWithEmptyEvents(const std::string& name, const std::vector<bool>& good)
{
    std::string root = tempDir(name);
    makeCardLayout(root, false);
    for (size_t i = 0; i < good.size(); ++i) {
        odrgen::RecordingSpec r = solidSpec(2, 10, 5, 1);
        r.events[0].start = odrgen::make_time(2024, 5, 10, 13, 45 + static_cast<int>(i), 12);
        r.events[0].zero_frames = !good[i];
        EXPECT_TRUE(odrgen::write_recording(root + "/data/REC_" + std::to_string(i) + ".odr", r));
    }
    return root;
}

// Every row change the list reports while fn runs.
int selectionChanges(ViewController* vc, int ms)
{
    int changes = 0;
    auto c = QObject::connect(vc->TableView->selectionModel(), &QItemSelectionModel::selectionChanged,
                              [&] { ++changes; });
    waitFor([] { return false; }, ms);
    QObject::disconnect(c);
    return changes;
}

}  // namespace

TEST_F(WindowTest, EventsWithoutFramesGoAroundTheListOnceThenStopWithTheAlert)
{
    std::string card = makeCardWithEmptyEvents("emptyevents", {false, false, false});
    useRemovableCard(card);
    vc = openWindow();
    ASSERT_TRUE(waitFor([&] { return vc->ArrayController->count() == 3; }));

    // Opened stopped, an empty row keeps the selection.
    EXPECT_EQ(selectionChanges(vc.get(), 500), 0);
    EXPECT_EQ(vc->selectedRow(), 0);
    EXPECT_TRUE(alerts().informative.empty());

    // Played: every row once, then a stop with one failure alert.
    vc->Push_Button_Play();
    ASSERT_TRUE(waitFor([] { return !alerts().informative.empty(); }));
    EXPECT_EQ(selectionChanges(vc.get(), 700), 0);
    EXPECT_EQ(alerts().informative.size(), 1u);
    EXPECT_TRUE(alerts().informative[0].startsWith(platform::localized("FAILED_TO_PLAY")));
    EXPECT_FALSE(playing());
    EXPECT_EQ(vc->playButtonImage, "player_play.png");
}

TEST_F(WindowTest, AnEmptyEventBetweenGoodOnesIsSkippedWhilePlaying)
{
    std::string card = makeCardWithEmptyEvents("emptymiddle", {true, false, true});
    useRemovableCard(card);
    vc = openWindow();
    ASSERT_TRUE(waitFor([&] { return vc->ArrayController->count() == 3 && idle(vc.get()); }));
    vc->Push_Button_Play();
    ASSERT_TRUE(waitFor([&] { return vc->selectedRow() == 2 && pctx().slider_pos.load() > 3; }));
    EXPECT_TRUE(playing());
    EXPECT_TRUE(alerts().informative.empty());
}

TEST_F(WindowTest, SliderClickJumpsToTheEntryUnderThePointer)
{
    std::string card = makeSolidCard("sliderclick", 1, 2, false, nullptr, 8);
    useRemovableCard(card);
    vc = openWindow();
    QSlider* s = vc->Player_Slider;
    ASSERT_TRUE(waitFor([&] { return s->maximum() > 100 && idle(vc.get()); }));
    const int max = s->maximum();

    QStyleOptionSlider opt;
    opt.initFrom(s);
    opt.orientation = s->orientation();
    opt.minimum = s->minimum();
    opt.maximum = s->maximum();
    const QRect groove = s->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, s);
    const QRect handle = s->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, s);
    const int span = groove.width() - handle.width();
    for (double f : {0.2, 0.5, 0.8}) {
        SCOPED_TRACE(f);
        ASSERT_TRUE(waitFor([&] { return idle(vc.get()); }));
        const int x = groove.left() + handle.width() / 2 + static_cast<int>(f * span);
        QTest::mouseClick(s, Qt::LeftButton, Qt::NoModifier, QPoint(x, s->height() / 2));
        const int want = static_cast<int>(f * max);
        EXPECT_NEAR(s->value(), want, max / 50 + 1);
        // Stopped there: the read thread shows the frame near that entry.
        EXPECT_EQ(pctx_status(), PB_STOP);
        ASSERT_TRUE(waitFor([&] { return pctx().jump_frame.load() == -1; }));
        EXPECT_NEAR(pctx().slider_pos.load(), want, max / 20 + 5);
    }
}

TEST_F(WindowTest, EscOutsideFullScreenEndsTheThreadUntilTheNextOpen)
{
    std::string card = makeSolidCard("escape", 3, 2, false);
    useRemovableCard(card);
    vc = openWindow();
    ASSERT_TRUE(waitFor([&] { return vc->ArrayController->count() == 3 && idle(vc.get()); }));

    // Each way of opening a row brings a read thread back.
    struct Case {
        const char* how;
        std::function<void()> open;
        bool plays;
    } cases[] = {
        {"play", [&] { vc->Push_Button_Play(); }, true},
        {"row click",
         [&] {
             QRect r = vc->TableView->visualRect(vc->ArrayController->index(1, 0));
             QTest::mouseClick(vc->TableView->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
         },
         false},
        {"same row clicked again",
         [&] {
             QRect r = vc->TableView->visualRect(vc->ArrayController->index(1, 0));
             QTest::mouseClick(vc->TableView->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
         },
         false},
        {"arrow key", [&] { sendKey(vc->TableView, Qt::Key_Down); }, false},
        {"next", [&] { vc->Push_Button_FFW(); }, false},
        {"previous", [&] { vc->Push_Button_REW(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        ASSERT_TRUE(waitFor([&] { return idle(vc.get()); }));
        sendKey(vc->TableView, Qt::Key_Escape);
        EXPECT_FALSE(pctx_has_thread());
        EXPECT_EQ(vc->playButtonImage, "player_play.png");
        c.open();
        EXPECT_TRUE(pctx_has_thread());
        if (c.plays) {
            EXPECT_EQ(vc->playButtonImage, "player_pause.png");
            ASSERT_TRUE(waitFor([] { return playing() && pctx().slider_pos.load() > 3; }));
            vc->Push_Button_Play();  // pause
        } else {
            ASSERT_TRUE(waitFor([&] { return idle(vc.get()); }));
        }
    }

    // Esc while playing: nothing plays, the button says so, and Play plays again.
    ASSERT_TRUE(waitFor([&] { return idle(vc.get()); }));
    vc->Push_Button_Play();
    ASSERT_TRUE(waitFor([] { return playing() && pctx().slider_pos.load() > 3; }));
    sendKey(vc->TableView, Qt::Key_Escape);
    EXPECT_FALSE(pctx_has_thread());
    EXPECT_FALSE(playing());
    EXPECT_EQ(vc->playButtonImage, "player_play.png");
    vc->Push_Button_Play();
    EXPECT_TRUE(pctx_has_thread());
    ASSERT_TRUE(waitFor([] { return playing() && pctx().slider_pos.load() > 3; }));
    EXPECT_TRUE(alerts().informative.empty());
}

TEST_F(WindowTest, EscInFullScreenOnlyLeavesIt)
{
    std::string card = makeSolidCard("escfull", 1, 2, false, nullptr, 8);
    useRemovableCard(card);
    vc = openWindow();
    ASSERT_TRUE(waitFor([&] { return idle(vc.get()); }));
    vc->Push_Button_Play();
    vc->PlayerDoubleClick();
    ASSERT_TRUE(waitFor([&] { return vc->Player_OPENGL->isFullScreenMode() && vc->isFullScreen(); }));
    sendKey(vc->Player_OPENGL, Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return !vc->Player_OPENGL->isFullScreenMode() && !vc->isFullScreen(); }));
    EXPECT_TRUE(pctx_has_thread());
    EXPECT_TRUE(playing());
    const int at = pctx().slider_pos.load();
    ASSERT_TRUE(waitFor([&] { return pctx().slider_pos.load() > at + 3; }));
}

TEST_F(WindowTest, PlayButtonShowsWhatAPressWouldDo)
{
    std::string card = makeSolidCard("playimage", 1, 2, false, nullptr, 8);
    useRemovableCard(card);
    vc = openWindow();
    ASSERT_TRUE(waitFor([&] { return idle(vc.get()); }));
    EXPECT_EQ(vc->playButtonImage, "player_play.png");

    // Playing, then a folder panel opens: playback stops, the button says play.
    vc->Push_Button_Play();
    EXPECT_EQ(vc->playButtonImage, "player_pause.png");
    vc->Push_Path();
    EXPECT_EQ(vc->playButtonImage, "player_play.png");
    QFileDialog* panel = nullptr;
    ASSERT_TRUE(waitFor([&] { return (panel = vc->findChild<QFileDialog*>("folderPanel")) && panel->isVisible(); }));
    panel->reject();

    // Playing, then a read failure: the button says play.
    ASSERT_TRUE(waitFor([&] { return idle(vc.get()); }));
    vc->Push_Button_Play();
    ASSERT_TRUE(playing());
    pctx_set_status(PB_STOP);  // as the read thread leaves it after a failure
    vc->showFailedAlert();
    EXPECT_EQ(vc->playButtonImage, "player_play.png");
}

// A control is read by what it shows: text buttons by their text, labels by
// the value they show; icon-only buttons by a short name that follows their
// picture. The explanation is the tooltip and the description.
TEST_F(WindowTest, ControlsAreNamedByWhatTheyShow)
{
    std::string card = makeSolidCard("names", 1, 2, false, nullptr, 8);
    useRemovableCard(card);
    vc = openWindow();
    ASSERT_TRUE(waitFor([&] { return idle(vc.get()); }));
    ASSERT_TRUE(waitFor([&] { return !vc->Player_TimeText->text().isEmpty(); }));

    const auto faults = a11y_test::names_hiding_texts(vc.get());
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);

    using a11y_test::accessible_name;
    const struct {
        QWidget* w;
        QString name;
    } read[] = {
        {vc->Button_Path, vc->Button_Path->text()},
        {vc->Button_Single, vc->Button_Single->text()},
        {vc->Button_Setting, vc->Button_Setting->text()},
        {vc->Player_TimeText, vc->Player_TimeText->text()},
        {vc->Player_DateText, vc->Player_DateText->text()},
        {vc->PathControl, vc->PathControl->text()},
        {vc->Button_Play, QStringLiteral("Play")},
        {vc->Button_REW, QStringLiteral("Previous")},
        {vc->Button_FFW, QStringLiteral("Next")},
        {vc->Button_Resize, QStringLiteral("Maximize")},
    };
    for (const auto& r : read) {
        SCOPED_TRACE(r.w->metaObject()->className() + std::string(" ") + r.name.toStdString());
        EXPECT_EQ(accessible_name(r.w), r.name);
        EXPECT_FALSE(r.w->toolTip().isEmpty());
        EXPECT_EQ(r.w->accessibleDescription(), r.w->toolTip());
    }

    // Names that follow the picture: play and pause, sound on and off.
    vc->Push_Button_Play();
    EXPECT_EQ(accessible_name(vc->Button_Play), QStringLiteral("Pause"));
    vc->Push_Button_Play();
    EXPECT_EQ(accessible_name(vc->Button_Play), QStringLiteral("Play"));
    vc->Sound_slider->setValue(40);
    EXPECT_EQ(accessible_name(vc->Button_Audio), QStringLiteral("Sound on"));
    vc->Sound_slider->setValue(0);
    EXPECT_EQ(accessible_name(vc->Button_Audio), QStringLiteral("Sound off"));
}

TEST_F(WindowTest, ExportAndSettingsDoNotPauseWithoutTheirWindows)
{
    std::string card = makeSolidCard("noexport", 1, 2, false, nullptr, 8);
    useRemovableCard(card);
    vc = openWindow();
    ASSERT_TRUE(waitFor([&] { return idle(vc.get()); }));
    // A window that cannot be opened must not stop playback for nothing.
    platform::segue_unregister(QStringLiteral("toBackupPopup"));
    platform::segue_unregister(QStringLiteral("toSetting"));
    vc->Push_Button_Play();
    ASSERT_TRUE(playing());
    vc->Push_Button_Backup();
    vc->Push_Button_Setting();
    waitFor([] { return false; }, 100);
    EXPECT_TRUE(playing());
    EXPECT_EQ(vc->playButtonImage, "player_pause.png");

    // inspect: opens the selected row again, as PlayerPlay does.
    int before = pctx().slider_pos.load();
    vc->inspect();
    EXPECT_EQ(pctx_status(), PB_LOAD);
    ASSERT_TRUE(waitFor([&] { return playing() && pctx().slider_pos.load() < before; }));
}

TEST_F(WindowTest, ResizeButtonFillsTheUsableAreaAndComesBack)
{
    useNoVolumes();
    vc = openWindow();
    vc->resize(1024, 720);
    ASSERT_TRUE(waitFor([&] { return vc->geometry().width() == 1024; }));
    const QRect area = vc->screen()->availableGeometry();

    vc->Push_Button_Resize();
    ASSERT_TRUE(waitFor([&] { return vc->frameGeometry().width() == area.width(); }))
        << vc->frameGeometry().width() << " " << area.width();
    EXPECT_TRUE(area.contains(vc->frameGeometry())) << "title bar or border off the screen";
    EXPECT_EQ(vc->frameGeometry().top(), area.top());

    vc->Push_Button_Resize();
    ASSERT_TRUE(waitFor([&] { return vc->geometry().size() == QSize(1024, 720); }));
    ASSERT_TRUE(waitFor([&] { return vc->frameGeometry().topLeft() == area.topLeft(); }));
}

TEST_F(WindowTest, EveryControlHasATooltipAndAnAccessibleNameInEnglishAndKorean)
{
    useNoVolumes();
    std::map<std::string, QString> english;
    for (const char* locale : {"en_US", "ko_KR"}) {
        SCOPED_TRACE(locale);
        platform::bundle_set_locale(QString::fromLatin1(locale));
        vc = openWindow();
        const std::pair<const char*, QWidget*> controls[] = {
            {"Button_Path", vc->Button_Path},       {"Text_Path", vc->Text_Path},
            {"TableView", vc->TableView},           {"Player_OPENGL", vc->Player_OPENGL},
            {"Player_Slider", vc->Player_Slider},   {"Player_TimeText", vc->Player_TimeText},
            {"Player_DateText", vc->Player_DateText}, {"Button_REW", vc->Button_REW},
            {"Button_Play", vc->Button_Play},       {"Button_FFW", vc->Button_FFW},
            {"Button_CH", vc->Button_CH},           {"Button_Single", vc->Button_Single},
            {"Button_Multi", vc->Button_Multi},     {"Button_Backup", vc->Button_Backup},
            {"Button_Setting", vc->Button_Setting}, {"Button_Resize", vc->Button_Resize},
            {"Button_Audio", vc->Button_Audio},     {"Sound_slider", vc->Sound_slider},
            {"mapOnOffButton", vc->mapOnOffButton},
        };
        for (const auto& [name, w] : controls) {
            SCOPED_TRACE(name);
            EXPECT_FALSE(w->toolTip().isEmpty());
            EXPECT_EQ(w->accessibleDescription(), w->toolTip());
            // What a screen reader reads: a name set, else the text shown.
            const QString read = a11y_test::accessible_name(w);
            if (w == vc->Player_TimeText || w == vc->Player_DateText) continue;  // empty before a recording
            EXPECT_FALSE(read.isEmpty());
            if (std::string(locale) == "en_US") {
                english[name] = read;
            } else if (w != vc->Text_Path) {  // the field reads the same folder
                EXPECT_NE(read, english[name]);
            }
        }
        // Buttons with a text show all of it.
        for (QPushButton* b : {vc->Button_Path, vc->Button_CH, vc->Button_Single, vc->Button_Multi,
                               vc->Button_Backup, vc->Button_Setting, vc->mapOnOffButton})
            EXPECT_LE(b->fontMetrics().horizontalAdvance(b->text()), b->width()) << b->text().toStdString();
        closeWindow(vc);
    }
    platform::bundle_set_locale(QStringLiteral("en_US"));
}

// A new folder's list starts the position over: the slider and the time text
// no longer show where the previous folder's recording stood, beside a first
// row that shows no picture of its own (or before it shows one).
TEST_F(WindowTest, AFolderChangeStartsThePositionOver)
{
    std::string first = makeSolidCard("positionfrom", 1, 2, false, nullptr, 8);
    std::string second = makeCardWithEmptyEvents("positionto", {false, true});
    useRemovableCard(first);
    vc = openWindow();
    QSlider* s = vc->Player_Slider;
    ASSERT_TRUE(waitFor([&] { return s->maximum() > 100 && idle(vc.get()); }));
    s->setValue(s->maximum() / 2);
    ASSERT_TRUE(waitFor([&] { return pctx().jump_frame.load() == -1 && idle(vc.get()); }));
    ASSERT_TRUE(waitFor([&] { return s->value() > 50 && vc->Player_TimeText->text().startsWith("13:45:1"); }));

    vc->Push_Path();
    QFileDialog* panel = nullptr;
    ASSERT_TRUE(waitFor([&] { return (panel = vc->findChild<QFileDialog*>("folderPanel")) && panel->isVisible(); }));
    panel->setDirectory(QString::fromStdString(second));
    panel->selectFile(QString::fromStdString(second));
    QMetaObject::invokeMethod(panel, "accept", Qt::DirectConnection);
    ASSERT_TRUE(waitFor([&] { return vc->ArrayController->count() == 2 && vc->selectedRow() == 0; }));
    // The empty first row has been opened: the position starts over, and
    // stays so once the time text's timer has run.
    ASSERT_TRUE(waitFor([&] { return pctx_status() != PB_LOAD; }));
    EXPECT_TRUE(waitFor([&] { return s->value() == 0 && s->maximum() == 0 && vc->Player_TimeText->text().isEmpty(); }))
        << s->value() << "/" << s->maximum() << " " << vc->Player_TimeText->text().toStdString();
    waitFor([] { return false; }, 700);
    EXPECT_EQ(s->value(), 0);
    EXPECT_EQ(s->maximum(), 0);
    EXPECT_EQ(vc->Player_TimeText->text(), QString());
}

// At start-up the keyboard is in the list: Down, with no click anywhere,
// opens the second row through the list's own arrow-key handling (the key
// goes to the window as the display server delivers it).
TEST_F(WindowTest, ArrowKeysReachTheListFromTheStart)
{
    // Other test programs share the display and may take the keyboard right
    // after this window got it, so what counts is that it got it at all.
    struct ActivationSeen : QObject {
        bool seen = false;
        bool eventFilter(QObject* o, QEvent* e) override
        {
            if (e->type() == QEvent::WindowActivate && qobject_cast<ViewController*>(o)) seen = true;
            return false;
        }
    } activation;
    qApp->installEventFilter(&activation);
    std::string card = makeSolidCard("startfocus", 2, 2, false);
    useRemovableCard(card);
    vc = openWindow();
    ASSERT_TRUE(waitFor([&] { return vc->ArrayController->count() == 2 && idle(vc.get()); }));
    // No click anywhere: with or without a window manager the new window has
    // the keyboard, in the list.
    const bool activated = waitFor([&] { return activation.seen; });
    qApp->removeEventFilter(&activation);
    ASSERT_TRUE(activated);
    EXPECT_EQ(vc->focusWidget(), vc->TableView);
    QTest::keyClick(vc->windowHandle(), Qt::Key_Down);
    EXPECT_EQ(vc->selectedRow(), 1);
    EXPECT_EQ(g_lastSelectedRow, 1);
    ASSERT_TRUE(vc->m_current_objectDict);
    EXPECT_EQ(vc->m_current_objectDict->filename, vc->ArrayController->row(1).filename);
}

// The settings window pauses playback; when it closes the play button shows
// what a press would do, and one press plays.
TEST_F(WindowTest, PlayButtonIsRightAfterTheSettingsWindow)
{
    std::string card = makeSolidCard("settingsclose", 1, 2, false, nullptr, 8);
    useRemovableCard(card);
    vc = openWindow();
    ASSERT_TRUE(waitFor([&] { return idle(vc.get()); }));
    vc->Push_Button_Play();
    ASSERT_TRUE(waitFor([] { return playing() && pctx().slider_pos.load() > 3; }));
    vc->Button_Setting->click();
    SettingViewController* dlg = nullptr;
    ASSERT_TRUE(waitFor([&] { return (dlg = vc->findChild<SettingViewController*>()) && dlg->isVisible(); }));
    EXPECT_FALSE(playing());
    QPointer<SettingViewController> open(dlg);
    dlg->mButton_Cancel->click();
    ASSERT_TRUE(waitFor([&] { return open.isNull(); }));
    EXPECT_EQ(vc->playButtonImage, "player_play.png");
    const int at = pctx().slider_pos.load();
    vc->Button_Play->click();
    EXPECT_EQ(vc->playButtonImage, "player_pause.png");
    ASSERT_TRUE(waitFor([&] { return playing() && pctx().slider_pos.load() > at + 3; }));
}
