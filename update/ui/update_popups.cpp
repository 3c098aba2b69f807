// SPDX-License-Identifier: GPL-3.0-or-later
#include "update_popups.h"

#include "DownloadController.h"
#include "UpdatePopupViewController.h"
#include "segue.h"

#include <QWidget>

namespace {

// A null sender, or one that is not a widget, gives nullptr: the popup then opens without a parent
// window.
QWidget* window_of(QObject* sender)
{
    auto* w = qobject_cast<QWidget*>(sender);
    return w ? w->window() : nullptr;
}

}  // namespace

void update_popups_register()
{
    platform::segue_register(QStringLiteral("toUpdatePopup"), [](QObject* sender) {
        // Made anew for each segue; no pointer is kept here, as the segue deletes the popup on
        // closing.
        platform::segue_show_window_modal(new UpdatePopupViewController(window_of(sender)));
    });
    const auto download = [](QObject* sender) {
        platform::segue_show_window_modal(new DownloadController(window_of(sender)));
    };
    // Both names share one handler, so they differ only in who performs them.
    platform::segue_register(QStringLiteral("toDownloadPopup"), download);
    platform::segue_register(QStringLiteral("settingtoDownloadPopup"), download);
}
