// SPDX-License-Identifier: GPL-3.0-or-later
// The main window from the keyboard and through the accessibility interface:
// the keys that move the list open the row they select, Tab reaches every
// control in order and each works from the keyboard with a visible focus
// mark, full screen by key and the keyboard given back after it, the
// states the view and window-size buttons report, and the accessibility
// tree: windows on screen only, focused only where the keyboard is.
#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QOpenGLWindow>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStyle>
#include <QStyleOption>
#include <QTableView>
#include <QTest>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "AppDelegate.h"
#include "MapController.h"
#include "ViewController.h"
#include "accessible_names.h"
#include "bundle.h"
#include "embedded_window.h"
#include "name_changes.h"
#include "openGLView.h"
#include "player_ctx.h"
#include "window_fixture.h"
#include "window_state.h"

using namespace apptest;

namespace {

// Tab (Shift+Tab) typed where the keyboard is; the control that has it then.
// Another program on the display may take the keyboard away: the window is
// made active again first, as a click on it would.
QWidget* tab(ViewController* vc, bool back = false)
{
    if (!QApplication::focusWidget()) QApplication::setActiveWindow(vc);
    QWidget* from = QApplication::focusWidget();
    if (!from) return nullptr;
    QTest::keyClick(from, Qt::Key_Tab, back ? Qt::ShiftModifier : Qt::NoModifier);
    return QApplication::focusWidget();
}

std::string nameOf(QWidget* w)
{
    if (!w) return "nothing";
    const QString n = a11y_test::accessible_name(w);
    return w->metaObject()->className() + std::string(" '") + n.toStdString() + "'";
}

// Pixels of an image in the style's highlight colour (a blue, where the
// controls are grey and black).
int highlighted(const QImage& img)
{
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const Rgb c = pixel(img, x, y);
            if (c.b - c.r > 60) ++n;
        }
    return n;
}

// The picture's own native surface, where the mouse meets the picture.
QWindow* pictureSurface()
{
    for (QWindow* w : QGuiApplication::allWindows())
        if (qobject_cast<QOpenGLWindow*>(w)) return w;
    return nullptr;
}

// The time text shows a picture of the row that starts at minute 45 + row
// (makeSolidCard's rows).
bool showsRow(ViewController* vc, int row)
{
    return vc->Player_TimeText->text().startsWith(QStringLiteral("13:%1:").arg(45 + row));
}

__attribute__((no_sanitize("vptr"))) QAccessible::State accessibleState(QWidget* w)
{
    QAccessibleInterface* i = QAccessible::queryAccessibleInterface(w);
    return i ? i->state() : QAccessible::State();
}

__attribute__((no_sanitize("vptr"))) bool doPress(QWidget* w)
{
    QAccessibleInterface* i = QAccessible::queryAccessibleInterface(w);
    if (!i || !i->actionInterface()) return false;
    i->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    return true;
}

// The assistive Decrease on a slider, as the accessibility bridge performs
// it: the value less one step, through the slider's value interface.
__attribute__((no_sanitize("vptr"))) bool assistiveDecrease(QWidget* w)
{
    QAccessibleInterface* i = QAccessible::queryAccessibleInterface(w);
    QAccessibleValueInterface* v = i ? i->valueInterface() : nullptr;
    if (!v) return false;
    v->setCurrentValue(v->currentValue().toDouble() - v->minimumStepSize().toDouble());
    return true;
}

// A row of a table selected as a screen reader selects it: by its first
// cell's Toggle action, or through the table's row selection.
__attribute__((no_sanitize("vptr"))) bool toggleCell(QWidget* table, int row)
{
    QAccessibleInterface* t = QAccessible::queryAccessibleInterface(table);
    QAccessibleInterface* cell = t && t->tableInterface() ? t->tableInterface()->cellAt(row, 0) : nullptr;
    if (!cell || !cell->actionInterface()) return false;
    cell->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    return true;
}
__attribute__((no_sanitize("vptr"))) bool selectTableRow(QWidget* table, int row)
{
    QAccessibleInterface* t = QAccessible::queryAccessibleInterface(table);
    return t && t->tableInterface() && t->tableInterface()->selectRow(row);
}

// Pressed as a screen reader presses (the button shows itself pressed a
// moment, then clicks).
void accessiblePress(QAbstractButton* b)
{
    ASSERT_TRUE(doPress(b));
    ASSERT_TRUE(waitFor([&] { return !b->isDown(); }));
}

}  // namespace

