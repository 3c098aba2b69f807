// SPDX-License-Identifier: GPL-3.0-or-later
#include "alert.h"
#include "bundle.h"
#include "segue.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPalette>
#include <QPointer>
#include <QScreen>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <thread>

#include "../app/wait_limit.h"

using apptest::kWaitMs;

using namespace platform;

// Checks named segues, window-modal dialogs and alert boxes by starting each one and then turning
// the Qt event loop until its effect shows. Segue handlers and alert completions arrive from that
// loop, so the tests first see that nothing has happened yet, or simply wait, before they compare
// results. In the alert tests a code of 0 means that no answer has come, and the completion lambda
// overwrites it. QPointer guards reveal when a dialog, box or parent has been destroyed. The alert
// tests share a fixture that fixes the locale and clears the test handler afterwards.
TEST(Segue, PerformIsAlwaysQueuedAndPassesTheSender) {
    int calls = 0;
    // A marker that is neither null nor a real sender, so both later comparisons can pass only if
    // the handler stored something. It is never dereferenced.
    QObject* got = reinterpret_cast<QObject*>(1);
    segue_register("toTest", [&](QObject* sender) {
        ++calls;
        got = sender;
    });
    QObject sender;
    EXPECT_TRUE(segue_perform("toTest", &sender));
    EXPECT_EQ(calls, 0) << "the handler must not run inside the caller";
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls == 1; }, kWaitMs));
    EXPECT_EQ(got, &sender);

    // From another thread, and with a sender that is gone before it runs.
    auto* doomed = new QObject;
    // Joining at once means the request is already queued when the sender is deleted, and the main
    // thread has not turned its loop in between. The handler must still run, but with a null
    // sender.
    std::thread([&] { EXPECT_TRUE(segue_perform("toTest", doomed)); }).join();
    delete doomed;
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls == 2; }, kWaitMs));
    EXPECT_EQ(got, nullptr);

    EXPECT_FALSE(segue_perform("toNowhere", &sender));
    segue_unregister("toTest");
    EXPECT_FALSE(segue_is_registered("toTest"));
    EXPECT_FALSE(segue_perform("toTest", &sender));
}

TEST(Segue, ShowWindowModalDeletesOnClose) {
    QWidget window;
    window.show();
    // The QPointer turns null when the dialog is destroyed, which is how the wait after reject
    // sees the deletion.
    QPointer<QDialog> dlg = new QDialog(&window);
    segue_show_window_modal(dlg);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(dlg->windowModality(), Qt::WindowModal);
    dlg->reject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.isNull(); }, kWaitMs));
}

namespace {
class Alerts : public ::testing::Test {
protected:
    // Titles and button texts are compared as English strings, so the locale is fixed before each
    // test.
    void SetUp() override { bundle_set_locale(QStringLiteral("en_US")); }
    void TearDown() override {
        // Runs even after a failed assertion, so a handler whose captured locals are gone cannot
        // stay installed for the next test.
        alert_set_test_handler({});
        bundle_set_locale(QString());
    }
};

// The box on screen, once one is up.
QMessageBox* wait_box() {
    (void)QTest::qWaitFor([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; },
                          kWaitMs);
    // Looks again instead of using the wait's result, so a timeout yields null and callers must
    // check for it.
    return qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
}

// Clicks the button titled with key `key` of the box on screen and waits for
// its completion's code.
int answer(QMessageBox* box, const char* key, const int& code) {
    // Buttons are matched by their localized title, so the locale must still be the one the box
    // was built with. If none matches, nothing is clicked, the wait runs out and 0 is returned.
    for (QAbstractButton* b : box->buttons())
        if (b->text() == localized(key)) b->click();
    (void)QTest::qWaitFor([&] { return code != 0; }, kWaitMs);
    // The parameter is a reference to the caller's variable, so it shows what the completion wrote
    // during the wait; a copy would stay 0.
    return code;
}
}  // namespace

TEST_F(Alerts, ModalBoxShowsWarningTitleAndOkAndReportsTheButton) {
    int code = 0;
    AlertSpec one;
    one.informative = QStringLiteral("Something went wrong");
    alert_open_modal(nullptr, one, [&](int c) { code = c; });
    QMessageBox* box = wait_box();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Warning"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("Something went wrong"));
    EXPECT_EQ(answer(box, "BUTTON_OK", code), kAlertFirstButton);

    AlertSpec two;
    two.informative = QStringLiteral("Save?");
    two.button_keys = {QStringLiteral("BUTTON_OK"), QStringLiteral("BUTTON_CANCEL")};
    // Must go back to 0 before the second box, or answer would return at once with the first box's
    // code.
    code = 0;
    alert_open_modal(nullptr, two, [&](int c) { code = c; });
    box = wait_box();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(answer(box, "BUTTON_CANCEL", code), kAlertSecondButton);
}

