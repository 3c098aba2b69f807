// SPDX-License-Identifier: GPL-3.0-or-later
// Stands in for a second viewer launch: hands its command-line paths to the
// viewer listening under argv[1]. Exit 0 when taken, 1 when nobody listens.
#include "openrequest.h"

#include <QCoreApplication>
#include <QFile>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QByteArrayList args = platform::command_line(argc, argv);
    if (args.size() < 2) return 2;
    const QString name = QFile::decodeName(args[1]);
    args.removeAt(1);
    const QByteArrayList paths = platform::open_request_paths(args);
    return platform::OpenRequestServer::forward(paths, name) ? 0 : 1;
}
