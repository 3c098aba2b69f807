// SPDX-License-Identifier: GPL-3.0-or-later
#include "embedded_window.h"

#include <QAccessible>
#include <QAction>
#include <QAccessibleWidget>
#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <memory>

namespace embedded_window {
namespace {

// The container's end of a link (a child of the container): the embedded
// widget and its controls in Tab order. Watches, as an application event
// filter, the container's focus and keys, the controls' Tab keys and clicks
// in the outer window.
class Link : public QObject {
public:
    Link(QWidget* container, QWidget* inner, const QList<QWidget*>& controls)
        : QObject(container), m_container(container), m_inner(inner)
    {
        for (QWidget* c : controls) m_controls.append(c);
        qApp->installEventFilter(this);
    }
    QWidget* inner() const { return m_inner; }

protected:
    bool eventFilter(QObject* obj, QEvent* ev) override
    {
        if (obj == m_inner && ev->type() == QEvent::WindowActivate) {
            shareShortcuts();
            watchMenuBar();
            return false;
        }
        if (ev->type() == QEvent::MouseButtonPress && m_inner && QApplication::activeWindow() == m_inner) {
            // A click in the outer window makes it the active window again,
            // so that the control clicked can take the focus.
            auto* w = qobject_cast<QWidget*>(obj);
            if (w && m_container && w->window() == m_container->window())
                QApplication::setActiveWindow(m_container->window());
            return false;
        }
        if (obj == m_container && ev->type() == QEvent::Hide && m_inner && QApplication::activeWindow() == m_inner) {
            // A hidden window never keeps the keyboard.
            QApplication::setActiveWindow(m_container->window());
            return false;
        }
        if (obj == m_container && ev->type() == QEvent::FocusIn) {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(ev)->reason();
            if (reason == Qt::TabFocusReason) step(-1, true);
            else if (reason == Qt::BacktabFocusReason) step(m_controls.size(), false);
            return false;
        }
        if (obj == m_container && (ev->type() == QEvent::KeyPress || ev->type() == QEvent::KeyRelease)) {
            // The keyboard stays with the outer window, whose focus child is
            // the container: keys go on to the embedded window's control.
            QWidget* f = QApplication::focusWidget();
            if (!f || !m_inner || f->window() != m_inner) return false;
            std::unique_ptr<QEvent> copy(ev->clone());
            QApplication::sendEvent(f, copy.get());
            return true;
        }
        if (ev->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(ev);
        const bool back = key->key() == Qt::Key_Backtab || (key->key() == Qt::Key_Tab && key->modifiers() & Qt::ShiftModifier);
        if (key->key() != Qt::Key_Tab && key->key() != Qt::Key_Backtab) return false;
        if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
        for (int i = 0; i < m_controls.size(); ++i)
            if (m_controls[i] == obj) {
                step(i, !back);
                return true;
            }
        return false;
    }

private:
    // The outer window's menu bar takes the keyboard (Alt) and gives it back
    // (Esc, a menu closed) by moving the focus within the outer window and
    // back to the control that had it, the toolkit's way for a control of
    // the active window. While the embedded widget is the active window
    // neither move would reach the keyboard: the menu bar would get the
    // outer window's keys without having the keyboard, and the control back
    // would not get them. Both windows tell of every such move.
    void watchMenuBar()
    {
        QWindow* outer = m_container ? m_container->window()->windowHandle() : nullptr;
        QWindow* inner = m_inner ? m_inner->windowHandle() : nullptr;
        if (outer && outer != m_outerWindow) {
            if (m_outerWindow) disconnect(m_outerWindow, nullptr, this, nullptr);
            m_outerWindow = outer;
            connect(outer, &QWindow::focusObjectChanged, this, &Link::outerFocusMoved);
        }
        if (inner && inner != m_innerWindow) {
            if (m_innerWindow) disconnect(m_innerWindow, nullptr, this, nullptr);
            m_innerWindow = inner;
            connect(inner, &QWindow::focusObjectChanged, this, &Link::innerFocusMoved);
        }
    }

    // The menu bar took the outer window's focus from a control inside: the
    // outer window becomes the active one, so that the menu bar has the
    // keyboard; the control is kept to be given the keyboard back.
    void outerFocusMoved(QObject* to)
    {
        auto* bar = qobject_cast<QMenuBar*>(to);
        if (!bar || !m_container || !m_inner || QApplication::activeWindow() != m_inner) return;
        QWidget* control = QApplication::focusWidget();
        m_menuBarFrom = control && control->window() == m_inner ? control : nullptr;
        QApplication::setActiveWindow(m_container->window());
    }

    // The menu bar gives the keyboard back to the control it took it from.
    void innerFocusMoved(QObject* to)
    {
        if (!m_menuBarFrom || to != m_menuBarFrom || !m_container) return;
        QWidget* control = m_menuBarFrom;
        m_menuBarFrom = nullptr;
        if (QApplication::activeWindow() != m_container->window() ||
            !qobject_cast<QMenuBar*>(QApplication::focusWidget()) || !control->isVisible() || !control->isEnabled())
            return;
        m_container->setFocus(Qt::MenuBarFocusReason);
        focusInner(control, Qt::MenuBarFocusReason);
    }

    // The outer window's shortcuts (its own actions and its menu bar's)
    // work while the embedded widget is the active window: the toolkit
    // matches a window's shortcuts in the active window only.
    void shareShortcuts()
    {
        if (!m_container || !m_inner) return;
        QWidget* outer = m_container->window();
        QList<QAction*> actions = outer->actions();
        if (auto* main = qobject_cast<QMainWindow*>(outer); main && main->menuWidget())
            for (QAction* a : main->menuWidget()->actions())
                if (a->menu()) actions += a->menu()->actions();
        for (QAction* a : actions) {
            const bool windowShortcut = !a->shortcuts().isEmpty() && a->shortcutContext() == Qt::WindowShortcut;
            if (windowShortcut && !m_inner->actions().contains(a)) m_inner->addAction(a);
        }
    }

    // Focus to the control after (before) index `from`; past the ends, back
    // to the outer window.
    void step(int from, bool forward)
    {
        const Qt::FocusReason reason = forward ? Qt::TabFocusReason : Qt::BacktabFocusReason;
        for (int i = from + (forward ? 1 : -1); i >= 0 && i < m_controls.size(); i += forward ? 1 : -1) {
            QWidget* c = m_controls[i];
            if (!c || !c->isVisible() || !c->isEnabled()) continue;
            focusInner(c, reason);
            return;
        }
        if (from >= 0 && from < m_controls.size()) leave(forward, reason);
    }

public:
    // The embedded widget becomes the active window, so that its control
    // gets the focus (and assistive technology hears of it). The native
    // keyboard focus stays with the outer window (the embedded window is no
    // top-level): the container passes the keys on.
    void focusInner(QWidget* control, Qt::FocusReason reason)
    {
        if (!m_inner) return;
        if (QApplication::activeWindow() != m_inner) QApplication::setActiveWindow(m_inner);
        control->setFocus(reason);
    }

private:
    // The outer window's control after (before) the container in its focus
    // chain takes the focus; the outer window is active again.
    void leave(bool forward, Qt::FocusReason reason)
    {
        if (!m_container) return;
        QWidget* outer = m_container->window();
        QWidget* w = m_container;
        while ((w = forward ? w->nextInFocusChain() : w->previousInFocusChain()) != m_container) {
            if (w->window() == outer && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) &&
                !w->focusProxy())
                break;
        }
        QApplication::setActiveWindow(outer);
        if (w != m_container) w->setFocus(reason);
    }

