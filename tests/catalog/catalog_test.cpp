// SPDX-License-Identifier: GPL-3.0-or-later
// The recording catalog on generated roots: card and flat layouts, damaged
// and foreign files, long paths, the 50-event table and the row order.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "catalog.h"
#include "odrgen.h"

namespace fs = std::filesystem;

namespace {

// The stream is encoded on the first call and kept in a static, so later recordings reuse the same
// access units. Its 64 by 48 size repeats the width and height that write_rec puts into the spec;
// change them together.
const std::vector<odrgen::AccessUnit>& units()
{
    static std::vector<odrgen::AccessUnit> u;
    if (u.empty())
        u = odrgen::encode_h264(odrgen::channel_params(0, 64, 48, 2, 2, 2));
    return u;
}

// A recording whose events start at the given times (hour, minute, second of 2024-03-01).
void write_rec(const std::string& path, std::vector<std::array<int, 3>> starts, int cams = 1,
               odrgen::Damage damage = {})
{
    odrgen::RecordingSpec spec;
    spec.cam_count = cams;
    spec.width = 64;
    spec.height = 48;
    spec.fps = 2;
    spec.gop = 2;
    spec.audio = false;
    spec.gps = false;
    spec.damage = damage;
    for (auto [h, m, s] : starts) {
        odrgen::EventSpec ev;
        ev.start = odrgen::make_time(2024, 3, 1, h, m, s);
        ev.seconds = 1;
        // The code is taken before the push, so it equals the event's own index modulo 16: the
        // first event gets 0, the second 1 and the fiftieth (index 49) 49 % 16 = 1.
        ev.code = static_cast<uint8_t>(spec.events.size() % 16);
        spec.events.push_back(ev);
    }
    // Both cameras get the same stream whatever cams is; with cams = 1 the second list is simply
    // extra.
    spec.units[0] = units();
    spec.units[1] = units();
    std::string err;
    // ASSERT_TRUE needs a function returning void, and on failure it leaves this helper alone: the
    // calling test body carries on.
    ASSERT_TRUE(odrgen::write_recording(path, spec, nullptr, &err)) << err;
}

// Each test gets its own root with empty data/ and event/ folders, named after the process id and
// the test, so test processes running side by side do not share files.
struct Catalog : ::testing::Test {
    fs::path root;
    void SetUp() override
    {
        root = fs::temp_directory_path() /
               ("odr_cat_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an aborted run with the same process id may have left, since a stray file
        // would change the counts.
        fs::remove_all(root);
        fs::create_directories(root / "data");
        fs::create_directories(root / "event");
    }
    void TearDown() override { fs::remove_all(root); }
    std::string p(const std::string& rel) const { return (root / rel).string(); }
};

// Turns each row into "file#event", in row order, so one comparison checks both the order and
// which event a row stands for. The number is the event's place in its file's table, not its place
// after sorting.
std::vector<std::string> names_of(const CatalogResult& r)
{
    std::vector<std::string> v;
    for (const CatalogRow& row : r.rows)
        v.push_back(fs::path(row.path).filename().string() + "#" + std::to_string(row.event_idx));
    return v;
}

// The three letters must be all lower or all upper case, anywhere in the name and not just as its
// extension. Mixed case, the empty name and a null pointer do not match.
TEST(CatalogName, SubstringInEitherCaseOnly)
{
    struct {
        const char* name;
        bool match;
    } cases[] = {{"a.odr", true}, {"B.ODR", true}, {"odr_first.bin", true}, {"x_ODR_y", true},
                 {"c.Odr", false}, {"plain.mp4", false}, {"", false}, {nullptr, false}};
    for (auto c : cases)
        EXPECT_EQ(catalog_name_matches(c.name), c.match) << (c.name ? c.name : "(null)");
}

// Three events share 10:00:05. They must come out as a.odr, b.odr, e.ODR: data/ before event/, and
// by name inside a folder, although b.odr is written before a.odr.
TEST_F(Catalog, CardMergesDataAndEventSortedByTimeWithTheWalkOrderForEqualTimes)
{
    write_rec(p("data/b.odr"), {{10, 0, 5}, {9, 0, 0}}, 2);
    write_rec(p("data/a.odr"), {{10, 0, 5}});
    write_rec(p("event/e.ODR"), {{10, 0, 5}, {8, 30, 0}});
    CatalogResult r = catalog_scan(root.string(), false, true);
    EXPECT_EQ(names_of(r), (std::vector<std::string>{"e.ODR#1", "b.odr#1", "a.odr#0", "b.odr#0", "e.ODR#0"}));
    // These count files, not rows: two files in data/ give three rows, because b.odr holds two
    // events.
    EXPECT_EQ(r.normal_files, 2);
    EXPECT_EQ(r.event_files, 1);
    ASSERT_EQ(r.folders.size(), 2u);
    EXPECT_EQ(r.folders[0].folder, p("data/"));
    EXPECT_EQ(r.folders[0].rows, 3);
    EXPECT_EQ(r.folders[1].folder, p("event/"));
    const CatalogRow& first = r.rows[0];
    EXPECT_EQ(first.date_time(), "2024-03-01 08:30:00");
    EXPECT_TRUE(first.event_folder);
    // The earliest row is the second event of e.ODR, index 1, so write_rec gave it the code 1.
    EXPECT_EQ(first.event_id, 1);
    EXPECT_EQ(first.cam_count, 1);
    EXPECT_EQ(r.rows[1].cam_count, 2);
    EXPECT_FALSE(r.rows[1].event_folder);
    EXPECT_GT(r.rows[1].filepos, 0u);
    EXPECT_NE(r.rows[1].filepos, r.rows[3].filepos);  // two blocks of one file

    // Without the event folder only data/ is read; a flat root reads itself only.
    EXPECT_EQ(catalog_scan(root.string(), false, false).rows.size(), 3u);
    // The file lies beside data/ and event/, so a flat scan that went down into folders would
    // return their rows too. The trailing slash on the root must not be doubled in the reported
    // folder.
    write_rec(p("flat.odr"), {{7, 0, 0}});
    CatalogResult flat = catalog_scan(root.string() + "/", true, false);
    EXPECT_EQ(names_of(flat), std::vector<std::string>{"flat.odr#0"});
    EXPECT_EQ(flat.folders.at(0).folder, root.string() + "/");
}

TEST_F(Catalog, DamagedAndForeignFilesAddNoRowsAndTheWalkGoesOn)
{
    write_rec(p("data/good.odr"), {{12, 0, 0}});
    odrgen::Damage magic;
    magic.bad_main_magic = true;
    write_rec(p("data/badmagic.odr"), {{12, 0, 1}}, 1, magic);
    odrgen::Damage cut;
    cut.truncate_to = 700;  // inside the event header
    write_rec(p("data/cut.odr"), {{12, 0, 2}}, 1, cut);
    std::ofstream(p("data/notes_ODR.txt")) << "not a recording";
    std::ofstream(p("data/empty.odr"));
    fs::create_directories(p("data/folder.odr"));
    ASSERT_EQ(mkfifo(p("data/pipe.odr").c_str(), 0600), 0);  // never opened: not a regular file
    // The link counts as a regular file because its target is one, so the same recording is listed
    // a second time under the link's name.
    fs::create_symlink(p("data/good.odr"), p("data/link.odr"));
    CatalogResult r = catalog_scan(root.string(), false, true);
    EXPECT_EQ(names_of(r), (std::vector<std::string>{"good.odr#0", "link.odr#0"}));
    std::vector<std::string> failed;
    for (const std::string& f : r.failed)
        failed.push_back(fs::path(f).filename().string());
    EXPECT_EQ(failed, (std::vector<std::string>{"badmagic.odr", "cut.odr", "empty.odr", "notes_ODR.txt"}));
    // The six are good, link, badmagic, cut, notes_ODR.txt and empty; the folder and the pipe
    // match by name but are not counted. A file that fails to parse still counts, and
    // catalog_count_files must agree below.
    EXPECT_EQ(r.normal_files, 6);
    // A folder that cannot be opened adds nothing.
    EXPECT_TRUE(catalog_scan(p("missing"), true, false).rows.empty());
    EXPECT_EQ(catalog_count_files(p("data").c_str()), 6);
    EXPECT_EQ(catalog_count_files(p("missing").c_str()), 0);
}

TEST_F(Catalog, LongPathsAreLeftOutBeforeOpening)
{
    // A path exactly as long as the limit is left out (it would not fit with its
    // terminator); one byte more of room, or no limit, lists it.
    std::string name(200, 'n');
    // The name is 204 bytes, below the usual 255-byte limit for one name, so the file can be
    // created while its path is still far longer than that of short.odr.
    name += ".odr";
    write_rec(p("data/" + name), {{6, 0, 0}});
    write_rec(p("data/short.odr"), {{6, 0, 1}});
    const size_t limit = p("data/" + name).size();
    CatalogResult r = catalog_scan(root.string(), false, false, limit);
    EXPECT_EQ(names_of(r), std::vector<std::string>{"short.odr#0"});
    ASSERT_EQ(r.too_long.size(), 1u);
    EXPECT_EQ(r.too_long[0], p("data/" + name));
    EXPECT_EQ(catalog_scan(root.string(), false, false, limit + 1).rows.size(), 2u);
    EXPECT_EQ(catalog_scan(root.string(), false, false).rows.size(), 2u);
}

// A written_count of 0 leaves the true count in the header. The last case holds two real events
// but claims 0xFFFFFFFF, and still gives 50 rows: the number of rows follows the claimed count,
// cut to the table size, and not the blocks present.
TEST_F(Catalog, EventTableGivesAtMostFiftyRows)
{
    struct {
        int events;
        uint32_t written_count;
        size_t rows;
    } cases[] = {{3, 0, 3}, {50, 0, 50}, {50, 60, 50}, {2, 0xFFFFFFFFu, 50}};
    int n = 0;
    for (auto c : cases) {
        SCOPED_TRACE(c.written_count);
        // The folder is emptied for each case, or the rows of the file before would be added to
        // this one's.
        fs::remove_all(p("data"));
        fs::create_directories(p("data"));
        std::vector<std::array<int, 3>> starts;
        for (int i = 0; i < c.events; ++i)
            starts.push_back({1 + i / 60, i % 60, 0});
        odrgen::Damage d;
        d.event_count = c.written_count;
        write_rec(p("data/many" + std::to_string(n++) + ".odr"), starts, 1, d);
        CatalogResult r = catalog_scan(root.string(), false, false);
        EXPECT_EQ(r.rows.size(), c.rows);
    }
}

}  // namespace
