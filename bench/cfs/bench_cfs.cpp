// SPDX-License-Identifier: GPL-3.0-or-later
// Reads every frame of a ~100 MB two-camera recording with the container
// reader and compares its bytes/s with plain 1 MiB read() calls of the same
// file, both from the page cache. Prints both figures and their ratio.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cfs.h"
#include "odrgen.h"

using Clock = std::chrono::steady_clock;

// Main writes a temporary recording, then times two ways of going through it: plain_read pulls the
// raw file in buffer-sized chunks, and reader_read walks it frame by frame from the first block's
// position. One untimed-in-the-results pass of each comes first, then seven alternating rounds
// whose medians are compared. Both helpers return seconds and hand their byte counts back through
// pointers, and their clocks cover opening and closing the file.
static double plain_read(const std::string& path, uint64_t* bytes) {
    // Static, so the buffer is allocated and zeroed in the first call only; main discards that
    // call's time.
    static std::vector<uint8_t> buf(1 << 20);
    auto t0 = Clock::now();
    int fd = open(path.c_str(), O_RDONLY);
    uint64_t n = 0;
    ssize_t r;
    while ((r = read(fd, buf.data(), buf.size())) > 0) n += (uint64_t)r;
    close(fd);
    *bytes = n;
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Fills the outputs only after a full pass; a failed open or an early stop ends the process, so no
// partial timing reaches the medians.
static double reader_read(const std::string& path, uint32_t filepos, uint64_t* bytes, uint32_t* frames) {
    auto t0 = Clock::now();
    tCFS_HANDLE* h = cfs_load(path.c_str());
    if (!h || cfs_set_event_file_pos(h, filepos) != 0) {
        fprintf(stderr, "bench_cfs: cannot open or position %s\n", path.c_str());
        exit(1);
    }
    tCFS_FRAME f{};
    tCFS_FRAME_REQ req{};
    req.index = CFS_INDEX_SEQUENTIAL;
    req.want_gps = req.want_audio = req.want_se = 1;
    uint64_t n = 0;
    uint32_t count = 0;
    int res;
    while ((res = cfs_get_next_frame_local(h, &f, &req)) > 0) {
        // Counts payload plus one header per frame, a figure that is only printed and does not
        // enter the rate.
        n += (uint64_t)f.length + sizeof(tORBEK_FRAME_HDR);
        ++count;
    }
    cfs_close(h);
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    // The loop stops on any result of 0 or less, but only -2 is accepted as the normal end of the
    // frames.
    if (res != -2) {
        fprintf(stderr, "bench_cfs: read failed with %d\n", res);
        exit(1);
    }
    *bytes = n;
    *frames = count;
    return s;
}

int main(int argc, char** argv) {
    const int target_mb = argc > 1 ? atoi(argv[1]) : 100;
    const std::string path = "/tmp/odr-bench-cfs-" + std::to_string(getpid()) + ".odr";

    // Units encoded once (one second per channel, 1280x720 at 30 fps, camera-like
    // sizes) and reused through the whole recording.
    odrgen::RecordingSpec spec;
    spec.cam_count = 2;
    spec.width = 1280;
    spec.height = 720;
    spec.fps = 30;
    spec.gop = 30;
    std::string err;
    uint64_t per_second = 0;
    for (int c = 0; c < 2; ++c) {
        odrgen::H264Params p = odrgen::channel_params(c, 1280, 720, 30, 30, 30);
        p.noise = 6;
        spec.units[c] = odrgen::encode_h264(p, &err);
        if (spec.units[c].empty()) {
            fprintf(stderr, "bench_cfs: %s\n", err.c_str());
            return 1;
        }
        for (auto& u : spec.units[c]) per_second += u.data.size() + 28;
    }
    // Adds one second of the non-video data; the same 16360 is taken off again below to get the
    // average over 60 video frames.
    per_second += 8000 * 2 + 360;
    odrgen::EventSpec e;
    e.code = 0;
    e.start = odrgen::make_time(2024, 3, 15, 8, 0, 0);
    // Whole seconds that fit the target, at least 1: at 1,500,000 bytes per second, 100 MB gives
    // 66.
    e.seconds = (int)std::max<uint64_t>(1, (uint64_t)target_mb * 1000000 / per_second);
    spec.events = {e};
    odrgen::RecordingInfo info;
    if (!odrgen::write_recording(path, spec, &info, &err)) {
        fprintf(stderr, "bench_cfs: %s\n", err.c_str());
        return 1;
    }
    const uint32_t filepos = info.blocks[0].filepos;
    printf("recording: %.1f MB, %u frames (%d s, 2 x 1280x720 @ 30 fps, avg video frame %.1f KB)\n",
           info.file_size / 1e6, info.blocks[0].frame_count, e.seconds,
           (double)(per_second - 16360) / 60.0 / 1000.0);

    uint64_t bytes_plain = 0, bytes_reader = 0;
    uint32_t frames = 0;
    plain_read(path, &bytes_plain);  // into the page cache
    reader_read(path, filepos, &bytes_reader, &frames);
    const int rounds = 7;
    std::vector<double> tp, tr;
    for (int i = 0; i < rounds; ++i) {
        tp.push_back(plain_read(path, &bytes_plain));
        tr.push_back(reader_read(path, filepos, &bytes_reader, &frames));
    }
    std::sort(tp.begin(), tp.end());
    std::sort(tr.begin(), tr.end());
    // Both rates divide the same file size by the median time (index 3 of 7 sorted), so the ratio
    // equals plain time over reader time: 10 ms against 12.5 ms gives 0.80.
    const double plain_bps = bytes_plain / tp[rounds / 2], reader_bps = bytes_plain / tr[rounds / 2];
    printf("plain read (1 MiB): %8.0f MB/s  (median of %d, %.2f ms)\n", plain_bps / 1e6, rounds, tp[rounds / 2] * 1e3);
    printf("cfs reader        : %8.0f MB/s  (median of %d, %.2f ms, %u frames, %.1f MB payload+headers)\n",
           reader_bps / 1e6, rounds, tr[rounds / 2] * 1e3, frames, bytes_reader / 1e6);
    const double ratio = reader_bps / plain_bps;
    // Missing the goal changes only the printed word; the exit code stays 0.
    printf("ratio reader/plain: %.2f (goal >= 0.80) %s\n", ratio, ratio >= 0.8 ? "OK" : "BELOW GOAL");
    cfs_free_index();
    unlink(path.c_str());
    return 0;
}
