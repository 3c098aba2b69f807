// SPDX-License-Identifier: GPL-3.0-or-later
#include "fwdl.h"
#include "http.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <filesystem>
#include <vector>

#include "../app/wait_limit.h"
#include "../swap_names.h"

#include <fcntl.h>
#include <unistd.h>

using apptest::kWaitMs;

using namespace updtest;

namespace {

constexpr const char* kModel = "PLOV/PX310";

// The files in a folder, each with its bytes, in name order.
std::vector<std::string> files_in(const std::string& folder)
{
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        files.push_back(e.path().filename().string() + ": " + read_file(e.path()));
    std::sort(files.begin(), files.end());
    return files;
}

// A server folder with one camera model and the viewer, and an empty
// download folder.
class Engine : public ::testing::Test {
protected:
    TempDir root;
    std::string srv = root / "srv";
    std::string dl = root / "dl";
    std::string fw_body = pattern(65536);
    std::string viewer_body = pattern(20000);
    std::unique_ptr<PyServer> server;
    FWDL_CTX* ctx = nullptr;
    FIRMWARE_VERSION fw{};

    void SetUp() override
    {
        std::filesystem::create_directories(dl);
        put_model_list("1.3.0.0", "fw_1.3.bin");
        write_file(model("fw_1.3.bin"), fw_body);
        write_file(model("fw_1.3.bin.txt"), md5_hex(fw_body) + "  fw_1.3.bin\n");
        write_file(srv + "/BlackBox/OSX_VIEWER/zumri_version.txt", "version=1.2\r\ndate=2024-05-06\r\nfile=viewer.zip\r\n");
        write_file(srv + "/BlackBox/OSX_VIEWER/viewer.zip", viewer_body);
        write_file(srv + "/BlackBox/OSX_VIEWER/viewer.zip.txt", md5_hex(viewer_body) + "\n");
        server = std::make_unique<PyServer>(srv);
        FWDL_set_server_url((server->base() + "BlackBox/").c_str());
        snprintf(fw.name, sizeof fw.name, "%s", kModel);
        snprintf(fw.version, sizeof fw.version, "1.0.0.0");
    }

    void TearDown() override
    {
        if (ctx) {
            EXPECT_EQ(FWDL_deinit(ctx), 0);
        }
        FWDL_set_server_url("");
        FWDL_set_record_file("");
    }

    std::string model(const std::string& name) const { return srv + "/BlackBox/" + kModel + "/" + name; }

    void put_model_list(const std::string& ver, const std::string& file)
    {
        write_file(model("version.txt"),
                   "[SMARTPHONE]\nver=9.9.9.9\nfile=app.apk\n[FW]\nver=" + ver + "\nname=" + file + "\ndate=2024-03-04\n");
    }

    int check(const char* card_version)
    {
        const FW_DESC table[1] = {{kModel, card_version}};
        return FWDL_find_update_from_server(ctx, 1, table, &fw);
    }

    std::vector<std::string> folder_listing() const
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dl))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    int wait_progress_end()
    {
        int p = 0;
        wait_until([&] {
            p = FWDL_get_progress(ctx);
            return p == 100 || p < 0;
        }, 20000);
        return p;
    }
};

TEST_F(Engine, FirmwareCheckEqualAndNewer)
{
    ASSERT_EQ(FWDL_init(&ctx, dl.c_str(), 0), 0);
    EXPECT_EQ(check("1.3.0.0"), 0);
    EXPECT_STREQ(fw.version, "1.3.0.0");
    EXPECT_STREQ(fw.file, "fw_1.3.bin");
    EXPECT_STREQ(fw.date, "2024-03-04");
    EXPECT_TRUE(folder_listing().empty());
    EXPECT_EQ(FWDL_download(ctx), -100);

    EXPECT_EQ(check("1.2.9.9"), 1);
    EXPECT_EQ(ctx->entries[0].need_download, 1);
    EXPECT_STREQ(ctx->entries[0].name, kModel);
    EXPECT_EQ(ctx->total, 1);
    EXPECT_EQ(ctx->count, 1);
    EXPECT_TRUE(folder_listing().empty());
}

