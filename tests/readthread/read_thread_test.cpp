// SPDX-License-Identifier: GPL-3.0-or-later
// The read thread driven through the player context, on generated recordings
// with real H.264, with a recording frame callback, a recording pacing sleep
// and a settable clock. Every video and audio frame reported is checked
// against the record the thread queued for it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cfs_read.h"
#include "odrgen.h"
#include "player_ctx.h"
#include "queue.h"

namespace fs = std::filesystem;

namespace {

struct Report {
    int32_t pos;
    int32_t total;
    bool has_frame;
    int32_t kind;
    int32_t channel;
    uint32_t index;
    int32_t time_ms;
};

struct Pause {
    uint32_t ms;
    int32_t after_index;    // index of the frame reported last
    int32_t after_channel;  // its channel
};

struct Shared {
    std::mutex m;
    std::condition_variable cv;
    std::vector<Report> reports;
    std::vector<Pause> pauses;
    int waits = 0;
    bool exited = false;
    int64_t exit_entry = -1;  // the open recording's next index entry when the thread ended (-1: none open)
    bool consume = true;  // take every reported record out of its queue and check it
    std::vector<std::string> errors;
    std::function<void(PLAYER_CTX*, const Report&)> on_report;  // runs on the read thread
    std::atomic<uint64_t> clock{1000000};
    std::atomic<uint64_t> clock_step{0};
};

Shared* g_sh = nullptr;

std::vector<uint8_t> join_record(const tQUEUE_SEGS& s)
{
    std::vector<uint8_t> v(s.seg1, s.seg1 + s.seg1_len);
    if (s.seg2)
        v.insert(v.end(), s.seg2, s.seg2 + s.seg2_len);
    return v;
}

// Checks that the oldest record of the frame's queue is this frame, and pops it.
void take_record(PLAYER_CTX* ctx, const tCFS_FRAME* f)
{
    tQUEUE* q;
    bool video = f->kind == CFS_FRAME_I || f->kind == CFS_FRAME_P;
    if (f->kind == CFS_FRAME_AUDIO)
        q = ctx->queue_audio;
    else if (video)
        q = (player_ctx_status(ctx) == PB_STEP || f->channel == 0) ? ctx->queue_video_ch0 : ctx->queue_video_ch1;
    else
        return;
    tQUEUE_SEGS segs{};
    if (queue_peek(q, &segs) != 0) {
        g_sh->errors.push_back("no record for frame " + std::to_string(f->index));
        return;
    }
    std::vector<uint8_t> rec = join_record(segs);
    const uint8_t* payload = rec.data();
    size_t plen = rec.size();
    if (video) {
        tQUEUE_FRAME_HDR h{};
        if (rec.size() < sizeof(h)) {
            g_sh->errors.push_back("short video record");
            return;
        }
        memcpy(&h, rec.data(), sizeof(h));
        if (h.marker != 3 || h.channel != f->channel || h.kind != f->kind || h.length != f->length ||
            h.index != static_cast<int32_t>(f->index) || h.total != static_cast<int32_t>(g_cfs_handle->frame_count) ||
            h.time_ms != f->time_ms || h.width != f->width || h.height != f->height)
            g_sh->errors.push_back("bad header for frame " + std::to_string(f->index));
        payload += sizeof(h);
        plen -= sizeof(h);
    }
    if (plen != static_cast<size_t>(f->length) || memcmp(payload, f->data, plen) != 0)
        g_sh->errors.push_back("payload differs for frame " + std::to_string(f->index));
    queue_pop(q);
}

void notify_cb(PLAYER_CTX* ctx, tCFS_FRAME* f, int32_t pos, int32_t total)
{
    Report r{pos, total, f != nullptr, -1, -1, 0, 0};
    if (f) {
        r.kind = f->kind;
        r.channel = f->channel;
        r.index = f->index;
        r.time_ms = f->time_ms;
    }
    if (f && pos >= 0 && g_sh->consume && ctx->backup_mode.load() == 0) {
        std::lock_guard<std::mutex> lock(g_sh->m);
        take_record(ctx, f);
    }
    {
        std::lock_guard<std::mutex> lock(g_sh->m);
        g_sh->reports.push_back(r);
    }
    g_sh->cv.notify_all();
    if (g_sh->on_report)
        g_sh->on_report(ctx, r);
}

// A pause moves the test's clock on by its length, as a real sleep would.
void sleep_cb(uint32_t ms)
{
    g_sh->clock.fetch_add(ms);
    std::lock_guard<std::mutex> lock(g_sh->m);
    const Report* last = g_sh->reports.empty() ? nullptr : &g_sh->reports.back();
    g_sh->pauses.push_back({ms, last ? static_cast<int32_t>(last->index) : -1, last ? last->channel : -1});
}

// Every reading also moves the clock on by clock_step: the time the thread
// spends on a frame between two pauses.
uint64_t clock_cb() { return g_sh->clock.fetch_add(g_sh->clock_step.load()); }

void state_cb(PLAYER_CTX*, int state)
{
    {
        std::lock_guard<std::mutex> lock(g_sh->m);
        if (state == CFS_READ_STATE_WAIT)
            g_sh->waits++;
        else {
            g_sh->exited = true;
            // Read on the read thread itself, which owns the handle until it ends.
            g_sh->exit_entry = g_cfs_handle ? static_cast<int64_t>(g_cfs_handle->cur) : -1;
        }
    }
    g_sh->cv.notify_all();
}

// Encoded once per process: 160x120, 10 fps, an I-frame every 10 pictures.
const std::vector<odrgen::AccessUnit>& units(int channel)
{
    static std::vector<odrgen::AccessUnit> u[2];
    if (u[channel].empty()) {
        std::string err;
        u[channel] = odrgen::encode_h264(odrgen::channel_params(channel, 160, 120, 10, 30, 10), &err);
        EXPECT_FALSE(u[channel].empty()) << err;
    }
    return u[channel];
}

struct Rec {
    std::string path;
    odrgen::RecordingInfo info;
    const odrgen::BlockInfo& block() const { return info.blocks.at(0); }
    // Index of the n-th video entry of a channel.
    uint32_t video(int channel, int n) const
    {
        const auto& e = block().entries;
        for (uint32_t i = 0; i < e.size(); ++i)
            if (e[i].type[0] == 'V' && e[i].channel == '0' + channel && n-- == 0)
                return i;
        ADD_FAILURE() << "no video entry " << n;
        return 0;
    }
    bool is_iframe(uint32_t i) const { return block().entries[i].type[0] == 'V' && block().entries[i].type[1] == 'I'; }
};

// Sets the time of day of one frame in the file.
void set_frame_time(const Rec& r, uint32_t entry, int32_t time_ms)
{
    uint16_t t[4] = {static_cast<uint16_t>(time_ms / 3600000), static_cast<uint16_t>(time_ms / 60000 % 60),
                     static_cast<uint16_t>(time_ms / 1000 % 60), static_cast<uint16_t>(time_ms % 1000)};
    int fd = open(r.path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, t, sizeof(t), r.block().entries[entry].offset + 20), static_cast<ssize_t>(sizeof(t)));
    close(fd);
}

