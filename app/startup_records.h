// SPDX-License-Identifier: GPL-3.0-or-later
// The camera's records the window reads at start-up and after a root change,
// and the start-up update check; main thread only.
#pragma once

class QObject;

// SETTINGS, BB_VERSION, the model tag and the firmware version, at start-up.
void startup_read_records();
// SETTINGS, BB_VERSION, the model tag and the firmware version read again
// from the new root after a root change (no update check).
void startup_reload_settings();
// The update server's address from the deployment settings.
void startup_apply_deployment();
// Asks the update server for newer firmware and viewer versions; opens the
// update popup ("toUpdatePopup", sender `sender`) when there is news.
void update_check_at_startup(QObject* sender);
