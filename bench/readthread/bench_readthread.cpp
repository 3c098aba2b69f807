// SPDX-License-Identifier: GPL-3.0-or-later
// Export-style run of the read thread (no pacing, no queues) over a ~100 MB
// two-camera recording, against the container reader alone reading the same
// frames on one thread. Both read from the page cache. Prints frames/s, MB/s
// and the ratio of the read thread to the reader.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>

#include "cfs_read.h"
#include "odrgen.h"
#include "player_ctx.h"

namespace {

using Clock = std::chrono::steady_clock;

// Totals of one run. sink adds up the first byte of the frames, so both runs read from the
// payload, and it takes part in the exit status.
struct Count {
    uint64_t frames = 0;
    uint64_t bytes = 0;
    uint32_t sink = 0;
};

// g_m guards g_end and g_waits. g_count is updated without it on the read thread: main resets it
// before starting a run and reads it after the wait that follows, and the lock taken in on_state
// orders the two.
std::mutex g_m;
std::condition_variable g_cv;
bool g_end = false;
int g_waits = 0;
Count g_count;

void notify(PLAYER_CTX*, tCFS_FRAME* f, int32_t pos, int32_t)
{
    // Frames return before the lock, so the measured run pays only three additions per frame here.
    // The lock and the wake-up are left to the other notifications.
    if (pos >= 0 && f) {
        g_count.frames++;
        g_count.bytes += static_cast<uint64_t>(f->length);
        g_count.sink += f->data[0];
        return;
    }
    std::lock_guard<std::mutex> lock(g_m);
    if (pos == PB_NOTIFY_END)
        g_end = true;
    g_cv.notify_all();
}

// Takes the place of the thread's sleep, so a run is not held up by pacing.
void no_sleep(uint32_t) {}

// g_waits only grows. A waiter compares it with a number fixed beforehand, so a wait state reached
// before main starts to wait is not lost.
void on_state(PLAYER_CTX*, int state)
{
    std::lock_guard<std::mutex> lock(g_m);
    if (state == CFS_READ_STATE_WAIT)
        g_waits++;
    g_cv.notify_all();
}

Count read_alone(const std::string& path, uint32_t filepos)
{
    Count c;
    tCFS_HANDLE* h = cfs_load(path.c_str());
    if (!h || cfs_set_event_file_pos(h, filepos) < 0) {
        fprintf(stderr, "cannot open %s\n", path.c_str());
        exit(1);
    }
    tCFS_FRAME f{};
    tCFS_FRAME_REQ req{};
    req.index = 0;
    req.want_audio = 1;
    int r;
    // Index 0 starts at the first entry, later requests go on from there. A result of 0 or less
    // ends the loop, be it the end or an error.
    while ((r = cfs_get_next_frame_local(h, &f, &req)) > 0) {
        c.frames++;
        c.bytes += static_cast<uint64_t>(f.length);
        c.sink += f.data[0];
        req.index = CFS_INDEX_SEQUENTIAL;
    }
    cfs_close(h);
    return c;
}

void print(const char* name, const Count& c, double s)
{
    printf("%-28s %8llu frames %8.1f MB  %10.0f frames/s  %8.1f MB/s\n", name,
           static_cast<unsigned long long>(c.frames), c.bytes / 1e6, c.frames / s, c.bytes / 1e6 / s);
}

}  // namespace