class ReadThread : public ::testing::Test {
protected:
    void SetUp() override
    {
        sh = std::make_unique<Shared>();
        g_sh = sh.get();
        dir = fs::temp_directory_path() /
              ("odr_rt_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        ctx = std::make_unique<PLAYER_CTX>();
        player_ctx_set_startup_values(ctx.get());
        ctx->queue_video_ch0 = queue_create(QUEUE_VIDEO_SIZE, nullptr);
        ctx->queue_video_ch1 = queue_create(QUEUE_VIDEO_SIZE, nullptr);
        ctx->queue_audio = queue_create(QUEUE_AUDIO_SIZE, nullptr);
        CFS_READ_set_notify(notify_cb);
        CFS_READ_set_sleep(sleep_cb);
        CFS_READ_set_clock(clock_cb);
        CFS_READ_set_state_hook(state_cb);
    }

    void TearDown() override
    {
        destroy_READ_Thread(ctx.get());
        EXPECT_EQ(g_cfs_handle, nullptr);
        CFS_READ_set_notify(nullptr);
        CFS_READ_set_sleep(nullptr);
        CFS_READ_set_clock(nullptr);
        CFS_READ_set_state_hook(nullptr);
        queue_destroy(ctx->queue_video_ch0);
        queue_destroy(ctx->queue_video_ch1);
        queue_destroy(ctx->queue_audio);
        EXPECT_TRUE(sh->errors.empty()) << sh->errors.front();
        g_sh = nullptr;
        fs::remove_all(dir);
    }

    Rec make(const std::string& name, int cams, int seconds = 3, bool audio = true, bool gps = true,
             const std::string& password = "", const odrgen::Damage& damage = {})
    {
        odrgen::RecordingSpec spec;
        spec.cam_count = cams;
        spec.width = 160;
        spec.height = 120;
        spec.fps = 10;
        spec.gop = 10;
        spec.audio = audio;
        spec.gps = gps;
        spec.user_id = password.empty() ? "" : "driver";
        spec.password = password;
        spec.damage = damage;
        odrgen::EventSpec ev;
        ev.start = odrgen::make_time(2023, 5, 17, 13, 5, 9, 0);
        ev.seconds = seconds;
        spec.events.push_back(ev);
        for (int c = 0; c < cams; ++c)
            spec.units[c] = units(c);
        Rec r;
        r.path = (dir / name).string();
        std::string err;
        EXPECT_TRUE(odrgen::write_recording(r.path, spec, &r.info, &err)) << err;
        return r;
    }

    template <class Pred>
    void wait_until(Pred pred)
    {
        std::unique_lock<std::mutex> lock(sh->m);
        ASSERT_TRUE(sh->cv.wait_for(lock, std::chrono::seconds(30), pred)) << "read thread did not get there";
    }

    void start()
    {
        ASSERT_EQ(init_CFS_READ_Thread(ctx.get()), 0);
        wait_until([&] { return sh->waits >= 1; });
    }

    // Runs a command of the window and waits until the thread waits again.
    // Returns the reports it made.
    std::vector<Report> command(const std::function<void()>& write)
    {
        size_t first;
        int waits;
        {
            std::lock_guard<std::mutex> lock(sh->m);
            first = sh->reports.size();
            waits = sh->waits;
        }
        write();
        CFS_READ_start(ctx.get());
        wait_until([&] { return sh->waits > waits; });
        std::lock_guard<std::mutex> lock(sh->m);
        return {sh->reports.begin() + static_cast<long>(first), sh->reports.end()};
    }

    std::vector<Report> load(const std::string& path, uint32_t filepos, int32_t saved)
    {
        return command([&] {
            ASSERT_EQ(player_ctx_post_load(ctx.get(), path.c_str(), filepos, saved), 0);
        });
    }

    std::vector<Report> set_and_go(int32_t status, int32_t jump = -1)
    {
        return command([&] {
            ctx->jump_frame.store(jump);
            player_ctx_set_status(ctx.get(), status);
        });
    }

    std::unique_ptr<Shared> sh;
    std::unique_ptr<PLAYER_CTX> ctx;
    fs::path dir;
};

std::vector<int32_t> positions(const std::vector<Report>& v)
{
    std::vector<int32_t> p;
    for (const Report& r : v)
        p.push_back(r.pos);
    return p;
}

// ---------------------------------------------------------------- playing --

TEST_F(ReadThread, PlaysBlockToTheEndWithoutItsLastEntry)
{
    for (int cams : {1, 2}) {
        SCOPED_TRACE(cams);
        Rec rec = make("play" + std::to_string(cams) + ".odr", cams);
        const uint32_t n = rec.block().frame_count;
        start();
        std::vector<Report> got = load(rec.path, rec.block().filepos, PB_PLAY);
        ASSERT_EQ(got.size(), n);  // entries 0 .. n-2, then the end
        for (uint32_t i = 0; i + 1 < n; ++i) {
            ASSERT_TRUE(got[i].has_frame);
            EXPECT_EQ(got[i].pos, static_cast<int32_t>(i));
            EXPECT_EQ(got[i].index, i);
            EXPECT_EQ(got[i].total, static_cast<int32_t>(n));
        }
        EXPECT_EQ(got.back().pos, PB_NOTIFY_END);
        EXPECT_EQ(got.back().total, 0);
        EXPECT_EQ(player_ctx_status(ctx.get()), PB_PLAY);
        EXPECT_EQ(ctx->last_iframe_ch0.load(), -1);
        // The last entry (sound) was neither reported nor queued.
        EXPECT_EQ(queue_count(ctx->queue_audio), 0);
        EXPECT_EQ(queue_count(ctx->queue_video_ch0), 0);
        // 10 fps: every channel-0 picture after the first waits 100 ms.
        {
            std::lock_guard<std::mutex> lock(sh->m);
            EXPECT_EQ(sh->pauses.size(), 29u);
            for (const Pause& p : sh->pauses) {
                EXPECT_EQ(p.ms, 100u);
                EXPECT_EQ(p.after_channel, 0);
            }
            sh->pauses.clear();
            sh->reports.clear();
            sh->waits = 0;
        }
        destroy_READ_Thread(ctx.get());
    }
}

TEST_F(ReadThread, FailedVideoPushEndsTheBlock)
{
    Rec rec = make("push.odr", 1);
    queue_destroy(ctx->queue_video_ch0);
    ctx->queue_video_ch0 = queue_create(256, nullptr);  // no I-frame fits
    sh->consume = false;
    start();
    testing::internal::CaptureStdout();
    std::vector<Report> got = load(rec.path, rec.block().filepos, PB_PLAY);
    std::string out = testing::internal::GetCapturedStdout();
    // GPS, then the first picture (reported although it did not fit), then the end.
    EXPECT_EQ(positions(got), (std::vector<int32_t>{0, 1, PB_NOTIFY_END}));
    EXPECT_NE(out.find(std::string(49, '!')), std::string::npos);
    EXPECT_NE(out.find("End of frame : [-2 / " + std::to_string(rec.block().frame_count) + "]"), std::string::npos);
}

// ---------------------------------------------------------------- pacing ---

TEST_F(ReadThread, PausesFollowTimestampDifferences)
{
    struct Case {
        const char* name;
        int cams;
        int patch_channel;   // picture whose time is changed
        int patch_picture;
        int delta;           // new time = first picture's time + delta
        int check_picture;   // channel-0 picture after which the pause is looked at
        int expect;          // pause in ms, 0: none
    } cases[] = {
        {"40 ms", 1, 0, 1, 40, 1, 40},
        {"999 ms", 1, 0, 1, 999, 1, 999},
        {"1000 ms", 1, 0, 1, 1000, 1, 0},
        {"earlier", 1, 0, 1, -40, 1, 0},
        {"same time", 1, 0, 1, 0, 1, 0},
        // Two cameras: measured from the selected channel's own previous
        // frame, not from the other camera's frame in between.
        {"not from the other channel", 2, 1, 0, 30, 1, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rec rec = make(std::string("pace") + c.name + ".odr", c.cams, 1, false, false);
        int32_t t0 = rec.block().entries[rec.video(0, 0)].time_ms;
        set_frame_time(rec, rec.video(c.patch_channel, c.patch_picture), t0 + c.delta);
        start();
        load(rec.path, rec.block().filepos, PB_PLAY);
        uint32_t at = rec.video(0, c.check_picture);
        {
            std::lock_guard<std::mutex> lock(sh->m);
            auto it = std::find_if(sh->pauses.begin(), sh->pauses.end(),
                                   [&](const Pause& p) { return p.after_index == static_cast<int32_t>(at); });
            if (c.expect == 0) {
                EXPECT_EQ(it, sh->pauses.end());
            } else {
                ASSERT_NE(it, sh->pauses.end());
                EXPECT_EQ(it->ms, static_cast<uint32_t>(c.expect));
            }
            for (const Pause& p : sh->pauses)
                EXPECT_EQ(p.after_channel, 0);  // only the selected channel is paced
            sh->pauses.clear();
            sh->reports.clear();
            sh->waits = 0;
        }
        destroy_READ_Thread(ctx.get());
    }
}

// Camera 2 selected on a two-camera recording whose cameras share their
// timestamps: its frames are paced from camera 2's own previous frame.
TEST_F(ReadThread, SecondCameraIsPacedFromItsOwnFrames)
{
    odrgen::RecordingSpec spec;
    spec.cam_count = 2;
    spec.width = 160;
    spec.height = 120;
    spec.fps = 30;
    spec.gop = 10;
    spec.audio = true;
    spec.gps = true;
    odrgen::EventSpec ev;
    ev.start = odrgen::make_time(2023, 5, 17, 13, 5, 9, 0);
    ev.seconds = 1;
    spec.events.push_back(ev);
    spec.units[0] = units(0);
    spec.units[1] = units(1);
    std::string path = (dir / "cam2.odr").string();
    odrgen::RecordingInfo info;
    ASSERT_TRUE(odrgen::write_recording(path, spec, &info));
    ctx->cur_channel.store(1);
    start();
    load(path, info.blocks[0].filepos, PB_PLAY);
    std::lock_guard<std::mutex> lock(sh->m);
    ASSERT_GE(sh->pauses.size(), 25u);
    for (const Pause& p : sh->pauses) {
        EXPECT_EQ(p.after_channel, 1);
        EXPECT_GE(p.ms, 33u);
        EXPECT_LE(p.ms, 34u);
    }
}

// The pause is what is left until the frame is due: time spent between
// pauses is taken off it, a frame already late gets none, and the schedule
// starts again with every run, so a long pause is not caught up afterwards.
TEST_F(ReadThread, PacingKeepsTheScheduleAndAbsorbsProcessingTime)
{
    Rec rec = make("sched.odr", 1, 1, false, false);
    struct Case {
        uint64_t step;  // ms the thread spends per frame
        uint32_t pause; // every pause, 0: none at all
    } cases[] = {{0, 100}, {3, 97}, {99, 1}, {100, 0}, {150, 0}};
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        sh->clock_step = c.step;
        load(rec.path, rec.block().filepos, PB_PLAY);
        std::lock_guard<std::mutex> lock(sh->m);
        if (c.pause == 0) {
            EXPECT_TRUE(sh->pauses.empty());
        } else {
            EXPECT_EQ(sh->pauses.size(), 8u);  // pictures 1..8; the last entry is not played
            for (const Pause& p : sh->pauses)
                EXPECT_EQ(p.ms, c.pause);
        }
        sh->pauses.clear();
    }

    // Paused at picture 4 for half a second, then played on: pictures 5..8
    // are paced as usual, not rushed to catch the half second up.
    sh->clock_step = 0;
    const uint32_t at = rec.video(0, 4);
    sh->on_report = [&](PLAYER_CTX* c, const Report& r) {
        if (r.pos == static_cast<int32_t>(at))
            player_ctx_set_status(c, PB_PAUSE);
    };
    load(rec.path, rec.block().filepos, PB_PLAY);
    sh->on_report = nullptr;
    sh->clock += 500;
    {
        std::lock_guard<std::mutex> lock(sh->m);
        sh->pauses.clear();
    }
    set_and_go(PB_PLAY);
    std::lock_guard<std::mutex> lock(sh->m);
    ASSERT_EQ(sh->pauses.size(), 3u);  // picture 5 starts the schedule
    for (const Pause& p : sh->pauses)
        EXPECT_EQ(p.ms, 100u);
}

// ------------------------------------------------------- one-frame mode ----

TEST_F(ReadThread, StopShowsOneIFramePerChannel)
{
    for (int cams : {1, 2}) {
        SCOPED_TRACE(cams);
        Rec rec = make("stop" + std::to_string(cams) + ".odr", cams);
        start();
        // Loaded while stopped: the block's first I-frame of each channel, at position 0.
        std::vector<Report> got = load(rec.path, rec.block().filepos, PB_STOP);
        ASSERT_EQ(got.size(), static_cast<size_t>(cams));
        for (int c = 0; c < cams; ++c) {
            EXPECT_EQ(got[c].pos, 0);
            EXPECT_EQ(got[c].kind, CFS_FRAME_I);
            EXPECT_EQ(got[c].channel, c);
            EXPECT_EQ(got[c].index, rec.video(c, 0));
        }
        EXPECT_EQ(player_ctx_status(ctx.get()), PB_STOP);
        EXPECT_EQ(ctx->saved_status.load(), -1);

        // A jump target inside the second group of pictures: the next I-frame of
        // each channel from there, reported with its index.
        uint32_t target = rec.video(0, 13);
        got = set_and_go(PB_STOP, static_cast<int32_t>(target));
        ASSERT_EQ(got.size(), static_cast<size_t>(cams));
        for (int c = 0; c < cams; ++c) {
            EXPECT_EQ(got[c].kind, CFS_FRAME_I);
            EXPECT_EQ(got[c].channel, c);
            EXPECT_EQ(got[c].index, rec.video(c, 20));
            EXPECT_EQ(got[c].pos, static_cast<int32_t>(rec.video(c, 20)));
        }
        EXPECT_EQ(ctx->jump_frame.load(), -1);
        EXPECT_EQ(ctx->last_iframe_ch0.load(), static_cast<int32_t>(rec.video(0, 20)));
        EXPECT_EQ(ctx->last_iframe_ch1.load(), cams == 2 ? static_cast<int32_t>(rec.video(1, 20)) : -1);
        EXPECT_EQ(player_ctx_status(ctx.get()), PB_STOP);
        {
            std::lock_guard<std::mutex> lock(sh->m);
            sh->reports.clear();
            sh->waits = 0;
        }
        destroy_READ_Thread(ctx.get());
    }
}

TEST_F(ReadThread, TwoRowsOpenedBeforeTheThreadActsShowTheSecondStopped)
{
    Rec a = make("a.odr", 2);
    Rec b = make("b.odr", 1);
    start();
    std::vector<Report> got = command([&] {
        player_ctx_post_load(ctx.get(), a.path.c_str(), a.block().filepos, player_ctx_status(ctx.get()));
        // PB_LOAD as the status to take: the second row is shown stopped.
        player_ctx_post_load(ctx.get(), b.path.c_str(), b.block().filepos, player_ctx_status(ctx.get()));
    });
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].pos, 0);
    EXPECT_EQ(g_cfs_handle->main_hdr.cam_count, 1u);
    EXPECT_EQ(player_ctx_status(ctx.get()), PB_STOP);
}

