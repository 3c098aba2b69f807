// SPDX-License-Identifier: GPL-3.0-or-later
#define ODR_LOG_MODULE "audioqueue"
#include "audioqueue.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QCoreApplication>
#include <QIODevice>
#include <QMediaDevices>
#include <QThread>
#include <QTimer>

#include <SoundTouch.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

#include "odr_log.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace platform {

struct AudioQueueTimeline {
    int unused = 0;
};

namespace {
// The feeder looks at the device this often; every look tops up what the
// device has room for (a tenth of the device's buffer).
constexpr int kTickMs = 20;
// Sound written ahead of the device. Pause corks and stop flushes what is
// written, so this only delays the sound behind the picture; it has to ride
// out a busy machine's scheduling stalls without running the device dry.
constexpr int kDeviceBufferMs = 200;
// Samples handed to the stretcher per step.
constexpr size_t kChunkFrames = 256;

// Set once Qt's sound engine exists (the first device look-up made it).
std::atomic<bool> g_sound_engine_made{false};

inline int16_t to_s16(float v)
{
    v = std::clamp(v, -1.0f, 1.0f);
    return static_cast<int16_t>(std::lrint(v * 32767.0f));
}
}  // namespace

struct AudioQueue::Impl {
    AudioQueue* owner = nullptr;
    AudioQueueOutputCallback callback = nullptr;
    void* user = nullptr;
    int channels = 1;
    double rate_hz = 8000.0;

    // Shared between the callers and the feeder.
    mutable std::mutex m;
    std::deque<AudioQueueBuffer*> queued;
    size_t front_off = 0;  // bytes of queued.front() already consumed
    std::set<AudioQueueBuffer*> allocated;
    // Taken in whole, waiting until the device has played them: each with the
    // output position (in frames) of its last sample.
    std::deque<std::pair<AudioQueueBuffer*, uint64_t>> playing;
    bool running = false;
    bool stop_when_drained = false;
    bool flush_pending = false;  // the device's written sound is to be dropped
    // Played buffers the device thread has taken off, for the feeder to give back.
    std::vector<AudioQueueBuffer*> returns;
    float volume = 1.0f;
    float play_rate = 1.0f;
    bool time_pitch = false;
    std::atomic<uint64_t> frames_out{0};

    // The feeder thread gives buffers back and drops them; it never touches
    // the device, so that callers waiting for it never wait for the device.
    QThread thread;
    QObject* worker = nullptr;
    // Each of the two threads adds 1 as the last thing it does (its finished
    // signal, run on the thread itself); dispose() reads it after the joins.
    // QThread::wait() joins through Qt's own locks, which ThreadSanitizer does
    // not see: this orders what the threads did before the delete for it too.
    std::atomic<int> threads_ended{0};

    // Device thread only (but st, which is used under m).
    QThread device_thread;
    QObject* device_worker = nullptr;
    QTimer* timer = nullptr;
    QAudioSink* sink = nullptr;
    QIODevice* io = nullptr;
    bool device = false;
    bool sink_suspended = false;
    soundtouch::SoundTouch st;
    bool st_active = false;
    float st_tempo = 1.0f;
    bool clock_valid = false;
    std::chrono::steady_clock::time_point last_write;
    std::chrono::steady_clock::time_point clock_base;
    uint64_t clock_base_frames = 0;
    std::vector<int16_t> out;
    std::vector<int16_t> in16;
    std::vector<float> fbuf;

    size_t frameBytes() const { return static_cast<size_t>(channels) * 2; }
    qsizetype deviceBufferBytes() const
    {
        return static_cast<qsizetype>(rate_hz * kDeviceBufferMs / 1000) * static_cast<qsizetype>(frameBytes());
    }

    static void runOn(QThread& t, QObject* w, const std::function<void()>& fn)
    {
        if (QThread::currentThread() == &t) fn();
        else QMetaObject::invokeMethod(w, fn, Qt::BlockingQueuedConnection);
    }
    void onFeeder(const std::function<void()>& fn) { runOn(thread, worker, fn); }
    // Waits for the device thread, which may wait for the sound server: only
    // at creation, disposal and for hasDevice().
    void onDevice(const std::function<void()>& fn) { runOn(device_thread, device_worker, fn); }

