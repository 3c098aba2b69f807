// SPDX-License-Identifier: GPL-3.0-or-later
// The application's delegate: routes files that the desktop asks the
// application to open to the main window, and releases the playback engine
// when the application ends.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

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
    bool openFile(const QString& path);
    void openFiles(const QStringList& paths);
    bool openFileWithoutUI(const QString&) { return false; }

public slots:
    void applicationWillTerminate();
};