    QPointer<QWidget> m_container;
    QPointer<QWidget> m_inner;
    QList<QPointer<QWidget>> m_controls;
    QPointer<QWindow> m_outerWindow, m_innerWindow;  // whose focus moves are watched
    QPointer<QWidget> m_menuBarFrom;                 // the control the menu bar took the keyboard from
};

// The embedded widget's end of a link (a child of the embedded widget).
class Mark : public QObject {
public:
    Mark(QWidget* inner, QWidget* container) : QObject(inner), container(container) {}
    QPointer<QWidget> container;
};

// The container: one child, the embedded widget.
class ContainerAccessible : public QAccessibleWidget {
public:
    ContainerAccessible(QWidget* w, Link* link) : QAccessibleWidget(w, QAccessible::Grouping), m_link(link) {}
    int childCount() const override { return inner() ? 1 : 0; }
    QAccessibleInterface* child(int index) const override
    {
        return index == 0 && inner() ? QAccessible::queryAccessibleInterface(inner()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* c) const override
    {
        return c && inner() && c->object() == inner() ? 0 : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        QAccessibleInterface* c = child(0);
        return c && c->rect().contains(x, y) ? c : nullptr;
    }

private:
    QWidget* inner() const { return m_link ? m_link->inner() : nullptr; }
    QPointer<Link> m_link;
};

// The embedded widget: its parent is the container, not the application.
class InnerAccessible : public QAccessibleWidget {
public:
    InnerAccessible(QWidget* w, Mark* mark) : QAccessibleWidget(w, QAccessible::Pane), m_mark(mark) {}
    QAccessibleInterface* parent() const override
    {
        if (m_mark && m_mark->container) return QAccessible::queryAccessibleInterface(m_mark->container);
        return QAccessibleWidget::parent();
    }

private:
    QPointer<Mark> m_mark;
};

QAccessibleInterface* factory(const QString&, QObject* obj)
{
    if (!obj || !obj->isWidgetType()) return nullptr;
    auto* w = static_cast<QWidget*>(obj);
    for (QObject* c : obj->children()) {
        if (auto* link = dynamic_cast<Link*>(c)) return new ContainerAccessible(w, link);
        if (auto* mark = dynamic_cast<Mark*>(c)) return new InnerAccessible(w, mark);
    }
    return nullptr;
}

}  // namespace

bool focus_control(QWidget* control, Qt::FocusReason reason)
{
    QWidget* inner = control ? control->window() : nullptr;
    Mark* mark = nullptr;
    for (QObject* c : inner ? inner->children() : QObjectList())
        if ((mark = dynamic_cast<Mark*>(c))) break;
    if (!mark || !mark->container) return false;
    Link* link = nullptr;
    for (QObject* c : mark->container->children())
        if ((link = dynamic_cast<Link*>(c))) break;
    if (!link) return false;
    // The outer window's keys go to the container, which passes them on.
    if (QApplication::activeWindow() != mark->container->window())
        QApplication::setActiveWindow(mark->container->window());
    mark->container->setFocus(Qt::OtherFocusReason);
    link->focusInner(control, reason);
    return true;
}

void link(QWidget* container, QWidget* inner, const QList<QWidget*>& controls)
{
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
    new Link(container, inner, controls);
    new Mark(inner, container);
    container->setFocusPolicy(Qt::TabFocus);
    // An interface made before the link (every change event of a widget
    // makes one) is made again with the link's.
    for (QWidget* w : {container, inner}) {
        QAccessibleInterface* i = QAccessible::queryAccessibleInterface(w);
        if (i && !dynamic_cast<ContainerAccessible*>(i) && !dynamic_cast<InnerAccessible*>(i))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(i));
    }
}

}  // namespace embedded_window
