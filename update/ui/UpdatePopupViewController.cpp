// SPDX-License-Identifier: GPL-3.0-or-later
#include "UpdatePopupViewController.h"

#include "DownloadController.h"
#include "bundle.h"
#include "configManager.h"
#include "fwdl.h"
#include "segue.h"
#include "update_check.h"
// Defined ahead of the include below, so that odr_log.h sees it.
#define ODR_LOG_MODULE "update"
#include "odr_log.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstring>

namespace {

// A null text_key gives an empty label, whose text viewDidAppear sets later.
QLabel* make_label(const char* text_key, const char* tip_key, QWidget* parent)
{
    // Named by the text it shows: the explanation is its tooltip and description.
    auto* l = new QLabel(text_key ? platform::localized(text_key) : QString(), parent);
    l->setToolTip(platform::localized(tip_key));
    l->setAccessibleDescription(platform::localized(tip_key));
    return l;
}

QPushButton* make_button(const char* text_key, const char* tip_key, QWidget* parent)
{
    auto* b = new QPushButton(platform::localized(text_key), parent);
    b->setToolTip(platform::localized(tip_key));
    b->setAccessibleDescription(platform::localized(tip_key));
    // The explanation names the button only where it holds the button's text.
    if (platform::localized(tip_key).contains(b->text())) b->setAccessibleName(platform::localized(tip_key));
    // Buttons in a QDialog are auto-default unless told otherwise, and Enter would press the
    // focused one. With this off, Enter goes to the dialog's default button, which the constructor
    // makes button_GO.
    b->setAutoDefault(false);
    return b;
}

}  // namespace

// Builds the fixed part of the popup: one grid row each for firmware and viewer (label, status
// text, download button) and a close button below. The status texts stay empty and the download
// buttons are not yet sorted out here; viewDidAppear does both when the popup is shown.
UpdatePopupViewController::UpdatePopupViewController(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(platform::localized("UPDATE_POPUP_TITLE"));
    setAccessibleName(platform::localized("UPDATE_POPUP_TITLE"));
    auto* grid = new QGridLayout;
    grid->addWidget(make_label("UPDATE_FIRMWARE_LABEL", "UPDATE_FIRMWARE_LABEL", this), 0, 0);
    text_firmware = make_label(nullptr, "TIP_UPDATE_FIRMWARE_TEXT", this);
    // This width is also the one viewDidAppear uses to work out the height of both status texts,
    // so changing it changes their height too.
    text_firmware->setMinimumWidth(240);
    text_firmware->setWordWrap(true);
    grid->addWidget(text_firmware, 0, 1);
    button_firmware = make_button("BUTTON_UPDATE_DOWNLOAD", "TIP_UPDATE_FIRMWARE", this);
    grid->addWidget(button_firmware, 0, 2);
    grid->addWidget(make_label("UPDATE_VIEWER_LABEL", "UPDATE_VIEWER_LABEL", this), 1, 0);
    text_viewer = make_label(nullptr, "TIP_UPDATE_VIEWER_TEXT", this);
    text_viewer->setWordWrap(true);
    grid->addWidget(text_viewer, 1, 1);
    button_viewer = make_button("BUTTON_UPDATE_DOWNLOAD", "TIP_UPDATE_VIEWER", this);
    grid->addWidget(button_viewer, 1, 2);
    grid->setColumnStretch(1, 1);

    button_GO = make_button("BUTTON_CLOSE", "TIP_UPDATE_CLOSE", this);
    button_GO->setDefault(true);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(button_GO);
    auto* box = new QVBoxLayout(this);
    box->addLayout(grid);
    box->addLayout(row);

    connect(button_firmware, &QPushButton::clicked, this, &UpdatePopupViewController::push_firmwareButton);
    connect(button_viewer, &QPushButton::clicked, this, &UpdatePopupViewController::push_viewerButton);
    connect(button_GO, &QPushButton::clicked, this, &UpdatePopupViewController::push_GoButton);
}

// The texts and buttons are refreshed on each show event, not once at construction, so a popup
// shown again reflects the version records as they are then.
void UpdatePopupViewController::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    viewDidAppear();
}

void UpdatePopupViewController::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    viewDidDisappear();
}

// Picks one state per row from the global version records and the startup check's result. It asks
// no server itself.
void UpdatePopupViewController::viewDidAppear()
{
    // Both start hidden, and only the branch for a newer version shows one again. Without this, a
    // button from an earlier showing could stay beside a text that offers no download.
    button_firmware->hide();
    button_viewer->hide();
    // The server's version goes first and the current one second; a result of -1 is taken as
    // newer, and any other result offers no download.
    const bool fw_newer = FWDL_compare_fw_version(g_FIRMWARE_VERSION.version, BB_VERSION.sw_version) == -1;
    const bool viewer_newer =
        FWDL_compare_viewer_version(g_VIEWER_VERSION[1].version, g_VIEWER_VERSION[0].version) == -1;

    // The order of these tests decides what is told: an unknown firmware name comes before a
    // failed check, and a failed check before the comparison, so no download is offered in either
    // case.
    if (std::strcmp(g_FIRMWARE_VERSION.name, "UNKNOWN") == 0) {
        text_firmware->setText(platform::localized("UNKNOWN_FIRMWARE"));
    } else if (const QString failed = odr_update::startup_check_failure_text(true); !failed.isEmpty()) {
        text_firmware->setText(failed);
    } else if (fw_newer) {
        button_firmware->show();
        text_firmware->setText(QStringLiteral("%1(%2)").arg(QString::fromUtf8(g_FIRMWARE_VERSION.date),
                                                            QString::fromUtf8(g_FIRMWARE_VERSION.version)));
    } else {
        text_firmware->setText(platform::localized("VERSION_LATEST"));
    }

    ODR_LOG("%s %s\n", g_VIEWER_VERSION[0].version, g_VIEWER_VERSION[1].version);
    // A viewer check that got no answer says why, not that this is the latest.
    if (const QString failed = odr_update::startup_check_failure_text(false); !failed.isEmpty()) {
        text_viewer->setText(failed);
    } else if (viewer_newer) {
        button_viewer->show();
        text_viewer->setText(QStringLiteral("%1(%2)").arg(QString::fromUtf8(g_VIEWER_VERSION[1].date),
                                                          QString::fromUtf8(g_VIEWER_VERSION[1].version)));
    } else {
        text_viewer->setText(platform::localized("VERSION_LATEST"));
    }
    // A longer text (a reason that takes lines of its own) shows whole: each
    // text keeps the height it needs at its column's narrowest, and the
    // window grows to that.
    for (QLabel* l : {text_firmware, text_viewer})
        l->setMinimumHeight(l->heightForWidth(text_firmware->minimumWidth()));
}

void UpdatePopupViewController::viewDidDisappear() { ODR_LOG("\n"); }

void UpdatePopupViewController::push_firmwareButton()
{
    ODR_LOG("push_firmwareButton\n");
    // The mode must be set before the segue: DownloadController reads g_downloadMode while it is
    // being constructed, and would otherwise fetch whatever was chosen last.
    setDownloadMode(1);
    platform::segue_perform(QStringLiteral("toDownloadPopup"), this);
}

void UpdatePopupViewController::push_viewerButton()
{
    ODR_LOG("push_viewerButton\n");
    // Mode 0 selects the viewer; the segue is the same as for firmware, so this value alone tells
    // the two downloads apart.
    setDownloadMode(0);
    platform::segue_perform(QStringLiteral("toDownloadPopup"), this);
}

void UpdatePopupViewController::push_GoButton() { close(); }
