#include "platform_ref.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QSurfaceFormat>

#include "AppDelegate.h"
#include "ViewController.h"
#include "app_log.h"
#include "bundle.h"
#include "segue.h"
#include "app_text.h"
#include "userdirs.h"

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
    if (!platform::segue_is_registered(id)) {
        APP_LOG("%s: not available yet\n", identifier);
        return;
    }
    platform::segue_perform(id, sender);
}

void platform_prepare_gl_format()
{
    QSurfaceFormat f;
    f.setRenderableType(QSurfaceFormat::OpenGL);
    f.setProfile(QSurfaceFormat::CompatibilityProfile);
    f.setVersion(2, 1);
    QSurfaceFormat::setDefaultFormat(f);
}

bool platform_forward_to_running(const QStringList&) { return false; }

void platform_listen_for_open_requests(AppDelegate*) {}

void platform_startup_settings()
{
    // Settings and version records come with the configuration module.
    APP_LOG("%s / %s\n", "UNKNOWN", "");
}

void platform_reload_settings() {}

void platform_firmware_version_check(ViewController*) {}
