// SPDX-License-Identifier: GPL-3.0-or-later
// The password prompt of protected recordings: real window, popup, read
// thread and generated recordings under Xvfb.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <string>
#include <vector>

#include "PasswordController.h"
#include "UpdatePopupViewController.h"
#include "ViewController.h"
#include "bundle.h"
#include "fwdl.h"
#include "test_support.h"
#include "cfs_read.h"
#include "player_ctx.h"
#include "openGLView.h"
#include "segue.h"
#include "window_fixture.h"
#include "accessible_names.h"

using namespace apptest;

namespace {

struct Rec {
    const char* name;  // file in data/
    int minute;        // start minute: the list's order
    std::string id;
    std::string password;
    int cams = 1;
    int seconds = 1;
};

std::string makeCard(const std::string& name, const std::vector<Rec>& recs)
{
    std::string root = tempDir(name);
    makeCardLayout(root, false);
    for (const Rec& r : recs) {
        odrgen::RecordingSpec s = solidSpec(r.cams, 10, 5, r.seconds);
        s.events[0].start = odrgen::make_time(2024, 5, 10, 13, r.minute, 0);
        s.user_id = r.id;
        s.password = r.password;
        std::string err;
        EXPECT_TRUE(odrgen::write_recording(root + "/data/" + r.name, s, nullptr, &err)) << err;
    }
    return root;
}

// The open popup, or nullptr.
PasswordController* popup(ViewController* vc)
{
    for (PasswordController* p : vc->findChildren<PasswordController*>())
        if (p->isVisible()) return p;
    return nullptr;
}

bool shown(ViewController* vc)
{
    const tDEC_PICTURE* p = vc->Player_OPENGL->lastIFrame(0);
    return p && p->planes[0];
}

void type(PasswordController* p, const QString& text)
{
    p->Text_Password->setFocus();
    p->Text_Password->selectAll();
    bool ascii = true;
    for (QChar c : text) ascii = ascii && c.unicode() < 0x80;
    if (ascii) QTest::keyClicks(p->Text_Password, text);
    else p->Text_Password->insert(text);  // as an input method hands it over
}

// Nothing is drawn and nothing plays for a while.
void expectNothingPlays(ViewController* vc)
{
    EXPECT_FALSE(waitFor([&] { return shown(vc) || pctx_status() == PB_PLAY; }, 400));
    EXPECT_EQ(CFS_READ_password_pending(), 1);
    EXPECT_EQ(vc->playButtonImage, "player_play.png");
}

class PasswordTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (vc) closeWindow(vc);
        alerts().informative.clear();
    }
    PasswordController* waitPopup()
    {
        PasswordController* p = nullptr;
        EXPECT_TRUE(waitFor([&] { return (p = popup(vc.get())) != nullptr; }));
        return p;
    }
    std::unique_ptr<ViewController> vc;
};

}  // namespace

