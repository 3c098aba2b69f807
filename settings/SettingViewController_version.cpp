// SPDX-License-Identifier: GPL-3.0-or-later
#include "SettingViewController.h"
#include "SettingViewController_common.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

#include "DownloadController.h"
#include "accessible_widgets.h"
#include "bundle.h"
#include "dispatch.h"
#include "segue.h"
#include "update_check.h"

#define ODR_LOG_MODULE "settings"
#include "odr_log.h"

using namespace setting_view;

namespace {
// How long the result lines say "Checking for updates…" at least: time for
// a screen reader to read that before the result replaces it.
constexpr qint64 kCheckingShownMs = 500;
}  // namespace

QWidget* SettingViewController::buildVersionTab()
{
    auto* tab = new QWidget;
    auto* col = new QVBoxLayout(tab);
    auto* versions = new QGroupBox(tr_("SETUP_VERSION_CAMERA"), tab);
    auto* vl = new QVBoxLayout(versions);
    Text_totalVersion = new QPlainTextEdit(versions);
    Text_totalVersion->setReadOnly(true);
    Text_totalVersion->setTabStopDistance(Text_totalVersion->fontMetrics().horizontalAdvance(QStringLiteral("S/W VER__")));
    Text_totalVersion->setFixedHeight(Text_totalVersion->fontMetrics().lineSpacing() * 7);
    describe(Text_totalVersion, tr_("SETUP_VERSION_CAMERA"));
    vl->addWidget(Text_totalVersion);

    auto line = [&](const char* key, QLabel** text, QPushButton** button, const char* buttonKey) {
        auto* box = new QGroupBox(tr_(key), tab);
        auto* row = new QHBoxLayout(box);
        *text = new QLabel(box);
        (*text)->setWordWrap(true);
        describe(*text, tr_(key));
        *button = new QPushButton(tr_(buttonKey), box);
        (*button)->setAutoDefault(false);
        describe(*button, tr_(buttonKey));
        row->addWidget(*text, 1);
        row->addWidget(*button);
        col->addWidget(box);
    };
    col->addWidget(versions);
    line("SETUP_VERSION_FIRMWARE", &Text_firmware, &Button_UpdateFirmware, "SETUP_BUTTON_UPDATE_FIRMWARE");
    line("SETUP_VERSION_VIEWER", &Text_viewer, &Button_UpdateViewer, "SETUP_BUTTON_UPDATE_VIEWER");
    auto* checkRow = new QHBoxLayout;
    Button_Update = new QPushButton(tr_("SETUP_BUTTON_UPDATE"), tab);
    Button_Update->setAutoDefault(false);
    describe(Button_Update, tr_("SETUP_BUTTON_UPDATE"));
    checkRow->addStretch(1);
    checkRow->addWidget(Button_Update);
    col->addLayout(checkRow);
    col->addStretch(1);
    // Offered only by a check.
    Button_UpdateFirmware->setVisible(false);
    Button_UpdateViewer->setVisible(false);

    connect(Button_Update, &QPushButton::clicked, this, &SettingViewController::Push_update);
    connect(Button_UpdateFirmware, &QPushButton::clicked, this, &SettingViewController::Push_updateFirmware);
    connect(Button_UpdateViewer, &QPushButton::clicked, this, &SettingViewController::Push_updateViewer);
    return tab;
}


void SettingViewController::loadVersionConfig()
{
    const QString viewer = platform::bundle_short_version();
    Text_totalVersion->setPlainText(QString::asprintf("OS\t:%s\n\nS/W VER\t:%s\n\nVIEWER\t:%s\n", BB_VERSION.os,
                                                      BB_VERSION.sw_version, viewer.toUtf8().constData()));
    if (std::strcmp(g_FIRMWARE_VERSION.name, "UNKNOWN") != 0) {
        Text_firmware->setText(tr_("VERSION_UPDATECHECK_TEXT"));
    } else {
        Text_firmware->setText(tr_("UNKNOWN_FIRMWARE"));
        Button_UpdateFirmware->setChecked(false);
    }
    Text_viewer->setText(tr_("VERSION_UPDATECHECK_TEXT"));
}

void SettingViewController::Push_update()
{
    if (m_checkRunning) return;
    Button_UpdateFirmware->setVisible(false);
    Button_UpdateViewer->setVisible(false);
    startVersionCheck();
}