// A list scan wakes the thread for the load of its first row and once more
// right after; the second wake-up must not show the next I-frame.
TEST_F(ReadThread, WakeUpDuringALoadIsAbsorbed)
{
    Rec a = make("a.odr", 1, 3);
    Rec b = make("b.odr", 2, 3);
    start();
    bool once = false;
    sh->on_report = [&](PLAYER_CTX* c, const Report& r) {
        if (once || r.pos != 5)
            return;
        once = true;
        player_ctx_post_load(c, b.path.c_str(), b.block().filepos, PB_STOP);
        CFS_READ_start(c);
        CFS_READ_start(c);
    };
    load(a.path, a.block().filepos, PB_PLAY);
    sh->on_report = nullptr;
    // A command after the load: the next wait is the one it causes.
    std::vector<Report> next = set_and_go(PB_STOP, static_cast<int32_t>(b.video(0, 15)));
    std::lock_guard<std::mutex> lock(sh->m);
    std::vector<Report> after;
    for (size_t i = 0; i < sh->reports.size(); ++i)
        if (sh->reports[i].pos == 5) {
            after.assign(sh->reports.begin() + static_cast<long>(i) + 1, sh->reports.end());
            break;
        }
    // B's first I-frames (position 0), then the two at the target.
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after[0].index, b.video(0, 0));
    EXPECT_EQ(after[1].index, b.video(1, 0));
    EXPECT_EQ(after[2].index, b.video(0, 20));
    EXPECT_EQ(after[3].index, b.video(1, 20));
}

