// SPDX-License-Identifier: GPL-3.0-or-later
// Where writes through links on a card end up: inside the card or not.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "path_within.h"

namespace fs = std::filesystem;

namespace {

struct WithinCase {
    const char* path;  // below the test's folder
    bool follow_last;
    bool within;       // of "card"
};

// card/sub/file, home/f; links on the card to either side.
const WithinCase kCases[] = {
    {"card", true, true},
    {"card/sub/file", true, true},
    {"card/new", true, true},                    // not made yet
    {"card/new/deeper/file", true, true},        // below a folder not made yet
    {"card/to_sub", true, true},                 // a link that stays on the card
    {"card/to_home_f", true, false},             // a link to a user's file
    {"card/to_home_f", false, true},             // the link itself (unlink, rename onto it)
    {"card/relative_out", true, false},          // ../home/f, climbing out
    {"card/dangling_out", true, false},          // would create home/new
    {"card/dangling_out", false, true},
    {"card/chain", true, false},                 // chain -> chain2 -> home/f
    {"card/dir_out/x", true, false},             // a folder link leading out
    {"card/dir_out/x", false, false},            // its name not followed, the folder is
    {"card/dir_out/missing/x", true, false},
    {"card/sub/../../home/f", true, false},
    {"card/missing/../../home/f", true, false},  // cannot be told
    {"card/loop", true, false},                  // a loop of links
    {"card/loop", false, true},
    {"cardlink/sub/file", true, true},           // the card opened through a link of its own
    {"home/f", true, false},
};

class PathWithin : public ::testing::TestWithParam<WithinCase> {
protected:
    static void SetUpTestSuite()
    {
        std::string tmpl = (fs::temp_directory_path() / "odr_within_XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        top = tmpl;
        fs::create_directories(top / "card" / "sub");
        fs::create_directories(top / "home");
        std::ofstream(top / "card" / "sub" / "file") << "card";
        std::ofstream(top / "home" / "f") << "home";
        fs::create_symlink("sub/file", top / "card" / "to_sub");
        fs::create_symlink(top / "home" / "f", top / "card" / "to_home_f");
        fs::create_symlink("../home/f", top / "card" / "relative_out");
        fs::create_symlink(top / "home" / "new", top / "card" / "dangling_out");
        fs::create_symlink("chain2", top / "card" / "chain");
        fs::create_symlink("../home/f", top / "card" / "chain2");
        fs::create_symlink(top / "home", top / "card" / "dir_out");
        fs::create_symlink("loop", top / "card" / "loop");
        fs::create_symlink("card", top / "cardlink");
    }
    static void TearDownTestSuite()
    {
        std::error_code ec;
        fs::remove_all(top, ec);
    }
    static fs::path top;
};

fs::path PathWithin::top;

TEST_P(PathWithin, TellsWhetherAWriteStaysOnTheCard)
{
    const WithinCase& c = GetParam();
    const std::string root = (top / (std::string(c.path).rfind("cardlink", 0) == 0 ? "cardlink" : "card")).string();
    const std::string path = (top / c.path).string();
    EXPECT_EQ(path_within(root.c_str(), path.c_str(), c.follow_last), c.within)
        << c.path << " resolves to " << path_write_target(path.c_str(), c.follow_last);
}

INSTANTIATE_TEST_SUITE_P(Links, PathWithin, ::testing::ValuesIn(kCases));

TEST(PathWriteTarget, NamesTheFileAWriteReaches)
{
    std::string tmpl = (fs::temp_directory_path() / "odr_target_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const fs::path top = fs::canonical(tmpl);
    fs::create_directory(top / "home");
    fs::create_symlink(top / "home" / "new.cfg", top / "dangling");
    fs::create_symlink("home", top / "folder");
    EXPECT_EQ(path_write_target((top / "dangling").c_str(), true), (top / "home" / "new.cfg").string());
    EXPECT_EQ(path_write_target((top / "dangling").c_str(), false), (top / "dangling").string());
    EXPECT_EQ(path_write_target((top / "folder" / "x").c_str(), false), (top / "home" / "x").string());
    EXPECT_EQ(path_write_target((top / "folder" / ".." / "home").c_str(), true), (top / "home").string());
    EXPECT_EQ(path_write_target(nullptr, true), "");
    fs::remove_all(top);
}

}  // namespace