    // Feeder: gives back the played buffers the device thread took off.
    void deliver()
    {
        std::vector<AudioQueueBuffer*> done;
        {
            std::lock_guard<std::mutex> g(m);
            done.swap(returns);
        }
        for (AudioQueueBuffer* b : done) callback(user, owner, b);
    }

    // Device thread: the device, or none.
    void open()
    {
        timer = new QTimer();
        timer->setTimerType(Qt::PreciseTimer);
        timer->setInterval(kTickMs);
        QObject::connect(timer, &QTimer::timeout, [this] { tick(); });

        QAudioFormat f;
        f.setSampleRate(static_cast<int>(rate_hz));
        f.setChannelCount(channels);
        f.setSampleFormat(QAudioFormat::Int16);
        g_sound_engine_made = true;
        const QAudioDevice dev = QMediaDevices::defaultAudioOutput();
        if (!dev.isNull()) {
            sink = new QAudioSink(dev, f);
            sink->setBufferSize(deviceBufferBytes());
            io = sink->start();
            if (io && sink->error() == QAudio::NoError) {
                device = true;
                sink->suspend();
                sink_suspended = true;
            } else {
                delete sink;
                sink = nullptr;
                io = nullptr;
            }
        }
        if (!device)
            ODR_PLOG("audio output: no sound device (%s); sound is consumed silently",
                     dev.isNull() ? "no output device" : "the output could not be opened");
        timer->start();
    }

    void close()
    {
        delete timer;
        timer = nullptr;
        if (sink) {
            sink->stop();
            delete sink;
        }
        sink = nullptr;
        io = nullptr;
    }

    // Under m. Takes up to max_frames of queued sound; buffers taken in whole
    // go to playing, to end at output position end_base plus the frames taken
    // up to them (plus the stretcher's delay, added by the caller).
    size_t take(int16_t* dst, size_t max_frames, uint64_t end_base, double per_frame)
    {
        const size_t fb = frameBytes();
        size_t k = 0;
        while (k < max_frames && !queued.empty()) {
            AudioQueueBuffer* b = queued.front();
            const size_t avail = (b->size - front_off) / fb;
            const size_t c = std::min(avail, max_frames - k);
            std::memcpy(dst + k * channels, static_cast<const uint8_t*>(b->data) + front_off, c * fb);
            k += c;
            front_off += c * fb;
            if (b->size - front_off < fb) {  // a trailing partial sample is not played
                playing.emplace_back(b, end_base + static_cast<uint64_t>(static_cast<double>(k) * per_frame));
                queued.pop_front();
                front_off = 0;
            }
        }
        return k;
    }

    // Under m. Fills out with up to want frames for the device.
    size_t produce(size_t want)
    {
        out.resize(want * channels);
        const bool stretch = time_pitch && play_rate < 1.0f;
        if (stretch != st_active) {
            st.clear();
            st_active = stretch;
            if (stretch) {
                st.setTempo(play_rate);
                st_tempo = play_rate;
            }
        } else if (stretch && st_tempo != play_rate) {
            st.setTempo(play_rate);
            st_tempo = play_rate;
        }
        size_t n = 0;
        if (!st_active) {
            n = take(out.data(), want, frames_out, 1.0);
        } else {
            fbuf.resize(kChunkFrames * channels);
            in16.resize(kChunkFrames * channels);
            bool drained = false;
            while (n < want) {
                const uint got = st.receiveSamples(fbuf.data(), static_cast<uint>(std::min(want - n, kChunkFrames)));
                if (got > 0) {
                    for (size_t i = 0; i < got * channels; ++i) out[n * channels + i] = to_s16(fbuf[i]);
                    n += got;
                    continue;
                }
                if (drained) break;
                // What the stretcher holds comes out before this chunk.
                const double held = st.numSamples() + st.numUnprocessedSamples() / static_cast<double>(st_tempo);
                const size_t k = take(in16.data(), kChunkFrames, frames_out + n + static_cast<uint64_t>(held),
                                      1.0 / static_cast<double>(st_tempo));
                if (k == 0) {
                    // Nothing more queued: the stretcher lets its last samples out,
                    // so that the buffers they came from can come back.
                    if (st.numUnprocessedSamples() + st.numSamples() == 0) break;
                    st.flush();
                    drained = true;
                    continue;
                }
                for (size_t i = 0; i < k * channels; ++i) fbuf[i] = in16[i] / 32768.0f;
                st.putSamples(fbuf.data(), static_cast<uint>(k));
            }
        }
        if (st_active && queued.empty() && st.numSamples() == 0 && st.numUnprocessedSamples() == 0) {
            // All handed on: the estimated ends may not lie beyond the output's end.
            const uint64_t end = frames_out + n;
            for (auto& p : playing) p.second = std::min(p.second, end);
        }
        if (volume != 1.0f)
            for (size_t i = 0; i < n * channels; ++i) out[i] = static_cast<int16_t>(std::lrint(out[i] * volume));
        return n;
    }