// A command given while a load's still picture is being shown: the thread
// starts the run the command asks for. Play plays every frame from the shown
// picture to the end of the block, reported once; a pause shows one more still
// and stays paused; a new target while stopped shows the picture there.
TEST_F(ReadThread, CommandDuringTheStillPictureOfALoad)
{
    enum Cmd { PLAY, PAUSE, JUMP };
    struct Case {
        const char* name;
        Cmd cmd;
        int cams;
    } cases[] = {
        {"play", PLAY, 1}, {"play, two cameras", PLAY, 2}, {"pause", PAUSE, 1},
        {"jump", JUMP, 1}, {"jump, two cameras", JUMP, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rec rec = make(std::string("still_") + c.name + ".odr", c.cams);
        const uint32_t n = rec.block().frame_count;
        const uint32_t target = rec.video(0, 20);
        start();
        bool given = false;
        bool done = false;
        int waits_at_done = 0;
        int videos = 0;
        sh->on_report = [&](PLAYER_CTX* x, const Report& r) {
            bool video = r.kind == CFS_FRAME_I || r.kind == CFS_FRAME_P;
            if (r.pos >= 0 && video)
                videos++;
            if (!given && video) {  // the load's first still picture
                given = true;
                if (c.cmd == PLAY) {
                    player_ctx_set_status(x, PB_PLAY);
                } else if (c.cmd == PAUSE) {
                    player_ctx_set_status(x, PB_PAUSE);
                } else {
                    x->jump_frame.store(static_cast<int32_t>(target));
                    player_ctx_set_status(x, PB_STOP);
                }
                CFS_READ_start(x);
                return;
            }
            bool last = c.cmd == PLAY ? r.pos == PB_NOTIFY_END || r.pos == PB_NOTIFY_READ_FAIL
                                      : r.pos < 0 || videos == 1 + c.cams;
            if (given && last && !done) {
                std::lock_guard<std::mutex> lock(sh->m);
                done = true;
                waits_at_done = sh->waits;
            }
        };
        load(rec.path, rec.block().filepos, PB_STOP);
        wait_until([&] { return done && sh->waits > waits_at_done; });
        destroy_READ_Thread(ctx.get());  // any further run would report before the thread ends
        sh->on_report = nullptr;

        std::vector<Report> got;
        {
            std::lock_guard<std::mutex> lock(sh->m);
            got.swap(sh->reports);
            sh->waits = 0;
        }
        // The command came with the first still picture, so on a two-camera
        // recording the other channel's was not looked for.
        ASSERT_GE(got.size(), 1u);
        EXPECT_EQ(got[0].kind, CFS_FRAME_I);
        EXPECT_EQ(got[0].index, rec.video(0, 0));
        EXPECT_EQ(got[0].pos, 0);
        std::vector<Report> after(got.begin() + 1, got.end());
        if (c.cmd == PLAY) {
            // Every entry after the still picture up to the last one, which is
            // never reported, then one end.
            uint32_t from = got[0].index + 1;
            ASSERT_EQ(after.size(), n - from);
            for (uint32_t i = 0; i + 1 < after.size(); ++i)
                EXPECT_EQ(after[i].pos, static_cast<int32_t>(from + i));
            EXPECT_EQ(after.back().pos, PB_NOTIFY_END);
            EXPECT_EQ(player_ctx_status(ctx.get()), PB_PLAY);
        } else {
            // The next still picture of each channel: at the target for a jump.
            ASSERT_EQ(after.size(), static_cast<size_t>(c.cams));
            for (int i = 0; i < c.cams; ++i) {
                EXPECT_EQ(after[i].kind, CFS_FRAME_I);
                EXPECT_EQ(after[i].channel, i);
                if (c.cmd == JUMP) {
                    EXPECT_EQ(after[i].index, rec.video(i, 20));
                    EXPECT_EQ(after[i].pos, static_cast<int32_t>(rec.video(i, 20)));
                } else {
                    EXPECT_EQ(after[i].index, rec.video(i, 10));
                    EXPECT_EQ(after[i].pos, 0);
                }
            }
            EXPECT_EQ(player_ctx_status(ctx.get()), c.cmd == JUMP ? PB_STOP : PB_PAUSE);
            EXPECT_EQ(ctx->jump_frame.load(), -1);
        }
        player_ctx_set_status(ctx.get(), PB_STOP);
    }
}

// Once a read has met the end of the block, a run that continues from there
// ends the block again; it is not a read failure.
TEST_F(ReadThread, RunAfterTheEndOfTheBlockReportsTheEndAgain)
{
    Rec rec = make("ended.odr", 1);
    const uint32_t n = rec.block().frame_count;
    start();
    load(rec.path, rec.block().filepos, PB_STOP);
    // No I-frame from the block's last entries on: the still reading meets the end.
    EXPECT_EQ(positions(set_and_go(PB_STOP, static_cast<int32_t>(n - 2))),
              (std::vector<int32_t>{PB_NOTIFY_END}));
    for (int32_t st : {PB_PLAY, PB_FAST, PB_STOP}) {
        SCOPED_TRACE(st);
        EXPECT_EQ(positions(set_and_go(st)), (std::vector<int32_t>{PB_NOTIFY_END}));
    }
    // A target inside the block reads again.
    std::vector<Report> got = set_and_go(PB_STOP, static_cast<int32_t>(rec.video(0, 10)));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].index, rec.video(0, 10));
}

