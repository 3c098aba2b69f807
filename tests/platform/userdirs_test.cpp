// SPDX-License-Identifier: GPL-3.0-or-later
#include "userdirs.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace platform;

TEST(UserDirs, XdgFoldersAreCreatedWhenMissing) {
    QTemporaryDir home;
    QByteArray old_home = qgetenv("HOME"), old_cfg = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", home.path().toUtf8());
    qunsetenv("XDG_CONFIG_HOME");

    // Without user-dirs.dirs: the usual names under HOME.
    EXPECT_EQ(user_documents_dir(), home.path() + "/Documents");
    EXPECT_EQ(user_pictures_dir(), home.path() + "/Pictures");
    EXPECT_EQ(user_movies_dir(), home.path() + "/Videos");
    for (const char* d : {"Documents", "Pictures", "Videos"})
        EXPECT_TRUE(QFileInfo(home.path() + "/" + d).isDir()) << d;

    // With user-dirs.dirs: the names it gives, still created on demand.
    QDir(home.path()).mkpath(".config");
    // The stream is a temporary, so the file is flushed and closed when this statement ends,
    // before the lookups below read it.
    std::ofstream(home.path().toStdString() + "/.config/user-dirs.dirs")
        << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\nXDG_VIDEOS_DIR=\"$HOME/Filme\"\n"
           "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
    EXPECT_EQ(user_documents_dir_utf8(), home.path().toStdString() + "/Dokumente");
    EXPECT_EQ(user_movies_dir_utf8(), home.path().toStdString() + "/Filme");
    EXPECT_EQ(user_pictures_dir_utf8(), home.path().toStdString() + "/Bilder");
    EXPECT_TRUE(QFileInfo(home.path() + "/Filme").isDir());

    qputenv("HOME", old_home);
    // qgetenv gives an empty array for an unset variable too, so empty is put back as unset.
    if (old_cfg.isEmpty()) qunsetenv("XDG_CONFIG_HOME");
    else qputenv("XDG_CONFIG_HOME", old_cfg);
}
