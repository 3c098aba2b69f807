#define ODR_LOG_MODULE "platform"
#include "odr_log.h"
#include "openrequest.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QUrl>

#include <unistd.h>

#include <memory>

namespace platform {
namespace {

// Message: quint32 payload length, then a QDataStream QStringList. The viewer
// answers one byte 'k' once it has taken the request.
constexpr quint32 kMaxPayload = 1u << 20;
constexpr char kAck = 'k';

QByteArray encode(const QStringList& paths) {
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
bool decode(const QByteArray& buf, QStringList* paths, bool* bad) {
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

QStringList open_request_paths(const QStringList& arguments) {
    QStringList out;
    bool options_done = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (!options_done && a == QLatin1String("--")) {
            options_done = true;
            continue;
        }
        if (!options_done && a.startsWith(QLatin1Char('-'))) continue;
        if (a.isEmpty()) continue;
        QString path = a;
        static const QRegularExpression kRemote(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
        if (a.startsWith(QLatin1String("file:"))) {
            QUrl url(a);
            if (!url.isLocalFile()) continue;
            path = url.toLocalFile();
        } else if (kRemote.match(a).hasMatch()) {
            continue;  // only local files can be opened
        }
        out << QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    }
    return out;
}

QString OpenRequestServer::default_name() {
    QString env = qEnvironmentVariable("ODRVIEW_INSTANCE_NAME");
    if (!env.isEmpty()) return env;
    return QStringLiteral("odrview-%1").arg(::getuid());
}

OpenRequestServer::OpenRequestServer(QObject* parent, const QString& name) : QObject(parent), name_(name) {}

OpenRequestServer::~OpenRequestServer() {
    if (server_) server_->close();
}

bool OpenRequestServer::listening() const { return server_ && server_->isListening(); }

bool OpenRequestServer::listen() {
    if (listening()) return true;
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
            QStringList paths;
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

bool OpenRequestServer::forward(const QStringList& paths, const QString& name, int timeout_ms) {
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