// A still picture asked for at or past the block's end shows nothing and ends
// the block; its target is used up all the same, so the rows opened after it
// show their own first pictures, and play from their start.
TEST_F(ReadThread, TargetAtTheEndIsNotInheritedByTheNextRows)
{
    Rec a = make("end_a.odr", 2);
    Rec b = make("end_b.odr", 2);
    Rec c = make("end_c.odr", 1);
    const int32_t n = static_cast<int32_t>(a.block().frame_count);
    const struct {
        const char* name;
        int32_t target;
        bool run;  // the still reading runs before the next row is opened
    } cases[] = {
        {"the slider's end", n, true},
        {"past the last key frame", n - 2, true},
        {"beyond the block", n + 40, true},
        {"written, then a row opened", n, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        start();
        ASSERT_EQ(load(a.path, a.block().filepos, PB_STOP).size(), 2u);
        if (k.run) {
            EXPECT_EQ(positions(set_and_go(PB_STOP, k.target)), (std::vector<int32_t>{PB_NOTIFY_END}));
            EXPECT_EQ(ctx->jump_frame.load(), -1);
        } else {
            ctx->jump_frame.store(k.target);
        }
        // The next two rows, opened stopped: each shows its own first I-frames.
        for (const Rec* r : {&b, &c}) {
            const int cams = r == &b ? 2 : 1;
            std::vector<Report> got = load(r->path, r->block().filepos, PB_STOP);
            ASSERT_EQ(got.size(), static_cast<size_t>(cams)) << r->path;
            for (int ch = 0; ch < cams; ++ch) {
                EXPECT_EQ(got[ch].pos, 0);
                EXPECT_EQ(got[ch].kind, CFS_FRAME_I);
                EXPECT_EQ(got[ch].index, r->video(ch, 0));
            }
            EXPECT_EQ(ctx->jump_frame.load(), -1);
            EXPECT_EQ(player_ctx_status(ctx.get()), PB_STOP);
        }
        // Play: the open row plays on from its first picture to its end.
        std::vector<Report> played = set_and_go(PB_PLAY);
        ASSERT_GE(played.size(), 2u);
        EXPECT_EQ(played.front().index, c.video(0, 0) + 1);
        EXPECT_EQ(played.back().pos, PB_NOTIFY_END);
        EXPECT_EQ(played[played.size() - 2].index, c.block().frame_count - 2);
        destroy_READ_Thread(ctx.get());
        std::lock_guard<std::mutex> lock(sh->m);
        sh->reports.clear();
        sh->waits = 0;
    }
}

// ----------------------------------------------------- jumps and channels --

TEST_F(ReadThread, JumpInsideAGroupOfPicturesWaitsForTheNextIFrame)
{
    Rec rec = make("jump.odr", 2);
    const uint32_t trigger = rec.video(0, 5);
    const uint32_t target = rec.video(0, 13);  // a P-frame
    ASSERT_FALSE(rec.is_iframe(target));
    start();
    sh->on_report = [&](PLAYER_CTX* c, const Report& r) {
        if (r.pos == static_cast<int32_t>(trigger)) {
            c->jump_frame.store(static_cast<int32_t>(target));
            player_ctx_set_status(c, PB_JUMP);
        }
    };
    testing::internal::CaptureStdout();
    std::vector<Report> got = load(rec.path, rec.block().filepos, PB_PLAY);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Jump to " + std::to_string(target) + " " + std::to_string(rec.block().frame_count)),
              std::string::npos);
    auto it = std::find_if(got.begin(), got.end(), [&](const Report& r) { return r.pos == (int32_t)trigger; });
    ASSERT_NE(it, got.end());
    ++it;
    // Everything up to the next I-frame (GPS and sound included) is dropped.
    const uint32_t resume = rec.video(0, 20);
    ASSERT_NE(it, got.end());
    EXPECT_EQ(it->index, resume);
    EXPECT_EQ(it->kind, CFS_FRAME_I);
    for (uint32_t i = resume; it != got.end() && it->pos >= 0; ++it, ++i)
        EXPECT_EQ(it->index, i);
    ASSERT_EQ(got.back().pos, PB_NOTIFY_END);
    EXPECT_EQ(player_ctx_status(ctx.get()), PB_PLAY);
    EXPECT_EQ(ctx->jump_frame.load(), -1);
}

// The last key frame of a camera at or before an entry, -1 none.
int32_t last_key_frame(const Rec& r, int channel, int32_t entry)
{
    for (int32_t i = std::min(entry, static_cast<int32_t>(r.block().entries.size()) - 1); i >= 0; --i)
        if (r.is_iframe(static_cast<uint32_t>(i)) && r.block().entries[i].channel == '0' + channel)
            return i;
    return -1;
}

// A step back asks for the key frames at or before its target (the window's
// command with back): stopped, each camera shows its last key frame there,
// never the picture after the target, which may be the one shown already;
// playing, the run plays on from there. Page Down repeated (ten entries before
// the position shown) so reaches the block's first pictures. A target without
// back still shows the key frames at or after it.
TEST_F(ReadThread, StepBackShowsTheKeyFramesAtOrBeforeTheTarget)
{
    for (int cams : {1, 2}) {
        SCOPED_TRACE(cams);
        Rec rec = make("back" + std::to_string(cams) + ".odr", cams);
        start();
        load(rec.path, rec.block().filepos, PB_STOP);
        const auto go = [&](int32_t status, int32_t target, bool back) {
            return command([&] {
                EXPECT_FALSE(player_ctx_command(ctx.get(), [&](int32_t) -> PLAYER_COMMAND {
                    return {status, target, back};
                }));
            });
        };
        // Forward, as before: the next key frames.
        std::vector<Report> got = go(PB_STOP, static_cast<int32_t>(rec.video(0, 13)), false);
        ASSERT_EQ(got.size(), static_cast<size_t>(cams));
        for (int c = 0; c < cams; ++c)
            EXPECT_EQ(got[c].index, rec.video(c, 20));

        // Back, stopped: each camera's last key frame at or before the target.
        const struct {
            const char* name;
            int32_t target;
        } targets[] = {
            {"inside a group of pictures", static_cast<int32_t>(rec.video(0, 25))},
            {"on the first camera's key frame", static_cast<int32_t>(rec.video(0, 20))},
            {"on the last camera's key frame", static_cast<int32_t>(rec.video(cams - 1, 20))},
            {"just before a group", static_cast<int32_t>(rec.video(0, 20)) - 1},
            {"past the block's end", static_cast<int32_t>(rec.block().frame_count) + 5},
        };
        for (const auto& t : targets) {
            SCOPED_TRACE(t.name);
            got = go(PB_STOP, t.target, true);
            ASSERT_EQ(got.size(), static_cast<size_t>(cams)) << "reports " << ::testing::PrintToString(positions(got));
            for (const Report& r : got) {
                EXPECT_EQ(r.kind, CFS_FRAME_I);
                EXPECT_EQ(r.pos, static_cast<int32_t>(r.index));
                EXPECT_EQ(static_cast<int32_t>(r.index), last_key_frame(rec, r.channel, t.target)) << r.channel;
            }
            EXPECT_EQ(ctx->jump_frame.load(), -1);
            EXPECT_EQ(ctx->jump_back.load(), 0);
            EXPECT_EQ(player_ctx_status(ctx.get()), PB_STOP);
        }

        // Page Down from the last group: one group back each time, then the
        // block's first pictures, where it stays.
        got = go(PB_STOP, static_cast<int32_t>(rec.video(0, 20)), false);
        ASSERT_EQ(got.size(), static_cast<size_t>(cams));
        int32_t shown = got.back().pos;
        for (int group : {10, 0, 0}) {
            SCOPED_TRACE(group);
            got = go(PB_STOP, std::max(shown - 10, 0), true);
            ASSERT_EQ(got.size(), static_cast<size_t>(cams)) << "reports " << ::testing::PrintToString(positions(got));
            for (int c = 0; c < cams; ++c) {
                EXPECT_EQ(got[c].channel, c);
                EXPECT_EQ(got[c].index, rec.video(c, group));
            }
            shown = got.back().pos;
        }

        // Back while playing: plays on from the key frames before the target.
        const uint32_t trigger = rec.video(0, 27);
        const int32_t target = static_cast<int32_t>(rec.video(0, 23));
        bool asked = false;  // once: the run passes the trigger again
        sh->on_report = [&](PLAYER_CTX* c, const Report& r) {
            if (r.pos == static_cast<int32_t>(trigger) && !std::exchange(asked, true))
                player_ctx_command(c, [&](int32_t) -> PLAYER_COMMAND { return {PB_JUMP, target, true}; });
        };
        got = load(rec.path, rec.block().filepos, PB_PLAY);
        sh->on_report = nullptr;
        auto it = std::find_if(got.begin(), got.end(), [&](const Report& r) { return r.pos == (int32_t)trigger; });
        ASSERT_NE(it, got.end());
        ++it;
        ASSERT_NE(it, got.end());
        EXPECT_EQ(it->index, rec.video(0, 20));
        EXPECT_EQ(it->kind, CFS_FRAME_I);
        for (uint32_t i = rec.video(0, 20); it != got.end() && it->pos >= 0; ++it, ++i)
            EXPECT_EQ(it->index, i);
        EXPECT_EQ(got.back().pos, PB_NOTIFY_END);
        EXPECT_EQ(ctx->jump_back.load(), 0);
        destroy_READ_Thread(ctx.get());
        std::lock_guard<std::mutex> lock(sh->m);
        sh->reports.clear();
        sh->waits = 0;
    }
}