    // Device thread: one look at the device.
    void tick()
    {
        bool run, flush;
        {
            std::lock_guard<std::mutex> g(m);
            run = running;
            flush = flush_pending;
            flush_pending = false;
        }
        if (flush) {
            flushDevice();
            clock_valid = false;
        }
        size_t want = 0;
        qsizetype held = 0;  // bytes the device holds, read outside m
        const auto now = std::chrono::steady_clock::now();
        if (device) {
            if (!run) {
                if (!sink_suspended) sink->suspend();
                sink_suspended = true;
                return;
            }
            if (sink_suspended) {
                sink->resume();
                last_write = now;  // what it held starts playing now
            }
            sink_suspended = false;
            const qsizetype free = std::max<qsizetype>(0, sink->bytesFree());
            held = std::max<qsizetype>(0, sink->bufferSize() - free);
            want = static_cast<size_t>(free) / frameBytes();
        } else {
            if (!run) {
                clock_valid = false;
                return;
            }
            if (!clock_valid) {
                clock_base = now;
                clock_base_frames = frames_out;
                clock_valid = true;
            }
            const double secs = std::chrono::duration<double>(now - clock_base).count();
            const auto due = clock_base_frames + static_cast<uint64_t>(secs * rate_hz);
            want = due > frames_out ? static_cast<size_t>(due - frames_out) : 0;
        }
        bool give_back = false;
        size_t n = 0;
        {
            std::lock_guard<std::mutex> g(m);
            // A pause meanwhile holds it back; a drop meanwhile waits for its flush.
            if (want > 0 && running && !flush_pending) n = produce(want);
            frames_out += n;
            // Played so far: what was handed on, less what the device still holds.
            uint64_t played = frames_out;
            if (device) {
                if (n > 0) last_write = now;
                // A device that has had nothing new for longer than its buffer
                // lasts has played everything, whatever its room says.
                if (n > 0 || now - last_write < std::chrono::milliseconds(kDeviceBufferMs + 100))
                    played -= std::min<uint64_t>(played, static_cast<uint64_t>(held) / frameBytes() + n);
            }
            while (!playing.empty() && playing.front().second <= played) {
                returns.push_back(playing.front().first);
                playing.pop_front();
            }
            give_back = !returns.empty();
            if (n < want && queued.empty() && playing.empty() && stop_when_drained) {
                running = false;
                stop_when_drained = false;
            }
        }
        if (!device && n < want) {
            // Starved: no debt is carried into the next burst.
            clock_base = now;
            clock_base_frames = frames_out;
        }
        if (device && n > 0) io->write(reinterpret_cast<const char*>(out.data()), static_cast<qint64>(n * frameBytes()));
        if (give_back) QMetaObject::invokeMethod(worker, [this] { deliver(); }, Qt::QueuedConnection);
    }

    // Device thread: sound already written to the device is dropped.
    void flushDevice()
    {
        if (!device) return;
        sink->stop();
        sink->setBufferSize(deviceBufferBytes());
        io = sink->start();
        if (!io || sink->error() != QAudio::NoError) {
            ODR_PLOG("audio output: the device could not be reopened; sound is consumed silently");
            device = false;
            clock_valid = false;
            return;
        }
        sink->suspend();
        sink_suspended = true;
    }