TEST_F(PasswordTest, WrongTriesThenTheRightPasswordAndTheAcceptedPair)
{
    std::string card = makeCard("unlock", {{"a.odr", 1, "driver", "S3cret!"},
                                           {"b.odr", 2, "driver", "S3cret!"},
                                           {"c.odr", 3, "", ""}});
    useRemovableCard(card);
    vc = openWindow();
    EXPECT_TRUE(g_acceptedID.isEmpty());
    EXPECT_TRUE(g_acceptedPassword.isEmpty());
    PasswordController* p = waitPopup();
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->isModal());
    EXPECT_EQ(p->Text_ID->text(), "driver");
    EXPECT_EQ(p->Text_Password->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(p->Text_Password->text().isEmpty());
    EXPECT_FALSE(shown(vc.get()));

    // Every wrong try gets the alert and the popup stays; there is no limit.
    const char* wrong[] = {"s3cret!", "S3CRET!", "S3cret", "S3cret!!", " S3cret!", ""};
    size_t n = 0;
    for (const char* w : wrong) {
        SCOPED_TRACE(w);
        type(p, QString::fromUtf8(w));
        QTest::mouseClick(p->Buttoon_OK, Qt::LeftButton);
        ASSERT_EQ(alerts().informative.size(), ++n);
        EXPECT_EQ(alerts().informative.back(), platform::localized("POPUP_MESSAGE_INVALID_PASSWORD"));
        EXPECT_EQ(alerts().icon.back(), platform::AlertIcon::Warning);
        EXPECT_EQ(popup(vc.get()), p);
        EXPECT_FALSE(shown(vc.get()));
    }
    EXPECT_TRUE(g_acceptedPassword.isEmpty());

    // The right one: the popup closes with its field emptied, the picture comes.
    QString leftInField = QStringLiteral("unset");
    QObject::connect(p, &QDialog::finished, [&] { leftInField = p->Text_Password->text(); });
    QPointer<PasswordController> guard(p);
    type(p, QStringLiteral("S3cret!"));
    QTest::keyClick(p->Text_Password, Qt::Key_Return);
    EXPECT_EQ(alerts().informative.size(), n);
    EXPECT_TRUE(leftInField.isEmpty());
    ASSERT_TRUE(waitFor([&] { return guard.isNull(); }));
    ASSERT_TRUE(waitFor([&] { return idle(vc.get()); }));
    EXPECT_EQ(g_acceptedID, "driver");
    EXPECT_EQ(g_acceptedPassword, "S3cret!");
    EXPECT_EQ(CFS_READ_password_pending(), 0);

    // The same pair on the next recording: no prompt. No password: plays at once.
    for (int row : {1, 2}) {
        SCOPED_TRACE(row);
        vc->PlayerFFW();
        ASSERT_EQ(vc->selectedRow(), row);
        ASSERT_TRUE(waitFor([&] { return idle(vc.get()); }));
        EXPECT_FALSE(popup(vc.get()));
    }

    // A new list scan forgets the pair and asks again.
    vc->scanODR();
    EXPECT_TRUE(g_acceptedID.isEmpty());
    EXPECT_TRUE(g_acceptedPassword.isEmpty());
    ASSERT_TRUE(waitPopup());
    EXPECT_EQ(vc->selectedRow(), 0);
    EXPECT_FALSE(shown(vc.get()));
}

TEST_F(PasswordTest, CancelKeepsTheRecordingClosedWhateverTheWindowDoes)
{
    std::string card = makeCard("cancel", {{"a.odr", 1, "owner", "pw", 2, 2}, {"b.odr", 2, "", ""}});
    useRemovableCard(card);
    vc = openWindow();
    PasswordController* p = waitPopup();
    ASSERT_TRUE(p);
    QTest::mouseClick(p->Button_Cancel, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !popup(vc.get()); }));
    expectNothingPlays(vc.get());
    ASSERT_TRUE(vc->Button_CH->isEnabled());

    // Play, Space, the slider, the channel button, a refresh and the export
    // button: none opens it; Play and Space ask for the password again.
    int exportDialogs = 0;
    platform::segue_register(QStringLiteral("toBackupPopup"), [&](QObject*) { ++exportDialogs; });
    const struct {
        const char* what;
        bool asks;
        std::function<void()> act;
    } commands[] = {
        {"play button", true, [&] { QTest::mouseClick(vc->Button_Play, Qt::LeftButton); }},
        {"space", true, [&] {
             vc->activateWindow();
             sendKey(vc->TableView, Qt::Key_Space);
         }},
        {"slider", false, [&] { vc->Player_Slider->setValue(vc->Player_Slider->maximum() / 2); }},
        {"channel", false, [&] { QTest::mouseClick(vc->Button_CH, Qt::LeftButton); }},
        {"refresh", false, [&] { vc->PlayerRefresh(); }},
        {"export", false, [&] { QTest::mouseClick(vc->Button_Backup, Qt::LeftButton); }},
    };
    for (const auto& c : commands) {
        SCOPED_TRACE(c.what);
        c.act();
        if (c.asks) {
            PasswordController* again = waitPopup();
            ASSERT_TRUE(again);
            QTest::mouseClick(again->Button_Cancel, Qt::LeftButton);
            ASSERT_TRUE(waitFor([&] { return !popup(vc.get()); }));
        }
        expectNothingPlays(vc.get());
        EXPECT_FALSE(popup(vc.get()));
    }
    EXPECT_EQ(exportDialogs, 0);
    platform::segue_unregister(QStringLiteral("toBackupPopup"));

    // Another row plays at once; opening the protected row again asks again.
    vc->PlayerFFW();
    ASSERT_TRUE(waitFor([&] { return idle(vc.get()); }));
    EXPECT_EQ(CFS_READ_password_pending(), 0);
    vc->PlayerREW();
    ASSERT_EQ(vc->selectedRow(), 0);
    p = waitPopup();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Text_ID->text(), "owner");
    type(p, QStringLiteral("pw"));
    QTest::mouseClick(p->Buttoon_OK, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return idle(vc.get()); }));
}

