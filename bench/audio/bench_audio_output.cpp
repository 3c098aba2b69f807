// SPDX-License-Identifier: GPL-3.0-or-later
// 10 s of the generator's 8 kHz tone through AudioController and the audio
// queue, at rate 1.0 and 0.83355, on the default sound device (a null sink).
// Figures: the time from the first buffer played to the last, against the
// expected 9.9 s / rate (goal: within 2 %), and the start-up delay apart; CPU time of the queue's feeder
// thread over that time (goal: under 2 % of one core); and the stretch alone,
// SoundTouch run offline over the same 10 s.
#include <QCoreApplication>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <SoundTouch.h>

#include "AudioController.h"
#include "odrgen.h"

using Clock = std::chrono::steady_clock;

namespace {

// CPU seconds of the thread named "audioqueue" (user + system).
double feederCpu()
{
    double total = 0;
    DIR* d = opendir("/proc/self/task");
    if (!d) return -1;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(base + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name != "audioqueue") continue;
        std::ifstream stat(base + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t p = line.rfind(')');
        if (p == std::string::npos) continue;
        char state;
        long skip, utime, stime;
        std::sscanf(line.c_str() + p + 2, "%c %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld", &state, &skip, &skip,
                    &skip, &skip, &skip, &skip, &skip, &skip, &skip, &skip, &utime, &stime);
        total += double(utime + stime) / double(sysconf(_SC_CLK_TCK));
    }
    closedir(d);
    return total;
}

bool pulseAnswers() { return std::system("pactl info >/dev/null 2>&1") == 0; }

}  // namespace

int main(int argc, char** argv)
{
    if (!pulseAnswers() && !std::getenv("ODR_BENCH_NO_RESPAWN")) {
        // No sound server: run again beside a private null sink.
        setenv("ODR_BENCH_NO_RESPAWN", "1", 1);
        std::string cmd = std::string(ODR_WITH_PULSE) + " null '" + argv[0] + "'";
        return std::system(cmd.c_str()) == 0 ? 0 : 1;
    }
    QCoreApplication app(argc, argv);
    const int frames = 100;  // 10 s of 100 ms frames
    std::vector<std::vector<int16_t>> pcm;
    for (int i = 0; i < frames; ++i) pcm.push_back(odrgen::pcm_tone(800, 440.0, 0.3, int64_t(i) * 800));

    bool ok = true;
    for (float rate : {1.0f, 0.83355f}) {
        auto c = AudioController::create();
        if (!c) {
            std::printf("no audio output\n");
            return 1;
        }
        c->setPlayRate(rate);
        // The viewer makes its output at start-up, long before the first Play;
        // a fresh stream on the null sink takes about 1.3 s to play at all.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        std::printf("rate %.5f: %s\n", double(rate), c->queue()->hasDevice() ? "sound device" : "NO DEVICE (silent)");
        for (auto& f : pcm) c->enqueueData(f.data(), int(f.size() * 2));
        const double cpu0 = feederCpu();
        const auto t0 = Clock::now();
        c->playWhenReady();  // 100 queued: starts at once
        // The first buffer back marks the first 100 ms heard; from there the
        // other 99 take 9.9 s / rate.
        while (c->buffersInQueue() == uint64_t(frames)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto t1 = Clock::now();
        while (c->buffersInQueue() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto t2 = Clock::now();
        const double cpu = feederCpu() - cpu0;
        const double wall = std::chrono::duration<double>(t2 - t1).count();
        const double total = std::chrono::duration<double>(t2 - t0).count();
        const double expected = 9.9 / rate;
        std::printf("  start: first 100 ms played %.0f ms after the start\n",
                    1000.0 * std::chrono::duration<double>(t1 - t0).count());
        const double dev = 100.0 * (wall - expected) / expected;
        const double share = 100.0 * cpu / total;
        std::printf("  wall %.3f s for %.3f s of sound: %+.2f %% (goal within 2 %%) %s\n", wall, expected, dev,
                    std::fabs(dev) <= 2.0 ? "ok" : "MISSED");
        std::printf("  feeder thread CPU %.3f s = %.2f %% of one core (goal under 2 %%) %s\n", cpu, share,
                    share < 2.0 ? "ok" : "MISSED");
        ok = ok && std::fabs(dev) <= 2.0 && share < 2.0;
    }

    // The stretch alone: SoundTouch over the same 10 s, float in and out.
    soundtouch::SoundTouch st;
    st.setSampleRate(8000);
    st.setChannels(1);
    st.setTempo(0.83355);
    std::vector<float> in(800), out(4096);
    size_t produced = 0;
    const auto t0 = Clock::now();
    for (auto& f : pcm) {
        for (size_t i = 0; i < 800; ++i) in[i] = f[i] / 32768.0f;
        st.putSamples(in.data(), 800);
        while (uint n = st.receiveSamples(out.data(), uint(out.size()))) produced += n;
    }
    st.flush();
    while (uint n = st.receiveSamples(out.data(), uint(out.size()))) produced += n;
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("stretch alone: 10 s of sound -> %.3f s in %.2f ms of CPU = %.3f %% of one core in real time\n",
                double(produced) / 8000.0, secs * 1000, 100.0 * secs / 12.0);
    return ok ? 0 : 1;
}
