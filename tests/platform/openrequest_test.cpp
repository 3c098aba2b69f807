// SPDX-License-Identifier: GPL-3.0-or-later
#include "openrequest.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "../app/wait_limit.h"

using apptest::kWaitMs;

using namespace platform;

namespace {
QString unique_name() { return QStringLiteral("odrview-test-") + QUuid::createUuid().toString(QUuid::Id128); }

// Runs the helper (a second launch) while this process keeps its event loop
// turning; returns its exit code.
int run_helper_program(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(5000)) return -1;
    bool done = QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, kWaitMs);
    if (!done) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    return p.exitCode();
}
int run_helper(const QStringList& args) { return run_helper_program(QStringLiteral(ODR_FORWARD_HELPER), args); }

// The helper run with a path whose bytes printf makes from its octal escapes
// (QProcess would pass a QString's UTF-8, never a byte that is not UTF-8).
int run_shell_helper(const QString& name, const QString& printf_path) {
    return run_helper_program(QStringLiteral("/bin/sh"),
                              {QStringLiteral("-c"), QStringLiteral("exec \"$0\" \"$1\" \"$(printf '%1')\"").arg(printf_path),
                               QStringLiteral(ODR_FORWARD_HELPER), name});
}
}  // namespace

TEST(OpenRequest, CommandLinePaths) {
    const QByteArray cwd = QFile::encodeName(QDir::currentPath());
    struct Case { QByteArrayList args; QByteArrayList want; };
    const Case cases[] = {
        {{"odrview"}, {}},
        {{"odrview", "/media/card/data/a.odr"}, {"/media/card/data/a.odr"}},
        {{"odrview", "rel/b.ODR"}, {cwd + "/rel/b.ODR"}},
        {{"odrview", "-style", "x/../c.odr"}, {cwd + "/c.odr"}},
        {{"odrview", "--", "-dash.odr"}, {cwd + "/-dash.odr"}},
        {{"odrview", "file:///tmp/with%20space.odr"}, {"/tmp/with space.odr"}},
        {{"odrview", "http://example.com/x.odr", "/a", "/b"}, {"/a", "/b"}},
        {{"odrview", ""}, {}},
        {{"odrview", "rec:1.odr"}, {cwd + "/rec:1.odr"}},
        // Names that are not UTF-8 keep their bytes, as given or escaped.
        {{"odrview", "--", "/m/card\xff\xfe"}, {"/m/card\xff\xfe"}},
        {{"odrview", "/m/card\xff\xfe/data/../data/bad\xffx.odr"}, {"/m/card\xff\xfe/data/bad\xffx.odr"}},
        {{"odrview", "rel\xff/a.odr"}, {cwd + "/rel\xff/a.odr"}},
        {{"odrview", "file:///m/card%FF%FE/%C3%A9.odr"}, {"/m/card\xff\xfe/\xc3\xa9.odr"}},
        {{"odrview", "file:///m/raw\xff.odr"}, {"/m/raw\xff.odr"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(open_request_paths(c.args), c.want) << c.args.join(' ').toHex(' ').toStdString();
}

TEST(OpenRequest, SecondLaunchHandsItsPathToTheRunningViewer) {
    OpenRequestServer server(nullptr, unique_name());
    ASSERT_TRUE(server.listen());
    QSignalSpy spy(&server, &OpenRequestServer::openFilesRequested);

    EXPECT_EQ(run_helper({server.name(), "/x/data/first.odr", "/x/second.odr"}), 0);
    ASSERT_TRUE(spy.count() == 1 || spy.wait(5000));
    EXPECT_EQ(spy[0][0].value<QByteArrayList>(), (QByteArrayList{"/x/data/first.odr", "/x/second.odr"}));

    // A path with a line feed and non-ASCII letters arrives intact.
    EXPECT_EQ(run_helper({server.name(), "/x/줄\nbreak.odr"}), 0);
    ASSERT_TRUE(spy.count() == 2 || spy.wait(5000));
    EXPECT_EQ(spy[1][0].value<QByteArrayList>(), QByteArrayList{"/x/줄\nbreak.odr"});

    // So does a name that is not UTF-8, from the second launch's argv.
    EXPECT_EQ(run_shell_helper(server.name(), "/x/card\\377\\376/data/bad\\377x.odr"), 0);
    ASSERT_TRUE(spy.count() == 3 || spy.wait(5000));
    EXPECT_EQ(spy[2][0].value<QByteArrayList>(), QByteArrayList{"/x/card\xff\xfe/data/bad\xffx.odr"});

    // A second server under the same name sees the live one and stays out.
    OpenRequestServer rival(nullptr, server.name());
    EXPECT_FALSE(rival.listen());
}

TEST(OpenRequest, NobodyListening) {
    QString name = unique_name();
    EXPECT_FALSE(OpenRequestServer::forward({"/a.odr"}, name, 500));
    EXPECT_EQ(run_helper({name, "/a.odr"}), 1);
}

TEST(OpenRequest, StaleSocketOfACrashedViewerIsReplaced) {
    QString name = unique_name();
    QString file = QDir::tempPath() + "/" + name;
    // Bind a socket file and close it without unlinking, as a crash leaves it.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", file.toLocal8Bit().constData());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    ASSERT_TRUE(QFile::exists(file));

    OpenRequestServer server(nullptr, name);
    ASSERT_TRUE(server.listen());
    QSignalSpy spy(&server, &OpenRequestServer::openFilesRequested);
    EXPECT_EQ(run_helper({name, "/z.odr"}), 0);
    ASSERT_TRUE(spy.count() == 1 || spy.wait(5000));
}

TEST(OpenRequest, GarbageFromAClientIsDropped) {
    OpenRequestServer server(nullptr, unique_name());
    ASSERT_TRUE(server.listen());
    QSignalSpy spy(&server, &OpenRequestServer::openFilesRequested);
    QLocalSocket sock;
    sock.connectToServer(server.name());
    ASSERT_TRUE(sock.waitForConnected(2000));
    sock.write(QByteArray("\xff\xff\xff\xff junk", 9));  // claims a 4 GiB message
    sock.flush();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sock.state() == QLocalSocket::UnconnectedState; }, kWaitMs));
    EXPECT_EQ(spy.count(), 0);
    // The server still works afterwards.
    EXPECT_EQ(run_helper({server.name(), "/ok.odr"}), 0);
    ASSERT_TRUE(spy.count() == 1 || spy.wait(5000));
}

