// SPDX-License-Identifier: GPL-3.0-or-later
// Clip export through the whole path: a 2-minute two-camera 1920x1080
// recording with sound, channel 0 exported with sound by the read thread in
// backup mode, the window's frame callback (notify_pb_frame), the clip sink
// (mp4_write) and the clip writer; against "ffmpeg -i same.mov -c copy
// out.mov" of the same channel-0 stream with the same sound, in one run.
//
// ffmpeg's time is taken net of its start-up: the time of a one-frame copy of
// the same input is subtracted. FFmpeg's MP4 muxer refuses PCM sound, so its
// copy goes through its QuickTime (MOV) muxer, the same box format our clips
// use. Prints the figures and the ratio (ffmpeg net / export: above 1 means
// the export is faster). Goal: at least 2; a last line says whether it is met.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "backup_sink.h"
#include "cfs_read.h"
#include "frame_callback.h"
#include "odrgen.h"
#include "player_ctx.h"

#define ODR_LOG_MODULE "export"
#include "odr_log.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 1920, kHeight = 1080, kFps = 30, kGop = 30, kSeconds = 120;
constexpr int kRuns = 11;
// Filler behind each picture brings the test pattern to a camera's bit rate
// (about 4 Mbit/s per camera, key frames four times the size of the others).
constexpr size_t kFill = 15000, kKeyFill = 60000;

std::mutex g_m;
std::condition_variable g_cv;
int g_waits = 0;

void on_state(PLAYER_CTX*, int state)
{
    std::lock_guard<std::mutex> lock(g_m);
    if (state == CFS_READ_STATE_WAIT) g_waits++;
    g_cv.notify_all();
}

void wait_waits(int n)
{
    std::unique_lock<std::mutex> lock(g_m);
    g_cv.wait(lock, [&] { return g_waits >= n; });
}

int waits()
{
    std::lock_guard<std::mutex> lock(g_m);
    return g_waits;
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Best of the runs: on a shared machine the other loads only ever add time.
double best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

double timed_system(const std::string& cmd)
{
    const auto t0 = Clock::now();
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", cmd.c_str());
        std::exit(1);
    }
    return seconds_since(t0);
}

}  // namespace

