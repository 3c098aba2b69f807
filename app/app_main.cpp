#include "app_main.h"

#include <QApplication>
#include <QStringList>

#include <memory>

#include "AppDelegate.h"
#include "ViewController.h"
#include "frame_callback.h"
#include "openGLView.h"

#include <cstdio>
#include "platform_ref.h"

int odrview_main(int argc, char** argv)
{
    platform_prepare_gl_format();  // compatibility profile, before the application exists
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(true);

    QStringList files = platform_open_request_paths(QApplication::arguments());
    // A viewer that already runs takes the request; this process then ends.
    if (platform_forward_to_running(files)) {
        std::printf("odrview: %s handed to the viewer already running on this display\n",
                    files.first().toLocal8Bit().constData());
        return 0;
    }

    platform_apply_deployment();
    frame_callback_register();
    AppDelegate delegate;
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &AppDelegate::applicationWillTerminate);

    auto window = std::make_unique<ViewController>();
    delegate.buildMenu(window.get());
    platform_listen_for_open_requests(&delegate);
    // Start-up timing: report the first picture and quit.
    if (qEnvironmentVariableIsSet("ODRVIEW_EXIT_AFTER_FIRST_PICTURE")) {
        QObject::connect(window->Player_OPENGL, &openGLView::firstPictureDrawn, &app, [] {
            std::printf("first picture drawn\n");
            std::fflush(stdout);
            QCoreApplication::quit();
        });
    }
    window->show();
    delegate.applicationDidFinishLaunching();
    if (!files.isEmpty()) delegate.openFiles(files);
    int rc = app.exec();
    window.reset();
    return rc;
}
