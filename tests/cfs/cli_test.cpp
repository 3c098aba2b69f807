// SPDX-License-Identifier: GPL-3.0-or-later
// The command-line tools: odrgen's damage switches as the reader sees them,
// and odrlist's listing of a card and of a flat folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "cfs.h"
#include "cfs_test_util.h"

namespace {

// Runs the generator and lister binaries through a shell and checks exit status and results. Each
// OdrgenRec case writes one recording into a temporary folder, loads it, positions on the first
// event and, if that succeeds, counts frames until the reader stops; the outcome is compared with
// the case's row. The Odrlist test builds a card and a flat folder, adds one file that is no
// recording, and parses the printed rows. run() folds stderr into the returned text, so a failed
// assertion can show the tool's messages.
std::string run(const std::string& cmd, int* status = nullptr) {
    std::string out;
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = pclose(p);
    if (status) *status = st;
    return out;
}

struct RecCase {
    const char* name;
    const char* args;
    // Whether cfs_load() should return a handle. When false, the position and frame count are not
    // compared.
    bool opens;
    int position;  // result of positioning on the first event
    int frames;    // frames handed out with every kind wanted; -1: not checked
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// RecCase.
void PrintTo(const RecCase& c, std::ostream* os) { *os << c.name; }

class OdrgenRec : public ::testing::TestWithParam<RecCase> {};

}  // namespace

TEST_P(OdrgenRec, DamageAsTheReaderSeesIt) {
    const RecCase& c = GetParam();
    cfstest::TempDir t;
    std::string path = t.file("r.odr");
    int st = 0;
    std::string out = run(std::string(ODRGEN_BIN) + " rec " + path + " --width 64 --height 48 --fps 5 --gop 5 " +
                              "--seconds 2 " + c.args,
                          &st);
    ASSERT_EQ(st, 0) << out;
    // GoogleTest allows one stdout capture at a time, so no early return may come between this and
    // GetCapturedStdout().
    testing::internal::CaptureStdout();
    tCFS_HANDLE* h = cfs_load(path.c_str());
    int pos = h ? cfs_set_event_file_pos(h, h->event_hdr.events[0].filepos) : 0;
    int frames = 0;
    if (h && pos == 0) {
        tCFS_FRAME f{};
        tCFS_FRAME_REQ r{};
        r.index = CFS_INDEX_SEQUENTIAL;
        // The expected counts depend on all three flags: one_cam gives 10 x (1 video + 1 audio) +
        // 2 GPS = 22, and no_sound_no_gps gives 10 x 2 = 20.
        r.want_gps = r.want_audio = r.want_se = 1;
        while (cfs_get_next_frame_local(h, &f, &r) > 0) ++frames;
    }
    // Ends the capture before the expectations, so their failure messages reach the real stdout.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(h != nullptr, c.opens);
    if (h) {
        EXPECT_EQ(pos, c.position);
        if (c.frames >= 0) {
            EXPECT_EQ(frames, c.frames);
        }
    }
    cfs_close(h);
    cfs_free_index();
}

// 2 s at 5 fps, two cameras: 10 ticks x (2 video + 1 audio) + 2 GPS = 32 entries.
INSTANTIATE_TEST_SUITE_P(
    Switches, OdrgenRec,
    ::testing::Values(RecCase{"plain", "", true, 0, 32}, RecCase{"one_cam", "--cams 1", true, 0, 22},
                      RecCase{"no_sound_no_gps", "--no-audio --no-gps", true, 0, 20},
                      RecCase{"oev4", "--tag OEV4", true, 0, 32},
                      RecCase{"unknown_tag", "--tag 0x12345678", false, 0, -1},
                      RecCase{"main_magic", "--damage main-magic", false, 0, -1},
                      RecCase{"main_size", "--damage main-size", false, 0, -1},
                      RecCase{"block_magic", "--damage block-magic=0", true, -1, -1},
                      RecCase{"block_size", "--damage block-size=0", true, -1, -1},
                      RecCase{"no_index", "--damage no-index=0", true, -3, -1},
                      RecCase{"zero_frames", "--damage zero-frames=0", true, 0, 0},
                      RecCase{"se", "--damage se", true, 0, 34},
                      RecCase{"unknown", "--damage unknown", true, 0, 32},
                      RecCase{"channel_digit", "--damage channel-digit", true, 0, 32},
                      RecCase{"truncated", "--damage truncate=3000", true, -3, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Odrlist, ListsCardAndFlatFolderSorted) {
    cfstest::TempDir t;
    for (bool flat : {false, true}) {
        SCOPED_TRACE(flat ? "flat" : "card");
        std::string dir = t.file(flat ? "flat" : "card");
        int st = 0;
        std::string out = run(std::string(ODRGEN_BIN) + " card " + dir + " --width 64 --height 48 --seconds 1" +
                                  (flat ? " --flat" : ""),
                              &st);
        ASSERT_EQ(st, 0) << out;
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // odrlist runs. This is the seventh, unreadable file in the expected summary.
        std::ofstream(dir + (flat ? "" : "/data") + "/notes_ODR.txt") << "not a recording";
        out = run(std::string(ODRLIST_BIN) + " " + dir, &st);
        ASSERT_EQ(st, 0) << out;
        // 3 data files of 2 events, 3 event files of 1 or 2 events
        EXPECT_NE(out.find("# 10 events in 7 files (1 unreadable)"), std::string::npos) << out;
        std::istringstream in(out);
        std::string line, last;
        int rows = 0, event_rows = 0;
        while (std::getline(in, line)) {
            // Event rows are recognised by the dash after a four-digit year. The length test comes
            // first and keeps line[4] in range.
            if (line.size() < 20 || line[4] != '-' || line[0] == '[') continue;
            ++rows;
            // last starts empty, which sorts before anything, so the first row passes; equal times
            // are accepted too.
            EXPECT_LE(last, line.substr(0, 19)) << "rows sorted by date and time";
            last = line.substr(0, 19);
            if (line.find("_E.odr") != std::string::npos) ++event_rows;
        }
        EXPECT_EQ(rows, 10);
        // The other six rows come from the data files, 3 x 2 events.
        EXPECT_EQ(event_rows, 4);
    }
}
