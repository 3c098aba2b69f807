// Open-file requests from the desktop: "odrview FILE" (what the .desktop file's
// %f passes) and a second launch handing its file to the viewer already running.
//
// In main(), after the QApplication exists:
//   QStringList paths = platform::open_request_paths(app.arguments());
//   if (!paths.isEmpty() && platform::OpenRequestServer::forward(paths))
//       return 0;                       // the running viewer took it
//   platform::OpenRequestServer server;
//   server.listen();
//   QObject::connect(&server, &platform::OpenRequestServer::openFilesRequested,
//                    [&](const QStringList& p) { delegate.openFiles(p); });
//   ... and hand `paths` (if any) to the same place once the window is up.
//
// Only the first path of a request is meant to be used (like a desktop
// "open files" with several files); the list is passed whole so the receiver
// decides. A launch without a path never forwards: it starts its own viewer.
// Server name: "odrview-<uid>", or $ODRVIEW_INSTANCE_NAME when set (tests run
// viewers side by side under their own names).
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

namespace platform {

// Paths named on a command line (arguments[0] is the program): options starting
// with '-' are skipped (everything after "--" is a path), file:// URLs become
// local paths, relative paths are made absolute against the current folder.
QStringList open_request_paths(const QStringList& arguments);

class OpenRequestServer : public QObject {
    Q_OBJECT
public:
    explicit OpenRequestServer(QObject* parent = nullptr, const QString& name = default_name());
    ~OpenRequestServer() override;

    static QString default_name();

    // Starts listening; a stale socket left by a crashed viewer is removed first.
    // False when another live viewer already listens under this name.
    bool listen();
    bool listening() const;
    QString name() const { return name_; }

    // Hands the paths to the viewer listening under `name`. True when it took them;
    // false when none listens (or it did not answer within timeout_ms).
    static bool forward(const QStringList& paths, const QString& name = default_name(), int timeout_ms = 2000);

signals:
    void openFilesRequested(const QStringList& paths);

private:
    void accept_pending();

    QString name_;
    QLocalServer* server_ = nullptr;
};

}  // namespace platform
