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

namespace {

// The start-up check's one-row model table: refers to BB_VERSION's texts.
FW_DESC g_fwdesc = {nullptr, nullptr};
FWDL_CTX* g_fwdl = nullptr;

// Copies src into a fixed field, cut to the field's size.
void copy_text(char* dst, size_t size, const char* src)
{
    size_t n = strnlen(src, size - 1);
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

}  // namespace

void startup_read_records()
{
    configManager_InitConfig(&SETTINGS);
    (void)configManager_readAll(&SETTINGS);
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

void startup_reload_settings()
{
    configManager_InitConfig(&SETTINGS);
    (void)configManager_readAll(&SETTINGS);
}

void update_check_at_startup(QObject* sender)
{
    std::string docs = platform::user_documents_dir_utf8();
    if (!g_fwdl) {
        FWDL_init(&g_fwdl, docs.c_str(), 1);
        ODR_LOG("dir : %s\n", docs.c_str());
    }
    int f = -1;
    if (g_fwdesc.name && std::strcmp(g_fwdesc.name, "UNKNOWN") != 0) {
        FW_DESC row = g_fwdesc;
        if (!row.ver) row.ver = "";  // an empty version compares as 0.0.0.0
        f = FWDL_find_update_from_server(g_fwdl, 1, &row, &g_FIRMWARE_VERSION);
    }
    ODR_LOG("Find Update from server res : %d\n", f);
    if (f < 0) copy_text(g_FIRMWARE_VERSION.name, sizeof(g_FIRMWARE_VERSION.name), "UNKNOWN");

    QString version = platform::bundle_short_version();
    if (version.isEmpty()) return;
    copy_text(g_VIEWER_VERSION[0].version, sizeof(g_VIEWER_VERSION[0].version), version.toUtf8().constData());
    int v = FWDL_find_viewer_update_from_server(g_fwdl, g_VIEWER_VERSION[0].version, &g_VIEWER_VERSION[1]);
    ODR_LOG("%d\n", v);
    ODR_LOG("current : %s\tservuer : %s\n", g_VIEWER_VERSION[0].version, g_VIEWER_VERSION[1].version);
    ODR_LOG("[%s] -> %s\n[%s] -> %s\n", g_FIRMWARE_VERSION.name, g_FIRMWARE_VERSION.file, g_VIEWER_VERSION[1].name,
            g_VIEWER_VERSION[1].file);
    FWDL_deinit(g_fwdl);
    g_fwdl = nullptr;
    if (f >= 1 || v >= 1) {
        ODR_LOG("$$$$$$$$$$$$$$$$\n");
        platform::segue_perform(QStringLiteral("toUpdatePopup"), sender);
    }
}

void startup_apply_deployment()
{
    platform::DeploymentSettings d = platform::deployment_settings();
    FWDL_set_server_url(d.update_url.c_str());
}