int main()
{
    // ~100 MB: two 1280x720 channels at 25 fps with camera-sized access units
    // (I-frames of 120 KB, P-frames of 30 KB). Nothing is decoded here, so the
    // units are start-code-prefixed filler of those sizes.
    std::string err;
    odrgen::RecordingSpec spec;
    spec.cam_count = 2;
    spec.width = 1280;
    spec.height = 720;
    spec.fps = 25;
    spec.gop = 25;
    uint64_t per_second = 16000 + 360;  // sound and GPS
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < 25; ++i) {
            odrgen::AccessUnit u;
            u.key = i == 0;
            u.data.assign(u.key ? 120000 : 30000, static_cast<uint8_t>(0x40 + i));
            // The five bytes overwrite filler, so the unit keeps its size. 0x65 and 0x41 are the
            // H.264 NAL headers of an IDR and a non-IDR slice; the filler, 0x40 to 0x58, holds no
            // zero byte that could form another start code.
            const uint8_t start[5] = {0, 0, 0, 1, static_cast<uint8_t>(u.key ? 0x65 : 0x41)};
            memcpy(u.data.data(), start, sizeof(start));
            per_second += u.data.size();
            spec.units[c].push_back(std::move(u));
        }
    }
    odrgen::EventSpec ev;
    ev.start = odrgen::make_time(2024, 3, 1, 8, 0, 0);
    // per_second is 16360 + 2 x (120000 + 24 x 30000) = 1696360 bytes. The division gives 58, plus
    // 1 makes 59 s, or just over 100 MB.
    ev.seconds = static_cast<int>(100000000ull / per_second) + 1;
    spec.events.push_back(ev);
    std::string path = "/tmp/odr_bench_readthread_" + std::to_string(getpid()) + ".odr";
    odrgen::RecordingInfo info;
    if (!odrgen::write_recording(path, spec, &info, &err)) {
        fprintf(stderr, "write failed: %s\n", err.c_str());
        return 1;
    }
    const uint32_t filepos = info.blocks[0].filepos;
    printf("recording: %.1f MB, %u entries, %d s of 2 x 1280x720 at 25 fps\n", info.file_size / 1e6,
           info.blocks[0].frame_count, ev.seconds);

    // Logging of the thread goes to /dev/null while measuring.
    fflush(stdout);
    // Keeps the real output for the results. The flush before it sends the recording line there;
    // errors still show, as stderr is not redirected.
    int saved_out = dup(1);
    FILE* devnull = freopen("/dev/null", "w", stdout);
    (void)devnull;

    read_alone(path, filepos);  // into the page cache
    const int rounds = 7;
    double best_reader = 1e9, best_thread = 1e9;
    Count reader, thread;

    auto ctx = std::make_unique<PLAYER_CTX>();
    player_ctx_set_startup_values(ctx.get());
    // The hooks are set before the thread is initialised, so that its first wait is counted;
    // wait_waits(1) depends on that.
    CFS_READ_set_notify(notify);
    CFS_READ_set_sleep(no_sleep);
    CFS_READ_set_state_hook(on_state);
    init_CFS_READ_Thread(ctx.get());
    auto wait_waits = [&](int n) {
        std::unique_lock<std::mutex> lock(g_m);
        g_cv.wait(lock, [&] { return g_waits >= n; });
    };
    wait_waits(1);
    player_ctx_post_load(ctx.get(), path.c_str(), filepos, PB_STOP);
    CFS_READ_start(ctx.get());
    // The second wait means that the load, posted with PB_STOP, has been handled, so opening the
    // recording is not timed.
    wait_waits(2);
    // Rounds alternate between the two, so that a busy machine hurts both alike.
    for (int i = 0; i < rounds; ++i) {
        {
            auto t0 = Clock::now();
            reader = read_alone(path, filepos);
            best_reader = std::min(best_reader, std::chrono::duration<double>(Clock::now() - t0).count());
        }
        int w;
        {
            std::lock_guard<std::mutex> lock(g_m);
            g_end = false;
            g_count = Count{};
            // Taken while the thread is idle and before it is started: with g_waits at 2 the round
            // ends when it reaches 3.
            w = g_waits;
        }
        auto t0 = Clock::now();
        ctx->backup_mode.store(1);
        player_ctx_set_status(ctx.get(), PB_PLAY);
        CFS_READ_start(ctx.get());
        wait_waits(w + 1);
        double s = std::chrono::duration<double>(Clock::now() - t0).count();
        std::lock_guard<std::mutex> lock(g_m);
        // A wait state alone does not prove a full run, so the end notification must have come
        // too.
        if (!g_end) {
            fprintf(stderr, "export run did not reach the end\n");
            return 1;
        }
        // The counts are those of the last round, the time is that of the fastest; the rounds read
        // the same recording.
        thread = g_count;
        best_thread = std::min(best_thread, s);
    }
    destroy_READ_Thread(ctx.get());

    // What is still buffered goes to /dev/null before descriptor 1 is restored, or it would appear
    // among the results.
    fflush(stdout);
    dup2(saved_out, 1);
    close(saved_out);
    unlink(path.c_str());

    print("reader alone (best of 7)", reader, best_reader);
    print("read thread export (best of 7)", thread, best_thread);
    printf("ratio read thread / reader: %.3f frames/s, %.3f MB/s\n",
           (thread.frames / best_thread) / (reader.frames / best_reader),
           (thread.bytes / best_thread) / (reader.bytes / best_reader));
    // Status 2 means that the two runs differed in frame count or first-byte sum. The speed ratio
    // is only printed and does not affect the status.
    return (reader.sink == thread.sink && reader.frames == thread.frames) ? 0 : 2;
}