TEST_F(ReadThread, ChannelChangeWaitsForAnIFrameAndPacesTheNewChannel)
{
    Rec rec = make("chan.odr", 2);
    // Channel 1's pictures lie 40 ms after channel 0's.
    for (int i = 0; i < 30; ++i)
        set_frame_time(rec, rec.video(1, i), rec.block().entries[rec.video(0, i)].time_ms + 40);
    const uint32_t trigger = rec.video(0, 5);
    start();
    sh->on_report = [&](PLAYER_CTX* c, const Report& r) {
        if (r.pos == static_cast<int32_t>(trigger)) {
            c->cur_channel.store(1);
            player_ctx_set_status(c, PB_CHANGE_CH);
        }
    };
    std::vector<Report> got = load(rec.path, rec.block().filepos, PB_PLAY);
    auto it = std::find_if(got.begin(), got.end(), [&](const Report& r) { return r.pos == (int32_t)trigger; });
    ASSERT_NE(it, got.end());
    ASSERT_NE(it + 1, got.end());
    EXPECT_EQ((it + 1)->index, rec.video(0, 10));  // first I-frame of either channel
    EXPECT_EQ(player_ctx_status(ctx.get()), PB_PLAY);
    std::lock_guard<std::mutex> lock(sh->m);
    int before = 0, after = 0;
    for (const Pause& p : sh->pauses) {
        if (p.after_index <= static_cast<int32_t>(trigger)) {
            EXPECT_EQ(p.after_channel, 0);
            EXPECT_EQ(p.ms, 100u);
            before++;
        } else {
            EXPECT_EQ(p.after_channel, 1);
            EXPECT_EQ(p.ms, 100u);
            after++;
        }
    }
    // Each channel is paced from its own pictures. The picture that asked for
    // the change is no longer of the selected channel when its pause is due,
    // and the new channel's first picture starts a new schedule.
    EXPECT_EQ(before, 4);
    EXPECT_EQ(after, 19);
}

// ----------------------------------------------------------------- loads ---

TEST_F(ReadThread, FailedLoadsReportOnceAndStop)
{
    Rec good = make("good.odr", 1);
    odrgen::RecordingSpec bad;
    bad.damage.bad_main_magic = true;
    bad.units[0] = units(0);
    bad.units[1] = units(1);
    std::string bad_path = (dir / "badmagic.odr").string();
    ASSERT_TRUE(odrgen::write_recording(bad_path, bad));
    // A recording swapped for a FIFO with no writer: refused, not waited on.
    std::string fifo = (dir / "swapped.odr").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        uint32_t filepos;
        int32_t code;
        std::string line;
        bool open_after;
    } cases[] = {
        {(dir / "missing.odr").string(), 1536, PB_NOTIFY_LOAD_FAIL,
         "CFS LOAD FAILED!!!!! " + (dir / "missing.odr").string(), false},
        {bad_path, 1536, PB_NOTIFY_LOAD_FAIL, "CFS LOAD FAILED!!!!! " + bad_path, false},
        {fifo, 1536, PB_NOTIFY_LOAD_FAIL, "CFS LOAD FAILED!!!!! " + fifo, false},
        {good.path, 12345, PB_NOTIFY_READ_FAIL, "cfs_set_event_file_pos FAILED!!!!! :-1", true},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        testing::internal::CaptureStdout();
        std::vector<Report> got = load(c.path, c.filepos, PB_PLAY);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(positions(got), std::vector<int32_t>{c.code});
        EXPECT_EQ(got[0].total, 0);
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        EXPECT_EQ(player_ctx_status(ctx.get()), PB_STOP);
        EXPECT_EQ(g_cfs_handle != nullptr, c.open_after);
    }
}

TEST_F(ReadThread, RunWithoutARecordingReportsLoadFailure)
{
    start();
    EXPECT_EQ(positions(set_and_go(PB_STOP)), std::vector<int32_t>{PB_NOTIFY_LOAD_FAIL});
    EXPECT_EQ(positions(set_and_go(PB_PLAY)), std::vector<int32_t>{PB_NOTIFY_LOAD_FAIL});
}

TEST_F(ReadThread, PasswordStopsUntilTheWindowWakesTheThread)
{
    char buf[80];
    EXPECT_EQ(CFS_READ_get_id(buf), 0);  // nothing open
    EXPECT_EQ(CFS_READ_has_password(), 0);
    Rec rec = make("pw.odr", 2, 3, true, true, "s3cret");
    start();
    std::vector<Report> got = load(rec.path, rec.block().filepos, PB_STOP);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].pos, PB_NOTIFY_PASSWORD);
    EXPECT_FALSE(got[0].has_frame);
    EXPECT_EQ(CFS_READ_has_password(), 1);
    EXPECT_EQ(CFS_READ_get_id(nullptr), 0);
    memset(buf, 'x', sizeof(buf));
    ASSERT_EQ(CFS_READ_get_id(buf), 1);
    EXPECT_STREQ(buf, "driver");
    EXPECT_EQ(buf[79], '\0');  // the whole field was copied
    ASSERT_EQ(CFS_READ_get_password(buf), 1);
    EXPECT_STREQ(buf, "s3cret");
    EXPECT_EQ(CFS_READ_password_pending(), 1);
    // No other command of the window opens it: play, a stop at an entry, a
    // jump, a channel change and a step are all dropped.
    for (int32_t st : {PB_PLAY, PB_STOP, PB_JUMP, PB_CHANGE_CH, PB_STEP}) {
        SCOPED_TRACE(st);
        EXPECT_TRUE(set_and_go(st, st == PB_STOP ? 10 : -1).empty());
        EXPECT_EQ(CFS_READ_password_pending(), 1);
    }
    // Accepted: the run starts in the status the window left.
    ctx->jump_frame.store(-1);
    player_ctx_set_status(ctx.get(), PB_STOP);
    int waits;
    size_t before;
    {
        std::lock_guard<std::mutex> lock(sh->m);
        waits = sh->waits;
        before = sh->reports.size();
    }
    CFS_READ_password_release(ctx.get());
    wait_until([&] { return sh->waits > waits; });
    EXPECT_EQ(CFS_READ_password_pending(), 0);
    {
        std::lock_guard<std::mutex> lock(sh->m);
        got.assign(sh->reports.begin() + static_cast<long>(before), sh->reports.end());
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].index, rec.video(0, 0));
    EXPECT_EQ(got[1].index, rec.video(1, 0));

    // Another load ends the stop as well: a recording without a password plays.
    Rec open = make("open.odr", 2, 3);
    ASSERT_EQ(load(rec.path, rec.block().filepos, PB_STOP).size(), 1u);
    EXPECT_EQ(CFS_READ_password_pending(), 1);
    got = load(open.path, open.block().filepos, PB_STOP);
    EXPECT_EQ(CFS_READ_password_pending(), 0);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].index, open.video(0, 0));
}

// ---------------------------------------------------------------- export ---

TEST_F(ReadThread, ExportRunReportsEveryEntryThenTheEnd)
{
    Rec rec = make("export.odr", 2);
    const auto& entries = rec.block().entries;
    start();
    load(rec.path, rec.block().filepos, PB_STOP);
    {
        std::lock_guard<std::mutex> lock(sh->m);
        sh->pauses.clear();
    }
    std::vector<Report> got = command([&] {
        ctx->backup_mode.store(1);
        player_ctx_set_status(ctx.get(), PB_PLAY);
    });
    std::vector<int32_t> want;
    for (uint32_t i = 0; i < entries.size(); ++i)
        if (!(entries[i].type[0] == 'G' && entries[i].type[1] == 'P'))
            want.push_back(static_cast<int32_t>(i));
    want.push_back(PB_NOTIFY_END);
    EXPECT_EQ(positions(got), want);  // the block's last entry included
    std::lock_guard<std::mutex> lock(sh->m);
    EXPECT_TRUE(sh->pauses.empty());
    EXPECT_EQ(queue_count(ctx->queue_video_ch0), 0);
    EXPECT_EQ(queue_count(ctx->queue_audio), 0);
}

