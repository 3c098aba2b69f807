#include "app_main.h"

#include <QApplication>
#include <QStringList>

#include <memory>

#include "AppDelegate.h"
#include "ViewController.h"
#include "frame_callback.h"
#include "platform_ref.h"

int odrview_main(int argc, char** argv)
{
    platform_prepare_gl_format();  // compatibility profile, before the application exists
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(true);

    QStringList files;
    for (int i = 1; i < argc; ++i) files << QString::fromLocal8Bit(argv[i]);
    // A viewer that already runs takes the request; this process then ends.
    if (platform_forward_to_running(files)) return 0;

    frame_callback_register();
    AppDelegate delegate;
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &AppDelegate::applicationWillTerminate);

    auto window = std::make_unique<ViewController>();
    platform_listen_for_open_requests(&delegate);
    window->show();
    delegate.applicationDidFinishLaunching();
    if (!files.isEmpty()) delegate.openFiles(files);
    int rc = app.exec();
    window.reset();
    return rc;
}
