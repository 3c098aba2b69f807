// SPDX-License-Identifier: GPL-3.0-or-later
#define ODR_LOG_MODULE "platform"
#include "odr_log.h"
#include "openrequest.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include <memory>

namespace platform {
namespace {

// Message: quint32 payload length, then a QDataStream QByteArrayList. The viewer
// answers one byte 'k' once it has taken the request.
constexpr quint32 kMaxPayload = 1u << 20;
constexpr char kAck = 'k';

QByteArray encode(const QByteArrayList& paths) {
    QByteArray payload;
    {
        QDataStream out(&payload, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_6_0);
        out << paths;
    }
    QByteArray msg;
    QDataStream head(&msg, QIODevice::WriteOnly);
    head.setVersion(QDataStream::Qt_6_0);
    head << quint32(payload.size());
    msg.append(payload);
    return msg;
}

// Returns true and fills `paths` when `buf` holds a whole message; sets *bad when
// it can never become one.
bool decode(const QByteArray& buf, QByteArrayList* paths, bool* bad) {
    *bad = false;
    if (buf.size() < 4) return false;
    quint32 len = 0;
    {
        QDataStream head(buf.left(4));
        head.setVersion(QDataStream::Qt_6_0);
        head >> len;
    }
    if (len > kMaxPayload) {
        *bad = true;
        return false;
    }
    if (static_cast<quint32>(buf.size()) < 4 + len) return false;
    QDataStream in(buf.mid(4, len));
    in.setVersion(QDataStream::Qt_6_0);
    in >> *paths;
    if (in.status() != QDataStream::Ok) {
        *bad = true;
        return false;
    }
    return true;
}

}  // namespace

QByteArrayList command_line(int argc, char** argv) {
    QByteArrayList out;
    for (int i = 0; i < argc && argv[i]; ++i) out << QByteArray(argv[i]);
    return out;
}

namespace {

// The local path a file: URL names, as QUrl::toLocalFile() gives it but in
// bytes: its percent escapes decoded byte for byte (%FF stays the byte FF).
// Empty when it is no local file.
QByteArray url_local_path(const QByteArray& arg) {
    // Raw bytes outside ASCII are escaped first, so that QUrl sees ASCII only
    // and keeps escapes that are not UTF-8 as they are.
    QByteArray ascii;
    for (const char c : arg) {
        const auto b = static_cast<unsigned char>(c);
        if (b > 0x20 && b < 0x7f) ascii += c;
        else ascii += '%' + QByteArray::number(b, 16).rightJustified(2, '0').toUpper();
    }
    const QUrl url(QString::fromLatin1(ascii));
    if (!url.isLocalFile()) return QByteArray();
    const QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    const QString host = url.host();
    return host.isEmpty() ? path : "//" + host.toUtf8() + path;
}

// path made absolute against the current folder and cleaned of ".", ".." and
// doubled '/'. Cleaning works on '/' and '.' alone, so the bytes go through
// QDir::cleanPath one to a character (Latin-1) and come back unchanged.
QByteArray absolute_clean(const QByteArray& path) {
    QByteArray abs = path;
    if (!abs.startsWith('/')) {
        char cwd[PATH_MAX];
        abs = QByteArray(::getcwd(cwd, sizeof cwd) ? cwd : ".") + '/' + abs;
    }
    return QDir::cleanPath(QString::fromLatin1(abs)).toLatin1();
}

}  // namespace

QByteArrayList open_request_paths(const QByteArrayList& arguments) {
    QByteArrayList out;
    bool options_done = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QByteArray& a = arguments[i];
        if (!options_done && a == "--") {
            options_done = true;
            continue;
        }
        if (!options_done && a.startsWith('-')) continue;
        if (a.isEmpty()) continue;
        QByteArray path = a;
        static const QRegularExpression kRemote(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
        if (a.startsWith("file:")) {
            path = url_local_path(a);
            if (path.isEmpty()) continue;
        } else if (kRemote.match(QString::fromLatin1(a)).hasMatch()) {
            continue;  // only local files can be opened
        }
        out << absolute_clean(path);
    }
    return out;
}

namespace {

// A folder that only this user can enter: ours, not a link, mode 0700.
bool private_folder(const QByteArray& path) {
    struct stat st;
    if (::lstat(path.constData(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 0077) == 0;
}

// ":0.0" -> "0.0", "wayland-0" -> "wayland-0"; anything but letters, digits,
// '.', '-' and '_' becomes '_'.
QString display_tag(const QString& display) {
    QString d = display;
    while (d.startsWith(QLatin1Char(':'))) d.remove(0, 1);
    for (QChar& c : d)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('.') && c != QLatin1Char('-'))
            c = QLatin1Char('_');
    return d.isEmpty() ? QStringLiteral("nodisplay") : d;
}

}  // namespace

QString OpenRequestServer::socket_path(const QString& runtime_dir, const QString& display, const QString& temp_dir) {
    const QString file = QStringLiteral("odrview-") + display_tag(display);
    if (!runtime_dir.isEmpty() && private_folder(QFile::encodeName(runtime_dir)))
        return QDir(runtime_dir).filePath(file);
    const QString folder = QDir(temp_dir).filePath(QStringLiteral("odrview-%1").arg(::getuid()));
    const QByteArray f = QFile::encodeName(folder);
    if (::mkdir(f.constData(), 0700) != 0 && errno != EEXIST) return QString();
    if (!private_folder(f)) {
        ODR_PLOG("odrview: %s is not a private folder; open requests are not taken", f.constData());
        return QString();
    }
    return QDir(folder).filePath(file);
}

QString OpenRequestServer::default_name() {
    QString env = qEnvironmentVariable("ODRVIEW_INSTANCE_NAME");
    if (!env.isEmpty()) return env;
    QString display = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (display.isEmpty()) display = qEnvironmentVariable("DISPLAY");
    return socket_path(qEnvironmentVariable("XDG_RUNTIME_DIR"), display, QDir::tempPath());
}

OpenRequestServer::OpenRequestServer(QObject* parent, const QString& name) : QObject(parent), name_(name) {}

OpenRequestServer::~OpenRequestServer() {
    if (server_) server_->close();
}

bool OpenRequestServer::listening() const { return server_ && server_->isListening(); }

bool OpenRequestServer::listen() {
    if (listening()) return true;
    if (name_.isEmpty()) return false;
    {
        // Someone answering under this name is a live viewer; leave it alone.
        QLocalSocket probe;
        probe.connectToServer(name_);
        if (probe.waitForConnected(200)) {
            probe.disconnectFromServer();
            return false;
        }
    }
    QLocalServer::removeServer(name_);  // stale socket file of a crashed viewer
    delete server_;
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(name_)) {
        ODR_PLOG("odrview: cannot listen for open requests: %s", qPrintable(server_->errorString()));
        return false;
    }
    connect(server_, &QLocalServer::newConnection, this, &OpenRequestServer::accept_pending);
    return true;
}

void OpenRequestServer::accept_pending() {
    while (QLocalSocket* sock = server_->nextPendingConnection()) {
        auto buf = std::make_shared<QByteArray>();
        connect(sock, &QLocalSocket::disconnected, sock, &QObject::deleteLater);
        connect(sock, &QLocalSocket::readyRead, this, [this, sock, buf] {
            buf->append(sock->readAll());
            QByteArrayList paths;
            bool bad = false;
            if (decode(*buf, &paths, &bad)) {
                sock->write(&kAck, 1);
                sock->flush();
                sock->disconnectFromServer();
                emit openFilesRequested(paths);
            } else if (bad || buf->size() > static_cast<qsizetype>(kMaxPayload) + 4) {
                sock->abort();
            }
        });
    }
}

bool OpenRequestServer::forward(const QByteArrayList& paths, const QString& name, int timeout_ms) {
    if (name.isEmpty()) return false;
    QLocalSocket sock;
    sock.connectToServer(name);
    if (!sock.waitForConnected(timeout_ms)) return false;
    sock.write(encode(paths));
    if (!sock.waitForBytesWritten(timeout_ms)) return false;
    while (sock.bytesAvailable() < 1) {
        if (!sock.waitForReadyRead(timeout_ms)) return false;
    }
    char c = 0;
    return sock.read(&c, 1) == 1 && c == kAck;
}

}  // namespace platform
