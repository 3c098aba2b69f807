// SPDX-License-Identifier: GPL-3.0-or-later
// Open-file requests from the desktop: "odrview FILE" (what the .desktop file's
// %f passes) and a second launch handing its file to the viewer already running.
//
// In main(), after the QApplication exists:
//   QByteArrayList paths = platform::open_request_paths(platform::command_line(argc, argv));
//   if (!paths.isEmpty() && platform::OpenRequestServer::forward(paths))
//       return 0;                       // the running viewer took it
//   platform::OpenRequestServer server;
//   server.listen();
//   QObject::connect(&server, &platform::OpenRequestServer::openFilesRequested,
//                    [&](const QByteArrayList& p) { delegate.openFiles(p); });
//   ... and hand `paths` (if any) to the same place once the window is up.
//
// Only the first path of a request is meant to be used (like a desktop
// "open files" with several files); the list is passed whole so the receiver
// decides. A launch without a path never forwards: it starts its own viewer.
// Paths are the file system's bytes from end to end (argv, the socket, the
// receiver): a name that is not UTF-8 must still open, and a QString (as
// QCoreApplication::arguments() gives) would replace its bytes by U+FFFD.
// The socket is private to the user and to the display: "odrview-<display>"
// in $XDG_RUNTIME_DIR, or in a folder "odrview-<uid>" of mode 0700 under the
// temporary folder when there is none (a folder of that name that is not
// ours, or open to others, is not used: then nothing is forwarded and no
// viewer listens). $ODRVIEW_INSTANCE_NAME overrides the whole name (tests run
// viewers side by side under their own names).
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QObject>
#include <QString>

class QLocalServer;

namespace platform {

// The command line as it came (argv after QApplication took its own options),
// byte for byte.
QByteArrayList command_line(int argc, char** argv);

// Paths named on a command line (arguments[0] is the program): options starting
// with '-' are skipped (everything after "--" is a path), file:// URLs become
// local paths, relative paths are made absolute against the current folder.
// Bytes in, bytes out.
QByteArrayList open_request_paths(const QByteArrayList& arguments);

class OpenRequestServer : public QObject {
    Q_OBJECT
public:
    explicit OpenRequestServer(QObject* parent = nullptr, const QString& name = default_name());
    ~OpenRequestServer() override;

    // The socket path for this user and display; empty when no private
    // folder is to be had.
    static QString default_name();
    // The same from given values (tests): runtime folder (may be empty),
    // display name and the temporary folder.
    static QString socket_path(const QString& runtime_dir, const QString& display, const QString& temp_dir);

    // Starts listening; a stale socket left by a crashed viewer is removed first.
    // False when another live viewer already listens under this name.
    bool listen();
    bool listening() const;
    QString name() const { return name_; }

    // Hands the paths to the viewer listening under `name`. True when it took them;
    // false when none listens (or it did not answer within timeout_ms).
    static bool forward(const QByteArrayList& paths, const QString& name = default_name(), int timeout_ms = 2000);

signals:
    void openFilesRequested(const QByteArrayList& paths);

private:
    void accept_pending();

    QString name_;
    QLocalServer* server_ = nullptr;
};

}  // namespace platform