TEST_F(Alerts, SheetIsWindowModalAndReportsThroughCompletion) {
    QWidget window;
    window.show();
    int code = 0;
    QMessageBox* box = alert_show_sheet(&window, QStringLiteral("Card is locked"), [&](int c) { code = c; });
    ASSERT_NE(box, nullptr);
    QPointer<QMessageBox> guard(box);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->text(), QStringLiteral("Warning"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("Card is locked"));
    // Stops the test here if the count is wrong, since the lines below index the first button.
    ASSERT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->buttons()[0]->text(), QStringLiteral("OK"));
    box->buttons()[0]->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return code != 0; }, kWaitMs));
    EXPECT_EQ(code, kAlertFirstButton);
    // The completion's code can arrive before the box is destroyed, so deletion gets a wait of its
    // own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return guard.isNull(); }, kWaitMs));
}

TEST_F(Alerts, TestHandlerReplacesTheBoxes) {
    std::vector<AlertInfo> seen;
    alert_set_test_handler([&](const AlertInfo& a) {
        // Keeps what each alert would have shown; the value returned below is the code that both
        // completions receive.
        seen.push_back(a);
        return kAlertSecondButton;
    });
    // Replaces the fixture's English locale, so the recorded title and button must come out in
    // Korean.
    bundle_set_locale(QStringLiteral("ko_KR"));
    int modal = 0;
    AlertSpec x;
    x.informative = QStringLiteral("x");
    EXPECT_EQ(alert_open_modal(nullptr, x, [&](int c) { modal = c; }), nullptr);
    int code = 0;
    EXPECT_EQ(alert_show_sheet(nullptr, QStringLiteral("y"), [&](int c) { code = c; }), nullptr);
    EXPECT_EQ(code, 0) << "completion comes later, from the event loop";
    ASSERT_TRUE(QTest::qWaitFor([&] { return code != 0 && modal != 0; }, kWaitMs));
    EXPECT_EQ(modal, kAlertSecondButton);
    EXPECT_EQ(code, kAlertSecondButton);
    // Entries follow call order, the modal alert at 0 and the sheet at 1. The size is asserted
    // first because both are indexed below.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].message, QStringLiteral("경고"));
    EXPECT_EQ(seen[0].buttons, QStringList{QStringLiteral("확인")});
    EXPECT_FALSE(seen[0].sheet);
    EXPECT_EQ(seen[1].informative, QStringLiteral("y"));
    EXPECT_TRUE(seen[1].sheet);
}

// What the screen shows at the middle of a widget's window (the real stacking
// of the display, window manager included).
static QColor on_screen(QWidget* w) {
    const QRect r = w->frameGeometry();
    // Window id 0 grabs the screen itself, so whatever lies on top at that spot is captured. For a
    // centre of (400, 300) the grab starts at (398, 298), and pixel (1, 1) is the screen point
    // (399, 299).
    QImage shot = w->screen()->grabWindow(0, r.center().x() - 2, r.center().y() - 2, 4, 4).toImage();
    return shot.isNull() ? QColor() : shot.pixelColor(1, 1);
}