// Every key that moves the list's selection opens the row it selects, as Up
// and Down do: the row selected is the row shown and the one Space plays.
TEST_F(WindowTest, KeysThatMoveTheListSelectionOpenTheRowTheySelect)
{
    std::string card = makeSolidCard("listkeys", 4, 2, false, nullptr, 8);
    useRemovableCard(card);
    vc = openWindow();
    ASSERT_TRUE(waitFor([&] { return vc->ArrayController->count() == 4 && idle(vc.get()); }));
    QTableView* list = vc->TableView;
    const auto typeStartOfRow = [&] {
        // The rows' texts begin alike: typing their first letter selects the next row.
        const QString text = vc->ArrayController->index(1, list->currentIndex().column()).data().toString();
        QTest::keyClicks(list, text.left(1));
    };
    const struct {
        const char* key;
        std::function<void()> type;
        int row;
    } cases[] = {
        {"Page Down", [&] { QTest::keyClick(list, Qt::Key_PageDown); }, 3},
        {"Home", [&] { QTest::keyClick(list, Qt::Key_Home); }, 0},
        {"End", [&] { QTest::keyClick(list, Qt::Key_End); }, 3},
        {"Page Up", [&] { QTest::keyClick(list, Qt::Key_PageUp); }, 0},
        {"Down", [&] { QTest::keyClick(list, Qt::Key_Down); }, 1},
        {"Home again", [&] { QTest::keyClick(list, Qt::Key_Home); }, 0},
        {"the start of a row's text", typeStartOfRow, 1},
        {"End again", [&] { QTest::keyClick(list, Qt::Key_End); }, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        c.type();
        EXPECT_EQ(vc->selectedRow(), c.row);
        EXPECT_EQ(g_lastSelectedRow, c.row);
        ASSERT_TRUE(vc->m_current_objectDict);
        EXPECT_EQ(vc->m_current_objectDict->filename, vc->ArrayController->row(c.row).filename);
        EXPECT_TRUE(waitFor([&] { return showsRow(vc.get(), c.row) && idle(vc.get()); }))
            << "time shown " << vc->Player_TimeText->text().toStdString();
    }
    // Space plays the row selected (the last one), not one opened before.
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_TRUE(playing());
    const int from = pctx().slider_pos.load();
    ASSERT_TRUE(waitFor([&] { return pctx().slider_pos.load() > from + 3; }));
    EXPECT_TRUE(showsRow(vc.get(), 3)) << vc->Player_TimeText->text().toStdString();
    EXPECT_EQ(vc->selectedRow(), 3);
}

// The row shown stays selected whatever key moves the list, also when the
// key lands on the row already selected (a table deselects a selected row
// that a Ctrl-move lands on, and the window moves the list's ends so); the
// transport then steps from that row.
TEST_F(WindowTest, KeysOnTheSelectedRowKeepItSelected)
{
    std::string card = makeSolidCard("keepsel", 4, 2, false, nullptr, 8);
    useRemovableCard(card);
    vc = openWindow();
    ASSERT_TRUE(waitFor([&] { return vc->ArrayController->count() == 4 && idle(vc.get()); }));
    QTableView* list = vc->TableView;
    QApplication::setActiveWindow(vc.get());
    list->setFocus(Qt::OtherFocusReason);
    const auto key = [&](Qt::Key k) { return [&, k] { QTest::keyClick(list, k); }; };
    const struct {
        const char* what;
        std::function<void()> act;
        int row;
    } cases[] = {
        {"Page Down", key(Qt::Key_PageDown), 3},
        {"End on the last row", key(Qt::Key_End), 3},
        {"End again", key(Qt::Key_End), 3},
        {"Page Down on the last row", key(Qt::Key_PageDown), 3},
        {"Previous", [&] { vc->Button_REW->click(); }, 2},
        {"Home", key(Qt::Key_Home), 0},
        {"Home on the first row", key(Qt::Key_Home), 0},
        {"Page Up on the first row", key(Qt::Key_PageUp), 0},
        {"Next", [&] { vc->Button_FFW->click(); }, 1},
        {"End", key(Qt::Key_End), 3},
        {"Page Up", key(Qt::Key_PageUp), 0},
        {"Page Up again", key(Qt::Key_PageUp), 0},
        {"Previous from the first row", [&] { vc->Button_REW->click(); }, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.act();
        EXPECT_EQ(vc->selectedRow(), c.row);
        EXPECT_TRUE(list->selectionModel()->isRowSelected(c.row, QModelIndex()));
        EXPECT_EQ(g_lastSelectedRow, c.row);
        EXPECT_TRUE(waitFor([&] { return showsRow(vc.get(), c.row) && idle(vc.get()); }))
            << "time shown " << vc->Player_TimeText->text().toStdString();
    }
}

// A row selected by an assistive action opens as a click on it opens it:
// by a cell's Toggle and through the table's row selection, whether the list
// has the keyboard or not. The current cell (the one a screen reader is told
// has the focus while the list has the keyboard) follows the selection, and
// Space plays the row selected.
TEST_F(WindowTest, ARowSelectedByAnAssistiveActionOpensAsAClickOpensIt)
{
    std::string card = makeSolidCard("assistiverow", 4, 2, false, nullptr, 8);
    useRemovableCard(card);
    vc = openWindow();
    ASSERT_TRUE(waitFor([&] { return vc->ArrayController->count() == 4 && idle(vc.get()) && showsRow(vc.get(), 0); }));
    QTableView* list = vc->TableView;
    QApplication::setActiveWindow(vc.get());
    const struct {
        const char* what;
        std::function<bool()> select;
        int row;
        bool listHasKeyboard;
    } cases[] = {
        {"Toggle on row 3", [&] { return toggleCell(list, 3); }, 3, true},
        {"the table's selection, row 1", [&] { return selectTableRow(list, 1); }, 1, true},
        {"Toggle on row 2, the keyboard on Play", [&] { return toggleCell(list, 2); }, 2, false},
        {"the table's selection, row 0, the keyboard on Play", [&] { return selectTableRow(list, 0); }, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget* keyboard = c.listHasKeyboard ? static_cast<QWidget*>(list) : vc->Button_Play;
        keyboard->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(c.select());
        EXPECT_EQ(vc->selectedRow(), c.row);
        EXPECT_EQ(list->currentIndex().row(), c.row) << "the current cell stays behind";
        EXPECT_TRUE(waitFor([&] { return g_lastSelectedRow == c.row && showsRow(vc.get(), c.row) && idle(vc.get()); }))
            << "row " << g_lastSelectedRow << " open, time shown " << vc->Player_TimeText->text().toStdString();
        EXPECT_EQ(QApplication::focusWidget(), keyboard) << "the keyboard moved";
    }
    // Space in the list plays the row selected, from its start.
    list->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_TRUE(playing());
    EXPECT_TRUE(waitWhileProgressing([&] { return pctx().slider_pos.load() > 20; },
                                     [] { return static_cast<long long>(pctx().slider_pos.load()); }));
    EXPECT_TRUE(showsRow(vc.get(), 0)) << vc->Player_TimeText->text().toStdString();
}

// Paused, a jump to the position's very end ends the event, as playing
// through it would: the next row is opened. It leaves nothing behind for the
// rows opened after it: each shows its own first picture and time, and Space
// plays the row selected. By End, and by Page Up repeated up to the end.
TEST_F(WindowTest, JumpToTheEndWhilePausedLeavesTheNextRowsWhole)
{
    std::string card = makeSolidCard("jumpend", 4, 2, false, nullptr, 8);
    useRemovableCard(card);
    const struct {
        const char* what;
        bool repeat;  // Page Up until the end, else End
    } cases[] = {{"End", false}, {"Page Up to the end", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vc = openWindow();
        ASSERT_TRUE(
            waitFor([&] { return vc->ArrayController->count() == 4 && idle(vc.get()) && showsRow(vc.get(), 0); }));
        QApplication::setActiveWindow(vc.get());
        vc->TableView->setFocus(Qt::OtherFocusReason);
        QSlider* position = vc->Player_Slider;
        for (int i = 0; i < 8 && QApplication::focusWidget() != position; ++i) tab(vc.get());
        ASSERT_EQ(QApplication::focusWidget(), position);
        ASSERT_GT(position->maximum(), 0);
        if (!c.repeat) {
            QTest::keyClick(position, Qt::Key_End);
        } else {
            // Each step shows its picture first; one in the last group of
            // pictures may end the event before the slider's end.
            while (g_lastSelectedRow == 0 && position->value() < position->maximum()) {
                QTest::keyClick(position, Qt::Key_PageUp);
                ASSERT_TRUE(waitFor([&] {
                    return g_lastSelectedRow != 0 || (pctx().jump_frame.load() == -1 && idle(vc.get()));
                }));
            }
        }
        // The event has ended: the next row is selected and shows its first picture.
        ASSERT_TRUE(waitFor([&] { return g_lastSelectedRow == 1 && showsRow(vc.get(), 1) && idle(vc.get()); }))
            << "row " << g_lastSelectedRow << ", time shown " << vc->Player_TimeText->text().toStdString();
        EXPECT_EQ(vc->selectedRow(), 1);
        EXPECT_EQ(pctx().jump_frame.load(), -1);
        EXPECT_FALSE(playing());
        // Back to the list; Down, Down.
        for (int i = 0; i < 8 && QApplication::focusWidget() != vc->TableView; ++i) tab(vc.get(), true);
        ASSERT_EQ(QApplication::focusWidget(), vc->TableView);
        for (int row : {2, 3}) {
            SCOPED_TRACE(row);
            QTest::keyClick(vc->TableView, Qt::Key_Down);
            EXPECT_EQ(vc->selectedRow(), row);
            EXPECT_TRUE(waitFor([&] { return showsRow(vc.get(), row) && idle(vc.get()); }))
                << "time shown " << vc->Player_TimeText->text().toStdString();
            EXPECT_TRUE(waitFor([&] {
                const QImage shown = grabView(vc.get());
                return reddish(pixel(shown, shown.width() / 2, shown.height() / 2));
            })) << "no picture";
        }
        // Space plays the row selected, from its start.
        QTest::keyClick(vc->TableView, Qt::Key_Space);
        EXPECT_TRUE(playing());
        EXPECT_TRUE(waitWhileProgressing([&] { return pctx().slider_pos.load() > 20; },
                                         [] { return static_cast<long long>(pctx().slider_pos.load()); }));
        EXPECT_TRUE(showsRow(vc.get(), 3)) << vc->Player_TimeText->text().toStdString();
        EXPECT_EQ(vc->selectedRow(), 3);
        EXPECT_EQ(g_lastSelectedRow, 3);
        closeWindow(vc);
    }
}

// On Position, a key or the assistive Decrease that lowers the value moves
// the picture back, to the key frames at or before the value asked for (those
// after it may be the pictures shown already); Page Down repeated reaches the
// row's first pictures. Home and Page Up still move as before. Also while
// playing.
TEST_F(WindowTest, PositionStepsBackByKeysAndByTheAssistiveDecrease)
{
    odrgen::RecordingInfo info;
    std::string card = makeSolidCard("stepback", 1, 2, false, &info, 8);
    useRemovableCard(card);
    const auto& entries = info.blocks.at(0).entries;
    const auto keyFrame = [&](int i) {
        return i >= 0 && i < static_cast<int>(entries.size()) && entries[i].type[0] == 'V' && entries[i].type[1] == 'I';
    };
    // The row's first pictures: the first key frame of each camera, the
    // second camera's shown last.
    int first = -1;
    for (int i = 0; i < static_cast<int>(entries.size()) && first < 0; ++i)
        if (keyFrame(i) && entries[i].channel == '1') first = i;
    ASSERT_GT(first, 0);
    vc = openWindow();
    ASSERT_TRUE(waitFor([&] { return vc->ArrayController->count() == 1 && idle(vc.get()); }));
    QApplication::setActiveWindow(vc.get());
    vc->TableView->setFocus(Qt::OtherFocusReason);
    QSlider* position = vc->Player_Slider;
    for (int i = 0; i < 8 && QApplication::focusWidget() != position; ++i) tab(vc.get());
    ASSERT_EQ(QApplication::focusWidget(), position);
    // The pictures for the move are shown, and the slider says where.
    const auto shown = [&] {
        return pctx().jump_frame.load() == -1 && idle(vc.get()) && position->value() == pctx().slider_pos.load();
    };
    const auto press = [&](Qt::Key k) {
        QTest::keyClick(position, k);
        EXPECT_TRUE(waitFor(shown)) << "slider " << position->value() << ", shown " << pctx().slider_pos.load();
        return position->value();
    };
    int at = press(Qt::Key_Home);
    for (int i = 0; i < 4; ++i) {
        const int before = at;
        at = press(Qt::Key_PageUp);
        EXPECT_GT(at, before) << "Page Up " << i + 1;
    }
    const struct {
        const char* what;
        std::function<void()> act;
    } backs[] = {
        {"Page Down", [&] { QTest::keyClick(position, Qt::Key_PageDown); }},
        {"Left", [&] { QTest::keyClick(position, Qt::Key_Left); }},
        {"Down", [&] { QTest::keyClick(position, Qt::Key_Down); }},
        {"the assistive Decrease", [&] { ASSERT_TRUE(assistiveDecrease(position)); }},
        {"Left again", [&] { QTest::keyClick(position, Qt::Key_Left); }},
    };
    for (const auto& b : backs) {
        SCOPED_TRACE(b.what);
        const int before = position->value();
        b.act();
        const int asked = position->value();
        ASSERT_LT(asked, before);
        EXPECT_EQ(pctx_status(), PB_STOP);
        ASSERT_TRUE(waitFor(shown)) << "slider " << position->value() << ", shown " << pctx().slider_pos.load();
        EXPECT_LT(position->value(), before) << "the picture stays";
        EXPECT_LE(position->value(), asked);
        EXPECT_TRUE(keyFrame(position->value())) << position->value();
    }
    // Page Down repeated: back each time, down to the row's first pictures.
    for (int i = 0; i < 40 && position->value() > first; ++i) {
        const int before = position->value();
        if (press(Qt::Key_PageDown) >= before) {
            ADD_FAILURE() << "Page Down stays at " << before;
            break;
        }
    }
    EXPECT_EQ(position->value(), first);
    EXPECT_EQ(press(Qt::Key_PageDown), first);

    // Playing: Page Down goes back, and playback goes on.
    vc->Push_Button_Play();
    ASSERT_TRUE(playing());
    ASSERT_TRUE(waitWhileProgressing([&] { return pctx().slider_pos.load() > first + 60; },
                                     [] { return static_cast<long long>(pctx().slider_pos.load()); }));
    const int32_t before = pctx().slider_pos.load();
    QTest::keyClick(position, Qt::Key_PageDown);
    EXPECT_TRUE(waitFor([&] { return pctx().slider_pos.load() < before; })) << "no step back from " << before;
    EXPECT_TRUE(waitFor([] { return playing(); }));
    const long long reports = frameReports();
    EXPECT_TRUE(waitFor([&] { return frameReports() > reports + 3; })) << "playback stopped";
}

// Tab from the list visits the player's controls in order, then the map;
// Shift+Tab comes back. Each control shows a focus mark, a focused button
// presses with Space and Return, a focused slider moves with the arrows; the
// list keeps Space for play.
TEST_F(WindowTest, TabReachesEveryControlInOrderAndEachWorksFromTheKeyboard)
{
    std::string card = makeSolidCard("tabkeys", 2, 2, false, nullptr, 8);
    useRemovableCard(card);
    vc = openWindow();
    ASSERT_TRUE(waitFor([&] { return vc->ArrayController->count() == 2 && idle(vc.get()); }));
    QApplication::setActiveWindow(vc.get());
    vc->TableView->setFocus(Qt::OtherFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), vc->TableView);

    // What each control does with its keys, checked once it has the keyboard.
    const auto key = [](Qt::Key k) { QTest::keyClick(QApplication::focusWidget(), k); };
    std::map<QWidget*, std::function<void()>> operate = {
        {vc->Button_Play,
         [&] {
             key(Qt::Key_Space);
             EXPECT_TRUE(playing()) << "Space on Play";
             EXPECT_EQ(a11y_test::accessible_name(vc->Button_Play), QStringLiteral("Pause"));
             key(Qt::Key_Return);
             EXPECT_FALSE(playing()) << "Return on Pause";
             ASSERT_TRUE(waitFor([&] { return idle(vc.get()); }));
         }},
        {vc->Player_Slider,
         [&] {
             const int at = vc->Player_Slider->value();
             key(Qt::Key_PageUp);
             EXPECT_GT(vc->Player_Slider->value(), at);
             // Paused, a move shows the picture at the new position.
             EXPECT_EQ(pctx_status(), PB_STOP);
             ASSERT_TRUE(waitFor([&] { return pctx().jump_frame.load() == -1 && idle(vc.get()); }));
             EXPECT_GE(pctx().slider_pos.load(), vc->Player_Slider->value() - 10);
         }},
        {vc->Button_Multi,
         [&] {
             key(Qt::Key_Space);
             EXPECT_EQ(vc->g_ChannelMode.load(), kViewBoth) << "Space on Both";
         }},
        {vc->Button_Backup, [&] { EXPECT_TRUE(vc->Button_Backup->isEnabled()); }},
        {vc->Sound_slider,
         [&] {
             vc->Sound_slider->setValue(50);
             key(Qt::Key_Left);
             EXPECT_LT(vc->Sound_slider->value(), 50);
             EXPECT_NEAR(vc->volume(), vc->Sound_slider->value() / 100.0, 0.01);
             key(Qt::Key_Right);
             EXPECT_EQ(vc->Sound_slider->value(), 50);
         }},
    };
    const std::vector<QWidget*> order = {
        vc->Button_REW,    vc->Button_Play,   vc->Button_FFW,     vc->Player_Slider, vc->Button_CH,
        vc->Button_Single, vc->Button_Multi,  vc->Button_Backup,  vc->Button_Setting, vc->Button_Resize,
        vc->Button_Audio,  vc->Sound_slider, vc->map->mapOnOffButton,
    };
    for (QWidget* want : order) {
        SCOPED_TRACE(nameOf(want));
        QWidget* from = QApplication::focusWidget();
        const QImage unfocused = want->grab().toImage();
        QWidget* got = tab(vc.get());
        ASSERT_EQ(got, want) << "Tab from " << nameOf(from) << " reached " << nameOf(got);
        if (want->window() != vc.get()) continue;  // the map's own controls
        // The focus mark: a frame in the highlight colour while the control
        // has the keyboard (a slider's filled part has that colour anyway).
        QApplication::setActiveWindow(vc.get());
        ASSERT_TRUE(want->hasFocus());
        const QImage focused = want->grab().toImage();
        EXPECT_GE(highlighted(focused), highlighted(unfocused) + want->width()) << "no focus mark";
        if (operate.count(want)) operate[want]();
    }

    // Back again: Shift+Tab from the map's first control to the volume, and
    // from Previous to the list and on to the folder button.
    EXPECT_EQ(tab(vc.get(), true), vc->Sound_slider);
    QApplication::setActiveWindow(vc.get());
    vc->Button_REW->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(tab(vc.get(), true), vc->TableView);
    EXPECT_EQ(tab(vc.get(), true), vc->Button_Path);

    // The list keeps Space for play, the arrows for rows.
    vc->TableView->setFocus(Qt::TabFocusReason);
    QTest::keyClick(vc->TableView, Qt::Key_Space);
    EXPECT_TRUE(playing()) << "Space in the list";
    QTest::keyClick(vc->TableView, Qt::Key_Space);
    EXPECT_FALSE(playing());
    QTest::keyClick(vc->TableView, Qt::Key_Down);
    EXPECT_EQ(g_lastSelectedRow, 1);
}

// Full screen by double click or by key: meanwhile the picture has the
// keyboard (Space plays, Down opens the next row); Esc gives it back to the
// control that had it, in a window that is shown, where its keys work again.
TEST_F(WindowTest, LeavingFullScreenGivesTheKeyboardBackToTheControlThatHadIt)
{
    std::string card = makeSolidCard("fullkeys", 4, 2, false, nullptr, 8);
    useRemovableCard(card);
    vc = openWindow();
    ASSERT_TRUE(waitFor([&] { return vc->ArrayController->count() == 4 && idle(vc.get()); }));
    openGLView* v = vc->Player_OPENGL;
    QWindow* surface = pictureSurface();
    ASSERT_NE(surface, nullptr);
    const auto typed = [&](Qt::Key k) { QTest::keyClick(vc->windowHandle(), k); };
    const auto doubleClick = [&] {
        QTest::mouseDClick(surface, Qt::LeftButton, {}, QPoint(surface->width() / 2, surface->height() / 2));
    };
    const auto fullScreenKey = [&] { typed(Qt::Key_F11); };
    const struct {
        const char* name;
        QWidget* control;
        std::function<void()> enter;
    } cases[] = {
        {"list, double click", vc->TableView, doubleClick},
        {"list, F11", vc->TableView, fullScreenKey},
        {"Play, F11", vc->Button_Play, fullScreenKey},
        {"the map's button, double click", vc->map->mapOnOffButton, doubleClick},
        // The map's buttons live in a window of their own inside the main one.
        {"Show map, F11", vc->map->mapOnOffButton, fullScreenKey},
        {"Zoom out, F11", vc->map->zoomOutButton, fullScreenKey},
        {"Zoom in, F11", vc->map->zoomInButton, fullScreenKey},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(waitFor([&] { return idle(vc.get()); }));
        // The keyboard to the control, by Tab from the list.
        QApplication::setActiveWindow(vc.get());
        vc->TableView->setFocus(Qt::OtherFocusReason);
        for (int i = 0; i < 20 && QApplication::focusWidget() != c.control; ++i) tab(vc.get());
        ASSERT_EQ(QApplication::focusWidget(), c.control);
        const int row = vc->selectedRow();

        c.enter();
        ASSERT_TRUE(waitFor([&] { return v->isFullScreenMode() && vc->isFullScreen(); }));
        EXPECT_EQ(QApplication::activeWindow(), vc.get()) << "the keyboard is in a hidden window";
        EXPECT_EQ(vc->focusWidget(), v);
        typed(Qt::Key_Space);
        EXPECT_TRUE(playing()) << "Space in full screen";
        typed(Qt::Key_Space);
        ASSERT_TRUE(waitFor([&] { return idle(vc.get()); }));
        typed(Qt::Key_Down);
        EXPECT_EQ(vc->selectedRow(), row + 1);
        EXPECT_EQ(g_lastSelectedRow, row + 1) << "Down in full screen opens the next row";

        typed(Qt::Key_Escape);
        ASSERT_TRUE(waitFor([&] { return !v->isFullScreenMode() && !vc->isFullScreen(); }));
        EXPECT_TRUE(pctx_has_thread()) << "Esc in full screen only leaves it";
        EXPECT_EQ(QApplication::focusWidget(), c.control) << "keyboard on " << nameOf(QApplication::focusWidget());
        if (c.control == vc->TableView) {
            ASSERT_TRUE(waitFor([&] { return idle(vc.get()); }));
            typed(Qt::Key_Up);
            EXPECT_EQ(g_lastSelectedRow, row) << "Up after full screen";
        } else {
            // Back to the first row for the next case.
            QApplication::setActiveWindow(vc.get());
            vc->TableView->setFocus(Qt::OtherFocusReason);
            typed(Qt::Key_Up);
        }
    }
}

// Alt gives the keyboard to the menu bar, which shows it has it (its item in
// the highlight colour); Esc there leaves the menu bar as in any Qt program,
// not the window's Esc: playback goes on, the keyboard is back in the list
// and Tab moves on from there.
TEST_F(WindowTest, EscInTheMenuBarLeavesItAndPlaybackGoesOn)
{
    std::string card = makeSolidCard("menukeys", 2, 2, false, nullptr, 8);
    useRemovableCard(card);
    vc = openWindow();
    AppDelegate delegate;
    delegate.buildMenu(vc.get());
    ASSERT_TRUE(waitFor([&] { return vc->ArrayController->count() == 2 && idle(vc.get()); }));
    ASSERT_TRUE(activateAndWait(vc.get()));
    vc->TableView->setFocus(Qt::OtherFocusReason);
    QMenuBar* bar = vc->menuBar();
    const auto typed = [&](Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        QTest::keyClick(vc->windowHandle(), k, m);
    };
    const int plain = highlighted(bar->grab().toImage());
    typed(Qt::Key_Space);
    ASSERT_TRUE(playing());

    typed(Qt::Key_Alt, Qt::AltModifier);
    ASSERT_TRUE(waitFor([&] { return bar->hasFocus(); }))
        << "Alt: the keyboard on " << nameOf(QApplication::focusWidget());
    EXPECT_NE(bar->activeAction(), nullptr);
    EXPECT_GE(highlighted(bar->grab().toImage()), plain + 100) << "the menu bar does not show it has the keyboard";

    typed(Qt::Key_Escape);
    EXPECT_TRUE(waitFor([&] { return QApplication::focusWidget() == vc->TableView; }))
        << "Esc in the menu bar: the keyboard on " << nameOf(QApplication::focusWidget());
    EXPECT_TRUE(pctx_has_thread()) << "Esc in the menu bar ended the read thread";
    EXPECT_TRUE(playing());
    const long long reports = frameReports();
    EXPECT_TRUE(waitFor([&] { return frameReports() > reports + 3; })) << "playback stopped";
    EXPECT_LE(highlighted(bar->grab().toImage()), plain + 10) << "the menu bar still looks as if it had the keyboard";
    EXPECT_EQ(tab(vc.get()), vc->Button_REW);
    EXPECT_EQ(tab(vc.get(), true), vc->TableView);
    typed(Qt::Key_Space);
    EXPECT_FALSE(playing());
}

// The window's Esc acts on release only when it also went down in the
// window; a press whose release the window did not get is forgotten: one let
// go in an alert that came up meanwhile, or one whose release never came
// because the window lost the keyboard. A later Esc that closes an alert, or
// a bare release, then ends nothing. Esc down and up in the window still ends
// playback.
TEST_F(WindowTest, EscWhoseReleaseTheWindowDidNotGetIsForgotten)
{
    std::string card = makeSolidCard("escforgot", 2, 2, false, nullptr, 8);
    useRemovableCard(card);
    vc = openWindow();
    ASSERT_TRUE(waitFor([&] { return vc->ArrayController->count() == 2 && idle(vc.get()); }));
    ASSERT_TRUE(activateAndWait(vc.get()));
    vc->TableView->setFocus(Qt::OtherFocusReason);
    RealAlerts real;
    QWidget other;
    other.resize(200, 100);
    const struct {
        const char* what;
        std::function<void()> between;  // after the press in the window
    } cases[] = {
        {"an alert came up, Esc let go there",
         [&] {
             vc->showFailedAlert();
             QWidget* box = nullptr;
             ASSERT_TRUE(waitFor([&] { return alertBoxes().size() == 1 && (box = alertBoxes()[0]); }));
             QTest::keyRelease(box, Qt::Key_Escape);
             // A second Esc closes the alert when it goes down.
             QTest::keyPress(box, Qt::Key_Escape);
             ASSERT_TRUE(waitFor([] { return alertBoxes().empty(); }));
         }},
        {"the window lost the keyboard",
         [&] {
             ASSERT_TRUE(activateAndWait(&other));
             other.hide();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Playing, the list has the keyboard (Space plays a row Esc stopped).
        if (!playing()) QTest::keyClick(vc->windowHandle(), Qt::Key_Space);
        ASSERT_TRUE(waitFor([] { return playing() && pctx_has_thread(); }));
        QTest::keyPress(vc->windowHandle(), Qt::Key_Escape);
        c.between();
        ASSERT_TRUE(activateAndWait(vc.get()));
        // The release that comes to the window now is not its press's.
        QTest::keyRelease(vc->windowHandle(), Qt::Key_Escape);
        EXPECT_TRUE(pctx_has_thread()) << "Esc ended the read thread";
        EXPECT_TRUE(playing());
        const long long reports = frameReports();
        EXPECT_TRUE(waitFor([&] { return frameReports() > reports + 3; })) << "playback stopped";
    }
    QTest::keyClick(vc->windowHandle(), Qt::Key_Escape);
    EXPECT_FALSE(pctx_has_thread());
    EXPECT_FALSE(playing());
}

// Single and Both say which view is on, CH whether channel 1 sets the pace;
// pressed as a screen reader presses them. The window-size button is named
// by what a press does.
TEST_F(WindowTest, ViewAndWindowSizeButtonsSayTheirState)
{
    std::string card = makeSolidCard("buttonstates", 1, 2, false, nullptr, 8);
    useRemovableCard(card);
    vc = openWindow();
    ASSERT_TRUE(waitFor([&] { return idle(vc.get()); }));
    QPushButton* single = vc->Button_Single;
    QPushButton* both = vc->Button_Multi;
    QPushButton* ch = vc->Button_CH;
    for (QPushButton* b : {single, both, ch}) EXPECT_TRUE(accessibleState(b).checkable) << b->text().toStdString();

    const struct {
        const char* step;
        QPushButton* press;  // null: the state at the start
        int mode, channel;
        bool single, both, ch;
    } steps[] = {
        {"start", nullptr, kViewChannel0, 0, true, false, false},
        {"Both", both, kViewBoth, 0, false, true, false},
        {"Both again does nothing", both, kViewBoth, 0, false, true, false},
        {"Single from both", single, kViewChannel0, 0, true, false, false},
        {"Single again: the other camera", single, kViewChannel1, 1, true, false, true},
        {"CH while channel 1 is shown does nothing", ch, kViewChannel1, 1, true, false, true},
        {"Single back to channel 0", single, kViewChannel0, 0, true, false, false},
        {"CH: channel 1 sets the pace", ch, kViewChannel0, 1, true, false, true},
        {"CH back", ch, kViewChannel0, 0, true, false, false},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        if (s.press) accessiblePress(s.press);
        EXPECT_EQ(vc->g_ChannelMode.load(), s.mode);
        EXPECT_EQ(pctx().cur_channel.load(), s.channel);
        EXPECT_EQ(bool(accessibleState(single).checked), s.single);
        EXPECT_EQ(bool(accessibleState(both).checked), s.both);
        EXPECT_EQ(bool(accessibleState(ch).checked), s.ch);
        ASSERT_TRUE(waitFor([&] { return idle(vc.get()); }));
    }

    vc->resize(1024, 720);
    ASSERT_TRUE(waitFor([&] { return vc->width() == 1024; }));
    EXPECT_EQ(a11y_test::accessible_name(vc->Button_Resize), QStringLiteral("Maximize"));
    accessiblePress(vc->Button_Resize);
    ASSERT_TRUE(waitFor([&] { return vc->width() > 1024; }));
    EXPECT_EQ(a11y_test::accessible_name(vc->Button_Resize), QStringLiteral("Restore"));
    EXPECT_EQ(vc->Button_Resize->toolTip(), platform::localized("TIP_RESIZE"));
    accessiblePress(vc->Button_Resize);
    ASSERT_TRUE(waitFor([&] { return vc->width() == 1024; }));
    EXPECT_EQ(a11y_test::accessible_name(vc->Button_Resize), QStringLiteral("Maximize"));
    // Both names in Korean too, each its own.
    platform::bundle_set_locale(QStringLiteral("ko_KR"));
    const QString koMax = platform::localized("NAME_MAXIMIZE"), koRestore = platform::localized("NAME_RESTORE");
    platform::bundle_set_locale(QStringLiteral("en_US"));
    EXPECT_FALSE(koRestore.isEmpty());
    EXPECT_NE(koRestore, koMax);
    EXPECT_NE(koRestore, QStringLiteral("Restore"));
}

namespace {

// What an accessible object is, for messages: role, name and the object behind it.
__attribute__((no_sanitize("vptr"))) std::string describe(QAccessibleInterface* i)
{
    if (!i) return "nothing";
    QObject* o = i->object();
    std::string s = "role " + std::to_string(int(i->role())) + " '" + i->text(QAccessible::Name).toStdString() + "'";
    if (o) s += std::string(" (") + o->metaObject()->className() + " '" + o->objectName().toStdString() + "')";
    return s;
}

// Every object of the accessibility tree under root, root included, in the
// order a screen reader walks it; the web page's content left out (the web
// engine's own tree, where its document is the page's focus whether or not
// the keyboard is in the page).
__attribute__((no_sanitize("vptr"))) void walk(QAccessibleInterface* root, std::vector<QAccessibleInterface*>& all)
{
    if (!root || !root->isValid() || all.size() > 5000) return;
    all.push_back(root);
    if (root->object() && root->object()->inherits("QWebEngineView")) return;
    for (int i = 0; i < root->childCount(); ++i) walk(root->child(i), all);
}

// Whether i is inside (or is) the object `of`.
__attribute__((no_sanitize("vptr"))) bool inside(QAccessibleInterface* i, QAccessibleInterface* of)
{
    for (int depth = 0; i && depth < 100; i = i->parent(), ++depth)
        if (i == of) return true;
    return false;
}

// The application's top-level objects that are no window on screen.
__attribute__((no_sanitize("vptr"))) std::vector<std::string> hiddenTopLevels()
{
    std::vector<std::string> hidden;
    QAccessibleInterface* app = QAccessible::queryAccessibleInterface(qApp);
    for (int i = 0; app && i < app->childCount(); ++i) {
        QAccessibleInterface* c = app->child(i);
        QObject* o = c ? c->object() : nullptr;
        bool shown = false;
        if (auto* w = qobject_cast<QWidget*>(o)) shown = w->isVisible();
        else if (auto* win = qobject_cast<QWindow*>(o)) shown = win->isVisible();
        if (!shown || (c && c->state().invisible) || (c && c->text(QAccessible::Name) == QLatin1String("Offscreen")))
            hidden.push_back(describe(c));
    }
    return hidden;
}

// The objects of the whole tree that say they are focused, but are neither
// the control with the keyboard nor one item inside it.
__attribute__((no_sanitize("vptr"))) std::vector<std::string> focusedElsewhere()
{
    std::vector<QAccessibleInterface*> all;
    walk(QAccessible::queryAccessibleInterface(qApp), all);
    QAccessibleInterface* keyboard = QAccessible::queryAccessibleInterface(QApplication::focusWidget());
    std::vector<std::string> wrong;
    int items = 0;
    for (QAccessibleInterface* i : all) {
        if (!i->state().focused || i == keyboard) continue;
        if (keyboard && inside(i, keyboard) && ++items == 1) continue;
        wrong.push_back(describe(i));
    }
    if (!keyboard) wrong.push_back("no control has the keyboard");
    else if (!keyboard->state().focused) wrong.push_back(describe(keyboard) + " has the keyboard but is not focused");
    return wrong;
}

// How many items inside w say they are focused.
__attribute__((no_sanitize("vptr"))) int focusedItemsOf(QWidget* w)
{
    std::vector<QAccessibleInterface*> all;
    QAccessibleInterface* control = QAccessible::queryAccessibleInterface(w);
    walk(control, all);
    return int(std::count_if(all.begin(), all.end(), [&](QAccessibleInterface* i) { return i != control && i->state().focused; }));
}

std::string joined(const std::vector<std::string>& v)
{
    std::string s;
    for (const std::string& e : v) s += "\n  " + e;
    return s;
}

}  // namespace

// A screen reader meets only the windows on screen at the top of the tree,
// and only the control with the keyboard (and its current item, a row of the
// list) says it is focused, wherever the keyboard went before.
TEST_F(WindowTest, AccessibleTreeHoldsOnlyShownWindowsAndTheFocusedControl)
{
    std::string card = makeSolidCard("a11ytree", 2, 2, false, nullptr, 8);
    useRemovableCard(card);
    vc = openWindow();
    ASSERT_TRUE(waitFor([&] { return vc->ArrayController->count() == 2 && idle(vc.get()); }));
    QApplication::setActiveWindow(vc.get());

    const auto focusOn = [&](QWidget* w) {
        if (!embedded_window::focus_control(w, Qt::TabFocusReason)) {
            QApplication::setActiveWindow(vc.get());
            w->setFocus(Qt::TabFocusReason);
        }
    };
    const struct {
        const char* step;
        QWidget* control;
    } steps[] = {
        {"the list", vc->TableView},        {"Play", vc->Button_Play},        {"the list again", vc->TableView},
        {"the map", vc->map->mapOnOffButton}, {"the volume", vc->Sound_slider}, {"back to the list", vc->TableView},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        focusOn(s.control);
        ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == s.control; }));
        EXPECT_TRUE(hiddenTopLevels().empty()) << "top-level objects not shown:" << joined(hiddenTopLevels());
        EXPECT_TRUE(focusedElsewhere().empty()) << "focused besides " << nameOf(s.control) << ":"
                                                << joined(focusedElsewhere());
        if (s.control == vc->TableView) EXPECT_EQ(focusedItemsOf(s.control), 1) << "the list's current row";
    }
}

// While the keyboard is on Next or Previous, or in the menu bar, the list's
// row changes (Space on the button, playback running into the next row): a
// screen reader is told that the list's selection changed, and no focus
// report takes it into the list, where the keyboard is not. With the
// keyboard in the list, the new row is reported focused as before.
TEST_F(WindowTest, RowChangedElsewhereIsToldAsASelectionNotAsFocus)
{
    std::string card = makeSolidCard("rowfocus", 3, 2, false, nullptr, 2);
    useRemovableCard(card);
    vc = openWindow();
    AppDelegate delegate;
    delegate.buildMenu(vc.get());
    ASSERT_TRUE(waitFor([&] { return vc->ArrayController->count() == 3 && idle(vc.get()); }));
    ASSERT_TRUE(activateAndWait(vc.get()));
    a11y_test::NameChanges told;
    ASSERT_TRUE(told.recording());
    QMenuBar* bar = vc->menuBar();
    const auto typed = [&](Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        QTest::keyClick(vc->windowHandle(), k, m);
    };
    const auto keyboardOn = [&](QWidget* w) {
        if (w == bar) typed(Qt::Key_Alt, Qt::AltModifier);
        else w->setFocus(Qt::TabFocusReason);
        return waitFor([&] { return QApplication::focusWidget() == w; });
    };
    const auto rowChanged = [&](int from) {
        return waitFor([&] { return vc->selectedRow() != from; });
    };
    const struct {
        const char* step;
        QWidget* keyboard;       // where the keyboard is
        std::function<void()> act;  // changes the row
        bool focusInList;        // the new row is reported focused
    } steps[] = {
        {"Space on Next", vc->Button_FFW, [&] { typed(Qt::Key_Space); }, false},
        {"Space on Previous", vc->Button_REW, [&] { typed(Qt::Key_Space); }, false},
        {"playing into the next row, the keyboard on Next", vc->Button_FFW, [&] { vc->Push_Button_Play(); }, false},
        {"playing into the next row, the keyboard in the menu bar", bar, [] {}, false},
        {"an arrow in the list, paused", vc->TableView,
         [&] { typed(vc->selectedRow() > 0 ? Qt::Key_Up : Qt::Key_Down); }, true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        if (s.focusInList && playing()) {
            vc->Push_Button_Pause();
            ASSERT_TRUE(waitFor([] { return !playing(); }));
        }
        ASSERT_TRUE(keyboardOn(s.keyboard)) << "the keyboard on " << nameOf(QApplication::focusWidget());
        const int from = vc->selectedRow();
        told.clear();
        s.act();
        ASSERT_TRUE(rowChanged(from));
        EXPECT_EQ(QApplication::focusWidget(), s.keyboard) << "the keyboard on " << nameOf(QApplication::focusWidget());
        EXPECT_GE(told.selectionChangesOf(vc->TableView), 1) << "the row change is not told as a selection change";
        std::string reports;
        for (const auto& [object, name] : told.focusReports())
            reports += "\n  " + (object && object->isWidgetType() ? nameOf(static_cast<QWidget*>(const_cast<QObject*>(object)))
                                                                  : std::string("?")) +
                       ": " + name;
        if (s.focusInList)
            EXPECT_EQ(told.focusReports().size(), 1u) << "focus reported:" << reports;
        else
            EXPECT_TRUE(told.focusReports().empty()) << "focus reported where the keyboard is not:" << reports;
        if (s.keyboard == bar) {
            typed(Qt::Key_Escape);
            ASSERT_TRUE(waitFor([&] { return !bar->hasFocus(); }));
        }
    }
}

// Alt on a control in the map's own window gives the keyboard to the main
// window's menu bar (a screen reader is told so); when the menu bar gives
// it back (Esc, Alt again, or a menu opened and closed first), it goes to
// that control, playback goes on and Tab and Shift+Tab move on from there.
TEST_F(WindowTest, MenuBarGivesTheKeyboardBackToTheMapButtonThatHadIt)
{
    std::string card = makeSolidCard("mapmenu", 2, 2, false, nullptr, 8);
    useRemovableCard(card);
    vc = openWindow();
    AppDelegate delegate;
    delegate.buildMenu(vc.get());
    ASSERT_TRUE(waitFor([&] { return vc->ArrayController->count() == 2 && idle(vc.get()); }));
    ASSERT_TRUE(activateAndWait(vc.get()));
    QMenuBar* bar = vc->menuBar();
    const auto typed = [&](Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        QTest::keyClick(vc->windowHandle(), k, m);
    };
    const auto alt = [&] {
        typed(Qt::Key_Alt, Qt::AltModifier);
        EXPECT_TRUE(waitFor([&] { return bar->hasFocus(); }))
            << "Alt: the keyboard on " << nameOf(QApplication::focusWidget());
    };
    const auto esc = [&] { typed(Qt::Key_Escape); };
    const auto down = [&] {
        typed(Qt::Key_Down);
        EXPECT_TRUE(waitFor([] { return QApplication::activePopupWidget() != nullptr; })) << "Down: no menu";
    };
    const auto menuClosed = [&] {
        EXPECT_TRUE(waitFor([] { return QApplication::activePopupWidget() == nullptr; })) << "Esc: the menu stays";
    };
    const struct {
        const char* keys;
        std::vector<std::function<void()>> steps;
    } sequences[] = {
        {"Alt, Esc", {alt, esc}},
        {"Alt, Down, Esc, Esc", {alt, down, esc, menuClosed, esc}},
        {"Alt, Alt", {alt, [&] { typed(Qt::Key_Alt, Qt::AltModifier); }}},
    };
    const struct {
        const char* name;
        QWidget* control;
    } buttons[] = {
        {"Show map", vc->map->mapOnOffButton},
        {"Zoom out", vc->map->zoomOutButton},
        {"Zoom in", vc->map->zoomInButton},
    };
    for (const auto& b : buttons)
        for (const auto& s : sequences) {
            SCOPED_TRACE(std::string(b.name) + ": " + s.keys);
            if (!playing()) vc->Button_Play->click();
            ASSERT_TRUE(playing());
            // The keyboard to the button, by Tab from the list.
            QApplication::setActiveWindow(vc.get());
            vc->TableView->setFocus(Qt::OtherFocusReason);
            for (int i = 0; i < 20 && QApplication::focusWidget() != b.control; ++i) tab(vc.get());
            ASSERT_EQ(QApplication::focusWidget(), b.control);

            for (const auto& step : s.steps) step();
            EXPECT_TRUE(waitFor([&] { return QApplication::focusWidget() == b.control && !bar->hasFocus(); }))
                << "the keyboard on " << nameOf(QApplication::focusWidget());
            EXPECT_TRUE(focusedElsewhere().empty()) << "focused besides " << b.name << ":" << joined(focusedElsewhere());
            EXPECT_TRUE(pctx_has_thread()) << "Esc in the menu bar ended the read thread";
            EXPECT_TRUE(playing()) << "Esc in the menu bar stopped playback";
            // Tab typed into the window moves on from the button, Shift+Tab
            // comes back to it.
            typed(Qt::Key_Tab);
            EXPECT_TRUE(waitFor([&] { return QApplication::focusWidget() && QApplication::focusWidget() != b.control; }))
                << "Tab stays on " << b.name;
            typed(Qt::Key_Tab, Qt::ShiftModifier);
            EXPECT_TRUE(waitFor([&] { return QApplication::focusWidget() == b.control; }))
                << "Shift+Tab back: the keyboard on " << nameOf(QApplication::focusWidget());
            vc->Button_Play->click();
            ASSERT_FALSE(playing());
            ASSERT_TRUE(waitFor([&] { return idle(vc.get()); }));
        }
}

// Folder... from the keyboard: once its chooser closes (cancelled, or a
// card's path typed and taken from the completion list with Return), the
// window is active with the keyboard on Folder..., where Tab moves on.
TEST_F(WindowTest, KeyboardIsBackOnFolderAfterItsChooser)
{
    const std::string first = makeSolidCard("folderkeys_a", 2, 2, false, nullptr, 8);
    const std::string second = makeSolidCard("folderkeys_b", 3, 2, false, nullptr, 8);
    useRemovableCard(first);
    vc = openWindow();
    ASSERT_TRUE(waitFor([&] { return vc->ArrayController->count() == 2 && idle(vc.get()); }));
    ASSERT_TRUE(activateAndWait(vc.get()));
    vc->Button_Path->setFocus(Qt::OtherFocusReason);
    const auto typed = [&](Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        QWindow* w = QGuiApplication::focusWindow();
        ASSERT_NE(w, nullptr) << "no window has the keyboard";
        QTest::keyClick(w, k, m);
    };
    enum How { Cancel, Type };
    const struct {
        const char* how;
        How way;
        std::string folder;  // the list's folder afterwards
        int rows;
    } cases[] = {
        {"cancelled with Esc", Cancel, first, 2},
        {"a card's path typed, then Return", Type, second, 3},
        {"the first card's path typed", Type, first, 2},
        {"cancelled after a new list", Cancel, first, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        ASSERT_EQ(QApplication::focusWidget(), vc->Button_Path);
        typed(Qt::Key_Space);
        QPointer<QFileDialog> panel;
        ASSERT_TRUE(waitFor([&] {
            panel = vc->findChild<QFileDialog*>(QStringLiteral("folderPanel"));
            return panel && panel->isVisible() && QApplication::activeWindow() == panel;
        }));
        if (c.way == Cancel) {
            typed(Qt::Key_Escape);
        } else if (c.way == Type) {
            // The path typed in full: the chooser offers to complete it (a
            // pop-up list that has the keyboard), and Return takes it.
            QTest::keyClicks(QApplication::focusWidget(), QString::fromStdString(c.folder));
            ASSERT_TRUE(waitFor([] { return QApplication::activePopupWidget() != nullptr; }));
            typed(Qt::Key_Return);
        }
        ASSERT_TRUE(waitFor([&] { return !panel || !panel->isVisible(); }));
        EXPECT_TRUE(waitFor([&] {
            return QApplication::activeWindow() == vc.get() && QGuiApplication::focusWindow() == vc->windowHandle() &&
                   QApplication::focusWidget() == vc->Button_Path;
        })) << "the keyboard on " << nameOf(QApplication::focusWidget()) << " in "
            << nameOf(QApplication::activeWindow());
        EXPECT_TRUE(waitFor([&] { return vc->ArrayController->count() == c.rows && idle(vc.get()); }));
        EXPECT_EQ(vc->Text_Path->text(), QString::fromStdString(c.folder));
        // Tab moves on, Shift+Tab comes back.
        typed(Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), vc->TableView);
        typed(Qt::Key_Tab, Qt::ShiftModifier);
        EXPECT_EQ(QApplication::focusWidget(), vc->Button_Path);
    }
}

// A window opened by a key shows where the keyboard is in it at once: the
// control that has the keyboard is drawn with its focus frame (the style is
// told the focus came by keyboard), before any other key.
TEST_F(WindowTest, AWindowOpenedByAKeyShowsWhereTheKeyboardIs)
{
    std::string card = makeSolidCard("keyopened", 1, 2, false, nullptr, 8);
    useRemovableCard(card);
    vc = openWindow();
    ASSERT_TRUE(waitFor([&] { return idle(vc.get()); }));
    ASSERT_TRUE(activateAndWait(vc.get()));
    const struct {
        const char* how;
        Qt::Key key;
    } cases[] = {{"Settings by Space", Qt::Key_Space}, {"Settings by Return", Qt::Key_Return}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == vc.get(); }));
        vc->Button_Setting->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(vc->windowHandle(), c.key);
        QPointer<QDialog> settings;
        ASSERT_TRUE(waitFor([&] {
            settings = vc->findChild<QDialog*>(QStringLiteral("SettingViewController"));
            return settings && settings->isVisible() && QApplication::activeWindow() == settings &&
                   QApplication::focusWidget() && QApplication::focusWidget()->window() == settings;
        }));
        QWidget* focused = QApplication::focusWidget();
        QStyleOption option;
        option.initFrom(focused);
        EXPECT_TRUE(option.state & QStyle::State_HasFocus) << nameOf(focused);
        EXPECT_TRUE(option.state & QStyle::State_KeyboardFocusChange)
            << nameOf(focused) << " is drawn without its focus frame";
        settings->reject();
        ASSERT_TRUE(waitFor([&] { return !settings; }));
    }
}
