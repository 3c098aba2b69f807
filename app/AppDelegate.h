// SPDX-License-Identifier: GPL-3.0-or-later
// The application's delegate: routes files that the desktop asks the
// application to open to the main window, and releases the playback engine
// when the application ends.
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QObject>
#include <QString>

class QAction;
class QMenu;

class AppDelegate : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(QObject* parent = nullptr);

    // The application menu with its Quit item, in the main window's menu bar.
    void buildMenu(class QMainWindow* window);

    QMenu* Menu_ViewerName = nullptr;
    QAction* Menu_Quit = nullptr;

    void applicationDidFinishLaunching() {}
    bool applicationShouldTerminateAfterLastWindowClosed() const { return true; }
    // Paths as the file system's bytes (see openODRfromOutside).
    bool openFile(const QByteArray& path);
    void openFiles(const QByteArrayList& paths);
    bool openFileWithoutUI(const QString&) { return false; }

public slots:
    void applicationWillTerminate();
};
