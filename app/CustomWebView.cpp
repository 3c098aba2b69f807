// SPDX-License-Identifier: GPL-3.0-or-later
#include "CustomWebView.h"

#include <QChildEvent>
#include <QKeyEvent>

#define ODR_LOG_MODULE "map"
#include "odr_log.h"

CustomWebView::CustomWebView(QWidget* parent) : QWebEngineView(parent)
{
    // The page draws into a child widget that takes the focus and the keys;
    // children appear as pages come and go, so each is watched when added.
    for (QObject* c : children())
        c->installEventFilter(this);
}

void CustomWebView::keyDown(QKeyEvent*) {}

void CustomWebView::keyUp(QKeyEvent* e)
{
    ODR_PLOG("%s %hu", __func__, static_cast<unsigned short>(e->nativeScanCode()));
}

bool CustomWebView::event(QEvent* e)
{
    switch (e->type()) {
    case QEvent::ChildAdded:
        static_cast<QChildEvent*>(e)->child()->installEventFilter(this);
        break;
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride:
        keyDown(static_cast<QKeyEvent*>(e));
        e->accept();
        return true;
    case QEvent::KeyRelease:
        keyUp(static_cast<QKeyEvent*>(e));
        e->accept();
        return true;
    default:
        break;
    }
    return QWebEngineView::event(e);
}

bool CustomWebView::eventFilter(QObject* obj, QEvent* e)
{
    if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease || e->type() == QEvent::ShortcutOverride) {
        if (obj->isWidgetType()) return event(e);
    }
    return QWebEngineView::eventFilter(obj, e);
}