TEST_F(Engine, CompleteFirmwareRun)
{
    ASSERT_EQ(FWDL_init(&ctx, dl.c_str(), 0), 0);
    ASSERT_EQ(check("1.0.0.0"), 1);
    ASSERT_EQ(FWDL_download(ctx), 0);
    EXPECT_EQ(wait_progress_end(), 100);
    EXPECT_EQ(ctx->done, 1);
    EXPECT_EQ(folder_listing(), (std::vector<std::string>{"fw_1.3.bin", "fw_1.3.bin.txt"}));
    EXPECT_EQ(read_file(dl + "/fw_1.3.bin"), fw_body);
    EXPECT_EQ(FWDL_stop(ctx), 0);
    EXPECT_EQ(FWDL_download(ctx), -100);  // the entry is no longer flagged
}

TEST_F(Engine, DigestMismatchRemovesTheFile)
{
    write_file(model("fw_1.3.bin.txt"), md5_hex("something else") + "\n");
    ASSERT_EQ(FWDL_init(&ctx, dl.c_str(), 0), 0);
    ASSERT_EQ(check("1.0.0.0"), 1);
    ASSERT_EQ(FWDL_download(ctx), 0);
    EXPECT_EQ(wait_progress_end(), -8);
    EXPECT_EQ(FWDL_get_progress(ctx), -8);
    // The failed run takes away what it made, its companion too.
    EXPECT_TRUE(folder_listing().empty());
}

TEST_F(Engine, ProgressWhileHeldAndCancelDuringTheBody)
{
    write_file(model("fw_1.3.bin.txt.hold"), "10");
    write_file(model("fw_1.3.bin.hold"), "32768");
    ASSERT_EQ(FWDL_init(&ctx, dl.c_str(), 0), 0);
    ASSERT_EQ(check("1.0.0.0"), 1);
    ASSERT_EQ(FWDL_download(ctx), 0);
    EXPECT_EQ(FWDL_download(ctx), 1);  // a run is under way

    // The companion is held: no share of the file yet.
    ASSERT_TRUE(wait_until([&] { return exists(dl + "/a.txt"); }, 10000));
    EXPECT_EQ(FWDL_get_progress(ctx), 0);
    write_file(model("fw_1.3.bin.txt.go"), "");

    // Half of the file's body is in.
    ASSERT_TRUE(wait_until([&] { return FWDL_get_progress(ctx) == 50; }, 10000));
    EXPECT_TRUE(exists(dl + "/a.arm"));

    FWDL_stop(ctx);
    write_file(model("fw_1.3.bin.go"), "");
    EXPECT_EQ(FWDL_deinit(ctx), 0);
    ctx = nullptr;
    EXPECT_TRUE(folder_listing().empty());
}

TEST_F(Engine, ListFlaggingTwoEntriesFetchesTheFirstAndCompletes)
{
    write_file(model("version.txt"), "[FW]\nver=1.3.0.0\nname=fw_1.3.bin\n[FW_B]\nver=1.0.0.0\nname=other.bin\n");
    ASSERT_EQ(FWDL_init(&ctx, dl.c_str(), 0), 0);
    ASSERT_EQ(check("1.0.0.0"), 2);
    EXPECT_EQ(ctx->entries[1].need_download, 1);
    EXPECT_EQ(ctx->total, 1);
    ASSERT_EQ(FWDL_download(ctx), 0);
    EXPECT_EQ(wait_progress_end(), 100);
    EXPECT_EQ(folder_listing(), (std::vector<std::string>{"fw_1.3.bin", "fw_1.3.bin.txt"}));
}

TEST_F(Engine, SecondRunAfterStopStartsAgain)
{
    ASSERT_EQ(FWDL_init(&ctx, dl.c_str(), 0), 0);
    ASSERT_EQ(check("1.0.0.0"), 1);
    ASSERT_EQ(FWDL_download(ctx), 0);
    EXPECT_EQ(wait_progress_end(), 100);
    EXPECT_EQ(FWDL_download(ctx), 1);  // still running until stopped
    FWDL_stop(ctx);
    ctx->entries[0].need_download = 1;
    ASSERT_EQ(FWDL_download(ctx), 0);
    EXPECT_EQ(wait_progress_end(), 100);
    EXPECT_EQ(read_file(dl + "/fw_1.3.bin"), fw_body);
    // The second file takes a free name, and its companion follows it.
    EXPECT_STREQ(FWDL_saved_file(ctx), "fw_1.3 (2).bin");
    EXPECT_EQ(read_file(dl + "/fw_1.3 (2).bin"), fw_body);
    EXPECT_EQ(folder_listing(),
              (std::vector<std::string>{"fw_1.3 (2).bin", "fw_1.3 (2).bin.txt", "fw_1.3.bin", "fw_1.3.bin.txt"}));
}

