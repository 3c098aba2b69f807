// SPDX-License-Identifier: GPL-3.0-or-later
// Whether the web engine (QtWebEngine's Chromium, behind the map's web view)
// can start in this process. Chromium refuses to run as root with its sandbox
// on: it prints an error and ends the whole process. A process of root may
// start it only when the user has switched the sandbox off, by
// QTWEBENGINE_DISABLE_SANDBOX=1 or --no-sandbox (in QTWEBENGINE_CHROMIUM_FLAGS
// or on the command line). Main thread.
#pragma once

#include <QString>
#include <QStringList>

namespace platform {

struct WebEngineEnv {
    bool root = false;              // real or effective user id 0
    QString disableSandbox;         // QTWEBENGINE_DISABLE_SANDBOX ("" when unset)
    QString chromiumFlags;          // QTWEBENGINE_CHROMIUM_FLAGS
    QStringList arguments;          // the application's command line
};

bool web_engine_can_start(const WebEngineEnv& env);

// For this process (after the QApplication exists).
bool web_engine_can_start();

// Tests: act as if this process ran as root (true) or as it really runs (false).
void web_engine_set_fake_root(bool on);

}  // namespace platform