    // Feeder: every queued buffer comes back dropped (after the played ones
    // still to give back); the device thread drops the written sound.
    void drop(bool stop_running)
    {
        std::vector<AudioQueueBuffer*> done;
        {
            std::lock_guard<std::mutex> g(m);
            done.swap(returns);
            for (auto& p : playing) done.push_back(p.first);
            done.insert(done.end(), queued.begin(), queued.end());
            playing.clear();
            queued.clear();
            front_off = 0;
            if (stop_running) {
                running = false;
                stop_when_drained = false;
            }
            flush_pending = true;
            st.clear();
        }
        for (AudioQueueBuffer* b : done) callback(user, owner, b);
    }
};

AudioQueue::AudioQueue() : d(std::make_unique<Impl>()) {}
AudioQueue::~AudioQueue() = default;

int AudioQueue::newOutput(const AudioStreamFormat& f, AudioQueueOutputCallback callback, void* user, AudioQueue** out)
{
    if (!out) return kAudioQueueErr_InvalidArgument;
    *out = nullptr;
    if (!callback || !QCoreApplication::instance()) return kAudioQueueErr_InvalidArgument;
    const bool pcm16 = f.format_id == kAudioFormatLinearPCM && f.bits_per_channel == 16 &&
                       (f.format_flags & kAudioFormatFlagIsSignedInteger) &&
                       !(f.format_flags & (kAudioFormatFlagIsFloat | kAudioFormatFlagIsBigEndian)) &&
                       (f.channels_per_frame == 1 || f.channels_per_frame == 2) &&
                       f.bytes_per_frame == 2 * f.channels_per_frame && f.frames_per_packet == 1 &&
                       f.sample_rate >= 1000.0 && f.sample_rate <= 192000.0;
    if (!pcm16) return kAudioQueueErr_InvalidFormat;
    auto* q = new AudioQueue();
    Impl& d = *q->d;
    d.owner = q;
    d.callback = callback;
    d.user = user;
    d.channels = static_cast<int>(f.channels_per_frame);
    d.rate_hz = f.sample_rate;
    d.st.setSampleRate(static_cast<uint>(d.rate_hz));
    d.st.setChannels(static_cast<uint>(d.channels));
    for (QThread* t : {&d.thread, &d.device_thread})
        QObject::connect(t, &QThread::finished, [&d] { d.threads_ended.fetch_add(1, std::memory_order_release); });
    d.worker = new QObject();
    d.worker->moveToThread(&d.thread);
    d.thread.setObjectName(QStringLiteral("audioqueue"));
    d.thread.start();
    d.device_worker = new QObject();
    d.device_worker->moveToThread(&d.device_thread);
    d.device_thread.setObjectName(QStringLiteral("audiodevice"));
    d.device_thread.start();
    d.onDevice([&d] { d.open(); });
    *out = q;
    return 0;
}

int AudioQueue::dispose(AudioQueue* q, bool)
{
    if (!q) return kAudioQueueErr_InvalidArgument;
    Impl& d = *q->d;
    if (QThread::currentThread() == &d.thread) return kAudioQueueErr_InvalidArgument;  // not from the callback
    // The device thread first: it posts to the feeder.
    d.onDevice([&d] { d.close(); });
    d.device_thread.quit();
    d.device_thread.wait();
    delete d.device_worker;
    d.device_worker = nullptr;
    d.thread.quit();
    d.thread.wait();
    delete d.worker;
    d.worker = nullptr;
    (void)d.threads_ended.load(std::memory_order_acquire);
    for (AudioQueueBuffer* b : d.allocated) {
        std::free(b->data);
        delete b;
    }
    d.allocated.clear();
    delete q;
    return 0;
}

int AudioQueue::allocateBuffer(uint32_t bytes, AudioQueueBuffer** out)
{
    if (!out) return kAudioQueueErr_InvalidArgument;
    *out = nullptr;
    void* mem = std::malloc(bytes > 0 ? bytes : 1);
    if (!mem) return kAudioQueueErr_NoMemory;
    auto* b = new AudioQueueBuffer{mem, bytes, 0};
    std::lock_guard<std::mutex> g(d->m);
    d->allocated.insert(b);
    *out = b;
    return 0;
}

int AudioQueue::freeBuffer(AudioQueueBuffer* b)
{
    {
        std::lock_guard<std::mutex> g(d->m);
        if (!b || !d->allocated.count(b)) return kAudioQueueErr_InvalidBuffer;
        if (std::find(d->queued.begin(), d->queued.end(), b) != d->queued.end()) return kAudioQueueErr_InvalidBuffer;
        d->allocated.erase(b);
    }
    std::free(b->data);
    delete b;
    return 0;
}