TEST_F(Engine, ViewerCheckAndRun)
{
    ASSERT_EQ(FWDL_init(&ctx, dl.c_str(), 0), 0);
    struct Case {
        const char* running;
        int result;
    };
    for (const Case& c : {Case{"1.2", 0}, Case{"1.1", 1}, Case{"1.10", -1}}) {
        VIEWER_VERSION rec{};
        EXPECT_EQ(FWDL_find_viewer_update_from_server(ctx, c.running, &rec), c.result) << c.running;
        EXPECT_STREQ(rec.version, "1.2");
        EXPECT_STREQ(rec.date, "2024-05-06");
        EXPECT_STREQ(rec.file, "viewer.zip");
        EXPECT_TRUE(folder_listing().empty());
    }
    EXPECT_STREQ(ctx->entries[1].file, "viewer.zip");
    EXPECT_STREQ(ctx->entries[1].md5_file, "viewer.zip.txt");
    EXPECT_STREQ(ctx->entries[1].ver, "1.2");
    EXPECT_EQ(ctx->isFirmwareMode, 0);

    VIEWER_VERSION& server_rec = g_VIEWER_VERSION[1];
    memset(&server_rec, 0, sizeof server_rec);
    ASSERT_EQ(FWDL_find_viewer_update_from_server(ctx, "1.2", &server_rec), 0);
    ASSERT_EQ(FWDL_download_viewer(ctx, server_rec.name, server_rec.file), 0);
    EXPECT_EQ(wait_progress_end(), 100);
    EXPECT_EQ(folder_listing(), (std::vector<std::string>{"viewer.zip", "viewer.zip.txt"}));
    EXPECT_EQ(read_file(dl + "/viewer.zip"), viewer_body);
    EXPECT_STREQ(ctx->entries[1].name, "OSX_VIEWER");
}

TEST_F(Engine, HostileListsWriteNothingOutsideTheFolder)
{
    write_file(srv + "/BlackBox/" + kModel + "/../x", "evil");
    write_file(srv + "/BlackBox/" + kModel + "/../x.txt", md5_hex("evil"));
    ASSERT_EQ(FWDL_init(&ctx, dl.c_str(), 0), 0);
    for (const char* bad : {"../x", "..", "sub/x", "a\\b"}) {
        put_model_list("9.0.0.0", bad);
        EXPECT_EQ(check("1.0.0.0"), -4) << bad;
        EXPECT_EQ(ctx->count, 0);
        EXPECT_EQ(FWDL_download(ctx), -100);
    }
    write_file(srv + "/BlackBox/OSX_VIEWER/zumri_version.txt", "version=9.9\nfile=../x\n");
    VIEWER_VERSION rec{};
    EXPECT_EQ(FWDL_find_viewer_update_from_server(ctx, "1.0", &rec), -4);
    EXPECT_STREQ(rec.version, "") << "a refused list offers no version";
    EXPECT_STREQ(rec.file, "");
    EXPECT_STREQ(ctx->entries[1].file, "");
    // A viewer run with no checked entry has nothing safe to fetch.
    ASSERT_EQ(FWDL_download_viewer(ctx, "", "../x"), 0);
    EXPECT_EQ(wait_progress_end(), -3);

    EXPECT_TRUE(folder_listing().empty());
    std::vector<std::string> outside;
    for (const auto& e : std::filesystem::directory_iterator(root.path()))
        outside.push_back(e.path().filename().string());
    std::sort(outside.begin(), outside.end());
    EXPECT_EQ(outside, (std::vector<std::string>{"dl", "srv"}));
}

