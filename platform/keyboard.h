// SPDX-License-Identifier: GPL-3.0-or-later
// The keyboard where Qt 6.4 leaves a keyboard user short, for every window of
// the application:
//
// - Return (or Enter) on a focused push button presses it, as Space does.
//   Qt presses only a dialog's default button with Return, and our dialogs
//   have none, so that Return in a text field presses nothing; a button that
//   has the keyboard now takes Return itself.
// - A menu bar that has the keyboard (after Alt) draws its current item in
//   the highlight colour, as when its menu is open; the Fusion style draws
//   no mark there, so the keyboard would seem to have gone nowhere. Alt
//   reaches the menu bar once also while a screen reader listens to keys.
// - A window opened by a key (Space on Settings) shows the focus frame of
//   the control that has the keyboard from the start; Qt draws it only once
//   a key has moved the focus inside the window.
//
//   platform::keyboard_install();  // once a QApplication exists; again is harmless
//
// Main thread only.
#pragma once

namespace platform {

void keyboard_install();

}  // namespace platform
