// SPDX-License-Identifier: GPL-3.0-or-later
#define ODR_LOG_MODULE "platform"
#include "odr_log.h"
#include "userdirs.h"

#include <QDir>
#include <QStandardPaths>

#include <cstdio>

namespace platform {
namespace {

QString ensure(QStandardPaths::StandardLocation which, const char* fallback_name) {
    // The fallback applies only when no location is reported at all: "Videos" then becomes
    // "<home>/Videos". A location that is reported but missing on disk is kept and created below.
    QString path = QStandardPaths::writableLocation(which);
    if (path.isEmpty()) path = QDir::homePath() + QLatin1Char('/') + QLatin1String(fallback_name);
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    // mkpath also succeeds when the folder already exists. After a failure the path is still
    // returned, so a caller cannot take it as proof that the folder is there.
    if (!QDir().mkpath(path))
        ODR_PLOG("odrview: cannot create folder %s", qPrintable(path));
    return path;
}

}  // namespace

QString user_documents_dir() { return ensure(QStandardPaths::DocumentsLocation, "Documents"); }
QString user_movies_dir() { return ensure(QStandardPaths::MoviesLocation, "Videos"); }
QString user_pictures_dir() { return ensure(QStandardPaths::PicturesLocation, "Pictures"); }

std::string user_documents_dir_utf8() { return user_documents_dir().toStdString(); }
std::string user_movies_dir_utf8() { return user_movies_dir().toStdString(); }
std::string user_pictures_dir_utf8() { return user_pictures_dir().toStdString(); }

std::string app_data_dir_utf8()
{
    // The generic location carries no organisation or application name, so the folder name
    // appended below does not depend on how the application object is set up.
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) base = QDir::homePath() + QLatin1String("/.local/share");
    while (base.size() > 1 && base.endsWith(QLatin1Char('/'))) base.chop(1);
    return (base + QLatin1String("/odrview")).toStdString();
}

}  // namespace platform