// A card's update folder is opened from the card: a link that stays on the
// card (even an absolute one) is followed, one that leads off it refuses the
// context, as does a folder that is not below the card at all.
TEST_F(Engine, UpdateFolderIsOpenedFromTheCard)
{
    const std::string card = root / "card";
    std::filesystem::create_directories(card + "/firmware");
    std::filesystem::create_directories(root / "home");
    std::filesystem::create_symlink(card + "/firmware", card + "/update");
    std::filesystem::create_symlink(root / "home", card + "/off");
    std::filesystem::create_symlink("../home", card + "/climb");
    const struct {
        std::string folder;
        int init;
    } cases[] = {
        {card + "/update", 0},
        {card, 0},
        {card + "/missing", 0},  // as FWDL_init: its files cannot be made
        {card + "/off", FWDL_INIT_OUTSIDE},
        {card + "/climb", FWDL_INIT_OUTSIDE},
        {card + "/../home", FWDL_INIT_OUTSIDE},
        {root / "home", -1},
        {card + "x/update", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        FWDL_CTX* made = nullptr;
        EXPECT_EQ(FWDL_init_within(&made, card.c_str(), c.folder.c_str(), 0), c.init);
        EXPECT_EQ(made != nullptr, c.init == 0);
        if (made)
            FWDL_deinit(made);
    }
    ASSERT_EQ(FWDL_init_within(&ctx, card.c_str(), (card + "/update").c_str(), 0), 0);
    ASSERT_EQ(check("1.0.0.0"), 1);
    ASSERT_EQ(FWDL_download(ctx), 0);
    EXPECT_EQ(wait_progress_end(), 100);
    EXPECT_EQ(read_file(card + "/firmware/fw_1.3.bin"), fw_body);
    EXPECT_TRUE(std::filesystem::is_empty(root / "home"));
}

// Someone who may write the card swaps its update folder for a link to a
// folder of the user's, over and over, while the viewer checks and downloads
// into it: every list, temporary and result goes to the card's folder (where
// a run that says it completed left its file) or the context is refused; the
// user's folder stays byte for byte, with no stray file.
TEST_F(Engine, UpdateFolderSwappedForALinkOffTheCardMeanwhile)
{
    const std::string card = root / "card";
    const std::string home = root / "home";
    std::filesystem::create_directories(card + "/update");
    std::filesystem::create_directories(home);
    for (const char* n : {"notes.txt", "fw_1.3.bin", "a.arm"})
        write_file(home + "/" + n, std::string("mine: ") + n);
    std::filesystem::create_symlink(home, card + "/elsewhere");
    auto outside = [&] { return files_in(home); };
    const std::vector<std::string> before = outside();
    // The card's update folder wherever its name goes.
    const int update = ::open((card + "/update").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(update, 0);

    constexpr int kRounds = 20;
    int done = 0, refused = 0;
    auto rounds = [&](swaptest::Swapper& swapper) {
        for (int i = 0; i < kRounds; i++) {
            const int init = FWDL_init_within(&ctx, card.c_str(), (card + "/update").c_str(), 0);
            if (init == FWDL_INIT_OUTSIDE) {
                refused++;
                continue;
            }
            ASSERT_EQ(init, 0);
            ASSERT_EQ(check("1.0.0.0"), 1) << "round " << i;
            ASSERT_EQ(FWDL_download(ctx), 0);
            ASSERT_EQ(wait_progress_end(), 100) << "round " << i;
            done++;
            const std::string saved = FWDL_saved_file(ctx);
            {
                std::lock_guard<std::mutex> still(swapper.pause());
                const int fd = ::openat(update, saved.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
                ASSERT_GE(fd, 0) << "round " << i << ": " << saved << " is not in the card's folder";
                std::string got(fw_body.size() + 1, '\0');
                got.resize(size_t(std::max<ssize_t>(0, ::read(fd, got.data(), got.size()))));
                ::close(fd);
                EXPECT_EQ(got, fw_body) << "round " << i;
                ::unlinkat(update, saved.c_str(), 0);
                ::unlinkat(update, (saved + ".txt").c_str(), 0);
            }
            EXPECT_EQ(FWDL_deinit(ctx), 0);
            ctx = nullptr;
        }
    };
    {
        swaptest::Swapper swapper(card + "/update", card + "/elsewhere");
        rounds(swapper);
        swapper.stop();
        RecordProperty("swaps", swapper.swaps());
    }
    RecordProperty("done", done);
    RecordProperty("refused", refused);
    ::close(update);
    EXPECT_EQ(outside(), before);
}

// A card's update folder may hold links named as the files a check or a run
// writes (lists, temporaries, results), leading to files of the user's or
// to names not made yet: none is written, replaced or removed through them;
// each run takes free names beside them and the links stay as they were.
TEST_F(Engine, LinksInTheFolderAreNeverWrittenThrough)
{
    const std::string home = root / "home";
    std::filesystem::create_directories(home);
    const char* names[] = {"new_version.txt", "version.txt", "new_viewer_version.txt", "a.txt", "a.arm", "a.ipa",
                           "fw_1.3.bin", "fw_1.3.bin.txt", "viewer.zip", "viewer.zip.txt"};
    bool dangling = false;
    for (const char* n : names) {
        if (!dangling) write_file(home + "/" + n, std::string("mine: ") + n);
        std::filesystem::create_symlink(home + "/" + n, dl + "/" + n);
        dangling = !dangling;  // every other link leads to a file not made yet
    }
    auto outside = [&] { return files_in(home); };
    const std::vector<std::string> before = outside();

    ASSERT_EQ(FWDL_init(&ctx, dl.c_str(), 0), 0);
    ASSERT_EQ(check("1.0.0.0"), 1);
    ASSERT_EQ(FWDL_download(ctx), 0);
    EXPECT_EQ(wait_progress_end(), 100);
    EXPECT_STREQ(FWDL_saved_file(ctx), "fw_1.3 (2).bin");
    FWDL_stop(ctx);
    VIEWER_VERSION rec{};
    ASSERT_EQ(FWDL_find_viewer_update_from_server(ctx, "1.1", &rec), 1);
    ASSERT_EQ(FWDL_download_viewer(ctx, rec.name, rec.file), 0);
    EXPECT_EQ(wait_progress_end(), 100);
    EXPECT_STREQ(FWDL_saved_file(ctx), "viewer (2).zip");

    EXPECT_EQ(outside(), before);
    for (const char* n : names) {
        EXPECT_TRUE(std::filesystem::is_symlink(dl + "/" + n)) << n;
        EXPECT_EQ(std::filesystem::read_symlink(dl + "/" + n), home + "/" + n);
    }
    EXPECT_EQ(read_file(dl + "/fw_1.3 (2).bin"), fw_body);
    EXPECT_EQ(read_file(dl + "/viewer (2).zip"), viewer_body);
}

TEST_F(Engine, StartupCheckRemovesOnlyWhatTheViewerDownloaded)
{
    const std::string record = root / "data/odrview/firmware-download.txt";
    FWDL_set_record_file(record.c_str());
    // What a user keeps in the folder: a list of their own and the files it names.
    const std::vector<std::pair<std::string, std::string>> user = {
        {"version.txt", "[FW]\nver=1.1.0.0\nname=thesis.pdf\n"},
        {"thesis.pdf", "my thesis"},
        {"thesis.pdf.txt", "notes on my thesis"},
    };
    for (const auto& [name, data] : user)
        write_file(dl + "/" + name, data);

    struct Case {
        const char* name;
        bool user_took_the_file;  // the user saved their own file under the downloaded one's name
    };
    for (const Case& c : {Case{"DownloadedFilesGo", false}, Case{"AUsersFileOfThatNameStays", true}}) {
        SCOPED_TRACE(c.name);
        // A complete run of firmware 1.3 is recorded outside the folder.
        put_model_list("1.3.0.0", "fw_1.3.bin");
        ASSERT_EQ(FWDL_init(&ctx, dl.c_str(), 1), 0) << "a list in the folder is never read";
        EXPECT_EQ(ctx->count, 0);
        ASSERT_EQ(check("1.0.0.0"), 1);
        ASSERT_EQ(FWDL_download(ctx), 0);
        ASSERT_EQ(wait_progress_end(), 100);
        FWDL_deinit(ctx);
        ctx = nullptr;
        ASSERT_TRUE(exists(record));
        if (c.user_took_the_file)
            write_file(dl + "/fw_1.3.bin", "the user's own file");

        // The next start-up check finds 1.4.
        put_model_list("1.4.0.0", "fw_1.4.bin");
        ASSERT_EQ(FWDL_init(&ctx, dl.c_str(), 1), 1) << "the record of the download is read";
        EXPECT_STREQ(ctx->entries[0].file, "fw_1.3.bin");
        ASSERT_EQ(check("1.3.0.0"), 1);
        EXPECT_STREQ(ctx->entries[0].file, "fw_1.4.bin");
        for (const auto& [name, data] : user)
            EXPECT_EQ(read_file(dl + "/" + name), data) << name << " is the user's";
        EXPECT_FALSE(exists(dl + "/fw_1.3.bin.txt")) << "the downloaded companion is cleaned up";
        if (c.user_took_the_file) {
            EXPECT_EQ(read_file(dl + "/fw_1.3.bin"), "the user's own file");
            std::filesystem::remove(dl + "/fw_1.3.bin");
        } else {
            EXPECT_FALSE(exists(dl + "/fw_1.3.bin")) << "the downloaded file is cleaned up";
        }
        EXPECT_FALSE(exists(record)) << "the record is done with";
        EXPECT_EQ(folder_listing(), (std::vector<std::string>{"thesis.pdf", "thesis.pdf.txt", "version.txt"}));
        FWDL_deinit(ctx);
        ctx = nullptr;
    }

    // A record made for another folder names nothing in this one.
    ASSERT_EQ(FWDL_init(&ctx, root.path().c_str(), 0), 0);
    put_model_list("1.3.0.0", "fw_1.3.bin");
    ASSERT_EQ(check("1.0.0.0"), 1);
    ASSERT_EQ(FWDL_download(ctx), 0);
    ASSERT_EQ(wait_progress_end(), 100);
    FWDL_deinit(ctx);
    ctx = nullptr;
    ASSERT_EQ(FWDL_init(&ctx, dl.c_str(), 1), 0);
    FWDL_set_record_file("");
}

// Cancel (FWDL_deinit joins the download worker) and a cancelled check end
// within a second while the name lookup of the server never answers.
TEST_F(Engine, CancelDoesNotWaitForANameLookup)
{
    ASSERT_EQ(FWDL_init(&ctx, dl.c_str(), 0), 0);
    ASSERT_EQ(check("1.0.0.0"), 1);
    StalledResolver::begin();
    http_set_resolver(&StalledResolver::resolve);
    FWDL_set_server_url(("http://update.invalid:" + std::to_string(server->port()) + "/BlackBox/").c_str());
    // Runs op on a thread; true when it returned while the resolver still
    // stalled (it never answers until let go, so an op that waited for it
    // returns only after the bound). The resolver is let go afterwards
    // either way, so nothing hangs.
    auto without_the_resolver = [](const std::function<void()>& op) {
        std::atomic<bool> returned{false};
        std::thread t([&] {
            op();
            returned = true;
        });
        const bool quick = wait_until([&] { return returned.load(); }, kWaitMs);
        if (!quick)
            StalledResolver::release();
        t.join();
        return quick;
    };

    const int calls = StalledResolver::calls();
    ASSERT_EQ(FWDL_download(ctx), 0);
    ASSERT_TRUE(wait_until([&] { return StalledResolver::calls() == calls + 1; }, kWaitMs));
    FWDL_CTX* running = ctx;
    ctx = nullptr;
    EXPECT_TRUE(without_the_resolver([&] { EXPECT_EQ(FWDL_deinit(running), 0); })) << "Cancel of a download";
    EXPECT_TRUE(folder_listing().empty());

    StalledResolver::begin();  // (a resolver let go above stalls again)
    ASSERT_EQ(FWDL_init(&ctx, dl.c_str(), 0), 0);
    std::atomic<int> result{1};
    // The check waits for the lookup still under way for the same name
    // rather than starting another.
    std::thread checker([&] { result = check("1.0.0.0"); });
    EXPECT_EQ(http_lookups_running(), 1);
    ASSERT_TRUE(wait_until([] { return http_lookup_waiters() == 1; }, kWaitMs));
    EXPECT_TRUE(without_the_resolver([&] {
        FWDL_cancel_checks(ctx);
        wait_until([&] { return result.load() != 1; }, 2 * kWaitMs);  // beyond the bound above
    })) << "a cancelled check";
    checker.join();
    EXPECT_EQ(result.load(), -3);
    EXPECT_EQ(StalledResolver::calls(), calls + 1);
    EXPECT_TRUE(folder_listing().empty());

    StalledResolver::release();
    http_set_resolver(nullptr);
    EXPECT_TRUE(wait_until([] { return StalledResolver::waiting() == 0 && http_lookups_running() == 0; }, kWaitMs));
}

TEST_F(Engine, FailedFetchesAndMissingServer)
{
    ASSERT_EQ(FWDL_init(&ctx, dl.c_str(), 0), 0);
    snprintf(fw.name, sizeof fw.name, "NOSUCH");
    EXPECT_EQ(check("1.0.0.0"), -3);
    snprintf(fw.name, sizeof fw.name, "%s", kModel);
    write_file(model("version.txt"), "[FW]\nver=2.0.0.0\n");
    EXPECT_EQ(check("1.0.0.0"), -4);
    EXPECT_TRUE(folder_listing().empty());

    // No server set: a failure of its own, told apart from a failed fetch.
    FWDL_set_server_url("");
    EXPECT_EQ(check("1.0.0.0"), FWDL_CHECK_NO_SERVER);
    VIEWER_VERSION rec{};
    EXPECT_EQ(FWDL_find_viewer_update_from_server(ctx, "1.0", &rec), FWDL_CHECK_NO_SERVER);

    const std::string long_name(250, 'm');
    snprintf(fw.name, sizeof fw.name, "%s", long_name.c_str());
    FWDL_set_server_url((server->base() + "BlackBox/" + std::string(200, 'p') + "/").c_str());
    EXPECT_EQ(check("1.0.0.0"), -2);
}

// Lists whose version cannot be read (a web page, a word, an empty value)
// answer nothing: both checks fail (-4), neither record takes the text and no
// list file stays behind. An older reading of the viewer's record does not
// stand in for a list that names no version of its own.
TEST_F(Engine, ListsWithoutAReadableVersionFailTheCheck)
{
    ASSERT_EQ(FWDL_init(&ctx, dl.c_str(), 0), 0);
    const std::string page = "<!DOCTYPE html>\n<html><body>\n[Portal]\nver=\nversion=\n</body></html>\n";
    struct Case {
        const char* name;
        std::string firmware_list, viewer_list;
    };
    const Case cases[] = {
        {"html page", page, page},
        {"banana", "[FW]\nver=banana\nname=fw_1.3.bin\n", "version=banana\nfile=viewer.zip\n"},
        {"number then words", "[FW]\nversion=1.3 beta\nname=fw_1.3.bin\n", "version=2.0-rc\nfile=viewer.zip\n"},
        {"empty and missing", "[FW]\nver=\nname=fw_1.3.bin\n", "date=2024-05-06\nfile=viewer.zip\n"},
        {"dots only", "[FW]\nver=...\nname=fw_1.3.bin\n", "version=.\nfile=viewer.zip\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(model("version.txt"), c.firmware_list);
        write_file(srv + "/BlackBox/OSX_VIEWER/zumri_version.txt", c.viewer_list);
        snprintf(fw.version, sizeof fw.version, "1.0.0.0");
        EXPECT_EQ(check("1.0.0.0"), -4);
        EXPECT_STREQ(fw.version, "1.0.0.0");
        VIEWER_VERSION rec{};
        snprintf(rec.version, sizeof rec.version, "1.1");
        EXPECT_EQ(FWDL_find_viewer_update_from_server(ctx, "1.2", &rec), -4);
        EXPECT_STREQ(rec.version, "1.1");
        EXPECT_TRUE(folder_listing().empty());
    }
}

// A download folder that cannot take a fetched list: its path leaves no room
// for the list's name, or every name the list may take there is taken. That
// check fails without asking the server (for the viewer never the -1 of an
// older version there), its record stays as it was, and the folder too.
TEST(EngineFolder, NoNameForTheListFailsTheCheckWithoutAsking)
{
    TempDir root;
    std::mutex m;
    std::vector<std::string> asked;
    ScriptServer server([&](ScriptServer&, int fd, const std::string& request) {
        const std::string path = request.substr(4, request.find(' ', 4) - 4);
        {
            std::lock_guard<std::mutex> lock(m);
            asked.push_back(path);
        }
        const std::string list = path.find("OSX_VIEWER") != std::string::npos
                                     ? "version=9.0\ndate=2026-01-02\nfile=v.zip\n"
                                     : "[FW]\nver=9.0.0.0\nname=fw.bin\ndate=2026-01-02\n";
        ScriptServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(list.size()) + "\r\n\r\n" + list);
    });
    FWDL_set_server_url(("http://127.0.0.1:" + std::to_string(server.port()) + "/BlackBox/").c_str());
    // A folder whose path has exactly n characters.
    auto folder_of = [&](size_t n) { return root.path() + "/" + std::string(n - root.path().size() - 1, 'd'); };
    const std::string taken = root / "taken";
    std::filesystem::create_directories(taken);
    take_every_name(taken, "new_version.txt");
    take_every_name(taken, "new_viewer_version.txt");
    struct Case {
        const char* name;
        std::string folder;
        int firmware, viewer;
        std::vector<std::string> asked;  // lists the server was asked for
    };
    const Case cases[] = {
        {"path with room for neither list", folder_of(250), FWDL_CHECK_PATH_TOO_LONG, FWDL_CHECK_PATH_TOO_LONG, {}},
        {"path with room for the firmware list only", folder_of(240), 1, FWDL_CHECK_PATH_TOO_LONG,
         {"/BlackBox/PX/version.txt"}},
        {"every name taken", taken, FWDL_CHECK_NO_FREE_NAME, FWDL_CHECK_NO_FREE_NAME, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directories(c.folder);
        const size_t before = static_cast<size_t>(std::distance(std::filesystem::directory_iterator(c.folder), {}));
        asked.clear();
        FWDL_CTX* ctx = nullptr;
        ASSERT_EQ(FWDL_init(&ctx, c.folder.c_str(), 0), 0);
        FIRMWARE_VERSION fw{};
        snprintf(fw.name, sizeof fw.name, "PX");
        snprintf(fw.version, sizeof fw.version, "1.2.0.0");
        const FW_DESC table[1] = {{"PX", "1.0.0.0"}};
        EXPECT_EQ(FWDL_find_update_from_server(ctx, 1, table, &fw), c.firmware);
        VIEWER_VERSION rec{};
        snprintf(rec.version, sizeof rec.version, "1.1");
        EXPECT_EQ(FWDL_find_viewer_update_from_server(ctx, "1.0", &rec), c.viewer);
        EXPECT_STREQ(rec.version, "1.1");
        EXPECT_EQ(FWDL_deinit(ctx), 0);
        {
            std::lock_guard<std::mutex> lock(m);
            EXPECT_EQ(asked, c.asked);
        }
        EXPECT_EQ(static_cast<size_t>(std::distance(std::filesystem::directory_iterator(c.folder), {})), before);
    }
    FWDL_set_server_url("");
}

TEST(EngineApi, NullContextsAndInit)
{
    EXPECT_EQ(FWDL_find_update_from_server(nullptr, 0, nullptr, nullptr), -1);
    EXPECT_EQ(FWDL_find_viewer_update_from_server(nullptr, "1.0", nullptr), -1);
    EXPECT_EQ(FWDL_download(nullptr), -1);
    EXPECT_EQ(FWDL_download_viewer(nullptr, "", "x"), -1);
    EXPECT_EQ(FWDL_get_progress(nullptr), 0);
    EXPECT_EQ(FWDL_stop(nullptr), 0);
    EXPECT_EQ(FWDL_deinit(nullptr), -1);

    FWDL_CTX* ctx = nullptr;
    EXPECT_EQ(FWDL_init(&ctx, nullptr, 0), -1);
    EXPECT_EQ(FWDL_init(&ctx, "", 0), -1);
    const std::string deep = "/tmp/" + std::string(300, 'd');
    EXPECT_EQ(FWDL_init(&ctx, deep.c_str(), 1), -3);
    EXPECT_EQ(ctx, nullptr);
    ASSERT_EQ(FWDL_init(&ctx, "/nonexistent-folder", 1), 0);  // no local list
    EXPECT_EQ(FWDL_deinit(ctx), 0);                            // never started: no wait
}

TEST(EngineApi, ProgressArithmetic)
{
    struct Case {
        int32_t result, total, done, running, received, all;
        int progress;
    };
    const Case cases[] = {
        {-8, 1, 0, 1, 10, 100, -8},
        {0, 0, 0, 1, 0, 0, 100},
        {0, 1, 1, 1, 0, 0, 100},
        {0, 1, 0, 0, 10, 100, -1},
        {0, 1, 0, 1, 0, 0, 0},
        {0, 1, 0, 1, 50, 100, 50},
        {0, 1, 0, 1, 100, 100, 99},
        {0, 1, 0, 1, INT32_MAX, INT32_MAX, 99},
        {0, 2, 1, 1, 50, 100, 75},
        {0, 1, 0, 1, 200, 100, 99},
    };
    FWDL_CTX* ctx = nullptr;
    ASSERT_EQ(FWDL_init(&ctx, "/tmp", 0), 0);
    for (const auto& c : cases) {
        ctx->result = c.result;
        ctx->total = c.total;
        ctx->done = c.done;
        ctx->running = c.running;
        ctx->bytes_received = c.received;
        ctx->bytes_total = c.all;
        EXPECT_EQ(FWDL_get_progress(ctx), c.progress)
            << c.result << " " << c.total << " " << c.done << " " << c.running << " " << c.received << "/" << c.all;
    }
    ctx->running = 0;
    EXPECT_EQ(FWDL_deinit(ctx), 0);
}

} // namespace