// Cancel after another recording played: its position and time go, and Play
// or a click on the locked row asks for the password again.
TEST_F(PasswordTest, CancelClearsThePositionAndPlayOrTheRowAsksAgain)
{
    std::string card = makeCard("askagain", {{"a.odr", 1, "", "", 1, 3}, {"b.odr", 2, "lee", "pw", 1, 3}});
    useRemovableCard(card);
    vc = openWindow();
    ASSERT_TRUE(waitFor([&] { return idle(vc.get()); }));
    vc->Push_Button_Play();
    ASSERT_TRUE(waitFor([&] { return vc->Player_Slider->value() > 5 && !vc->Player_TimeText->text().isEmpty(); }));
    vc->Push_Button_Play();  // paused somewhere in the first recording
    vc->PlayerFFW();
    PasswordController* p = waitPopup();
    ASSERT_TRUE(p);
    ASSERT_EQ(vc->selectedRow(), 1);

    const QRect row1 = vc->TableView->visualRect(vc->ArrayController->index(1, 0));
    const struct {
        const char* what;
        std::function<void()> ask;
    } askers[] = {
        {"play button", [&] { QTest::mouseClick(vc->Button_Play, Qt::LeftButton); }},
        {"click on the row", [&] { QTest::mouseClick(vc->TableView->viewport(), Qt::LeftButton, {}, row1.center()); }},
    };
    for (const auto& a : askers) {
        SCOPED_TRACE(a.what);
        QTest::mouseClick(p->Button_Cancel, Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return !popup(vc.get()); }));
        // Nothing of the earlier recording stays, also not from a late update.
        EXPECT_FALSE(waitFor([&] {
            return vc->Player_Slider->value() != 0 || vc->Player_Slider->maximum() != 0 ||
                   !vc->Player_TimeText->text().isEmpty();
        }, 600));
        EXPECT_EQ(vc->playButtonImage, "player_play.png");
        a.ask();
        p = waitPopup();
        ASSERT_TRUE(p);
        EXPECT_EQ(p->Text_ID->text(), "lee");
        EXPECT_EQ(vc->selectedRow(), 1);
    }
    type(p, QStringLiteral("pw"));
    QTest::mouseClick(p->Buttoon_OK, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return shown(vc.get()); }));
    EXPECT_EQ(CFS_READ_password_pending(), 0);
}