int main()
{
    char tmpl[] = "/tmp/odr_bench_export_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    const std::string dir = tmpl;

    // One group of pictures per camera, reused for the two minutes.
    odrgen::RecordingSpec spec;
    spec.cam_count = 2;
    spec.width = kWidth;
    spec.height = kHeight;
    spec.fps = kFps;
    spec.gop = kGop;
    for (int c = 0; c < 2; ++c) {
        odrgen::H264Params p = odrgen::channel_params(c, kWidth, kHeight, kFps, kGop, kGop);
        std::string err;
        spec.units[c] = odrgen::encode_h264(p, &err);
        if (spec.units[c].empty()) {
            std::fprintf(stderr, "encoding failed: %s\n", err.c_str());
            return 1;
        }
        for (auto& u : spec.units[c]) {
            u.data.insert(u.data.end(), {0, 0, 0, 1, 0x0C});
            u.data.insert(u.data.end(), u.key ? kKeyFill : kFill, 0xFF);
            u.data.push_back(0x80);
        }
    }
    odrgen::EventSpec ev;
    ev.start = odrgen::make_time(2024, 5, 10, 13, 45, 12);
    ev.seconds = kSeconds;
    spec.events = {ev};
    const std::string rec = dir + "/REC.odr";
    odrgen::RecordingInfo info;
    std::string err;
    if (!odrgen::write_recording(rec, spec, &info, &err)) {
        std::fprintf(stderr, "recording: %s\n", err.c_str());
        return 1;
    }

    // The same channel-0 stream and sound for ffmpeg, in a MOV file of its own.
    const std::string raw = dir + "/ch0.h264", pcm = dir + "/ch0.pcm", same = dir + "/same.mov";
    {
        FILE* v = std::fopen(raw.c_str(), "wb");
        FILE* a = std::fopen(pcm.c_str(), "wb");
        FILE* r = std::fopen(rec.c_str(), "rb");
        std::vector<uint8_t> buf;
        for (const odrgen::EntryInfo& e : info.blocks[0].entries) {
            const bool v0 = e.type[0] == 'V' && e.channel == '0';
            const bool ad = e.type[0] == 'A' && e.type[1] == 'D';
            if (!v0 && !ad) continue;
            buf.resize(e.length);
            fseeko(r, e.offset + ORBEK_FRAME_HDR_SIZE, SEEK_SET);
            if (std::fread(buf.data(), 1, e.length, r) != e.length) return 1;
            std::fwrite(buf.data(), 1, e.length, v0 ? v : a);
        }
        std::fclose(v);
        std::fclose(a);
        std::fclose(r);
    }
    timed_system("ffmpeg -nostdin -v error -y -f h264 -framerate " + std::to_string(kFps) + " -i '" + raw +
                 "' -f s16le -ar 8000 -ac 1 -i '" + pcm + "' -c:v copy -c:a copy '" + same + "'");

    // The read thread on the recording, with the window's frame callback.
    PLAYER_CTX* ctx = &g_player_ctx;
    player_ctx_set_startup_values(ctx);
    CFS_READ_set_notify(notify_pb_frame);
    CFS_READ_set_state_hook(on_state);

    std::fflush(stdout);
    const int saved_stdout = dup(STDOUT_FILENO);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, STDOUT_FILENO);

    init_CFS_READ_Thread(ctx);
    wait_waits(1);
    player_ctx_post_load(ctx, rec.c_str(), info.blocks[0].filepos, PB_STOP);
    CFS_READ_start(ctx);
    wait_waits(2);  // the load and the one-frame run it starts

    const std::string clip = dir + "/CH0_20240510_134512.MOV";
    const std::string out = dir + "/out.mov", one = dir + "/one.mov";
    std::vector<double> ours, full, start;
    bool ok = true;
    for (int run = 0; run < kRuns + 1; ++run) {
        // Export, as the dialog starts it.
        std::filesystem::remove(clip);
        g_backupCam = 0;
        ctx->cur_channel.store(0);
        ctx->backup_audio.store(1);
        backup_set_path(clip.c_str());
        backup_sink_reset();
        const int w = waits();
        const auto t0 = Clock::now();
        ctx->backup_mode.store(1);
        ctx->slider_pos.store(0);
        ctx->slider_total.store(0);
        player_ctx_set_status(ctx, PB_PLAY);
        CFS_READ_start(ctx);
        wait_waits(w + 1);
        const double t = seconds_since(t0);
        const BackupSinkState st = backup_sink_state();
        ok = ok && st.ended && st.opened && !st.failed;
        ctx->backup_mode.store(0);
        player_ctx_set_status(ctx, PB_PAUSE);

        std::filesystem::remove(out);
        std::filesystem::remove(one);
        const double f = timed_system("ffmpeg -nostdin -v error -y -i '" + same + "' -c copy '" + out + "'");
        const double s =
            timed_system("ffmpeg -nostdin -v error -y -i '" + same + "' -c copy -frames:v 1 -frames:a 1 '" + one + "'");
        if (run == 0) continue;  // the first round fills the page cache
        ours.push_back(t);
        full.push_back(f);
        start.push_back(s);
    }
    // For the record: the read thread's share, the same export run with a
    // frame callback that does nothing.
    std::vector<double> reading;
    CFS_READ_set_notify([](PLAYER_CTX*, tCFS_FRAME*, int32_t, int32_t) {});
    for (int run = 0; run < kRuns; ++run) {
        const int w = waits();
        const auto t0 = Clock::now();
        ctx->backup_mode.store(1);
        player_ctx_set_status(ctx, PB_PLAY);
        CFS_READ_start(ctx);
        wait_waits(w + 1);
        reading.push_back(seconds_since(t0));
        ctx->backup_mode.store(0);
        player_ctx_set_status(ctx, PB_PAUSE);
    }
    destroy_READ_Thread(ctx);

    // For the record: the two log lines the sink writes for every frame it
    // handles (channel 0 pictures and the sound), measured apart.
    size_t handled = 0;
    for (const odrgen::EntryInfo& e : info.blocks[0].entries)
        handled += (e.type[0] == 'V' && e.channel == '0') || (e.type[0] == 'A' && e.type[1] == 'D');
    std::vector<double> logging;
    for (int run = 0; run < kRuns; ++run) {
        const auto t0 = Clock::now();
        for (size_t i = 0; i < handled; ++i) {
            ODR_LOG_AS("mp4_write", "CH_%d ID_%d IDX_%d SEC : %d SIZE : %d\n", 0, 1, int(i), 49512000, 15321);
            ODR_LOG_AS("mp4_write", "%d\n", 0);
        }
        logging.push_back(seconds_since(t0));
    }
    std::fflush(stdout);
    dup2(saved_stdout, STDOUT_FILENO);
    close(saved_stdout);
    close(devnull);

    const uintmax_t clip_size = std::filesystem::file_size(clip);
    const uintmax_t same_size = std::filesystem::file_size(same);
    const double e = best(ours), f = best(full), s = best(start);
    const double net = f - s;
    std::printf("recording: %.1f MB, 2 x %dx%d at %d fps, %d s, with sound; channel 0 exported with sound\n",
                info.file_size / 1e6, kWidth, kHeight, kFps, kSeconds);
    std::printf("export (read thread, notify_pb_frame, sink, writer): %.1f ms, clip %.1f MB\n", e * 1e3,
                clip_size / 1e6);
    std::printf("  of which the read thread reading the block (both cameras): %.1f ms\n", best(reading) * 1e3);
    std::printf("  of which the sink's log lines (2 per handled frame, %zu frames, each flushed): %.1f ms\n",
                handled, best(logging) * 1e3);
    std::printf("ffmpeg -i same.mov -c copy out.mov: %.1f ms (input %.1f MB)\n", f * 1e3, same_size / 1e6);
    std::printf("ffmpeg one-frame copy (start-up): %.1f ms; ffmpeg net of start-up: %.1f ms\n", s * 1e3,
                net * 1e3);
    std::printf("best of %d runs each; ratio ffmpeg net / export: %.2f (goal >= 2)\n", kRuns, net / e);
    std::filesystem::remove_all(dir);
    if (!ok) {
        std::fprintf(stderr, "an export run failed\n");
        return 1;
    }
    std::printf("%s\n", net / e >= 2.0 ? "goal met" : "GOAL MISSED");
    return 0;
}
