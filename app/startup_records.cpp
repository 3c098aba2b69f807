// SPDX-License-Identifier: GPL-3.0-or-later
#include "startup_records.h"

#include <QObject>
#include <QString>

#include <cstring>
#include <string>

#define ODR_LOG_MODULE "app"
#include "odr_log.h"
#include "bundle.h"
#include "configManager.h"
#include "deployment.h"
#include "fwdl.h"
#include "segue.h"
#include "userdirs.h"
#include "update_check.h"
#include "update_popups.h"

namespace {

// The start-up check's one-row model table: refers to BB_VERSION's texts.
FW_DESC g_fwdesc = {nullptr, nullptr};

// Copies src into a fixed field, cut to the field's size.
void copy_text(char* dst, size_t size, const char* src)
{
    size_t n = strnlen(src, size - 1);
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

// BB_VERSION from the root's version.ini (emptied when the root has none),
// the model tag and the firmware version taken from it.
void read_version_record()
{
    configManager_InitVersion(&BB_VERSION);
    (void)configManager_readAllVersion(&BB_VERSION);
    if (BB_VERSION.update_model[0] == 0) copy_text(BB_VERSION.update_model, sizeof(BB_VERSION.update_model), "UNKNOWN");
    copy_text(g_FIRMWARE_VERSION.name, sizeof(g_FIRMWARE_VERSION.name), BB_VERSION.update_model);
    g_fwdesc.name = BB_VERSION.update_model;
    g_fwdesc.ver = nullptr;
    if (BB_VERSION.sw_version[0] != 0) {
        copy_text(g_FIRMWARE_VERSION.version, sizeof(g_FIRMWARE_VERSION.version), BB_VERSION.sw_version);
        g_fwdesc.ver = BB_VERSION.sw_version;
    }
    ODR_LOG("%s / %s\n", BB_VERSION.update_model, BB_VERSION.sw_version);
}

}  // namespace

void startup_read_records()
{
    configManager_InitConfig(&SETTINGS);
    (void)configManager_readAll(&SETTINGS);
    read_version_record();
    update_popups_register();  // "toUpdatePopup", "toDownloadPopup", "settingtoDownloadPopup"
}

void startup_reload_settings()
{
    configManager_InitConfig(&SETTINGS);
    (void)configManager_readAll(&SETTINGS);
    const FIRMWARE_VERSION kept = g_FIRMWARE_VERSION;
    const std::string model = BB_VERSION.update_model;
    g_FIRMWARE_VERSION = FIRMWARE_VERSION{};
    read_version_record();
    // What a server said of the firmware (an update popup may be showing it)
    // still holds for the same camera model; not for another one.
    if (model == BB_VERSION.update_model) g_FIRMWARE_VERSION = kept;
}

void update_check_at_startup(QObject* sender)
{
    // Asks the server on a worker thread; the popup follows on the main thread.
    odr_update::firmware_version_check(sender, g_fwdesc.name ? g_fwdesc.name : "UNKNOWN", g_fwdesc.ver ? g_fwdesc.ver : "");
}

void startup_apply_deployment()
{
    platform::DeploymentSettings d = platform::deployment_settings();
    FWDL_set_server_url(d.update_url.c_str());
}