// Play pressed while the read thread has stopped for the password but before
// its report reached the window: one popup for the stop, which stays (a second
// one would replace it, and a wrong-password alert over it, a moment later).
TEST_F(PasswordTest, PlayBeforeTheStopIsReportedAsksOnce)
{
    std::string card = makeCard("asksonce", {{"a.odr", 1, "kim", "right"}});
    useRemovableCard(card);
    holdReadThread();
    vc = openWindow();
    ASSERT_TRUE(waitHeld());
    ASSERT_EQ(CFS_READ_password_pending(), 1) << "held at a report before the stop";
    QTest::mouseClick(vc->Button_Play, Qt::LeftButton);
    releaseReadThread();
    QPointer<PasswordController> p = waitPopup();
    ASSERT_TRUE(p);
    // Everything queued so far has run, and what that queued in turn.
    for (int turn = 0; turn < 2; ++turn) {
        bool ran = false;
        QMetaObject::invokeMethod(qApp, [&] { ran = true; }, Qt::QueuedConnection);
        ASSERT_TRUE(waitFor([&] { return ran; }));
    }
    EXPECT_EQ(popup(vc.get()), p.data());
    ASSERT_TRUE(p);
    type(p, QStringLiteral("wrong"));
    QTest::mouseClick(p->Buttoon_OK, Qt::LeftButton);
    ASSERT_EQ(alerts().informative.size(), 1u);
    EXPECT_EQ(popup(vc.get()), p.data());
    type(p, QStringLiteral("right"));
    QTest::mouseClick(p->Buttoon_OK, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return p.isNull() && shown(vc.get()); }));
    EXPECT_EQ(CFS_READ_password_pending(), 0);
}

// The popup goes away (Cancel through assistive technology, or a close from
// the window manager) while the real "wrong password" alert is up over it:
// the alert goes with it, and nothing touches the deleted popup.
TEST_F(PasswordTest, PopupGoingAwayUnderTheWrongPasswordAlert)
{
    std::string card = makeCard("underalert", {{"a.odr", 1, "kim", "right"}});
    useRemovableCard(card);
    vc = openWindow();
    // The start-up load's own popup first (asking again for the same stop
    // while it is on its way is PlayBeforeTheStopIsReportedAsksOnce).
    ASSERT_TRUE(waitPopup());
    const struct {
        const char* what;
        std::function<void(PasswordController*)> away;
    } ways[] = {
        {"Cancel pressed through accessibility", [](PasswordController* p) {
             QAccessibleInterface* button = QAccessible::queryAccessibleInterface(p->Button_Cancel);
             ASSERT_TRUE(button && button->actionInterface());
             button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
         }},
        {"closed by the window manager", [](PasswordController* p) { p->close(); }},
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.what);
        // The first way meets the start-up popup; the next one asks again.
        if (!popup(vc.get())) {
            ASSERT_TRUE(vc->askPasswordAgain());
        }
        QPointer<PasswordController> p = waitPopup();
        ASSERT_TRUE(p);
        RealAlerts real;
        int icon = -1;
        bool done = false;
        // Acts from whatever loop turns once the alert is up (a nested one,
        // if the alert runs one).
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (done || alertBoxes().size() != 1) return;
            done = true;
            auto* box = static_cast<QMessageBox*>(alertBoxes()[0]);
            EXPECT_EQ(box->informativeText(), platform::localized("POPUP_MESSAGE_INVALID_PASSWORD"));
            icon = box->icon();
            w.away(p);
        });
        watch.start(10);
        type(p, QStringLiteral("wrong"));
        QTest::mouseClick(p->Buttoon_OK, Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return done && p.isNull() && alertBoxes().empty(); }));
        EXPECT_EQ(icon, QMessageBox::Warning);
        expectNothingPlays(vc.get());
    }
}

TEST_F(PasswordTest, EmptyStoredIdStillAsksForThePassword)
{
    std::string card = makeCard("noid", {{"a.odr", 1, "", "4321"}});
    useRemovableCard(card);
    vc = openWindow();
    PasswordController* p = waitPopup();
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->Text_ID->text().isEmpty());
    EXPECT_TRUE(p->string_id.isEmpty());
    type(p, QStringLiteral("4321"));
    QTest::mouseClick(p->Buttoon_OK, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return idle(vc.get()); }));
    EXPECT_TRUE(g_acceptedID.isEmpty());
    EXPECT_EQ(g_acceptedPassword, "4321");
}

