// SPDX-License-Identifier: GPL-3.0-or-later
// decode_frame over single-channel 1280x720 and 1920x1080 streams, fed
// through a video queue as the player does, against
// `ffmpeg -threads 1 -f h264 -i same.h264 -f null -` on the same stream.
// Two streams per size: the generator's (light: a mostly still picture) and a
// busy one at a camera's bit rate (moving test picture with noise, encoded by
// the ffmpeg tool). Prints frames/s of both and the ratio (goal: 0.9 or
// more). Best of a few runs. ffmpeg's start-up is not counted: the time of a
// one-frame run of it is subtracted (and the output says so).
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

#include "cfs.h"
#include "dec.h"
#include "gl2.h"
#include "odrgen.h"
#include "queue.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 5;

// Frames per second by the wall clock and by the CPU time spent.
struct Rate {
    double wall = 0;
    double cpu = 0;
};

double thread_cpu_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

Rate decode_frame_fps(const std::vector<odrgen::AccessUnit>& units, int w, int h)
{
    tQUEUE* q = queue_create(QUEUE_VIDEO_SIZE, nullptr);
    tDEC_HANDLE* dec = nullptr;
    if (!q || DEC_open(&dec) != 0) {
        fprintf(stderr, "cannot set up the decoder\n");
        exit(1);
    }
    tDEC_PICTURE last_i{};
    Clock::duration spent{};
    double cpu = 0;
    int shown = 0;
    for (size_t i = 0; i < units.size(); ++i) {
        tQUEUE_FRAME_HDR hdr{};
        hdr.marker = 3;
        hdr.kind = units[i].key ? CFS_FRAME_I : CFS_FRAME_P;
        hdr.length = static_cast<int32_t>(units[i].data.size());
        hdr.width = w;
        hdr.height = h;
        hdr.index = static_cast<int32_t>(i);
        if (queue_push2(q, &hdr, sizeof hdr, units[i].data.data(), hdr.length) != 0) {
            fprintf(stderr, "queue full\n");
            exit(1);
        }
        const double c0 = thread_cpu_seconds();
        const auto t0 = Clock::now();
        decode_frame(q, dec, &last_i, 0);
        spent += Clock::now() - t0;
        cpu += thread_cpu_seconds() - c0;
        if (g_gl2_frame.width == w)
            ++shown;
    }
    DEC_close(dec);
    queue_destroy(q);
    gl2_term();
    if (shown != static_cast<int>(units.size())) {
        fprintf(stderr, "only %d of %zu pictures reached the renderer\n", shown, units.size());
        exit(1);
    }
    return {units.size() / std::chrono::duration<double>(spent).count(), units.size() / cpu};
}

std::vector<uint8_t> read_file(const std::string& path)
{
    std::vector<uint8_t> data;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return data;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        data.insert(data.end(), buf, buf + n);
    fclose(f);
    return data;
}

// Splits an Annex B stream of single-slice pictures into access units: a unit
// ends before a parameter set, SEI or delimiter that follows a slice, and
// before a slice that starts a new picture (first_mb_in_slice 0).
std::vector<odrgen::AccessUnit> split_units(const std::vector<uint8_t>& s)
{
    std::vector<size_t> starts;  // offsets of start codes
    for (size_t i = 0; i + 3 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            starts.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
            i += 2;
        }
    std::vector<odrgen::AccessUnit> units;
    bool prev_slice = false;
    size_t unit_start = starts.empty() ? 0 : starts[0];
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t hdr = starts[k] + (s[starts[k] + 2] == 1 ? 3 : 4);
        const int type = s[hdr] & 0x1F;
        const bool slice = type == 1 || type == 5;
        const bool new_pic = slice && (s[hdr + 1] & 0x80) != 0;
        if (prev_slice && (!slice || new_pic) && starts[k] > unit_start) {
            odrgen::AccessUnit u;
            u.data.assign(s.begin() + unit_start, s.begin() + starts[k]);
            units.push_back(std::move(u));
            unit_start = starts[k];
        }
        prev_slice = slice;
    }
    odrgen::AccessUnit last;
    last.data.assign(s.begin() + unit_start, s.end());
    units.push_back(std::move(last));
    for (auto& u : units) {
        const auto t = odrgen::nal_types(u.data.data(), u.data.size());
        for (int x : t)
            u.key = u.key || x == 5;
    }
    return units;
}

// Wall and CPU seconds of one ffmpeg decoding run (all frames, or the first
// `frames` when not 0), start-up included.
struct Spent {
    double wall = 0;
    double cpu = 0;
};

Spent ffmpeg_run(const std::string& path, size_t frames)
{
    const std::string limit = frames ? " -frames:v " + std::to_string(frames) : std::string();
    const std::string cmd =
        "ffmpeg -nostdin -hide_banner -benchmark -threads 1 -f h264 -i " + path + limit + " -f null - 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        fprintf(stderr, "cannot run ffmpeg\n");
        exit(1);
    }
    char line[1024];
    double rtime = -1, utime = -1, stime = 0;
    while (fgets(line, sizeof line, p)) {
        // "bench: utime=0.563s stime=0.016s rtime=0.600s"
        if (const char* r = strstr(line, "rtime="))
            rtime = atof(r + 6);
        if (const char* u = strstr(line, "utime="))
            utime = atof(u + 6);
        if (const char* st = strstr(line, "stime="))
            stime = atof(st + 6);
    }
    pclose(p);
    if (rtime <= 0 || utime < 0) {
        fprintf(stderr, "no timing from ffmpeg\n");
        exit(1);
    }
    return {rtime, utime + stime};
}