void SettingViewController::startVersionCheck()
{
    // The server may take its time: it is asked on a worker thread and the
    // answer shown on the main thread, if the window is still there.
    // The button stays enabled (a press while a check runs is ignored): a
    // disabled button would send the keyboard on to the next field.
    m_checkRunning = true;
    // The viewer compares against the version that runs, known whether or
    // not start-up found a card and made its own check.
    const QByteArray running = platform::bundle_short_version().toUtf8();
    if (!running.isEmpty()) {
        std::memset(g_VIEWER_VERSION[0].version, 0, sizeof g_VIEWER_VERSION[0].version);
        std::memcpy(g_VIEWER_VERSION[0].version, running.constData(),
                    std::min(size_t(running.size()), sizeof g_VIEWER_VERSION[0].version - 1));
    }
    // The lines the check answers say that it runs; an unknown model's
    // firmware is not asked for.
    if (std::strcmp(g_FIRMWARE_VERSION.name, "UNKNOWN") != 0) Text_firmware->setText(tr_("VERSION_CHECKING"));
    Text_viewer->setText(tr_("VERSION_CHECKING"));
    m_checkShown.start();
    odr_update::version_tab_check(this, [this](odr_update::CheckResult& r) {
        SettingsVersionCheck c;
        c.init = r.init;
        c.model = r.firmware_asked ? std::string(BB_VERSION.update_model) : std::string("UNKNOWN");
        c.firmware_result = r.firmware_asked ? r.firmware : -1;
        c.firmware = r.fw;
        c.viewer_result = r.viewer;
        c.viewer = r.viewer_rec;
        c.no_thread = r.no_thread;
        c.firmware_failure = odr_update::check_failure_text(r, true);
        c.viewer_failure = odr_update::check_failure_text(r, false);
        // A screen reader reads a line's name when it gets to the change, a
        // moment after it: a result that replaced "Checking for updates…" at
        // once would be read twice, and the check's start never. The lines
        // say that the check runs for a while before they show its result.
        const qint64 left = kCheckingShownMs - m_checkShown.elapsed();
        if (left <= 0) applyVersionCheck(c);
        else QTimer::singleShot(int(left), Qt::PreciseTimer, this, [this, c] { applyVersionCheck(c); });
    });
}

void SettingViewController::applyVersionCheck(const SettingsVersionCheck& r)
{
    m_checkRunning = false;
    const QString firmwareBefore = Text_firmware->text();
    const QString viewerBefore = Text_viewer->text();
    // A check that got no answer from the server says so, and why: only an
    // answer reads as up to date. The firmware check gives 0 for nothing
    // newer; the viewer check 0 for the same version and -1 for an older one
    // on the server.
    if (r.model != "UNKNOWN") {
        if (!r.firmware_failure.isEmpty()) {
            Text_firmware->setText(r.firmware_failure);
        } else if (r.firmware_result > 0) {
            g_FIRMWARE_VERSION = r.firmware;
            Text_firmware->setText(QString::asprintf("%s (%s)", r.firmware.version, r.firmware.date));
            Button_UpdateFirmware->setVisible(true);
        } else {
            Text_firmware->setText(tr_("VERSION_LATEST"));
        }
    }
    if (!r.viewer_failure.isEmpty()) {
        Text_viewer->setText(r.viewer_failure);
    } else if (r.viewer_result > 0) {
        g_VIEWER_VERSION[1] = r.viewer;
        Text_viewer->setText(QString::asprintf("%s (%s)", r.viewer.version, r.viewer.date));
        Button_UpdateViewer->setVisible(true);
    } else {
        Text_viewer->setText(tr_("VERSION_LATEST"));
    }
    // The answer is read out where it is shown, once; the keyboard stays where
    // it was. A line given a new text has told a screen reader itself; one
    // that shows what it showed during the check (an unknown model's firmware)
    // is announced here, so that every check is heard to end.
    if (Text_firmware->text() == firmwareBefore) platform::accessible_announce(Text_firmware);
    if (Text_viewer->text() == viewerBefore) platform::accessible_announce(Text_viewer);
    emit versionCheckDone();
}

// The download popup (segue "settingtoDownloadPopup") reads its mode from
// setDownloadMode: 1 firmware, 0 viewer.
void SettingViewController::Push_updateFirmware()
{
    ODR_LOG("\n");
    setDownloadMode(1);
    QPointer<SettingViewController> self(this);
    platform::dispatch_async_main([self] {
        if (self) platform::segue_perform(QStringLiteral("settingtoDownloadPopup"), self);
    });
}

void SettingViewController::Push_updateViewer()
{
    ODR_LOG("\n");
    setDownloadMode(0);
    QPointer<SettingViewController> self(this);
    platform::dispatch_async_main([self] {
        if (self) platform::segue_perform(QStringLiteral("settingtoDownloadPopup"), self);
    });
}
