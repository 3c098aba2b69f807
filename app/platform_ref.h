// What the window takes from the platform layer and from the settings and
// update modules, in the shapes the window's code calls.
#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>

class QObject;
class AppDelegate;
class ViewController;

QString platform_documents_folder();
QIcon platform_image(const char* name);
// Queues the named transition; nothing happens when no window is registered for it.
void platform_perform_segue(const char* identifier, QObject* sender);
// Compatibility-profile OpenGL 2.1 as the default format (before QApplication).
void platform_prepare_gl_format();
// Paths named on the command line.
QStringList platform_open_request_paths(const QStringList& arguments);
// Deployment settings: the update server's address.
void platform_apply_deployment();
// Hands the paths to a viewer that already runs; true when one took them.
bool platform_forward_to_running(const QStringList& paths);
// Takes open-file requests of later launches and routes them to the delegate.
void platform_listen_for_open_requests(AppDelegate* delegate);

// Start-up: SETTINGS, BB_VERSION, model tag and firmware version.
void platform_startup_settings();
// After a root change: SETTINGS read again from the new root.
void platform_reload_settings();
// The start-up update check (opens the update popup when there is news).
void platform_firmware_version_check(ViewController* vc);