// ffmpeg's decoding rate without its start-up: the time of a one-frame run
// (process start, probing, decoder set-up, one picture) is taken off the time
// of the whole run, which then counts frames - 1 pictures.
Rate ffmpeg_fps(const std::string& path, size_t frames)
{
    const Spent all = ffmpeg_run(path, 0), one = ffmpeg_run(path, 1);
    const double wall = all.wall - one.wall, cpu = all.cpu - one.cpu;
    if (wall <= 0 || cpu <= 0) {
        fprintf(stderr, "ffmpeg's whole run took no longer than its one-frame run\n");
        exit(1);
    }
    return {(frames - 1) / wall, (frames - 1) / cpu};
}

// Times both sides on one stream file; prints one line; true when the goal is met.
bool run_case(const char* label, const std::vector<odrgen::AccessUnit>& units, const std::string& path, int w, int h)
{
    size_t bytes = 0;
    for (const auto& u : units)
        bytes += u.data.size();
    // Keep the decoder's log lines out of the figures.
    fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    FILE* devnull = fopen("/dev/null", "w");
    dup2(fileno(devnull), STDOUT_FILENO);
    Rate ours, theirs;
    for (int r = 0; r < kRuns; ++r) {
        const Rate a = decode_frame_fps(units, w, h), b = ffmpeg_fps(path, units.size());
        ours = {std::max(ours.wall, a.wall), std::max(ours.cpu, a.cpu)};
        theirs = {std::max(theirs.wall, b.wall), std::max(theirs.cpu, b.cpu)};
    }
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    fclose(devnull);
    // The CPU-time ratio is the one that holds on a busy machine.
    const double ratio = ours.cpu / theirs.cpu;
    printf("%4dx%-4d %-9s %3zu frames %5.1f KB/frame | decode_frame %7.1f fps (cpu %7.1f) | ffmpeg %7.1f fps "
           "(cpu %7.1f) | ratio wall %.2f, cpu %.2f %s\n",
           w, h, label, units.size(), bytes / 1024.0 / units.size(), ours.wall, ours.cpu, theirs.wall, theirs.cpu,
           ours.wall / theirs.wall, ratio, ratio >= 0.9 ? "(goal met)" : "(below goal 0.9)");
    return ratio >= 0.9;
}

std::string temp_path()
{
    char path[] = "/tmp/bench_dec_XXXXXX";
    const int fd = mkstemp(path);
    close(fd);
    return path;
}

}  // namespace

int main()
{
    DEC_init();
    printf("ffmpeg figures: the time of a one-frame ffmpeg run (start-up) is subtracted from each run\n");
    const struct {
        int w, h;
        const char* bitrate;
    } sizes[] = {{1280, 720, "4M"}, {1920, 1080, "8M"}};
    bool ok = true;
    for (const auto& s : sizes) {
        // The generator's stream.
        odrgen::H264Params p;
        p.width = s.w;
        p.height = s.h;
        p.fps = 30;
        p.frames = 300;
        p.gop = 30;
        p.content = odrgen::Content::Pattern;
        std::string err;
        const auto units = odrgen::encode_h264(p, &err);
        if (units.empty()) {
            fprintf(stderr, "encode failed: %s\n", err.c_str());
            return 1;
        }
        const std::string light = temp_path();
        FILE* f = fopen(light.c_str(), "wb");
        for (const auto& u : units)
            fwrite(u.data.data(), 1, u.data.size(), f);
        fclose(f);
        ok = run_case("generator", units, light, s.w, s.h) && ok;
        unlink(light.c_str());

        // A busy stream at a camera's bit rate, laid out as the camera does
        // (baseline, no B-frames, parameter sets before every IDR picture).
        const std::string busy = temp_path();
        const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i \"testsrc2=size=" + std::to_string(s.w) + "x" +
                                std::to_string(s.h) +
                                ":rate=30,noise=alls=12:allf=t\" -frames:v 150 -c:v libx264 -preset veryfast"
                                " -profile:v baseline -g 30 -bf 0 -b:v " +
                                s.bitrate + " -maxrate " + s.bitrate + " -bufsize " + s.bitrate +
                                " -x264-params repeat-headers=1 -pix_fmt yuv420p -f h264 " + busy;
        if (std::system(cmd.c_str()) != 0) {
            fprintf(stderr, "ffmpeg could not encode the busy stream\n");
            return 1;
        }
        const auto busy_units = split_units(read_file(busy));
        ok = run_case("busy", busy_units, busy, s.w, s.h) && ok;
        unlink(busy.c_str());
    }
    return ok ? 0 : 2;
}
