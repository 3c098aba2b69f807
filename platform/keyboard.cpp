// SPDX-License-Identifier: GPL-3.0-or-later
#include "keyboard.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleOption>

namespace platform {
namespace {

// The menu bar's item that has the keyboard is drawn as an open menu's.
class MenuBarKeyboardStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    void drawControl(ControlElement element, const QStyleOption* opt, QPainter* p, const QWidget* w) const override
    {
        if (element == CE_MenuBarItem && w && w->hasFocus() && (opt->state & State_Selected)) {
            if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(opt)) {
                QStyleOptionMenuItem shown = *item;
                shown.state |= State_Sunken;
                QProxyStyle::drawControl(element, &shown, p, w);
                return;
            }
        }
        QProxyStyle::drawControl(element, opt, p, w);
    }
};

// Alt (or Meta) alone, the key that gives the menu bar the keyboard.
bool isBareAlt(const QKeyEvent* key)
{
    return key->key() == Qt::Key_Alt || key->key() == Qt::Key_Meta;
}

// The application's event filter (a child of the application).
//
// With assistive technology listening to keys (a screen reader), Qt's
// accessibility bridge holds every key event from the window system until
// the listeners have seen it and then delivers a copy to the same window.
// The menu bar watches Alt from an application filter of its own, which
// runs before the bridge's, so it has seen the original Alt already: the
// copy would make it leave the keyboard mode it has just entered. The copies
// of a bare Alt are dropped: a window's key events from the window system
// are spontaneous, those the bridge delivers again are not.
class KeyboardFilter : public QObject {
public:
    explicit KeyboardFilter(QObject* app) : QObject(app) { app->installEventFilter(this); }

protected:
    bool eventFilter(QObject* obj, QEvent* ev) override
    {
        // The last input: a key, or a press of the mouse.
        if (ev->type() == QEvent::KeyPress) m_lastInputKey = true;
        else if (ev->type() == QEvent::MouseButtonPress && ev->spontaneous()) m_lastInputKey = false;
        if (ev->type() == QEvent::Show && obj->isWidgetType()) {
            // A window opened by a key shows where the keyboard is in it:
            // the toolkit draws focus frames in a window only once a key
            // has moved the focus there.
            auto* w = static_cast<QWidget*>(obj);
            if (m_lastInputKey && w->isWindow() && w->windowType() != Qt::Popup && w->windowType() != Qt::ToolTip)
                w->setAttribute(Qt::WA_KeyboardFocusChange);
            return false;
        }
        if (ev->type() == QEvent::Polish) {
            if (auto* bar = qobject_cast<QMenuBar*>(obj); bar && !dynamic_cast<MenuBarKeyboardStyle*>(bar->style())) {
                auto* style = new MenuBarKeyboardStyle(QApplication::style()->name());
                style->setParent(bar);
                bar->setStyle(style);
            }
            return false;
        }
        if ((ev->type() == QEvent::KeyPress || ev->type() == QEvent::KeyRelease) && !ev->spontaneous() &&
            obj->isWindowType() && isBareAlt(static_cast<QKeyEvent*>(ev)))
            return true;
        if (ev->type() != QEvent::KeyPress) return false;
        auto* key = static_cast<QKeyEvent*>(ev);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
        if (key->modifiers() & ~Qt::KeypadModifier) return false;
        auto* button = qobject_cast<QPushButton*>(obj);
        // A button that takes Return itself (a dialog's default) keeps it.
        if (!button || !button->hasFocus() || button->autoDefault() || button->isDefault()) return false;
        if (!key->isAutoRepeat() && button->isEnabled()) button->click();
        return true;
    }

private:
    bool m_lastInputKey = false;
};

}  // namespace

void keyboard_install()
{
    static QPointer<KeyboardFilter> filter;
    if (filter || !qApp) return;
    filter = new KeyboardFilter(qApp);
}

}  // namespace platform