// An alert stays on screen, above its window, until it is answered: also
// when its window is raised and activated again meanwhile (run also under a
// window manager by scripts/test).
TEST_F(Alerts, AlertStaysUpAboveItsWindowUntilAnswered) {
    QWidget window;
    window.setAutoFillBackground(true);
    QPalette pal = window.palette();
    // Red marks the window: finding it at the middle of the box means the window covers the box.
    pal.setColor(QPalette::Window, Qt::red);
    window.setPalette(pal);
    window.resize(800, 600);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kWaitMs));
    // A failed grab gives an invalid colour, which is not red, so this wait also proves that
    // grabbing works before the box checks rely on it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return on_screen(&window) == QColor(Qt::red); }, kWaitMs));

    for (bool sheet : {true, false}) {
        SCOPED_TRACE(sheet ? "sheet" : "modal");
        // A failed ASSERT inside the lambda leaves only the lambda, not the test. The flag is set
        // after the last round, so it shows that all rounds were passed.
        bool checked = false;
        int code = 0;
        auto check = [&](QMessageBox* box) {
            ASSERT_TRUE(QTest::qWaitForWindowExposed(box, kWaitMs));
            // Twenty rounds of 50 ms watch the box for at least a second. The window is raised in
            // round 5, after about 250 ms, which leaves fifteen rounds to notice a wrong stacking.
            for (int i = 0; i < 20; ++i) {
                if (i == 5) {
                    window.raise();
                    window.activateWindow();
                }
                QTest::qWait(50);
                ASSERT_TRUE(box->isVisible());
                // Middle of the box on the screen: the box, not the red window.
                (void)QTest::qWaitFor([&] { return on_screen(box) != QColor(Qt::red); }, kWaitMs);
                // The wait above gives the screen time to repaint after the raise; this fresh grab
                // decides.
                ASSERT_NE(on_screen(box), QColor(Qt::red)) << "the alert went under its window at " << i;
            }
            checked = true;
            box->buttons()[0]->click();
        };
        if (sheet) {
            QMessageBox* box = alert_show_sheet(&window, QStringLiteral("Card is locked"), [&](int c) { code = c; });
            ASSERT_NE(box, nullptr);
            check(box);
        } else {
            AlertSpec spec;
            spec.informative = QStringLiteral("Failed to play");
            QMessageBox* box = alert_open_modal(&window, spec, [&](int c) { code = c; });
            ASSERT_NE(box, nullptr);
            check(box);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return code != 0; }, kWaitMs));
        EXPECT_TRUE(checked);
        EXPECT_EQ(code, kAlertFirstButton);
    }
}

// The parent is deleted while its box is up (a dialog that deletes itself on
// close, closed by the window manager or by assistive technology): the box
// goes with it; no form calls its completion; nothing touches the freed box.
TEST_F(Alerts, ParentDeletedWhileTheBoxIsUp) {
    enum Form { OpenModal, Sheet };
    for (Form form : {OpenModal, Sheet}) {
        SCOPED_TRACE(form);
        // Allocated with new because WA_DeleteOnClose makes the widget delete itself when closed.
        auto* parent = new QWidget;
        parent->setAttribute(Qt::WA_DeleteOnClose);
        parent->show();
        QPointer<QWidget> guard(parent);
        AlertSpec spec;
        spec.informative = QStringLiteral("Download failed.");
        spec.button_keys = {QStringLiteral("BUTTON_OK"), QStringLiteral("BUTTON_CANCEL")};
        // Each form gets a different icon, so the check below shows that the icon comes from the
        // spec.
        spec.icon = form == OpenModal ? AlertIcon::Information : AlertIcon::Warning;
        int icon = -1;
        bool closed = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // The timer keeps firing every 10 ms after the parent is gone, so the flag must be
            // tested before anything touches the parent or a box.
            if (closed || !box) return;
            closed = true;
            // Read before the close, since the box is destroyed together with its parent.
            icon = box->icon();
            parent->close();
        });
        watch.start(10);
        int code = 0;
        if (form == OpenModal) {
            EXPECT_NE(alert_open_modal(parent, spec, [&](int c) { code = c; }), nullptr);
        } else {
            EXPECT_NE(alert_show_sheet(parent, spec, [&](int c) { code = c; }), nullptr);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return closed && guard.isNull(); }, kWaitMs));
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_EQ(icon, form == OpenModal ? QMessageBox::Information : QMessageBox::Warning);
        // Still 0, because a box that goes away with its parent must not report an answer.
        EXPECT_EQ(code, 0);
    }
}

TEST_F(Alerts, OpenModalIsApplicationModalAndReportsThroughCompletion) {
    QWidget window;
    window.show();
    AlertSpec spec;
    spec.informative = QStringLiteral("Failed to play");
    int code = 0;
    QMessageBox* box = alert_open_modal(&window, spec, [&](int c) { code = c; });
    ASSERT_NE(box, nullptr);
    QPointer<QMessageBox> guard(box);
    EXPECT_TRUE(box->isVisible());
    // Unlike the sheet, which blocks only its own window, this form blocks the whole application
    // even though it is given a parent.
    EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    // The call returned with the box still open, so no code can have arrived before the click
    // below.
    EXPECT_EQ(code, 0);
    box->buttons()[0]->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return code != 0; }, kWaitMs));
    EXPECT_EQ(code, kAlertFirstButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return guard.isNull(); }, kWaitMs));
}
