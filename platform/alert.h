// SPDX-License-Identifier: GPL-3.0-or-later
// Alerts: a warning box with a message, an informative text and buttons.
//
//   // application-modal, returns at once: completion gets the code once answered
//   platform::alert_open_modal(window, spec, [](int code) { ... });
//   // sheet: window-modal over `window`, returns at once; completion gets the code
//   platform::alert_show_sheet(window, text, [](int code) { ... });
//
// By default the message text is the localized POPUP_TITLE_WARNING (also the
// window title) and the one button is the localized BUTTON_OK. Pass AlertSpec to
// change them (e.g. OK and Cancel: buttons {"BUTTON_OK", "BUTTON_CANCEL"}, keys).
// Codes: kAlertFirstButton (1000) for the first button, 1001 for the second, ...;
// closing the box without a button gives the code of the last button.
//
// Owners: every box is a child of `parent` and goes with it. When the parent
// is deleted while a box is up, the completion is never called. No form runs
// a nested event loop.
//
// Tests: alert_set_test_handler(fn) shows no box at all; fn gets each alert and
// returns the button code to answer with (sheets get it through their completion,
// queued on the main thread). Pass an empty function to show real boxes again.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;
class QMessageBox;

namespace platform {

constexpr int kAlertFirstButton = 1000;
constexpr int kAlertSecondButton = 1001;

// The box's icon: a warning by default; Information for alerts that only
// report (a finished save, a finished download).
enum class AlertIcon { Warning, Information };

struct AlertSpec {
    QString message;        // empty: localized POPUP_TITLE_WARNING
    QString informative;
    QStringList button_keys = {QStringLiteral("BUTTON_OK")};  // localization keys
    AlertIcon icon = AlertIcon::Warning;
};

struct AlertInfo {
    QString message;
    QString informative;
    QStringList buttons;    // localized texts
    bool sheet = false;
    AlertIcon icon = AlertIcon::Warning;
};

// Application-modal, shown without a nested event loop: returns the box
// (deleted when it closes), or nullptr under a test handler. Main thread
// only; completion runs there once the box is answered.
QMessageBox* alert_open_modal(QWidget* parent, const AlertSpec& spec, std::function<void(int)> completion = {});

// Returns the box (deleted when it closes), or nullptr under a test handler.
QMessageBox* alert_show_sheet(QWidget* parent, const QString& informative,
                              std::function<void(int)> completion = {});
QMessageBox* alert_show_sheet(QWidget* parent, const AlertSpec& spec,
                              std::function<void(int)> completion = {});

void alert_set_test_handler(std::function<int(const AlertInfo&)> handler);

}  // namespace platform
