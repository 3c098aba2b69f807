// SPDX-License-Identifier: GPL-3.0-or-later
// The user's Documents, Movies and Pictures folders (XDG user directories via
// QStandardPaths), created when missing. Paths have no trailing '/'.
//
//   QString docs = platform::user_documents_dir();          // "/home/me/Documents"
//   std::string movies = platform::user_movies_dir_utf8();  // for C-style callers
//
// Tests point them elsewhere by setting HOME / XDG_CONFIG_HOME (user-dirs.dirs)
// before the first call, or with QStandardPaths::setTestModeEnabled.
// Needs a QCoreApplication only for the test mode; otherwise works anywhere.
#pragma once

#include <QString>
#include <string>

namespace platform {

QString user_documents_dir();
QString user_movies_dir();
QString user_pictures_dir();

std::string user_documents_dir_utf8();
std::string user_movies_dir_utf8();
std::string user_pictures_dir_utf8();

// The viewer's own data folder, "$XDG_DATA_HOME/odrview" (by default
// "~/.local/share/odrview"): files the viewer keeps for itself, never a user
// folder. Not created here.
std::string app_data_dir_utf8();

}  // namespace platform