TEST_F(PasswordTest, PlayingOnIntoAProtectedRecordingStopsUntilUnlocked)
{
    std::string card = makeCard("playon", {{"a.odr", 1, "", ""}, {"b.odr", 2, "kim", "한글pw"}});
    useRemovableCard(card);
    vc = openWindow();
    ASSERT_TRUE(waitFor([&] { return idle(vc.get()); }));
    vc->Push_Button_Play();
    PasswordController* p = waitPopup();
    ASSERT_TRUE(p);
    EXPECT_EQ(vc->selectedRow(), 1);
    // The transport shows that nothing plays.
    EXPECT_EQ(vc->playButtonImage, "player_play.png");
    EXPECT_FALSE(waitFor([&] { return shown(vc.get()); }, 300));
    // UTF-8 text, compared byte for byte.
    type(p, QStringLiteral("한글pw"));
    QTest::mouseClick(p->Buttoon_OK, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return shown(vc.get()) && pctx().slider_pos.load() > 3; }));
    EXPECT_EQ(pctx_status(), PB_PLAY);
    EXPECT_EQ(vc->playButtonImage, "player_pause.png");
}

TEST_F(PasswordTest, APopupLeftFromAnEarlierLoadUnlocksNothingElse)
{
    std::string card = makeCard("stale", {{"a.odr", 1, "one", "first"}, {"b.odr", 2, "two", "second"},
                                          {"c.odr", 3, "", ""}});
    useRemovableCard(card);
    vc = openWindow();
    QPointer<PasswordController> first = waitPopup();
    ASSERT_TRUE(first);
    // Another protected recording is loaded while the popup is open (a row
    // opened by the program, not by the user): its own popup replaces it.
    vc->PlayerFFW();
    ASSERT_TRUE(waitFor([&] { return popup(vc.get()) && popup(vc.get()) != first.data(); }));
    EXPECT_TRUE(first.isNull() || !first->isVisible());
    EXPECT_EQ(popup(vc.get())->Text_ID->text(), "two");

    // The first recording's pair, sent by a popup built for the first one:
    // remembered, but the second recording stays closed.
    ViewController::PasswordResult(true, "one", "first");
    EXPECT_EQ(g_acceptedID, "one");
    expectNothingPlays(vc.get());

    // A popup built while the open recording stores no password: OK closes
    // it and wakes nothing (the still picture stays the first key frame).
    popup(vc.get())->reject();
    vc->PlayerFFW();
    ASSERT_TRUE(waitFor([&] { return idle(vc.get()); }));
    const int key = pctx().last_iframe_ch0.load();
    auto* empty = new PasswordController(vc.get());
    empty->setAttribute(Qt::WA_DeleteOnClose);
    empty->show();
    EXPECT_TRUE(empty->Text_ID->text().isEmpty());
    QPointer<PasswordController> g(empty);
    type(empty, QStringLiteral("anything"));
    QTest::mouseClick(empty->Buttoon_OK, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return g.isNull(); }));
    EXPECT_FALSE(waitFor([&] { return pctx().last_iframe_ch0.load() != key; }, 300));
    EXPECT_TRUE(alerts().informative.empty());
}

TEST_F(PasswordTest, PopupTextsFitInEnglishAndKorean)
{
    useNoVolumes();
    vc = openWindow();
    for (const char* locale : {"en_US", "ko_KR"}) {
        SCOPED_TRACE(locale);
        platform::bundle_set_locale(QString::fromLatin1(locale));
        PasswordController p(vc.get());
        p.show();
        ASSERT_TRUE(waitFor([&] { return p.isVisible(); }));
        EXPECT_EQ(p.Buttoon_OK->text(), platform::localized("BUTTON_OK"));
        for (QWidget* w : {static_cast<QWidget*>(p.Text_ID), static_cast<QWidget*>(p.Text_Password),
                           static_cast<QWidget*>(p.Buttoon_OK), static_cast<QWidget*>(p.Button_Cancel)}) {
            EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
            EXPECT_FALSE(w->toolTip().isEmpty()) << w->objectName().toStdString();
            EXPECT_EQ(w->accessibleDescription(), w->toolTip()) << w->objectName().toStdString();
        }
        const auto faults = a11y_test::names_hiding_texts(&p);
        EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
        for (QLabel* l : p.findChildren<QLabel*>()) {
            EXPECT_FALSE(l->text().isEmpty());
            if (!l->wordWrap()) {
                EXPECT_GE(l->width(), l->sizeHint().width()) << l->text().toStdString();
            }
        }
        for (QPushButton* b : {p.Buttoon_OK, p.Button_Cancel})
            EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString();
    }
    platform::bundle_set_locale(QStringLiteral("en_US"));
}

