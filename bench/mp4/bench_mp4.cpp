// SPDX-License-Identifier: GPL-3.0-or-later
// Writing a 2-minute 1280x720 clip with sound through the clip writer,
// against ffmpeg copying the same video and sound from one MP4-family file to
// another ("ffmpeg -i same.mov -c copy out.mov"), in one run. ffmpeg's time
// is taken net of its start-up: the time of a one-frame copy of the same
// input is subtracted. FFmpeg's MP4 muxer refuses PCM sound, so the copy
// goes through its QuickTime (MOV) muxer, the box format of our clips.
// Prints the times and the ratio (ffmpeg net / writer: above 1 means the
// writer is faster). Goal: at least 1.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mp4.h"
#include "odrgen.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720, kFps = 30, kSeconds = 120, kGop = 30;
constexpr int kRuns = 9;
constexpr int kCrf = 23;
constexpr size_t kFill = 15000, kKeyFill = 60000;
constexpr int kPcmPerFrame = 8000 / kFps;  // sound frames as often as pictures

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Best of the runs: on a shared machine other loads only ever add time, and
// the difference of two ffmpeg times needs both near their unloaded value.
double best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

}  // namespace

int main()
{
    // One encoded GOP, repeated to two minutes.
    odrgen::H264Params p = odrgen::channel_params(0, kWidth, kHeight, kFps, 2 * kGop, kGop);
    // A low quantiser gives frames of a camera's size (a few Mbit/s) from the simple pattern.
    p.crf = kCrf;
    std::string err;
    std::vector<odrgen::AccessUnit> gop = odrgen::encode_h264(p, &err);
    if (gop.empty()) {
        std::fprintf(stderr, "encoding failed: %s\n", err.c_str());
        return 1;
    }
    // The test pattern compresses far better than a road scene: a filler
    // unit behind every picture brings the stream to a camera's bit rate
    // (about 4 Mbit/s, key frames four times the size of the others).
    for (auto& u : gop) {
        const size_t fill = u.key ? kKeyFill : kFill;
        u.data.insert(u.data.end(), {0, 0, 0, 1, 0x0C});
        u.data.insert(u.data.end(), fill, 0xFF);
        u.data.push_back(0x80);
    }
    const int frames = kFps * kSeconds;
    const std::vector<int16_t> tone = odrgen::pcm_tone(kPcmPerFrame * frames);

    char tmpl[] = "/tmp/odr_bench_mp4_XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        return 1;
    const std::string dir = tmpl;
    const std::string raw = dir + "/same.h264";
    size_t video_bytes = 0;
    {
        FILE* f = std::fopen(raw.c_str(), "wb");
        if (f == nullptr)
            return 1;
        for (int i = 0; i < frames; ++i) {
            const auto& u = gop[size_t(i) % gop.size()].data;
            std::fwrite(u.data(), 1, u.size(), f);
            video_bytes += u.size();
        }
        std::fclose(f);
    }
    // The same video and sound in one MOV file: ffmpeg's input.
    const std::string pcm_path = dir + "/same.pcm";
    {
        FILE* f = std::fopen(pcm_path.c_str(), "wb");
        if (f == nullptr)
            return 1;
        std::fwrite(tone.data(), 2, tone.size(), f);
        std::fclose(f);
    }
    const std::string same = dir + "/same.mov";
    {
        const std::string cmd = "ffmpeg -nostdin -v error -y -f h264 -framerate " + std::to_string(kFps) + " -i '" +
                                raw + "' -f s16le -ar 8000 -ac 1 -i '" + pcm_path + "' -c copy '" + same + "'";
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "ffmpeg failed: %s\n", cmd.c_str());
            return 1;
        }
    }
    size_t largest = 0;
    for (const auto& u : gop)
        largest = std::max(largest, u.data.size());
    std::vector<uint8_t> scratch(largest);
    std::vector<uint8_t> pcm(size_t(kPcmPerFrame) * 2);

    // The writer prints its per-sample traces on standard output; they go
    // to /dev/null while it is timed.
    std::fflush(stdout);
    const int saved_stdout = dup(STDOUT_FILENO);
    const int devnull = open("/dev/null", O_WRONLY);

    std::vector<double> ours, theirs, startup;
    const std::string clip = dir + "/CH0_bench.MOV";
    const std::string remux = dir + "/out.mov";
    const std::string one = dir + "/one.mov";
    for (int run = 0; run < kRuns; ++run) {
        std::filesystem::remove(clip);
        dup2(devnull, STDOUT_FILENO);
        const auto t0 = std::chrono::steady_clock::now();
        MP4_STREAM_DESC d[2] = {};
        d[0].type = MP4_TRACK_VIDEO;
        d[0].width = kWidth;
        d[0].height = kHeight;
        d[0].rate.fps = kFps;
        d[1].type = MP4_TRACK_SOUND;
        d[1].width = 1;
        d[1].height = 8000;
        d[1].rate.bits = 16;
        MP4_CTX* ctx = nullptr;
        int rc = mp4_multi_stream_open(clip.c_str(), 2, d, &ctx);
        const uint32_t t_start = 45296000;
        for (int i = 0; rc == 0 && i < frames; ++i) {
            // The sink hands over a fresh copy of each frame, as the reader does.
            const auto& u = gop[size_t(i) % gop.size()];
            std::memcpy(scratch.data(), u.data.data(), u.data.size());
            const uint32_t ts = t_start + uint32_t(i * 1000 / kFps);
            rc = mp4_multi_stream_write(ctx, 1, scratch.data(), uint32_t(u.data.size()), ts, u.key ? 1 : 0);
            std::memcpy(pcm.data(), tone.data() + size_t(i) * kPcmPerFrame, pcm.size());
            if (rc == 0)
                rc = mp4_multi_stream_write(ctx, 2, pcm.data(), uint32_t(pcm.size()), ts + 5, 0);
        }
        if (ctx != nullptr && mp4_multi_stream_close(ctx) != 0)
            rc = -100;
        ours.push_back(seconds_since(t0));
        std::fflush(stdout);
        dup2(saved_stdout, STDOUT_FILENO);
        if (rc != 0) {
            std::fprintf(stderr, "writer failed: %d\n", rc);
            return 1;
        }

        std::filesystem::remove(remux);
        std::filesystem::remove(one);
        const auto t1 = std::chrono::steady_clock::now();
        const std::string cmd = "ffmpeg -nostdin -v error -y -i '" + same + "' -c copy '" + remux + "'";
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "ffmpeg failed\n");
            return 1;
        }
        theirs.push_back(seconds_since(t1));
        const auto t2 = std::chrono::steady_clock::now();
        const std::string cmd1 =
            "ffmpeg -nostdin -v error -y -i '" + same + "' -c copy -frames:v 1 -frames:a 1 '" + one + "'";
        if (std::system(cmd1.c_str()) != 0) {
            std::fprintf(stderr, "ffmpeg failed\n");
            return 1;
        }
        startup.push_back(seconds_since(t2));
    }
    close(devnull);
    close(saved_stdout);

    const double w = best(ours), f = best(theirs), s = best(startup);
    const double net = f - s;
    std::printf("clip: %d frames %dx%d at %d fps (%.1f MB video) + %.1f MB PCM, best of %d runs each\n", frames,
                kWidth, kHeight, kFps, video_bytes / 1e6, tone.size() * 2 / 1e6, kRuns);
    std::printf("clip writer (video + sound): %.1f ms\n", w * 1e3);
    std::printf("ffmpeg -i same.mov -c copy out.mov (video + sound, MP4 family to MP4 family): %.1f ms\n", f * 1e3);
    std::printf("ffmpeg one-frame copy (start-up): %.1f ms; ffmpeg net of start-up: %.1f ms\n", s * 1e3, net * 1e3);
    std::printf("ratio ffmpeg net / writer: %.2f (goal >= 1)\n", net / w);
    std::filesystem::remove_all(dir);
    std::printf("%s\n", net / w >= 1.0 ? "goal met" : "GOAL MISSED");
    return 0;
}