TEST_F(ReadThread, ExportStoppedGoesBackToWaiting)
{
    Rec rec = make("exstop.odr", 1);
    start();
    load(rec.path, rec.block().filepos, PB_STOP);
    sh->on_report = [](PLAYER_CTX* c, const Report& r) {
        if (r.pos == 10)
            player_ctx_set_status(c, PB_STOP);
    };
    std::vector<Report> got = command([&] {
        ctx->backup_mode.store(1);
        player_ctx_set_status(ctx.get(), PB_PLAY);
    });
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().pos, 10);  // no end reported
}

// ------------------------------------------------------- queues and misc ---

TEST_F(ReadThread, FullQueuesAreEmptiedAtOneHundredRecords)
{
    Rec rec = make("warn.odr", 1, 12, true, false);  // 120 pictures, 120 sound frames
    sh->consume = false;
    start();
    testing::internal::CaptureStdout();
    std::vector<Report> got = load(rec.path, rec.block().filepos, PB_PLAY);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(got.back().pos, PB_NOTIFY_END);
    EXPECT_NE(out.find("Queue Warning!!!!! : 100 / 0"), std::string::npos) << out.substr(0, 2000);
    EXPECT_NE(out.find("Queue Audio Warning!!!!! : 100"), std::string::npos);
    EXPECT_EQ(queue_count(ctx->queue_video_ch0), 20);  // 120 pushed, 100 dropped
    EXPECT_EQ(queue_count(ctx->queue_audio), 19);      // the last sound entry is not pushed
}

TEST_F(ReadThread, UnknownStatusReadsOneFrameAndWaits)
{
    Rec rec = make("unknown.odr", 1);
    start();
    load(rec.path, rec.block().filepos, PB_STOP);
    testing::internal::CaptureStdout();
    std::vector<Report> got = set_and_go(42);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(got.size(), 1u);
    EXPECT_NE(out.find("Unknown Player Status!! : 42"), std::string::npos);
    EXPECT_EQ(player_ctx_status(ctx.get()), 42);
}

TEST_F(ReadThread, StepShowsTheNextIFrameUntilItFails)
{
    Rec rec = make("step.odr", 2);
    start();
    load(rec.path, rec.block().filepos, PB_STOP);  // shows picture 0 of both channels
    std::vector<uint32_t> want = {rec.video(0, 10), rec.video(1, 10), rec.video(0, 20), rec.video(1, 20)};
    for (uint32_t idx : want) {
        std::vector<Report> got = set_and_go(PB_STEP);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].index, idx);
        EXPECT_EQ(got[0].pos, static_cast<int32_t>(idx));
        EXPECT_EQ(got[0].kind, CFS_FRAME_I);
    }
    EXPECT_TRUE(set_and_go(PB_STEP).empty());
    EXPECT_EQ(player_ctx_status(ctx.get()), PB_STEP_FAILED);
}

// ------------------------------------------------------------- thread end --

TEST_F(ReadThread, WakeUpWithRunFlagClearedEndsTheThread)
{
    Rec rec = make("end.odr", 1);
    for (int32_t st : {PB_PLAY, PB_LOAD, PB_STOP, PB_STEP}) {
        SCOPED_TRACE(st);
        player_ctx_set_status(ctx.get(), PB_STOP);
        start();
        player_ctx_post_load(ctx.get(), rec.path.c_str(), rec.block().filepos, PB_PLAY);
        player_ctx_set_status(ctx.get(), st);
        ctx->thread_run.store(0);
        CFS_READ_start(ctx.get());
        wait_until([&] { return sh->exited; });
        {
            std::lock_guard<std::mutex> lock(sh->m);
            EXPECT_TRUE(sh->reports.empty());
            sh->exited = false;
            sh->waits = 0;
        }
        testing::internal::CaptureStdout();
        destroy_READ_Thread(ctx.get());
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("JOIN THREAD"), std::string::npos);
        EXPECT_NE(out.find("FINISH"), std::string::npos);
    }
    testing::internal::CaptureStdout();
    destroy_READ_Thread(ctx.get());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("NO THREAD"), std::string::npos);
}

// The window's hand-over to the main thread gives up once the thread is told
// to end; destroy_READ_Thread then returns without the block played out.
TEST_F(ReadThread, DestroyWhileAHandOverWaitsEndsWithoutPlayingOut)
{
    Rec rec = make("long.odr", 1, 12);
    start();
    std::atomic<bool> blocked{false};
    sh->on_report = [&](PLAYER_CTX* c, const Report& r) {
        if (r.pos != 20)
            return;
        blocked = true;
        sh->cv.notify_all();
        std::unique_lock<std::mutex> lock(sh->m);
        while (c->thread_run.load() != 0)
            sh->cv.wait_for(lock, std::chrono::milliseconds(2));
    };
    player_ctx_post_load(ctx.get(), rec.path.c_str(), rec.block().filepos, PB_PLAY);
    CFS_READ_start(ctx.get());
    wait_until([&] { return blocked.load(); });
    destroy_READ_Thread(ctx.get());
    std::lock_guard<std::mutex> lock(sh->m);
    EXPECT_TRUE(sh->exited);
    EXPECT_EQ(sh->reports.back().pos, 20);
    EXPECT_EQ(g_cfs_handle, nullptr);
}

}  // namespace

namespace {

TEST_F(ReadThread, FastReadsOneFramePerWakeUpWithATenMsPause)
{
    Rec rec = make("fast.odr", 1, 3, false, false);
    start();
    load(rec.path, rec.block().filepos, PB_STOP);  // picture 0 shown
    for (int i = 1; i <= 3; ++i) {
        std::vector<Report> got = set_and_go(PB_FAST);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].index, rec.video(0, i));
    }
    std::lock_guard<std::mutex> lock(sh->m);
    ASSERT_EQ(sh->pauses.size(), 3u);
    for (const Pause& p : sh->pauses)
        EXPECT_EQ(p.ms, 10u);
}

TEST_F(ReadThread, CloseStatusClosesTheRecordingAndTheNextWakeUpEnds)
{
    Rec rec = make("close.odr", 1);
    start();
    sh->on_report = [](PLAYER_CTX* c, const Report& r) {
        if (r.pos == 3)
            player_ctx_set_status(c, PB_CLOSE);
    };
    std::vector<Report> got = load(rec.path, rec.block().filepos, PB_PLAY);
    EXPECT_EQ(got.back().pos, 3);
    EXPECT_EQ(g_cfs_handle, nullptr);
    EXPECT_EQ(ctx->thread_run.load(), 0);
    CFS_READ_start(ctx.get());
    wait_until([&] { return sh->exited; });
}

}  // namespace

namespace {

// The thread reads through a block whose index claims six million entries (a
// sparse 2 GiB file), stopped with a target at its first entry so that every
// entry is visited; ending the thread does not wait for that read: the thread
// ends far from the last entry (a thread that ignored the end would walk to
// it), whatever the speed of the machine.
TEST_F(ReadThread, DestroyDuringALongReadReturnsAtOnce)
{
    odrgen::Damage huge;
    huge.claimed_frames = 6000000;
    Rec rec = make("huge.odr", 1, 1, false, false, "", huge);
    start();
    load(rec.path, rec.block().filepos, PB_STOP);
    ASSERT_NE(g_cfs_handle, nullptr);
    ASSERT_EQ(g_cfs_handle->frame_count, 6000000u);
    // The time the read thread has worked: once it has spent 20 ms on this
    // run, it is inside the walk (the steps before it take microseconds, the
    // walk itself far longer than 20 ms).
    clockid_t cpu_clock;
    ASSERT_EQ(pthread_getcpuclockid(ctx->read_thread, &cpu_clock), 0);
    auto cpu_ms = [&] {
        timespec t{};
        clock_gettime(cpu_clock, &t);
        return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
    };
    int waits;
    {
        std::lock_guard<std::mutex> lock(sh->m);
        waits = sh->waits;
    }
    ctx->jump_frame.store(0);
    player_ctx_set_status(ctx.get(), PB_STOP);
    const double cpu0 = cpu_ms();
    CFS_READ_start(ctx.get());
    bool walking = false, walked_out = false;
    for (auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !walking && !walked_out && std::chrono::steady_clock::now() < give_up;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        walking = cpu_ms() - cpu0 >= 20.0;
        std::lock_guard<std::mutex> lock(sh->m);
        walked_out = sh->waits > waits;
    }
    ASSERT_TRUE(walking && !walked_out) << "the walk through the block was not seen under way";
    destroy_READ_Thread(ctx.get());
    std::lock_guard<std::mutex> lock(sh->m);
    EXPECT_TRUE(sh->exited);
    EXPECT_EQ(sh->waits, waits) << "the walk reached the end of the block before the thread was ended";
    EXPECT_GE(sh->exit_entry, 0);
    EXPECT_LT(sh->exit_entry, 6000000 - 1) << "the thread ended only after walking the whole block";
}

}  // namespace

