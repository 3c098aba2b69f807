// SPDX-License-Identifier: GPL-3.0-or-later
#define ODR_LOG_MODULE "platform"
#include "odr_log.h"
#include "segue.h"

#include "dispatch.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <map>
#include <mutex>

namespace platform {
namespace {

std::mutex g_mutex;
std::map<QString, SegueHandler>& registry() {
    static std::map<QString, SegueHandler> r;
    return r;
}

}  // namespace

void segue_register(const QString& identifier, SegueHandler handler) {
    std::lock_guard<std::mutex> lock(g_mutex);
    registry()[identifier] = std::move(handler);
}

void segue_unregister(const QString& identifier) {
    std::lock_guard<std::mutex> lock(g_mutex);
    registry().erase(identifier);
}

bool segue_is_registered(const QString& identifier) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return registry().count(identifier) != 0;
}

bool segue_perform(const QString& identifier, QObject* sender) {
    if (!segue_is_registered(identifier)) {
        ODR_PLOG("odrview: no window for segue \"%s\"\n", qPrintable(identifier));
        return false;
    }
    QPointer<QObject> guard(sender);
    dispatch_async_main([identifier, guard]() {
        SegueHandler handler;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            auto it = registry().find(identifier);
            if (it == registry().end()) return;  // unregistered meanwhile
            handler = it->second;
        }
        handler(guard.data());
    });
    return true;
}

namespace {

// The sheets of one window (a child of the window): the one up, and those
// waiting for it to close, in the order they were asked for.
class SheetQueue : public QObject {
public:
    explicit SheetQueue(QWidget* window) : QObject(window), m_window(window) {
        window->installEventFilter(this);
        // The window system's keyboard focus reaching the window while the
        // toolkit was closing a pop-up (a chooser's completion list that
        // went with its sheet) leaves the toolkit with no active window:
        // the window is made the active one.
        connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focus) {
            if (m_window && focus && focus == m_window->windowHandle() && !QApplication::activeWindow() &&
                !QApplication::activePopupWidget() && mayTakeKeyboard(m_window))
                QApplication::setActiveWindow(m_window);
        });
    }

    static SheetQueue* of(QWidget* window) {
        for (QObject* c : window->children())
            if (auto* q = dynamic_cast<SheetQueue*>(c)) return q;
        return new SheetQueue(window);
    }

    void add(QDialog* dialog) {
        m_waiting.append(dialog);
        if (!m_current) next();
    }

protected:
    bool eventFilter(QObject* obj, QEvent* ev) override {
        // The window is blocked while its sheet is up: the keyboard goes on to
        // the sheet (after the activation has been handled).
        if (obj == m_window && ev->type() == QEvent::WindowActivate && m_current && m_current->isVisible())
            focusLater(m_current);
        return false;
    }

private:
    // A window shown that no other modal window blocks.
    static bool mayTakeKeyboard(QWidget* w) {
        QWidget* modal = QApplication::activeModalWidget();
        return w->isVisible() && (!modal || modal == w);
    }

    static void focusLater(QDialog* dialog) {
        QPointer<QDialog> d(dialog);
        QTimer::singleShot(0, dialog, [d] {
            if (!d || !d->isVisible()) return;
            d->raise();
            d->activateWindow();
        });
    }

    void next() {
        const bool closed = m_currentObject != nullptr;
        m_current = nullptr;
        m_currentObject = nullptr;
        while (!m_waiting.isEmpty() && !m_current) m_current = m_waiting.takeFirst().data();
        if (!m_current) {
            // The last sheet closed: the keyboard goes back to the window, a
            // sheet itself or not, to the control that had it there (unless
            // another window of the program has taken it meanwhile, or
            // another modal window has come up).
            if (closed && m_window)
                QTimer::singleShot(0, m_window, [w = m_window] {
                    QWidget* active = QApplication::activeWindow();
                    if (active && !active->isVisible()) active = nullptr;  // the sheet itself, going
                    if (!w || !mayTakeKeyboard(w) || (active && active != w)) return;
                    if (QGuiApplication::focusWindow() == w->windowHandle()) QApplication::setActiveWindow(w);
                    else w->activateWindow();
                });
            return;
        }
        QDialog* d = m_current;
        m_currentObject = d;
        // Closed (finished), or deleted without closing: the next one comes up.
        // (A dialog being deleted is compared as a plain object.)
        connect(d, &QDialog::finished, this, [this, d] {
            if (m_current == d) next();
        });
        connect(d, &QObject::destroyed, this, [this](QObject* gone) {
            if (m_currentObject == gone) next();
        });
        d->open();
        focusLater(d);
    }

    QPointer<QWidget> m_window;
    QDialog* m_current = nullptr;          // the sheet up; cleared when it closes or goes
    QObject* m_currentObject = nullptr;    // the same, as the object its deletion reports
    QList<QPointer<QDialog>> m_waiting;
};

}  // namespace

void segue_show_window_modal(QDialog* dialog) {
    if (!dialog) return;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QWidget* parent = dialog->parentWidget();
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    if (!parent) {
        dialog->open();
        return;
    }
    SheetQueue::of(parent->window())->add(dialog);
}

}  // namespace platform