int AudioQueue::enqueueBuffer(AudioQueueBuffer* b, uint32_t, const AudioStreamPacketDescription*)
{
    std::lock_guard<std::mutex> g(d->m);
    if (!b || !d->allocated.count(b) || b->size > b->capacity) return kAudioQueueErr_InvalidBuffer;
    if (std::find(d->queued.begin(), d->queued.end(), b) != d->queued.end()) return kAudioQueueErr_InvalidBuffer;
    d->queued.push_back(b);
    return 0;
}

int AudioQueue::prime(uint32_t frames_to_prepare, uint32_t* frames_prepared)
{
    std::lock_guard<std::mutex> g(d->m);
    uint64_t have = 0;
    for (const AudioQueueBuffer* b : d->queued) have += b->size / d->frameBytes();
    if (have) have -= d->front_off / d->frameBytes();
    if (frames_prepared)
        *frames_prepared = static_cast<uint32_t>(frames_to_prepare ? std::min<uint64_t>(have, frames_to_prepare) : have);
    return 0;
}

int AudioQueue::start()
{
    std::lock_guard<std::mutex> g(d->m);
    d->running = true;
    d->stop_when_drained = false;
    return 0;
}

int AudioQueue::pause()
{
    std::lock_guard<std::mutex> g(d->m);
    d->running = false;
    return 0;
}

int AudioQueue::stop(bool immediate)
{
    if (!immediate) {
        std::lock_guard<std::mutex> g(d->m);
        if (d->running) d->stop_when_drained = true;
        else if (!d->queued.empty()) d->running = d->stop_when_drained = true;
        return 0;
    }
    Impl& dd = *d;
    dd.onFeeder([&dd] { dd.drop(true); });
    return 0;
}

int AudioQueue::reset()
{
    Impl& dd = *d;
    dd.onFeeder([&dd] { dd.drop(false); });
    return 0;
}

int AudioQueue::setParameter(AudioQueueParameter id, float value)
{
    if (std::isnan(value)) return kAudioQueueErr_InvalidArgument;
    std::lock_guard<std::mutex> g(d->m);
    switch (id) {
    case kAudioQueueParam_Volume:
        d->volume = std::clamp(value, 0.0f, 1.0f);
        return 0;
    case kAudioQueueParam_PlayRate:
        if (value <= 0.0f || value > 1.0f) return kAudioQueueErr_InvalidArgument;
        d->play_rate = value;
        return 0;
    }
    return kAudioQueueErr_InvalidParameter;
}

int AudioQueue::getParameter(AudioQueueParameter id, float* value) const
{
    if (!value) return kAudioQueueErr_InvalidArgument;
    std::lock_guard<std::mutex> g(d->m);
    switch (id) {
    case kAudioQueueParam_Volume:
        *value = d->volume;
        return 0;
    case kAudioQueueParam_PlayRate:
        *value = d->play_rate;
        return 0;
    }
    return kAudioQueueErr_InvalidParameter;
}

int AudioQueue::setTimePitch(bool on)
{
    std::lock_guard<std::mutex> g(d->m);
    d->time_pitch = on;
    return 0;
}

bool AudioQueue::timePitch() const
{
    std::lock_guard<std::mutex> g(d->m);
    return d->time_pitch;
}

int AudioQueue::createTimeline(AudioQueueTimeline** out)
{
    if (!out) return kAudioQueueErr_InvalidArgument;
    *out = new AudioQueueTimeline();
    return 0;
}

int AudioQueue::disposeTimeline(AudioQueueTimeline* t)
{
    if (!t) return kAudioQueueErr_InvalidArgument;
    delete t;
    return 0;
}

bool AudioQueue::hasDevice() const
{
    bool dev = false;
    Impl& dd = *d;
    dd.onDevice([&] { dev = dd.device; });
    return dev;
}

bool AudioQueue::isRunning() const
{
    std::lock_guard<std::mutex> g(d->m);
    return d->running;
}

uint64_t AudioQueue::framesOut() const { return d->frames_out.load(); }

void audio_exit(int status)
{
    if (!g_sound_engine_made.load()) std::exit(status);
    std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
    std::_Exit(status);
}

}  // namespace platform
