// SPDX-License-Identifier: GPL-3.0-or-later
// Container reader over generated recordings: opening, positioning, reading,
// the failure codes and their messages, and damaged files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <regex>

#include "cfs.h"
#include "cfs_test_util.h"

using cfstest::TempDir;
using odrgen::BlockInfo;
using odrgen::RecordingInfo;
using odrgen::RecordingSpec;

namespace {

// Counts the entries of /proc/self/fd, which include ".", ".." and the descriptor opendir itself
// holds. The number means something only when compared with another call made the same way.
int open_fds() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (readdir(d)) ++n;
    closedir(d);
    return n;
}

// Builds a read request. By default it goes on from the current entry and wants GPS and audio but
// not SE entries; video needs no flag of its own. Passing an index makes the read start at that
// entry instead.
tCFS_FRAME_REQ req(bool gps = true, bool audio = true, bool se = false, uint8_t iframe_only = 0,
                   uint32_t index = CFS_INDEX_SEQUENTIAL) {
    tCFS_FRAME_REQ r{};
    r.index = index;
    // The mask stays 1 although the two-camera tests expect frames of channel 1 as well, so the
    // local read is expected not to filter by it.
    r.channel_mask = 1;
    r.want_gps = gps;
    r.want_audio = audio;
    r.want_se = se;
    r.iframe_only = iframe_only;
    return r;
}

// Maps the type letters of a generated entry to the kind the reader should report. Video that is
// not 'I' counts as a P-frame, and -1 stands for letters the reader has to pass over.
int kind_of(const odrgen::EntryInfo& e) {
    if (e.type[0] == 'V') return e.type[1] == 'I' ? CFS_FRAME_I : CFS_FRAME_P;
    if (e.type[0] == 'A') return CFS_FRAME_AUDIO;
    if (e.type[0] == 'G') return CFS_FRAME_GPS;
    if (e.type[0] == 'S') return CFS_FRAME_SE;
    return -1;
}

void patch(const std::string& path, uint64_t off, const void* data, size_t n) {
    // Opened without O_TRUNC, so the bytes around the patched range stay as they are.
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, data, n, (off_t)off), (ssize_t)n);
    close(fd);
}
// Writes the value in host byte order, which matches the file's fields on a little-endian machine.
void patch32(const std::string& path, uint64_t off, uint32_t v) { patch(path, off, &v, 4); }

std::string make(const TempDir& t, const std::string& name, const RecordingSpec& spec, RecordingInfo* info) {
    std::string err, path = t.file(name);
    // ADD_FAILURE is used because the ASSERT macros cannot be used in a function that returns a
    // value. The path is returned even then, and the caller's own checks on opening follow.
    if (!odrgen::write_recording(path, spec, info, &err)) ADD_FAILURE() << err;
    return path;
}

struct Captured {
    std::string out;
};

}  // namespace

// The two-camera recording is generated once per suite and shared by its tests, so nobody may
// write to it: tests that need damage patch a copy or generate a file of their own.
class CfsReader : public ::testing::Test {
protected:
    static TempDir* dir;
    static std::string two_cam;  // 2 cameras, 2 events, audio, GPS, password
    static RecordingInfo two_cam_info;

