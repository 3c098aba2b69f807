// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QCoreApplication>

#include <cstring>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace sndtest {

Capture::~Capture()
{
    // Covers a test that returns early while recording: stop() ends parec and removes the raw
    // file.
    if (proc.state() != QProcess::NotRunning) stop();
}

bool Capture::start()
{
    // The process id keeps test programs running side by side apart, but two captures within one
    // process would share this file.
    file = QDir::tempPath() + QStringLiteral("/odrview-capture-%1.raw").arg(QCoreApplication::applicationPid());
    QFile::remove(file);
    // parec writes straight into the file, whose growing size is what samplesSoFar() reads. The
    // redirection only takes effect if it is set before the start.
    proc.setStandardOutputFile(file);
    proc.start(QStringLiteral("parec"), {QStringLiteral("-d"), QStringLiteral("null.monitor"),
                                         QStringLiteral("--format=s16le"), QStringLiteral("--rate=8000"),
                                         QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=10"),
                                         QStringLiteral("--raw")});
    if (!proc.waitForStarted(5000)) return false;
    // Up to 300 polls of 10 ms, so about three seconds, for more than 800 samples, which are 100
    // ms of sound. On failure parec is left running for the destructor to stop.
    for (int i = 0; i < 300; ++i) {
        if (samplesSoFar() > 800) return true;
        QThread::msleep(10);
    }
    return false;
}

// A sample is two bytes. The QFileInfo is built anew on each call, so no cached size is returned.
size_t Capture::samplesSoFar() const { return static_cast<size_t>(QFileInfo(file).size() / 2); }

// The file is deleted at the end, so a second call returns an empty vector.
std::vector<int16_t> Capture::stop()
{
    if (proc.state() != QProcess::NotRunning) {
        // Asks first and forces only after three seconds. Waiting matters because the file must
        // have stopped growing before it is read.
        proc.terminate();
        if (!proc.waitForFinished(3000)) {
            proc.kill();
            proc.waitForFinished(3000);
        }
    }
    QFile f(file);
    std::vector<int16_t> s;
    if (f.open(QIODevice::ReadOnly)) {
        QByteArray b = f.readAll();
        // The division drops a half sample left at the end when parec was cut off.
        s.resize(static_cast<size_t>(b.size()) / 2);
        std::memcpy(s.data(), b.constData(), s.size() * 2);
    }
    // ODR_SOUND_DUMP=path keeps the raw capture (s16le, 8 kHz, mono) for a look.
    if (const char* dump = std::getenv("ODR_SOUND_DUMP")) {
        QFile::remove(QString::fromLocal8Bit(dump));
        QFile::copy(file, QString::fromLocal8Bit(dump));
    }
    QFile::remove(file);
    return s;
}

std::vector<bool> loudWindows(const std::vector<int16_t>& s, double thr)
{
    // 80 samples are 10 ms at 8 kHz. An incomplete last window is left out: 850 samples give 10
    // windows.
    std::vector<bool> w(s.size() / 80);
    for (size_t i = 0; i < w.size(); ++i) {
        double e = 0;
        for (size_t k = 0; k < 80; ++k) e += double(s[i * 80 + k]) * s[i * 80 + k];
        w[i] = std::sqrt(e / 80) > thr;
    }
    return w;
}

Stretch loudStretch(const std::vector<int16_t>& s, size_t from, size_t to)
{
    to = std::min(to, s.size());
    Stretch r;
    if (from >= to) return r;
    std::vector<int16_t> part(s.begin() + long(from), s.begin() + long(to));
    std::vector<bool> w = loudWindows(part);
    // A run of quiet windows counts only once another loud one follows, so silence before and
    // after the sound is ignored. Loud windows 3, 4 and 8 give first 3, last 8 and a longest gap
    // of 3.
    long gap = 0;
    for (long i = 0; i < long(w.size()); ++i) {
        if (w[size_t(i)]) {
            if (r.first < 0) r.first = i;
            else r.longest_gap = std::max(r.longest_gap, gap);
            r.last = i;
            gap = 0;
        } else if (r.first >= 0) {
            ++gap;
        }
    }
    // Windows were counted from the start of the part; this shifts them to the whole recording. A
    // start that is no multiple of 80 is rounded down.
    const long off = long(from / 80);
    if (r.first >= 0) r.first += off, r.last += off;
    return r;
}

// The Goertzel recurrence yields the power at one frequency in a single pass, keeping just the
// last two values.
static double goertzel(const std::vector<int16_t>& s, size_t from, size_t to, double hz)
{
    const double w = 2 * M_PI * hz / kRate, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = from; i < to; ++i) {
        double s0 = s[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

double dominantHz(const std::vector<int16_t>& s, size_t from, size_t to, double lo, double hi)
{
    to = std::min(to, s.size());
    // Starting below zero lets a power of 0 win, so silence yields lo. Among equal powers the
    // lowest frequency stays.
    double best = -1, best_hz = 0;
    for (double hz = lo; hz <= hi; hz += 1.0) {
        double p = goertzel(s, from, to, hz);
        if (p > best) best = p, best_hz = hz;
    }
    return best_hz;
}

double shareAt(const std::vector<int16_t>& s, size_t from, size_t to, double hz)
{
    to = std::min(to, s.size());
    // An empty range or pure silence has no energy to divide by, so the share is 0.
    if (to <= from) return 0;
    double total = 0;
    for (size_t i = from; i < to; ++i) total += double(s[i]) * s[i];
    if (total <= 0) return 0;
    // Goertzel power of a sine of amplitude A over N samples is (A N / 2)^2;
    // the signal's energy is A^2 N / 2, so a pure tone gives N / 2 times share 1.
    double n = double(to - from);
    return goertzel(s, from, to, hz) / (total * n / 2);
}

}  // namespace sndtest
