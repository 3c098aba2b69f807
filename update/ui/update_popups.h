// SPDX-License-Identifier: GPL-3.0-or-later
// The update windows' segues: "toUpdatePopup" (UpdatePopupViewController),
// "toDownloadPopup" and "settingtoDownloadPopup" (DownloadController). Each
// opens its popup window-modally over the sender's window. Call once on the
// main thread when the application starts.
#pragma once

void update_popups_register();