TEST(OpenRequest, SocketIsPrivateToTheUserAndNamedPerDisplay) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString runtime = tmp.filePath("run");
    const QString open = tmp.filePath("open");
    ASSERT_TRUE(QDir().mkpath(runtime) && QDir().mkpath(open));
    ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0777), 0);
    const QString fallback = tmp.filePath(QStringLiteral("odrview-%1").arg(::getuid()));

    struct Case { QString runtime, display, want; };
    const Case cases[] = {
        {runtime, ":0", runtime + "/odrview-0"},
        {runtime, ":1.0", runtime + "/odrview-1.0"},
        {runtime, "wayland-0", runtime + "/odrview-wayland-0"},
        {runtime, "", runtime + "/odrview-nodisplay"},
        {runtime, "../../x", runtime + "/odrview-.._.._x"},
        {"", ":0", fallback + "/odrview-0"},
        {open, ":0", fallback + "/odrview-0"},  // a runtime folder open to others is not used
    };
    for (const Case& c : cases)
        EXPECT_EQ(OpenRequestServer::socket_path(c.runtime, c.display, tmp.path()), c.want)
            << c.runtime.toStdString() << " " << c.display.toStdString();
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(fallback).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A fallback folder that others can enter is refused: no name, no server.
    ASSERT_EQ(::chmod(QFile::encodeName(fallback).constData(), 0755), 0);
    EXPECT_TRUE(OpenRequestServer::socket_path("", ":0", tmp.path()).isEmpty());
    OpenRequestServer none(nullptr, QString());
    EXPECT_FALSE(none.listen());
    EXPECT_FALSE(OpenRequestServer::forward({"/a.odr"}, QString(), 200));

    // Viewers on two displays do not take each other's requests.
    OpenRequestServer one(nullptr, OpenRequestServer::socket_path(runtime, ":0", tmp.path()));
    OpenRequestServer two(nullptr, OpenRequestServer::socket_path(runtime, ":1", tmp.path()));
    ASSERT_TRUE(one.listen());
    ASSERT_TRUE(two.listen());
    QSignalSpy spyOne(&one, &OpenRequestServer::openFilesRequested);
    QSignalSpy spyTwo(&two, &OpenRequestServer::openFilesRequested);
    EXPECT_EQ(run_helper({two.name(), "/d1.odr"}), 0);
    ASSERT_TRUE(spyTwo.count() == 1 || spyTwo.wait(5000));
    EXPECT_EQ(spyOne.count(), 0);
}
