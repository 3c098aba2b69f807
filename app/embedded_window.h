// SPDX-License-Identifier: GPL-3.0-or-later
// A widget shown in a native window of its own inside another window (its
// window embedded with QWidget::createWindowContainer) made part of the outer
// window for assistive technology and for the Tab key.
//
// By itself the embedded widget is a top-level of no window: screen readers
// see the container as an empty filler, and Tab never enters it. Once linked,
// the container's accessible interface has the embedded widget as its one
// child (whose parent is the container again), and Tab or Shift+Tab onto the
// container moves the keyboard focus to the first or last of `controls`
// inside; Tab past the last (Shift+Tab before the first) comes back to the
// outer window's next (previous) control after the container. While a control
// inside has the focus the embedded widget is the toolkit's active window;
// the native keyboard focus stays with the outer window, whose keys the
// container passes on to that control, and a click in the outer window makes
// it the active window again. The outer window's shortcuts (its actions and
// its menu bar's) work there too, and Alt there gives the outer window's menu
// bar the keyboard, which it gives back to that control when it is done.
//
// While the container is hidden the embedded widget is never the active
// window: the outer window gets the keyboard back.
//
// Main thread only. The link lives as long as both widgets do; it owns nothing.
#pragma once

#include <QList>
#include <Qt>

class QWidget;

namespace embedded_window {

// container: the widget createWindowContainer made for inner's window.
// controls: the controls of inner that Tab visits, in that order.
void link(QWidget* container, QWidget* inner, const QList<QWidget*>& controls);

// Gives the keyboard focus to control, a control inside a linked embedded
// widget, as Tab would (the container has the outer window's focus, the
// embedded widget is the active window). False when control is in no link.
bool focus_control(QWidget* control, Qt::FocusReason reason);

}  // namespace embedded_window
