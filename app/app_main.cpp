// SPDX-License-Identifier: GPL-3.0-or-later
#include "app_main.h"

#include <QApplication>
#include <QByteArrayList>

#include <cstdio>
#include <memory>

#include "AppDelegate.h"
#include "accessible_widgets.h"
#include "bundle.h"
#include "ViewController.h"
#include "frame_callback.h"
#include "glformat.h"
#include "keyboard.h"
#include "openGLView.h"
#include "openrequest.h"
#include "process.h"
#include "startup_records.h"

int odrview_main(int argc, char** argv)
{
    platform::process_prepare();         // signals, before any thread exists
    platform::gl_prepare_application();  // compatibility profile, before the application exists
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(true);
    platform::bundle_install_qt_translations();
    platform::accessible_widgets_install();
    platform::keyboard_install();

    // From argv itself (QApplication has taken its own options out of it): a
    // path's bytes as the file system has them, which arguments() would not keep.
    const QByteArrayList files = platform::open_request_paths(platform::command_line(argc, argv));
    // A viewer that already runs on this display takes the request; this process then ends.
    if (!files.isEmpty() && platform::OpenRequestServer::forward(files)) {
        std::printf("odrview: %s handed to the viewer already running on this display\n",
                    files.first().constData());
        return 0;
    }

    startup_apply_deployment();
    frame_callback_register();
    AppDelegate delegate;
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &AppDelegate::applicationWillTerminate);

    auto window = std::make_unique<ViewController>();
    delegate.buildMenu(window.get());
    // Open-file requests of later launches go to the delegate.
    auto* requests = new platform::OpenRequestServer(&delegate);
    requests->listen();
    QObject::connect(requests, &platform::OpenRequestServer::openFilesRequested, &delegate,
                     [&delegate](const QByteArrayList& p) { delegate.openFiles(p); });
    // Start-up timing: report the first picture and quit.
    if (qEnvironmentVariableIsSet("ODRVIEW_EXIT_AFTER_FIRST_PICTURE")) {
        QObject::connect(window->Player_OPENGL, &openGLView::firstPictureDrawn, &app, [] {
            std::printf("first picture drawn\n");
            std::fflush(stdout);
            // Queued: the picture may come before the event loop runs, when
            // a direct quit would be lost.
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
        });
    }
    window->show();
    delegate.applicationDidFinishLaunching();
    if (!files.isEmpty()) delegate.openFiles(files);
    int rc = app.exec();
    window.reset();
    return rc;
}
