// SPDX-License-Identifier: GPL-3.0-or-later
// Records what the default sound device plays (parec on the null sink's
// monitor) and measures it: loud stretches, gaps and the dominant frequency.
#pragma once

#include <QProcess>
#include <QString>

#include <cstdint>
#include <vector>

namespace sndtest {

constexpr int kRate = 8000;

class Capture {
public:
    ~Capture();
    // Starts parec and waits until the monitor delivers samples.
    bool start();
    // Samples recorded so far (the capture's clock: one sample per 1/8000 s).
    size_t samplesSoFar() const;
    std::vector<int16_t> stop();

private:
    QProcess proc;
    QString file;
};

// 10 ms windows whose RMS exceeds the threshold.
std::vector<bool> loudWindows(const std::vector<int16_t>& s, double rms_threshold = 800.0);
struct Stretch {
    long first = -1;  // first loud 10 ms window, -1 when none
    long last = -1;
    long longest_gap = 0;  // quiet windows in a row between first and last
};
Stretch loudStretch(const std::vector<int16_t>& s, size_t from = 0, size_t to = SIZE_MAX);
// Strongest frequency in [lo, hi] Hz (1 Hz steps) over samples [from, to).
double dominantHz(const std::vector<int16_t>& s, size_t from, size_t to, double lo = 200, double hi = 1200);
// Power at one frequency relative to the whole signal's power (0..1) over [from, to).
double shareAt(const std::vector<int16_t>& s, size_t from, size_t to, double hz);

}  // namespace sndtest
