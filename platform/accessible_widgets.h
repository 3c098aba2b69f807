// SPDX-License-Identifier: GPL-3.0-or-later
// What assistive technology (AT-SPI on Linux) is told about some of Qt's own
// widgets, where Qt 6.4 tells it less than a screen reader needs:
//
// - a combo box is named by its label (its set accessible name, else the text
//   of the QLabel whose buddy it is), never by the entry it shows: on Linux
//   Qt names it by its current text, so "Normal recording (fps)" and "Event
//   recording (fps)" would both be read as "10"; its value is offered as its
//   text, and its list marks the current entry selected from the start,
//   whoever changes it (Qt marks it only when the list opens, and then keeps
//   the mark on what was picked there);
// - the page tabs of a tab bar say which one is selected (Qt marks only the
//   current one "focused", even while the keyboard is elsewhere);
// - the cells of a table view, and the entries of a combo box's list, say
//   they are focused only while the view has the keyboard (Qt marks the
//   current cell "focused" wherever it is, a closed list's too);
// - a row of a table view selected by an assistive action (a cell's Toggle,
//   the table's row selection) is selected as a click selects it: the
//   current cell follows, and the view emits clicked() for it;
// - the page of a text box (a scroll area's viewport) is not marked focused
//   beside its box (Qt marks both, and the page has no name);
// - the application holds its windows on screen only (Qt lists hidden
//   top-level windows too, such as a web view's offscreen render window).
//
//   platform::accessible_widgets_install();  // once a QApplication exists; again is harmless
//   platform::accessible_announce(label);    // label's new text is a result to read out
//   platform::accessible_quiet(label);       // label repeats what another control tells
//
// Main thread only.
#pragma once

class QAccessibleEvent;
class QWidget;

namespace platform {

// Installs the accessible-interface factory for the application, combo
// boxes, tab bars, table views and scroll areas' viewports, the watch that
// keeps combo boxes' lists marking their current entries, and the update
// handler that keeps quiet widgets quiet.
void accessible_widgets_install();

// A widget that shows a result the user waits for (an export's outcome, a
// server's answer) changed its text: assistive technology is told that its
// name, which is that text, changed.
void accessible_announce(QWidget* w);

// w shows as text what another control already tells assistive technology
// (a progress bar's percentage beside the bar): its name stays its text,
// read when a screen reader comes to it, but its changes are not told again.
void accessible_quiet(QWidget* w);

// Whether e reaches assistive technology (false for a quiet widget's name
// change).
bool accessible_told(const QAccessibleEvent* e);

}  // namespace platform
