/*
 * Connects the application to the platform helpers, the configuration store and the update check.
 * Many functions only convert their arguments and pass the call on. Opening files takes two
 * routes: paths from the command line can be forwarded to a running instance, and paths received
 * by the listener go to the delegate's openFiles. platform_startup_settings fills the global
 * settings and version texts that platform_firmware_version_check later sends, so it has to run
 * first.
 */
#include "platform_ref.h"

#include <QDir>

#include "AppDelegate.h"
#include "ViewController.h"
#define ODR_LOG_MODULE "app"
#include "odr_log.h"
#include "bundle.h"
#include "deployment.h"
#include "glformat.h"
#include "openrequest.h"
#include "segue.h"
#include "app_text.h"
#include "userdirs.h"
#include "configManager.h"
#include "fwdl.h"
#include "update_check.h"
#include "update_popups.h"

#include <cstdio>
#include <cstring>
#include <string>

QString app_text(const char* key) { return platform::localized(key); }

QString platform_documents_folder() { return platform::user_documents_dir(); }

QIcon platform_image(const char* name)
{
    QPixmap p = platform::bundle_image(QString::fromLatin1(name));
    return p.isNull() ? QIcon() : QIcon(p);
}

void platform_perform_segue(const char* identifier, QObject* sender)
{
    const QString id = QString::fromLatin1(identifier);
    // An unregistered identifier is logged and otherwise ignored, so the caller gets no sign of
    // it.
    if (!platform::segue_is_registered(id)) {
        ODR_LOG("%s: not available yet\n", identifier);
        return;
    }
    platform::segue_perform(id, sender);
}

void platform_prepare_gl_format() { platform::gl_prepare_application(); }

QStringList platform_open_request_paths(const QStringList& arguments)
{
    return platform::open_request_paths(arguments);
}

bool platform_forward_to_running(const QStringList& paths)
{
    // An empty list gives false without trying to reach another instance.
    return !paths.isEmpty() && platform::OpenRequestServer::forward(paths);
}

void platform_listen_for_open_requests(AppDelegate* delegate)
{
    auto* server = new platform::OpenRequestServer(delegate);
    server->listen();
    // With delegate as the context object the connection ends when it is destroyed, so the
    // captured pointer is not used after that.
    QObject::connect(server, &platform::OpenRequestServer::openFilesRequested, delegate,
                     [delegate](const QStringList& p) { delegate->openFiles(p); });
}

void platform_apply_deployment()
{
    // Held in a local because c_str() points into it during the call below.
    platform::DeploymentSettings d = platform::deployment_settings();
    FWDL_set_server_url(d.update_url.c_str());
}

namespace {

// The start-up check's one-row model table: refers to BB_VERSION's texts.
FW_DESC g_fwdesc = {nullptr, nullptr};

// Copies src into a fixed field, cut to the field's size.
void copy_text(char* dst, size_t size, const char* src)
{
    // size must be at least 1. With size 8, a text of 10 characters is cut to 7 plus the end mark.
    size_t n = strnlen(src, size - 1);
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

}  // namespace

void platform_startup_settings()
{
    configManager_InitConfig(&SETTINGS);
    (void)configManager_readAll(&SETTINGS);
    configManager_InitVersion(&BB_VERSION);
    (void)configManager_readAllVersion(&BB_VERSION);
    // Filled in before the copies and pointers below are taken, so they all see "UNKNOWN" too.
    if (BB_VERSION.update_model[0] == 0) copy_text(BB_VERSION.update_model, sizeof(BB_VERSION.update_model), "UNKNOWN");
    copy_text(g_FIRMWARE_VERSION.name, sizeof(g_FIRMWARE_VERSION.name), BB_VERSION.update_model);
    // Points into BB_VERSION instead of copying, so later changes to that text show here as well.
    g_fwdesc.name = BB_VERSION.update_model;
    g_fwdesc.ver = nullptr;
    if (BB_VERSION.sw_version[0] != 0) {
        copy_text(g_FIRMWARE_VERSION.version, sizeof(g_FIRMWARE_VERSION.version), BB_VERSION.sw_version);
        g_fwdesc.ver = BB_VERSION.sw_version;
    }
    ODR_LOG("%s / %s\n", BB_VERSION.update_model, BB_VERSION.sw_version);
    update_popups_register();  // "toUpdatePopup", "toDownloadPopup", "settingtoDownloadPopup"
}

// Reads only SETTINGS again; the version texts stay as start-up left them.
void platform_reload_settings()
{
    configManager_InitConfig(&SETTINGS);
    (void)configManager_readAll(&SETTINGS);
}

void platform_firmware_version_check(ViewController* vc)
{
    // Asks the server on a worker thread; the popup follows on the main thread.
    odr_update::firmware_version_check(vc, g_fwdesc.name ? g_fwdesc.name : "UNKNOWN", g_fwdesc.ver ? g_fwdesc.ver : "");
}
