// SPDX-License-Identifier: GPL-3.0-or-later
// Named transitions to dialog windows ("toSetting", "toBackupPopup", ...).
//
//   platform::segue_register("toBackupPopup", [this](QObject* sender) {
//       auto* dlg = new BackupController(mainWindow);
//       platform::segue_show_window_modal(dlg);   // window-modal, deleted on close
//   });
//   platform::segue_perform("toBackupPopup", this);   // queued on the main thread
//
// segue_perform never runs the handler inside the caller: it always queues it on
// the main thread (like a block on the main queue), so it may be called from an
// action, from a timer or from another thread. The sender is passed back as a
// guarded pointer: nullptr when it was destroyed before the handler ran.
// Registering an identifier again replaces its handler.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QDialog;
class QWidget;

namespace platform {

using SegueHandler = std::function<void(QObject* sender)>;

void segue_register(const QString& identifier, SegueHandler handler);
void segue_unregister(const QString& identifier);
bool segue_is_registered(const QString& identifier);

// Queues the handler; false (and a line on stderr) when nothing is registered
// under that identifier.
bool segue_perform(const QString& identifier, QObject* sender);

// Shows a dialog window-modally over its parent window (a sheet), without
// blocking, and deletes it when it closes. One sheet at a time over a window:
// a dialog asked for while another sheet of the same window is up waits, and
// comes up (with the keyboard) once that one has closed. While a sheet is up,
// its window hands the keyboard on to it whenever it is made active again
// (by the window manager, or by the user switching windows).
void segue_show_window_modal(QDialog* dialog);

}  // namespace platform
