// SPDX-License-Identifier: GPL-3.0-or-later
// Reaching the folder a write goes to from the opened card without leaving
// it: links that stay on the card are followed, links and climbs that leave
// it are refused; by the kernel's walk and by the walk one name at a time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <tuple>

#include "path_within.h"

namespace fs = std::filesystem;

namespace {

struct WithinCase {
    const char* path;  // below the card
    bool follow_last;
    int error;         // errno of the refusal, 0 when reached
    const char* folder = "";  // the folder reached, below the test's folder
    const char* name = "";    // and the name there
};

// card/sub/file, card/other, home/f; links on the card to either side.
const WithinCase kCases[] = {
    {"sub/file", true, 0, "card/sub", "file"},
    {"new", true, 0, "card", "new"},                          // not made yet
    {"new/deeper/file", true, ENOENT},                        // below a folder not made yet
    {"to_sub", true, 0, "card/sub", "file"},                  // a link that stays on the card
    {"to_sub", false, 0, "card", "to_sub"},                   // the link itself
    {"sub_link/file", true, 0, "card/sub", "file"},           // a folder link on the card
    {"sub/to_other", true, 0, "card/other", "x"},             // ../other/x, climbing within
    {"abs_in", true, 0, "card/sub", "file"},                  // an absolute link onto the card
    {"abs_dir/file", true, 0, "card/sub", "file"},            // an absolute folder link onto it
    {"abs_via_cardlink", true, 0, "card/sub", "file"},        // through the card's own link
    {"to_home_f", true, EXDEV},                               // a link to a user's file
    {"to_home_f", false, 0, "card", "to_home_f"},             // the link itself (unlink, rename onto it)
    {"relative_out", true, EXDEV},                            // ../home/f, climbing out
    {"dangling_out", true, EXDEV},                            // would create home/new
    {"dangling_out", false, 0, "card", "dangling_out"},
    {"chain", true, EXDEV},                                   // chain -> chain2 -> ../home/f
    {"abs_climb", true, EXDEV},                               // onto the card, then ../home/f
    {"dir_out/x", true, EXDEV},                               // a folder link leading out
    {"dir_out/x", false, EXDEV},                              // its name not followed, the folder is
    {"dir_out/missing/x", true, EXDEV},
    {"sub/../../home/f", true, EXDEV},
    {"../home/f", false, EXDEV},
    {"missing/../../home/f", true, ENOENT},                   // not there at all
    {"loop", true, ELOOP},                                    // a loop of links
    {"loop", false, 0, "card", "loop"},
    {"sub/..", true, EINVAL},                                 // no file's name
};

class Within : public ::testing::TestWithParam<std::tuple<WithinCase, bool>> {
protected:
    static void SetUpTestSuite()
    {
        std::string tmpl = (fs::temp_directory_path() / "odr_within_XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        top = fs::canonical(tmpl);
        const fs::path card = top / "card";
        fs::create_directories(card / "sub");
        fs::create_directories(card / "other");
        fs::create_directories(top / "home");
        std::ofstream(card / "sub" / "file") << "card";
        std::ofstream(top / "home" / "f") << "home";
        fs::create_symlink("sub/file", card / "to_sub");
        fs::create_symlink("sub", card / "sub_link");
        fs::create_symlink("../other/x", card / "sub" / "to_other");
        fs::create_symlink(card / "sub" / "file", card / "abs_in");
        fs::create_symlink(card / "sub", card / "abs_dir");
        fs::create_symlink(top / "cardlink" / "sub" / "file", card / "abs_via_cardlink");
        fs::create_symlink(top / "home" / "f", card / "to_home_f");
        fs::create_symlink("../home/f", card / "relative_out");
        fs::create_symlink(top / "home" / "new", card / "dangling_out");
        fs::create_symlink("chain2", card / "chain");
        fs::create_symlink("../home/f", card / "chain2");
        fs::create_symlink(card.string() + "/../home/f", card / "abs_climb");
        fs::create_symlink(top / "home", card / "dir_out");
        fs::create_symlink("loop", card / "loop");
        fs::create_symlink("card", top / "cardlink");
    }
    static void TearDownTestSuite()
    {
        std::error_code ec;
        fs::remove_all(top, ec);
        within_use_openat2(true);
    }
    static fs::path top;
};

fs::path Within::top;

bool same_folder(int fd, const fs::path& folder)
{
    struct stat a, b;
    return ::fstat(fd, &a) == 0 && ::stat(folder.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

TEST_P(Within, ReachesTheFolderOnTheCardOrRefuses)
{
    const auto& [c, kernel] = GetParam();
    within_use_openat2(kernel);
    // The card opened as it was, and through a link of its own.
    for (const char* root_name : {"card", "cardlink"}) {
        SCOPED_TRACE(root_name);
        const int root = within_open_root((top / root_name).c_str());
        ASSERT_GE(root, 0);
        std::string name;
        errno = 0;
        const int dir = within_open_parent(root, c.path, c.follow_last, &name);
        const int err = errno;
        if (c.error == 0) {
            ASSERT_GE(dir, 0) << std::strerror(err);
            EXPECT_TRUE(same_folder(dir, top / c.folder));
            EXPECT_EQ(name, c.name);
            EXPECT_EQ(::fcntl(dir, F_GETFL) & O_PATH, O_PATH);
            ::close(dir);
        } else {
            EXPECT_EQ(dir, -1);
            EXPECT_EQ(err, c.error) << std::strerror(err);
        }
        ::close(root);
    }
    within_use_openat2(true);
}

INSTANTIATE_TEST_SUITE_P(Links, Within, ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Bool()),
                         [](const auto& info) {
                             std::string n = std::to_string(info.index) + "_";
                             for (const char* p = std::get<0>(info.param).path; *p; p++)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n + (std::get<1>(info.param) ? "_kernel" : "_by_name");
                         });

TEST(WithinFolder, OpensFoldersOnlyBelowTheRoot)
{
    std::string tmpl = (fs::temp_directory_path() / "odr_within_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const fs::path top = fs::canonical(tmpl);
    fs::create_directories(top / "card" / "update");
    fs::create_directories(top / "home");
    fs::create_symlink(top / "card" / "update", top / "card" / "abs_update");
    fs::create_symlink(top / "home", top / "card" / "out");
    std::ofstream(top / "card" / "file") << "x";
    for (bool kernel : {true, false}) {
        SCOPED_TRACE(kernel ? "kernel" : "by name");
        within_use_openat2(kernel);
        const int root = within_open_root((top / "card").c_str());
        ASSERT_GE(root, 0);
        for (const char* rel : {"", ".", "update", "abs_update", "update/../update"}) {
            const int fd = within_open_folder(root, rel);
            EXPECT_GE(fd, 0) << rel;
            if (fd >= 0) ::close(fd);
        }
        const struct {
            const char* rel;
            int error;
        } refused[] = {{"out", EXDEV}, {"..", EXDEV}, {"/tmp", EXDEV}, {"file", ENOTDIR}, {"none", ENOENT}};
        for (const auto& r : refused) {
            errno = 0;
            EXPECT_EQ(within_open_folder(root, r.rel), -1) << r.rel;
            EXPECT_EQ(errno, r.error) << r.rel;
        }
        ::close(root);
    }
    within_use_openat2(true);
    EXPECT_EQ(within_open_root((top / "missing").c_str()), -1);
    EXPECT_EQ(within_open_root(""), -1);
    fs::remove_all(top);
}

}  // namespace