namespace {

struct LoadHold {
    std::mutex m;
    std::condition_variable cv;
    int taken = 0;
    bool release = false;
};
LoadHold* g_hold = nullptr;

// Holds the first load between taking its request and opening the file.
void hold_first_load(PLAYER_CTX*, const char*)
{
    std::unique_lock<std::mutex> lock(g_hold->m);
    if (++g_hold->taken == 1) {
        g_hold->cv.notify_all();
        g_hold->cv.wait(lock, [] { return g_hold->release; });
    }
}

// A row opened while the previous load is under way (and as it ends) is
// loaded whole, with its own path, position and status; a PB_LOAD with no
// request posted loads nothing.
TEST_F(ReadThread, RowOpenedWhileAnotherLoadsIsLoadedWhole)
{
    Rec a = make("a.odr", 2);
    Rec b = make("b.odr", 1);
    LoadHold hold;
    g_hold = &hold;
    CFS_READ_set_load_hook(hold_first_load);
    start();
    testing::internal::CaptureStdout();
    int waits;
    {
        std::lock_guard<std::mutex> lock(sh->m);
        waits = sh->waits;
    }
    ASSERT_EQ(player_ctx_post_load(ctx.get(), a.path.c_str(), a.block().filepos, PB_PLAY), 0);
    CFS_READ_start(ctx.get());
    {
        std::unique_lock<std::mutex> lock(hold.m);
        ASSERT_TRUE(hold.cv.wait_for(lock, std::chrono::seconds(30), [&] { return hold.taken == 1; }));
    }
    // The window opens the second row now: the status it finds is PB_LOAD.
    ASSERT_EQ(player_ctx_post_load(ctx.get(), b.path.c_str(), b.block().filepos, player_ctx_status(ctx.get())), 0);
    {
        std::lock_guard<std::mutex> lock(hold.m);
        hold.release = true;
    }
    hold.cv.notify_all();
    CFS_READ_start(ctx.get());
    wait_until([&] { return sh->waits > waits && g_cfs_handle && g_cfs_handle->main_hdr.cam_count == 1; });
    // A stray PB_LOAD with nothing posted: ignored, the recording stays.
    std::vector<Report> stray = set_and_go(PB_LOAD);
    std::string out = testing::internal::GetCapturedStdout();
    CFS_READ_set_load_hook(nullptr);
    g_hold = nullptr;
    EXPECT_EQ(hold.taken, 2);
    EXPECT_TRUE(stray.empty());
    EXPECT_EQ(out.find("Unknown Player Status"), std::string::npos) << out;
    EXPECT_EQ(out.find("CFS LOAD FAILED"), std::string::npos) << out;
    EXPECT_EQ(player_ctx_status(ctx.get()), PB_STOP);
    ASSERT_NE(g_cfs_handle, nullptr);
    EXPECT_EQ(g_cfs_handle->main_hdr.cam_count, 1u);
    std::lock_guard<std::mutex> lock(sh->m);
    for (const Report& r : sh->reports)
        EXPECT_GE(r.pos, 0) << "failure reported";
}

// Each read thread has its own generation; once it was destroyed, its
// generation is no longer current, and another thread reads none.
TEST_F(ReadThread, GenerationsTellAnEndedThreadFromTheLiveOne)
{
    Rec rec = make("gen.odr", 1, 1, false, false);
    std::atomic<uint32_t> seen{0};
    sh->on_report = [&](PLAYER_CTX*, const Report&) { seen = CFS_READ_generation(); };
    start();
    load(rec.path, rec.block().filepos, PB_STOP);
    const uint32_t first = seen.load();
    EXPECT_NE(first, 0u);
    EXPECT_TRUE(CFS_READ_is_current(ctx.get(), first));
    EXPECT_EQ(CFS_READ_generation(), 0u);  // not a read thread
    destroy_READ_Thread(ctx.get());
    EXPECT_FALSE(CFS_READ_is_current(ctx.get(), first));
    {
        std::lock_guard<std::mutex> lock(sh->m);
        sh->waits = 0;
    }
    start();
    load(rec.path, rec.block().filepos, PB_STOP);
    sh->on_report = nullptr;
    EXPECT_NE(seen.load(), first);
    EXPECT_TRUE(CFS_READ_is_current(ctx.get(), seen.load()));
    EXPECT_FALSE(CFS_READ_is_current(ctx.get(), first));
    EXPECT_FALSE(CFS_READ_is_current(ctx.get(), 0));
}

}  // namespace

namespace {

// A command given while a load runs (the thread has taken the request and is
// opening the recording) does not undo the load: its status is the one the
// loaded recording takes, and a jump target it carried is dropped.
TEST_F(ReadThread, CommandGivenWhileALoadRunsActsOnTheLoadedRecording)
{
    struct Case {
        int32_t command;
        int32_t after;
    } cases[] = {{PB_PAUSE, PB_PAUSE}, {PB_STOP, PB_STOP}, {PB_JUMP, PB_PLAY}, {PB_CHANGE_CH, PB_PLAY}};
    Rec rec = make("cmd.odr", 1, 1, false, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        LoadHold hold;
        g_hold = &hold;
        CFS_READ_set_load_hook(hold_first_load);
        start();
        ASSERT_EQ(player_ctx_post_load(ctx.get(), rec.path.c_str(), rec.block().filepos, PB_PLAY), 0);
        CFS_READ_start(ctx.get());
        {
            std::unique_lock<std::mutex> lock(hold.m);
            ASSERT_TRUE(hold.cv.wait_for(lock, std::chrono::seconds(30), [&] { return hold.taken == 1; }));
        }
        EXPECT_TRUE(player_ctx_command(ctx.get(), [&](int32_t st) -> PLAYER_COMMAND {
            EXPECT_EQ(st, PB_PLAY);  // the status the row is being opened for
            return {c.command, 5};
        }));
        EXPECT_EQ(player_ctx_status(ctx.get()), PB_LOAD);
        EXPECT_EQ(ctx->jump_frame.load(), -1);
        {
            std::lock_guard<std::mutex> lock(hold.m);
            hold.release = true;
        }
        hold.cv.notify_all();
        wait_until([&] { return player_ctx_status(ctx.get()) != PB_LOAD; });
        EXPECT_EQ(player_ctx_status(ctx.get()), c.after);
        EXPECT_EQ(ctx->saved_status.load(), -1);
        destroy_READ_Thread(ctx.get());
        CFS_READ_set_load_hook(nullptr);
        g_hold = nullptr;
        std::lock_guard<std::mutex> lock(sh->m);
        sh->waits = 0;
    }
    // No load: the command is written as it is.
    EXPECT_FALSE(player_ctx_command(ctx.get(), [](int32_t) -> PLAYER_COMMAND { return {PB_JUMP, 7}; }));
    EXPECT_EQ(player_ctx_status(ctx.get()), PB_JUMP);
    EXPECT_EQ(ctx->jump_frame.load(), 7);
}

}  // namespace