    static void SetUpTestSuite() {
        // Held by pointer so that each suite built on this fixture starts with a folder of its
        // own, and TearDownTestSuite can end its life.
        dir = new TempDir;
        RecordingSpec s = cfstest::small_spec(2, 2);
        odrgen::EventSpec e2;
        e2.code = 7;
        e2.start = odrgen::make_time(2024, 3, 15, 8, 31, 30);
        e2.seconds = 2;
        s.events.push_back(e2);
        s.user_id = "owner";
        s.password = "secret";
        two_cam = make(*dir, "two_cam.odr", s, &two_cam_info);
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    // The index buffer is global and outlives the handles, so it is released here to keep one
    // test's capacity from showing up in the next.
    void TearDown() override { cfs_free_index(); }
};
TempDir* CfsReader::dir = nullptr;
std::string CfsReader::two_cam;
RecordingInfo CfsReader::two_cam_info;

// ------------------------------------------------------------- opening ----

struct OpenCase {
    const char* name;
    uint32_t tag;
    bool bad_magic, bad_size;
    // The length the file is cut to; -1 leaves it whole.
    int64_t truncate;
    bool missing;
    bool opens;
    const char* load_msg;   // expected in cfs_load's output
    const char* list_msg;   // expected in cfs_load_event's output
};

// GoogleTest finds this overload by name and prints the case's name in failure messages instead of
// its raw bytes.
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class CfsOpen : public CfsReader, public ::testing::WithParamInterface<OpenCase> {};

// Each file goes through both openers, which must agree on whether it opens but report in their
// own words. An opened handle starts at entry 0 with no payload buffer.
TEST_P(CfsOpen, ChecksHeadersAndReports) {
    const OpenCase& c = GetParam();
    RecordingSpec s = cfstest::small_spec(1, 1);
    s.event_tag = c.tag;
    s.damage.bad_main_magic = c.bad_magic;
    s.damage.bad_main_size = c.bad_size;
    s.damage.truncate_to = c.truncate;
    std::string path = c.missing ? dir->file("missing.odr") : make(*dir, std::string(c.name) + ".odr", s, nullptr);

    for (int lister = 0; lister < 2; ++lister) {
        SCOPED_TRACE(lister ? "cfs_load_event" : "cfs_load");
        // Counted before the open and compared after the close, so a descriptor leaked on a
        // refused file shows up as well as one leaked by cfs_close.
        int fds = open_fds();
        testing::internal::CaptureStdout();
        tCFS_HANDLE* h = lister ? cfs_load_event(path.c_str()) : cfs_load(path.c_str());
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(h != nullptr, c.opens) << out;
        const char* msg = lister ? c.list_msg : c.load_msg;
        // A null message means that nothing is checked in the output for this opener.
        if (msg) {
            EXPECT_NE(out.find(msg), std::string::npos) << "missing \"" << msg << "\" in:\n" << out;
        }
        if (h) {
            EXPECT_EQ(h->cur, 0u);
            EXPECT_EQ(h->buf, nullptr);
            EXPECT_EQ(h->main_hdr.cam_count, 1u);
            EXPECT_EQ(h->event_hdr.tag, c.tag);
            cfs_close(h);
        }
        EXPECT_EQ(open_fds(), fds) << "descriptor left open";
    }
}

// The cuts sit on the edges: 511 is one byte short of the main header, 1535 one short of both
// headers (512 + 1024), and 1536 holds just the headers and opens. In the playback messages -1 is
// a short read and -2 wrong content. The tags OEV2 to OEV4 open in spite of the line they print.
// The unknown tag 0x12345678 is printed in decimal, 305419896.
INSTANTIATE_TEST_SUITE_P(
    Files, CfsOpen,
    ::testing::Values(
        OpenCase{"oev1", ORBEK_TAG_OEV1, false, false, -1, false, true, nullptr, nullptr},
        OpenCase{"oev2", ORBEK_TAG_OEV2, false, false, -1, false, true, "] [ODR] CANNOT LOAD DATA(QW)\n",
                 "] [ODR] CANNOT LOAD DATA(QW)\n"},
        OpenCase{"oev3", ORBEK_TAG_OEV3, false, false, -1, false, true, "] [ODR] CANNOT LOAD DATA(BRASKOVIN)\n",
                 "] [ODR] CANNOT LOAD DATA(BRASKOVIN)\n"},
        OpenCase{"oev4", ORBEK_TAG_OEV4, false, false, -1, false, true, "] [ODR] CANNOT LOAD DATA(FENDARO)\n",
                 "] [ODR] CANNOT LOAD DATA(FENDARO)\n"},
        OpenCase{"unknown_tag", 0x12345678, false, false, -1, false, false,
                 "[ODR] WHO ARE YOU??? : cur data descriptor[305419896] / get_oem_eventtag[1329944113]\n",
                 "failed to read event hdr\n"},
        OpenCase{"bad_magic", ORBEK_TAG_OEV1, true, false, -1, false, false, "read main hdr failed : -2\n",
                 "Failed to read main hdr\n"},
        OpenCase{"bad_size", ORBEK_TAG_OEV1, false, true, -1, false, false, "read main hdr failed : -2\n",
                 "Failed to read main hdr\n"},
        OpenCase{"short_main", ORBEK_TAG_OEV1, false, false, 511, false, false, "read main hdr failed : -1\n",
                 "Failed to read main hdr\n"},
        OpenCase{"short_event", ORBEK_TAG_OEV1, false, false, 1535, false, false,
                 "[ODR] ORBEK_EVENT_HDR READ FAIL\n", "failed to read event hdr\n"},
        OpenCase{"headers_only", ORBEK_TAG_OEV1, false, false, 1536, false, true, nullptr, nullptr},
        OpenCase{"missing", ORBEK_TAG_OEV1, false, false, -1, true, false, "open failed\n", "Fopen failed "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CfsReader, MessagesCarryFunctionAndLinePrefix) {
    std::string path = dir->file("nothing-here.odr");
    testing::internal::CaptureStdout();
    EXPECT_EQ(cfs_load(path.c_str()), nullptr);
    EXPECT_EQ(cfs_load_event(path.c_str()), nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    // The number in the prefix is a source line, so it is matched as any digits; otherwise every
    // edit of the reader would break this test.
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(^\[cfs_load \d+\] open failed\n)"))) << out;
    EXPECT_NE(out.find("[cfs_load_event "), std::string::npos);
    EXPECT_NE(out.find("] Fopen failed " + path + " ,-1\n"), std::string::npos) << out;
    // the unknown-tag line is preceded by the prefix of the step that reads the event header
    RecordingSpec s = cfstest::small_spec(1, 1);
    s.event_tag = 0x12345678;
    std::string bad = make(*dir, "tag.odr", s, nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(cfs_load(bad.c_str()), nullptr);
    out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(\[\w+ \d+\] \[ODR\] WHO ARE YOU)"))) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(\[cfs_load \d+\] read event hdr failed : -2\n)"))) << out;
}

// The event table is compared with what the generator reported, so the split of each word into
// type and block offset is checked on a real file and not just on hand-made bytes.
TEST_F(CfsReader, HeaderCopiesMatchTheFile) {
    tCFS_HANDLE* h = cfs_load_event(two_cam.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->main_hdr.cam_count, 2u);
    EXPECT_STREQ(h->main_hdr.user_id, "owner");
    EXPECT_STREQ(h->main_hdr.password, "secret");
    ASSERT_EQ(h->event_hdr.count, 2u);
    EXPECT_EQ(h->event_hdr.events[0].type, 2u);
    EXPECT_EQ(h->event_hdr.events[1].type, 7u);
    EXPECT_EQ(h->event_hdr.events[0].filepos, two_cam_info.blocks[0].filepos);
    EXPECT_EQ(h->event_hdr.events[1].filepos, two_cam_info.blocks[1].filepos);
    EXPECT_EQ(h->event_hdr.events[1].time.minute, 31);
    EXPECT_EQ(h->event_hdr.events[1].time.second, 30);
    cfs_close(h);
}

// The damage changes only the count in the header; the file still holds one event. 50 is kept,
// while 51 and 0xFFFFFFFF are both brought down to 50, so a loop up to count stays inside the
// event table.
TEST_F(CfsReader, EventCountAboveTableIsTakenAsFifty) {
    for (uint32_t count : {50u, 51u, 0xFFFFFFFFu}) {
        RecordingSpec s = cfstest::small_spec(1, 1);
        s.damage.event_count = count;
        std::string p = make(*dir, "count.odr", s, nullptr);
        testing::internal::CaptureStdout();
        tCFS_HANDLE* h = cfs_load_event(p.c_str());
        testing::internal::GetCapturedStdout();
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->event_hdr.count, 50u) << count;
        cfs_close(h);
    }
}

TEST_F(CfsReader, PasswordPresence) {
    RecordingSpec s = cfstest::small_spec(1, 1);
    std::string none = make(*dir, "nopw.odr", s, nullptr);
    tCFS_HANDLE* a = cfs_load(two_cam.c_str());
    tCFS_HANDLE* b = cfs_load(none.c_str());
    ASSERT_TRUE(a && b);
    testing::internal::CaptureStdout();
    EXPECT_EQ(cfs_isExsist_password(a), 1);
    EXPECT_EQ(cfs_isExsist_password(b), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("] No Password\n"), std::string::npos);
    EXPECT_EQ(out.find("secret"), std::string::npos) << "password text must not be logged";
    cfs_close(a);
    cfs_close(b);
    // Closing a null handle must simply return; a crash here would fail the test.
    cfs_close(nullptr);
}

// ---------------------------------------------------------- positioning ----

struct PosCase {
    const char* name;
    int result;
};

TEST_F(CfsReader, PositionsOnEveryBlockAndLoadsItsIndex) {
    tCFS_HANDLE* h = cfs_load(two_cam.c_str());
    ASSERT_NE(h, nullptr);
    for (const BlockInfo& b : two_cam_info.blocks) {
        ASSERT_EQ(cfs_set_event_file_pos(h, b.filepos), 0);
        EXPECT_EQ(h->frame_count, b.frame_count);
        EXPECT_EQ(h->cur, 0u);
        // The handle does not own its index: it points at the global one, so positioning another
        // handle can replace the entries this one reads through.
        EXPECT_EQ(h->index, g_cfs_index);
        // The capacity is only a lower bound, as the buffer may still have the size an earlier,
        // longer block needed.
        EXPECT_GE(g_cfs_index_cap, b.frame_count);
        // Positioning leaves the file right behind the 512-byte block header, where the first
        // frame starts. A sequential read depends on this.
        EXPECT_EQ(h->pos, (int64_t)b.filepos + 512);
        for (uint32_t i = 0; i < b.frame_count; ++i) {
            EXPECT_EQ(h->index[i].offset, b.entries[i].offset);
            EXPECT_EQ(h->index[i].type[0], b.entries[i].type[0]);
            EXPECT_EQ(h->index[i].channel, b.entries[i].channel);
        }
    }
    cfs_close(h);
    EXPECT_NE(g_cfs_index, nullptr) << "closing leaves the shared index";
    cfs_free_index();
    EXPECT_EQ(g_cfs_index, nullptr);
    EXPECT_EQ(g_cfs_index_cap, 0u);
}

// The headers at the front of these files are intact, so they all load and the refusal comes at
// positioning: -1 when there is no valid block header at the offset, -3 when the header is good
// but its index cannot be taken.
TEST_F(CfsReader, PositioningFailures) {
    const BlockInfo& b0 = two_cam_info.blocks[0];
    struct Case {
        const char* name;
        std::function<std::string()> file;
        uint32_t filepos;
        int result;
    };
    // Returns a function that writes the damaged recording when its case runs, not when the table
    // is built. The damage is passed in as a callable because each case sets a different field.
    auto damaged = [&](const char* name, auto fn) {
        return [=, this]() {
            RecordingSpec s = cfstest::small_spec(2, 2);
            fn(s.damage);
            return make(*dir, std::string(name) + ".odr", s, nullptr);
        };
    };
    // Copies the shared recording and overwrites one 32-bit field. In the block header, byte 4
    // holds the frame count and byte 184 the index offset.
    auto copy_patched = [&](const char* name, uint64_t off, uint32_t v) {
        return [=]() {
            std::string p = dir->file(std::string(name) + ".odr");
            std::ifstream src(two_cam, std::ios::binary);
            std::ofstream dst(p, std::ios::binary);
            dst << src.rdbuf();
            // The stream must be flushed before the patch: a buffered tail written afterwards
            // could cover the new value.
            dst.close();
            patch32(p, off, v);
            return p;
        };
    };
    auto same = [&]() { return two_cam; };
    // The claimed sizes are too big for the file rather than merely odd. A frame count of
    // 0x40000000 would need 2^30 * 12 bytes, a 12 GiB index, and must be turned down before a
    // buffer of that size is asked for.
    std::vector<Case> cases = {
        {"bad_block_magic", damaged("bm", [](auto& d) { d.bad_block_magic = 0; }), b0.filepos, -1},
        {"bad_block_size", damaged("bs", [](auto& d) { d.bad_block_size = 0; }), b0.filepos, -1},
        {"not_a_block", same, b0.filepos + 1, -1},
        {"past_the_end", same, 0x0FFFFFF0, -1},
        {"no_index", damaged("ni", [](auto& d) { d.no_index_block = 0; }), b0.filepos, -3},
        {"index_cut_short", damaged("cut", [](auto& d) { d.truncate_to = 40000; }), b0.filepos, -3},
        {"huge_frame_count", copy_patched("huge", b0.filepos + 4, 0x40000000), b0.filepos, -3},
        {"index_past_end", copy_patched("ipe", b0.filepos + 184, 0xFFFFFF00), b0.filepos, -3},
        // 2^28 entries: the 3 GiB index lies inside the (sparse) file, but
        // the file cannot also hold a frame for each of them.
        {"more_entries_than_frames_fit", damaged("cl", [](auto& d) { d.claimed_frames = 1u << 28; }), b0.filepos,
         -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case with a capacity of 0, so the check below can tell whether the refused
        // block made the index grow.
        cfs_free_index();
        std::string path = c.file();
        tCFS_HANDLE* h = cfs_load(path.c_str());
        ASSERT_NE(h, nullptr);
        testing::internal::CaptureStdout();
        EXPECT_EQ(cfs_set_event_file_pos(h, c.filepos), c.result);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(g_cfs_index_cap, 0u) << "nothing may be allocated for a refused block";
        // a refused block hands out no frames
        tCFS_FRAME f{};
        tCFS_FRAME_REQ r = req();
        EXPECT_EQ(cfs_get_next_frame_local(h, &f, &r), -2);
        cfs_close(h);
    }
    EXPECT_EQ(cfs_set_event_file_pos(nullptr, b0.filepos), -1);
}

TEST_F(CfsReader, FailedPositioningDoesNotReuseAnEarlierBlock) {
    // A good block first, then a refused one: the old index must not be read through.
    RecordingSpec s = cfstest::small_spec(2, 1);
    // The same event twice gives two blocks; only the second, number 1, is written without an
    // index.
    s.events.push_back(s.events[0]);
    s.damage.no_index_block = 1;
    RecordingInfo info;
    std::string p = make(*dir, "good_then_bad.odr", s, &info);
    tCFS_HANDLE* h = cfs_load(p.c_str());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(cfs_set_event_file_pos(h, info.blocks[0].filepos), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(cfs_set_event_file_pos(h, info.blocks[1].filepos), -3);
    testing::internal::GetCapturedStdout();
    tCFS_FRAME f{};
    // Index 0 is asked for explicitly: if the first block's entries were still reachable, this
    // would return its first frame instead of -2.
    tCFS_FRAME_REQ r = req(true, true, true, 0, 0);
    EXPECT_EQ(cfs_get_next_frame_local(h, &f, &r), -2);
    cfs_close(h);
}

// -------------------------------------------------------------- reading ----

class CfsRead : public CfsReader, public ::testing::WithParamInterface<bool> {};

// Reads a whole block (sequentially, or passing each result back as the next
// index) and checks every frame against what the generator wrote.
TEST_P(CfsRead, WholeBlockMatchesTheFile) {
    // The explicit walk hands each result back as the next index; the sequential one leaves the
    // request unchanged and lets the handle keep its place. Both must give the same frames.
    const bool explicit_index = GetParam();
    auto file = cfstest::read_file(two_cam);
    tCFS_HANDLE* h = cfs_load(two_cam.c_str());
    ASSERT_NE(h, nullptr);
    for (const BlockInfo& b : two_cam_info.blocks) {
        ASSERT_EQ(cfs_set_event_file_pos(h, b.filepos), 0);
        tCFS_FRAME f{};
        // Every kind is wanted and the block starts with I-frames, so nothing is skipped and the
        // expected index can go up by one per read.
        tCFS_FRAME_REQ r = req(true, true, true, 0);
        uint32_t expect = 0;
        int res;
        while ((res = cfs_get_next_frame_local(h, &f, &r)) > 0) {
            ASSERT_LT(expect, b.frame_count);
            const auto& e = b.entries[expect];
            SCOPED_TRACE(expect);
            // A read returns the index of its frame plus one, which keeps results for frames above
            // zero and is also the next index to ask for.
            EXPECT_EQ(res, (int)expect + 1);
            EXPECT_EQ(f.index, expect);
            EXPECT_EQ(f.kind, kind_of(e));
            EXPECT_EQ(f.length, (int)e.length);
            EXPECT_EQ(f.time_ms, e.time_ms);
            // Only video carries a camera digit in its entry; audio, GPS and SE frames are
            // reported as channel 0.
            EXPECT_EQ(f.channel, e.type[0] == 'V' ? e.channel - '0' : 0);
            if (e.type[0] == 'V') {
                EXPECT_EQ(f.width, 320);
                EXPECT_EQ(f.height, 240);
            }
            ASSERT_NE(f.data, nullptr);
            // The payload starts behind the 28-byte frame header, so that header must not be part
            // of the data handed out.
            EXPECT_EQ(0, memcmp(f.data, &file[e.offset + 28], e.length));
            ++expect;
            if (explicit_index) r.index = (uint32_t)res;
        }
        EXPECT_EQ(expect, b.frame_count) << "every entry is returned";
        EXPECT_EQ(res, -2);
        // At the end cur stays on the last entry instead of moving to frame_count, so it remains a
        // valid index.
        EXPECT_EQ(h->cur, b.frame_count - 1);
        if (explicit_index) {
            EXPECT_EQ(cfs_get_next_frame_local(h, &f, &r), -2) << "asking past the end again";
        }
    }
    EXPECT_GE(h->buf_size, 1);
    cfs_close(h);
}

INSTANTIATE_TEST_SUITE_P(Requests, CfsRead, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "explicit" : "sequential"; });

TEST_F(CfsReader, WantedKindsAndSkippedEntries) {
    RecordingSpec s = cfstest::small_spec(2, 2);
    s.damage.se_entries = true;
    s.damage.unknown_entries = true;
    s.damage.bad_channel_digit = true;
    RecordingInfo info;
    std::string p = make(*dir, "kinds.odr", s, &info);
    std::map<int, int> in_file;
    int bad_digit = 0;
    // The expected counts come from the generator's list. Video with the digit '7' is left out
    // because the reader must skip it: the recording has two cameras.
    for (auto& e : info.blocks[0].entries) {
        if (e.type[0] == 'V' && e.channel == '7') {
            ++bad_digit;
            continue;
        }
        in_file[kind_of(e)]++;
    }
    ASSERT_GT(bad_digit, 0);
    ASSERT_GT(in_file[-1], 0);  // unknown entries exist
    struct Want {
        bool gps, audio, se;
    };
    for (Want w : {Want{true, true, true}, Want{false, false, false}, Want{true, false, false},
                   Want{false, true, false}, Want{false, false, true}}) {
        SCOPED_TRACE(testing::Message() << w.gps << w.audio << w.se);
        tCFS_HANDLE* h = cfs_load(p.c_str());
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(cfs_set_event_file_pos(h, info.blocks[0].filepos), 0);
        tCFS_FRAME f{};
        tCFS_FRAME_REQ r = req(w.gps, w.audio, w.se);
        std::map<int, int> got;
        int res;
        while ((res = cfs_get_next_frame_local(h, &f, &r)) > 0) {
            got[f.kind]++;
            EXPECT_TRUE(f.channel == 0 || f.channel == 1) << f.channel;
        }
        EXPECT_EQ(res, -2);
        // I- and P-frames must come in full for every combination; the three switches act on the
        // other kinds only.
        EXPECT_EQ(got[CFS_FRAME_I], in_file[CFS_FRAME_I]);
        EXPECT_EQ(got[CFS_FRAME_P], in_file[CFS_FRAME_P]);
        EXPECT_EQ(got[CFS_FRAME_GPS], w.gps ? in_file[CFS_FRAME_GPS] : 0);
        EXPECT_EQ(got[CFS_FRAME_AUDIO], w.audio ? in_file[CFS_FRAME_AUDIO] : 0);
        EXPECT_EQ(got[CFS_FRAME_SE], w.se ? in_file[CFS_FRAME_SE] : 0);
        // There are no cameras 2 and 3 here, so the entries with the bad digit must not have set
        // the flags of those channels.
        EXPECT_EQ(h->iframe_seen[2] + h->iframe_seen[3], 0);
        cfs_close(h);
    }
}

// Index of the n-th entry of a channel's video of the given kind.
static uint32_t find_entry(const BlockInfo& b, char channel, char kind, int nth) {
    // nth is lowered only when the three tests before it pass, so it counts matching entries
    // alone: 0 finds the first, 3 the fourth. UINT32_MAX means that there are too few.
    for (uint32_t i = 0; i < b.entries.size(); ++i)
        if (b.entries[i].type[0] == 'V' && b.entries[i].channel == channel && b.entries[i].type[1] == kind &&
            nth-- == 0)
            return i;
    return UINT32_MAX;
}

// A P-frame can only be decoded after the frames before it, so the reader keeps a flag per
// channel, set by an I-frame it returns, and drops P-frames while the flag is clear. The test
// follows these flags on one handle, so its steps depend on their order.
TEST_F(CfsReader, PFramesWaitForAnIFrameOfTheirChannel) {
    const BlockInfo& b = two_cam_info.blocks[0];
    tCFS_HANDLE* h = cfs_load(two_cam.c_str());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(cfs_set_event_file_pos(h, b.filepos), 0);
    tCFS_FRAME f{};

    // Fresh handle, started on a P-frame mid-GOP: video resumes only at I-frames.
    uint32_t p3 = find_entry(b, '0', 'P', 3);
    // No flag is set yet, so the requested P-frame and the ones after it are passed over until
    // channel 0's second I-frame.
    tCFS_FRAME_REQ r = req(false, false, false, 0, p3);
    int res = cfs_get_next_frame_local(h, &f, &r);
    ASSERT_GT(res, 0);
    EXPECT_EQ(f.kind, CFS_FRAME_I);
    EXPECT_EQ(f.index, find_entry(b, '0', 'I', 1));
    // The assignment inside the call switches the request back to sequential before it is used.
    res = cfs_get_next_frame_local(h, &f, &(r = req(false, false, false, 0)));
    EXPECT_EQ(f.kind, CFS_FRAME_I) << "channel 1 still waits for its own I-frame";
    EXPECT_EQ(f.channel, 1);
    res = cfs_get_next_frame_local(h, &f, &r);
    EXPECT_EQ(f.kind, CFS_FRAME_P);

    // I-frames only: P-frames are skipped and clear their channel's flag ...
    r = req(false, false, false, 1, 0);
    std::vector<uint32_t> iframes;
    while ((res = cfs_get_next_frame_local(h, &f, &r)) > 0) {
        EXPECT_EQ(f.kind, CFS_FRAME_I);
        iframes.push_back(f.index);
        // Index 0 is meant for the first read only. Left in place, it would return the first
        // I-frame again and again.
        r.index = CFS_INDEX_SEQUENTIAL;
        if (iframes.size() == 2) break;  // both channels' first I-frames
    }
    ASSERT_EQ(iframes.size(), 2u);
    EXPECT_EQ(h->iframe_seen[0], 1);
    EXPECT_EQ(h->iframe_seen[1], 1);
    res = cfs_get_next_frame_local(h, &f, &r);  // goes over P-frames to the next I-frame
    EXPECT_EQ(f.kind, CFS_FRAME_I);
    // Channel 0's flag was cleared on the way too, but the I-frame returned here has set it again;
    // channel 1's I-frame comes later, so its flag is still clear.
    EXPECT_EQ(f.index, find_entry(b, '0', 'I', 1));
    EXPECT_EQ(h->iframe_seen[1], 0) << "channel 1's skipped P-frames cleared its flag";
    // ... so once I-frames-only ends, channel 1's P-frames wait for its next I-frame.
    r = req(false, false, false, 0);
    res = cfs_get_next_frame_local(h, &f, &r);
    EXPECT_EQ(f.kind, CFS_FRAME_I);
    EXPECT_EQ(f.channel, 1);
    EXPECT_EQ(f.index, find_entry(b, '1', 'I', 1));

    // Positioning again keeps the flags: a P-frame is taken straight away.
    ASSERT_EQ(cfs_set_event_file_pos(h, b.filepos), 0);
    // The last two reads returned an I-frame of each channel, so both flags are set, and a jump to
    // a P-frame far into the block is answered with that very frame.
    r = req(false, false, false, 0, find_entry(b, '0', 'P', 12));
    res = cfs_get_next_frame_local(h, &f, &r);
    EXPECT_EQ(f.kind, CFS_FRAME_P);
    EXPECT_EQ(f.index, find_entry(b, '0', 'P', 12));
    cfs_close(h);
}

// The limit is inclusive: a payload of 819,200 bytes is returned, one of 819,201 is passed over
// without ending the walk. Both frames must exist in the generated block, or the test would prove
// nothing.
TEST_F(CfsReader, OversizedFramesAreSkippedAtTheLimit) {
    RecordingSpec s = cfstest::small_spec(2, 2);
    s.damage.oversize_frames = true;
    RecordingInfo info;
    std::string p = make(*dir, "oversize.odr", s, &info);
    const BlockInfo& b = info.blocks[0];
    uint32_t at_limit = UINT32_MAX, over = UINT32_MAX;
    for (uint32_t i = 0; i < b.frame_count; ++i) {
        if (b.entries[i].length == 819200) at_limit = i;
        if (b.entries[i].length == 819201) over = i;
    }
    ASSERT_NE(at_limit, UINT32_MAX);
    ASSERT_NE(over, UINT32_MAX);
    // The end of the stretch in which channel 0 must stay silent after the skipped frame.
    uint32_t next_i0 = find_entry(b, '0', 'I', 1);

    tCFS_HANDLE* h = cfs_load(p.c_str());
    ASSERT_EQ(cfs_set_event_file_pos(h, b.filepos), 0);
    tCFS_FRAME f{};
    tCFS_FRAME_REQ r = req(true, true, false);
    bool saw_limit = false;
    int res;
    while ((res = cfs_get_next_frame_local(h, &f, &r)) > 0) {
        EXPECT_NE(f.index, over) << "a frame over the limit is never returned";
        EXPECT_LE(f.length, 819200);
        if (f.index == at_limit) {
            saw_limit = true;
            EXPECT_EQ(f.length, 819200);
            EXPECT_EQ(f.kind, CFS_FRAME_P);
        }
        // The skip cleared the flag of the last frame's channel (audio: 0), so channel 0
        // P-frames wait for the next I-frame, while channel 1 plays on.
        if (f.index > over && f.index < next_i0 && f.kind == CFS_FRAME_P) {
            EXPECT_EQ(f.channel, 1);
        }
    }
    EXPECT_TRUE(saw_limit);
    EXPECT_EQ(res, -2);
    // The payload buffer has grown to the longest frame returned, and the skipped one did not
    // enlarge it.
    EXPECT_EQ(h->buf_size, 819200);
    cfs_close(h);
}

TEST_F(CfsReader, EndOfBlockCases) {
    RecordingSpec s = cfstest::small_spec(1, 1);
    s.events.push_back(s.events[0]);
    s.events[1].zero_frames = true;
    RecordingInfo info;
    std::string p = make(*dir, "ends.odr", s, &info);
    tCFS_HANDLE* h = cfs_load(p.c_str());
    ASSERT_NE(h, nullptr);
    tCFS_FRAME f{};
    tCFS_FRAME_REQ r;

    // index equal to frame_count: -2, cur left at the last entry
    const BlockInfo& b = info.blocks[0];
    ASSERT_EQ(cfs_set_event_file_pos(h, b.filepos), 0);
    // An index equal to frame_count is one past the last entry. It is answered as the end of the
    // block, and the handle stays usable for the reads below.
    r = req(true, true, true, 0, b.frame_count);
    EXPECT_EQ(cfs_get_next_frame_local(h, &f, &r), -2);
    EXPECT_EQ(h->cur, b.frame_count - 1);
    // the last entry returns frame_count, the read after it -2
    r = req(true, true, true, 0, b.frame_count - 1);
    EXPECT_EQ(cfs_get_next_frame_local(h, &f, &r), (int)b.frame_count);
    r.index = CFS_INDEX_SEQUENTIAL;
    EXPECT_EQ(cfs_get_next_frame_local(h, &f, &r), -2);

    // a block of 0 frames: -2 on every read, sequential or not
    ASSERT_EQ(info.blocks[1].frame_count, 0u);
    ASSERT_EQ(cfs_set_event_file_pos(h, info.blocks[1].filepos), 0);
    // With no frames, frame_count - 1 would wrap to 0xFFFFFFFF, so cur cannot be left on a last
    // entry here. Mixing sequential and explicit reads checks that neither kind leaves a state
    // that makes the next one use an entry.
    for (uint32_t idx : {CFS_INDEX_SEQUENTIAL, CFS_INDEX_SEQUENTIAL, 0u, CFS_INDEX_SEQUENTIAL, 5u}) {
        r = req(true, true, true, 0, idx);
        EXPECT_EQ(cfs_get_next_frame_local(h, &f, &r), -2) << idx;
    }
    cfs_close(h);
}

// A sequential read does not seek; it compares the current file position with the entry's offset.
// If they differ it prints that offset and returns -3, rather than taking bytes from the wrong
// place.
TEST_F(CfsReader, SequentialReadNeedsTheIndexToMatchThePosition) {
    const BlockInfo& b = two_cam_info.blocks[0];
    // An entry that does not start where the frame before it ended.
    std::string p = dir->file("displaced.odr");
    {
        std::ifstream src(two_cam, std::ios::binary);
        std::ofstream dst(p, std::ios::binary);
        dst << src.rdbuf();
    }
    // Entry 1 starts 12 bytes into the index and its offset field lies 8 bytes further on, so the
    // patch goes to index_offset + 20. The frame itself is not moved; only the index is wrong, by
    // 4 bytes.
    patch32(p, b.index_offset + 1 * 12 + 8, b.entries[1].offset + 4);
    tCFS_HANDLE* h = cfs_load(p.c_str());
    ASSERT_EQ(cfs_set_event_file_pos(h, b.filepos), 0);
    tCFS_FRAME f{};
    tCFS_FRAME_REQ r = req();
    ASSERT_EQ(cfs_get_next_frame_local(h, &f, &r), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(cfs_get_next_frame_local(h, &f, &r), -3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::to_string(b.entries[1].offset + 4) + "\n");
    // an explicit request goes to the entry by itself
    r.index = 2;
    EXPECT_EQ(cfs_get_next_frame_local(h, &f, &r), 3);

    // After the end of the block cur is left on the last entry, which does not
    // start where the last read ended.
    r.index = b.frame_count;
    // The failed request moves cur but not the file position, which is why the following
    // sequential read is refused with -3 and not answered with the last frame.
    EXPECT_EQ(cfs_get_next_frame_local(h, &f, &r), -2);
    r.index = CFS_INDEX_SEQUENTIAL;
    testing::internal::CaptureStdout();
    EXPECT_EQ(cfs_get_next_frame_local(h, &f, &r), -3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::to_string(b.entries.back().offset) + "\n");
    cfs_close(h);
}

TEST_F(CfsReader, FrameTimeIsTimeOfDay) {
    RecordingSpec s = cfstest::small_spec(1, 1);
    s.events[0].start = odrgen::make_time(2024, 3, 15, 13, 5, 9, 250);
    RecordingInfo info;
    std::string p = make(*dir, "time.odr", s, &info);
    tCFS_HANDLE* h = cfs_load(p.c_str());
    ASSERT_EQ(cfs_set_event_file_pos(h, info.blocks[0].filepos), 0);
    tCFS_FRAME f{};
    tCFS_FRAME_REQ r = req();
    ASSERT_GT(cfs_get_next_frame_local(h, &f, &r), 0);
    // 13:05:09.250 is 13 * 3,600,000 + 5 * 60,000 + 9,250 = 47,109,250 ms since midnight; the date
    // does not enter into it.
    EXPECT_EQ(f.time_ms, 47109250);
    cfs_close(h);
}

TEST_F(CfsReader, DamagedFramesGiveTheirCodes) {
    const BlockInfo& b = two_cam_info.blocks[0];
    // Each case patches its own copy, as the damage is written in place and would otherwise add up
    // or spoil the shared recording.
    auto fresh = [&](const char* name) {
        std::string p = dir->file(name);
        std::ifstream src(two_cam, std::ios::binary);
        std::ofstream dst(p, std::ios::binary);
        dst << src.rdbuf();
        return p;
    };
    const uint32_t last = b.frame_count - 1;
    // The file position of the last index entry: 12 bytes for each entry before it. Widened to 64
    // bits before the multiplication.
    const uint64_t e_last = b.index_offset + (uint64_t)last * 12;
    struct Case {
        const char* name;
        std::function<void(const std::string&)> damage;
        uint32_t index;
        int result;
        const char* msg;
        int64_t pos = -1;  // file position left behind, when checked
    };
    const uint64_t size = two_cam_info.file_size;
    // Audio is used because it does not wait for an I-frame; a P-frame could be passed over on a
    // fresh handle, and the case would end up testing another frame.
    uint32_t audio = 0;  // the first audio entry: a frame that is taken
    while (audio < b.frame_count && b.entries[audio].type[0] != 'A') ++audio;
    ASSERT_LT(audio, b.frame_count);
    const uint64_t audio_payload = b.entries[audio].offset + 28;
    // The rest of the file must be shorter than the frame limit. Otherwise a length running past
    // the end would be skipped as oversized and never reach the -6 check.
    ASSERT_LT(size - audio_payload, 819200u);
    // -4 means that the 28-byte frame header could not be read in full, -6 that the payload does
    // not fit in the file.
    std::vector<Case> cases = {
        // entry pointing past the end of the file: the header cannot be read
        {"entry_past_end", [&](const std::string& p) { patch32(p, e_last + 8, 0x7FFFFF00); }, last, -4,
         "[CFS] read frame header sizeo fail return [-4]\n"},
        // payload length running past the end of the file
        {"payload_past_end",
         [&](const std::string& p) {
             // 800,000 runs past the end of this file but is below the 819,200 limit, so the frame
             // is refused for its place in the file and not skipped for its size.
             uint32_t len = 800000;
             patch(p, b.entries[0].offset + 4, &len, 4);
         },
         0, -6, "read img length is fail("},
        // a header cut by the end of the file
        {"header_cut_by_end",
         [&](const std::string& p) { patch32(p, b.index_offset + (uint64_t)audio * 12 + 8, (uint32_t)size - 10); },
         audio, -4, "[CFS] read frame header sizeo fail return [-4]\n", (int64_t)size},
        // a payload one byte longer than what is left of the file
        {"payload_one_past_end",
         [&](const std::string& p) {
             // One byte more than the file can give, the smallest length that must fail. The
             // position stays at the start of the payload: the header was read, the payload was
             // not.
             uint32_t len = (uint32_t)(size - audio_payload + 1);
             patch(p, b.entries[audio].offset + 4, &len, 4);
         },
         audio, -6, "read img length is fail(", (int64_t)audio_payload},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string p = fresh(c.name);
        c.damage(p);
        tCFS_HANDLE* h = cfs_load(p.c_str());
        ASSERT_EQ(cfs_set_event_file_pos(h, b.filepos), 0);
        tCFS_FRAME f{};
        tCFS_FRAME_REQ r = req(true, true, true, 0, c.index);
        testing::internal::CaptureStdout();
        EXPECT_EQ(cfs_get_next_frame_local(h, &f, &r), c.result);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.msg), std::string::npos) << out;
        // The length is checked against the file before the buffer grows, so a damaged length
        // field cannot make the reader allocate for data that does not exist.
        EXPECT_LT(h->buf_size, 800000) << "no buffer for a payload outside the file";
        if (c.pos >= 0) {
            EXPECT_EQ(h->pos, c.pos);
        }
        cfs_close(h);
    }

    testing::internal::CaptureStdout();
    tCFS_FRAME f{};
    tCFS_FRAME_REQ r = req();
    EXPECT_EQ(cfs_get_next_frame_local(nullptr, &f, &r), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[CFS] hcfs == NULL return[-1]\n");
}

TEST_F(CfsReader, TruncatedRecordingNeverReadsPastItsEnd) {
    // Cut at many places: open, position and read must fail cleanly or succeed.
    auto full = cfstest::read_file(two_cam);
    // The step is a little over a 37th of the file, which gives at most 37 cuts. The first is 0,
    // an empty file; the others fall in headers, frames or the index.
    for (size_t cut = 0; cut < full.size(); cut += full.size() / 37 + 1) {
        std::string p = dir->file("cut.odr");
        {
            std::ofstream o(p, std::ios::binary | std::ios::trunc);
            o.write((const char*)full.data(), (std::streamsize)cut);
        }
        testing::internal::CaptureStdout();
        tCFS_HANDLE* h = cfs_load(p.c_str());
        if (h) {
            for (const BlockInfo& b : two_cam_info.blocks) {
                // A block whose header or index was cut away is skipped, but the handle stays in
                // use, so a refusal must leave it ready for the next block.
                if (cfs_set_event_file_pos(h, b.filepos) != 0) continue;
                tCFS_FRAME f{};
                tCFS_FRAME_REQ r = req(true, true, true);
                // No result is compared: what counts is that each read returns and that the loop
                // ends on 0 or a negative code.
                while (cfs_get_next_frame_local(h, &f, &r) > 0) {
                }
            }
            cfs_close(h);
        }
        testing::internal::GetCapturedStdout();
    }
}

// ----------------------------------------------------- read-ahead window ----

// How a window test walks a block.
enum class Walk { Sequential, Explicit, IFramesOnly, VideoOnly, Random };
const char* walk_name(Walk w) {
    // Indexed by the enum value, so the order must follow Walk. The strings also become part of
    // the test names, which may hold only letters, digits and underscores.
    static const char* names[] = {"sequential", "explicit", "iframes_only", "video_only", "random"};
    return names[(int)w];
}

class CfsWindow : public CfsReader, public ::testing::WithParamInterface<Walk> {
protected:
    static std::string big;  // several windows long, with frames of 819,200 and 819,201 bytes
    static RecordingInfo big_info;
    // This hides the base fixture's function of the same name, so it has to call it: without that,
    // dir would still be null when big is generated. The base's teardown is inherited and removes
    // both recordings.
    static void SetUpTestSuite() {
        CfsReader::SetUpTestSuite();
        RecordingSpec s = cfstest::small_spec(2, 50);
        s.damage.oversize_frames = true;
        big = make(*dir, "big.odr", s, &big_info);
    }
};
std::string CfsWindow::big;
RecordingInfo CfsWindow::big_info;

// Every frame handed out matches the file, whichever way the block is walked,
// however its frames lie against the window's edges, and even when the caller
// writes over the payloads it was given.
TEST_P(CfsWindow, FramesMatchTheFileAcrossWindowEdges) {
    const Walk walk = GetParam();
    const BlockInfo& b = big_info.blocks[0];
    auto file = cfstest::read_file(big);
    // With less than two windows of data, the walks might never cross an edge.
    ASSERT_GT(file.size(), 2u * CFS_WINDOW_SIZE);
    tCFS_HANDLE* h = cfs_load(big.c_str());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(cfs_set_event_file_pos(h, b.filepos), 0);

    const bool video_only = walk == Walk::VideoOnly || walk == Walk::IFramesOnly;
    tCFS_FRAME_REQ r = req(!video_only, !video_only, true, walk == Walk::IFramesOnly ? 1 : 0);
    std::vector<uint32_t> order;  // explicit requests of the random walk
    if (walk == Walk::Random) {
        for (uint32_t i = 0; i < b.frame_count; ++i) order.push_back(i);
        // A fixed seed gives the same order on each run with a given library, so a failure can be
        // repeated.
        std::mt19937 rng(7);
        std::shuffle(order.begin(), order.end(), rng);
        // Half of the shuffled entries are enough to jump back and forth between windows.
        order.resize(order.size() / 2);
    }
    tCFS_FRAME f{};
    uint32_t returned = 0, straddles = 0, largest = 0;
    for (size_t step = 0;; ++step) {
        if (walk == Walk::Random) {
            if (step == order.size()) break;
            r.index = order[step];
        }
        // The window as it was before the read, needed further down to tell whether this frame ran
        // over its end.
        const int64_t old_pos = h->win_pos, old_end = h->win_pos + h->win_len;
        const int res = cfs_get_next_frame_local(h, &f, &r);
        if (res == -2 && walk != Walk::Random) break;
        // Skipping can carry a random request past the end of the block, for instance from a
        // P-frame with no later I-frame. That is no failure of the read, so the walk goes on.
        if (walk == Walk::Random && res == -2) continue;  // nothing wanted up to the end
        ASSERT_GT(res, 0) << "step " << step;
        // Compared with f.index and not with the requested index, because the read may have passed
        // over entries to reach a frame it can return.
        ASSERT_EQ(res, (int)f.index + 1);
        const auto& e = b.entries[f.index];
        SCOPED_TRACE(f.index);
        ASSERT_EQ(f.length, (int)e.length);
        ASSERT_EQ(f.kind, kind_of(e));
        EXPECT_EQ(f.time_ms, e.time_ms);
        ASSERT_EQ(0, memcmp(f.data, &file[e.offset + 28], e.length));
        if (walk == Walk::IFramesOnly) {
            EXPECT_EQ(f.kind, CFS_FRAME_I);
        }
        if (video_only) {
            EXPECT_LE(f.kind, CFS_FRAME_P);
        }
        // Counts a frame only if there was a window before, it has moved to a start inside the old
        // one, and the payload ends behind the old end. Bytes from both sides of the edge then had
        // to be joined.
        if (old_end > old_pos && h->win_pos != old_pos && h->win_pos < old_end &&
            (int64_t)e.offset + 28 + e.length > old_end)
            ++straddles;  // the frame ran over the end of the window before
        largest = std::max(largest, e.length);
        ++returned;
        // Had the reader served later frames from memory the caller can write to, this pattern
        // would turn up in them and the memcmp would fail.
        memset(f.data, 0xA5, (size_t)f.length);  // the caller may change what it was given
        if (walk == Walk::Explicit) r.index = (uint32_t)res;
    }
    EXPECT_GT(returned, 20u);
    if (walk == Walk::Sequential || walk == Walk::Explicit) {
        EXPECT_GT(straddles, 0u) << "no frame ran over a window edge: the test lost its point";
        EXPECT_EQ(largest, CFS_MAX_FRAME_LEN);
        EXPECT_EQ(h->buf_size, (int32_t)CFS_MAX_FRAME_LEN);
    }
    // Reading the block again, every frame twice, after the caller wrote over
    // the payloads each time, still gives the file's bytes.
    r = req(true, true, true, 0, 0);
    int res;
    while ((res = cfs_get_next_frame_local(h, &f, &r)) > 0) {
        const uint32_t i = f.index;
        for (int again = 0; again < 2; ++again) {
            const auto& e = b.entries[f.index];
            ASSERT_EQ(0, memcmp(f.data, &file[e.offset + 28], e.length)) << "entry " << f.index << " " << again;
            memset(f.data, 0x5A, (size_t)f.length);
            if (again == 0) {
                // Asks for the frame just returned and overwritten, the case where reusing the
                // same bytes would be most tempting. It must come back whole and with the same
                // result.
                r.index = i;
                ASSERT_EQ(cfs_get_next_frame_local(h, &f, &r), res);
            }
        }
        // The repeated read ended where the first one did, so a sequential read can go on from
        // there.
        r.index = CFS_INDEX_SEQUENTIAL;
    }
    EXPECT_EQ(res, -2);
    cfs_close(h);
}

INSTANTIATE_TEST_SUITE_P(Walks, CfsWindow,
                         ::testing::Values(Walk::Sequential, Walk::Explicit, Walk::IFramesOnly, Walk::VideoOnly,
                                           Walk::Random),
                         [](const auto& info) { return std::string(walk_name(info.param)); });

// A payload that ends exactly at the end of the file is handed out whole.
TEST_F(CfsReader, PayloadEndingAtTheFileEnd) {
    const BlockInfo& b = two_cam_info.blocks[0];
    uint32_t audio = 0;
    while (audio < b.frame_count && b.entries[audio].type[0] != 'A') ++audio;
    ASSERT_LT(audio, b.frame_count);
    const uint64_t payload = b.entries[audio].offset + 28;
    // The new length covers everything from this payload to the last byte of the file, the later
    // frames and the index included. It has to stay within the 819,200 limit, or the frame would
    // be skipped.
    const uint32_t len = (uint32_t)(two_cam_info.file_size - payload);
    std::string p = dir->file("to_end.odr");
    {
        std::ifstream src(two_cam, std::ios::binary);
        std::ofstream dst(p, std::ios::binary);
        dst << src.rdbuf();
    }
    patch(p, b.entries[audio].offset + 4, &len, 4);
    // Read after the patch, so the comparison uses the bytes now in the file.
    auto file = cfstest::read_file(p);
    tCFS_HANDLE* h = cfs_load(p.c_str());
    ASSERT_EQ(cfs_set_event_file_pos(h, b.filepos), 0);
    tCFS_FRAME f{};
    tCFS_FRAME_REQ r = req(true, true, true, 0, audio);
    ASSERT_EQ(cfs_get_next_frame_local(h, &f, &r), (int)audio + 1);
    ASSERT_EQ(f.length, (int)len);
    EXPECT_EQ(0, memcmp(f.data, &file[payload], len));
    EXPECT_EQ(h->pos, (int64_t)two_cam_info.file_size);
    cfs_close(h);
}

// ------------------------------------------------------------- decoding ----

TEST_F(CfsReader, VideoReadBackDecodesPerChannel) {
    const BlockInfo& b = two_cam_info.blocks[1];
    tCFS_HANDLE* h = cfs_load(two_cam.c_str());
    ASSERT_EQ(cfs_set_event_file_pos(h, b.filepos), 0);
    // Frames of both cameras are interleaved in the block. They are sorted by the reported
    // channel, and each list must decode as a stream of its own.
    std::vector<std::vector<uint8_t>> ch[2];
    tCFS_FRAME f{};
    tCFS_FRAME_REQ r = req(false, false, false);
    while (cfs_get_next_frame_local(h, &f, &r) > 0) {
        ASSERT_TRUE(f.kind == CFS_FRAME_I || f.kind == CFS_FRAME_P);
        // Copied at once, because the payload pointer is not relied on after the next read.
        ch[f.channel].emplace_back(f.data, f.data + f.length);
    }
    cfs_close(h);
    auto d0 = cfstest::decode_units(ch[0]);
    auto d1 = cfstest::decode_units(ch[1]);
    // The event lasts 2 seconds, so 20 pictures are 10 a second for each camera; a lost or
    // misplaced frame shows here or in the error count.
    EXPECT_EQ(d0.pictures, 20);
    EXPECT_EQ(d1.pictures, 20);
    EXPECT_EQ(d0.errors + d1.errors, 0);
    // A high V plane means red and a high U plane blue, so swapped channels would fail even though
    // both streams decode without errors.
    EXPECT_GT(d0.v, d0.u + 40) << "channel 0 red-ish";
    EXPECT_GT(d1.u, d1.v + 40) << "channel 1 blue-ish";
}

namespace {

// Only regular files are opened; a FIFO (a recording swapped for one, with no
// writer), a device or a folder is refused at once instead of blocking.
TEST_F(CfsReader, OpensRegularFilesOnlyAndNeverWaits) {
    const std::string fifo = dir->file("swapped.odr");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = dir->file("folder.odr");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // Counted before the first open, so that one comparison after the loop covers all eight
    // attempts.
    const int fds = open_fds();
    for (const std::string& path : {fifo, folder, std::string("/dev/null"), std::string("/dev/zero")}) {
        for (bool listing : {false, true}) {
            SCOPED_TRACE(path + (listing ? " listing" : " playback"));
            // The open runs on another thread, so an open that blocks on the FIFO becomes a
            // failure after 30 seconds and does not hang the whole run.
            auto opened = std::async(std::launch::async, [&] {
                return listing ? cfs_load_event(path.c_str()) : cfs_load(path.c_str());
            });
            if (opened.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
                ADD_FAILURE() << "open waits";
                // Opening the write end lets a reader blocked in open continue. With O_NONBLOCK
                // this call cannot hang itself: if no reader is waiting, it fails and w is -1.
                int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // lets the blocked open go on
                // The write end must stay open until the other thread has come back, hence the
                // close after the wait.
                opened.wait();
                if (w >= 0) close(w);
            }
            tCFS_HANDLE* h = opened.get();
            EXPECT_EQ(h, nullptr);
            cfs_close(h);
        }
    }
    EXPECT_EQ(open_fds(), fds);
    // A regular file still opens and reads as before.
    tCFS_HANDLE* h = cfs_load(two_cam.c_str());
    ASSERT_NE(h, nullptr);
    // Whatever flags the opening step uses to avoid waiting, the descriptor kept for reading must
    // be an ordinary blocking one.
    EXPECT_EQ(fcntl(h->fd, F_GETFL) & O_NONBLOCK, 0);
    cfs_close(h);
}

// A block whose index claims millions of entries (a sparse 2 GiB file) is
// read through entry by entry; once the owner says stop, the reader gives up
// within a few thousand entries instead of visiting them all.
TEST_F(CfsReader, LongReadsGiveUpOnceTheOwnerSaysStop) {
    RecordingSpec s = cfstest::small_spec(1, 1);
    // Six million entries of 12 bytes make an index of 72,000,000 bytes, long enough for a stop
    // request to matter both while loading it and while walking it.
    s.damage.claimed_frames = 6000000;
    RecordingInfo info;
    std::string path = make(*dir, "huge.odr", s, &info);
    std::atomic<uint8_t> run{1};
    tCFS_HANDLE* h = cfs_load(path.c_str());
    ASSERT_NE(h, nullptr);
    // The handle only points at the flag, so run has to live as long as reads are made through it.
    // Nonzero means go on.
    h->run_flag = &run;
    ASSERT_EQ(cfs_set_event_file_pos(h, info.blocks[0].filepos), 0);
    EXPECT_EQ(h->frame_count, 6000000u);
    // Cleared only after positioning has succeeded, so the read below has a complete index and the
    // cancellation comes from the walk over the entries.
    run = 0;
    tCFS_FRAME f{};
    // Asking for I-frames only makes a single call pass over entries without returning, which is
    // where it could otherwise stay for a long time.
    tCFS_FRAME_REQ r = req(false, false, false, 1, 0);
    EXPECT_EQ(cfs_get_next_frame_local(h, &f, &r), CFS_CANCELLED);
    // The flag need not be looked at for each entry, but the reader may not go further than 4096
    // entries before it notices.
    EXPECT_LE(h->cur, 4096u);
    // Positioning on the huge block: the index is no longer read whole.
    EXPECT_EQ(cfs_set_event_file_pos(h, info.blocks[0].filepos), CFS_CANCELLED);
    // A cancelled positioning leaves a block of 0 frames, so a half-read index is not used by
    // later reads.
    EXPECT_EQ(h->frame_count, 0u);
    // Without a flag nothing is given up: positioning reads the whole index.
    h->run_flag = nullptr;
    EXPECT_EQ(cfs_set_event_file_pos(h, info.blocks[0].filepos), 0);
    cfs_close(h);
    cfs_free_index();
}

}  // namespace