// A card whose first recording is protected, and an update server offering a
// newer viewer: the start-up check's update popup and the password prompt
// come one at a time over the window, whichever is asked for first; the one
// on screen has the keyboard, and once it closes the other comes up with it.
// After both the window has the keyboard and nothing blocks it. Also run
// under a window manager by scripts/test.
TEST_F(PasswordTest, StartupDialogsComeOneAtATimeWithTheKeyboard)
{
    updtest::TempDir srv;
    updtest::write_file(srv / "BlackBox/OSX_VIEWER/zumri_version.txt", "version=9.9\ndate=2026-03-04\nfile=viewer.zip\n");
    updtest::PyServer server(srv.path());
    FWDL_set_server_url((server.base() + "BlackBox/").c_str());
    platform::bundle_set_short_version_for_test(QStringLiteral("1.0"));
    std::string card = makeCard("startup", {{"a.odr", 1, "driver", "pw"}});
    useRemovableCard(card);
    vc = openWindow();

    auto dialogs = [&] {
        std::vector<QDialog*> d;
        for (QDialog* x : vc->findChildren<QDialog*>())
            if (qobject_cast<PasswordController*>(x) || qobject_cast<UpdatePopupViewController*>(x)) d.push_back(x);
        return d;
    };
    auto visible = [&] {
        std::vector<QDialog*> v;
        for (QDialog* x : dialogs())
            if (x->isVisible()) v.push_back(x);
        return v;
    };
    // Both asked for (the update check answers on its own time).
    ASSERT_TRUE(waitFor([&] { return dialogs().size() == 2; }, 30000)) << "a popup is missing";
    for (int turn = 0; turn < 2; ++turn) {
        SCOPED_TRACE(turn);
        QDialog* top = nullptr;
        ASSERT_TRUE(waitFor([&] {
            const auto v = visible();
            top = v.size() == 1 ? v.front() : nullptr;
            return top && QApplication::activeWindow() == top && QApplication::focusWidget() &&
                   QApplication::focusWidget()->window() == top;
        })) << visible().size() << " on screen (" << [&] {
            std::string n;
            for (QDialog* x : visible()) n += std::string(x->metaObject()->className()) + " ";
            return n;
        }() << "); the keyboard is in "
                   << (QApplication::activeWindow() ? QApplication::activeWindow()->metaObject()->className() : "none");
        EXPECT_EQ(visible().size(), 1u) << "one dialog at a time";
        QPointer<QDialog> guard(top);
        if (auto* p = qobject_cast<PasswordController*>(top)) {
            EXPECT_EQ(QApplication::focusWidget(), p->Text_Password);
            QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("pw"));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        } else {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        }
        ASSERT_TRUE(waitFor([&] { return guard.isNull(); }));
    }
    EXPECT_TRUE(alerts().informative.empty());
    EXPECT_EQ(CFS_READ_password_pending(), 0) << "the password was taken";
    EXPECT_TRUE(waitFor([&] {
        return QApplication::activeModalWidget() == nullptr && QApplication::activeWindow() == vc.get();
    })) << "the window has the keyboard again";
    FWDL_set_server_url("");
    platform::bundle_set_short_version_for_test(QString());
}
