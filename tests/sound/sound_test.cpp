// SPDX-License-Identifier: GPL-3.0-or-later
// The audio queue and AudioController against a real sound server: a private
// PulseAudio with a null sink (ODR_SOUND_MODE=null, parec captures what it
// plays) or none at all (ODR_SOUND_MODE=none, the queue plays silently).
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AudioController.h"
#include "audioqueue.h"
#include "capture.h"
#include "odr_log.h"
#include "odrgen.h"
#include "../app/wait_limit.h"

using namespace platform;
using Clock = std::chrono::steady_clock;

namespace {

// An unset variable counts as no device, the same as any value other than "null".
bool withDevice()
{
    const char* m = std::getenv("ODR_SOUND_MODE");
    return m && std::strcmp(m, "null") == 0;
}

bool waitUntil(const std::function<bool()>& pred, int ms = apptest::kWaitMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        // The condition gets one last look after the deadline, so something that came true during
        // the final sleep still counts. The predicate runs on the calling thread and must do its
        // own locking.
        if (Clock::now() > end) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// One audio frame of the generator's tone: n samples (800 = one 10 fps frame).
std::vector<int16_t> frame(int index, int n = 800, double hz = 440.0, double amp = 0.3)
{
    // The start offset lets frames of equal length join without a jump in phase: frame 3 of 800
    // samples begins at sample 2400. Mixed lengths do not line up this way.
    return odrgen::pcm_tone(n, hz, amp, int64_t(index) * n);
}

// Numbering restarts at 0 on every call, so the tone is not continuous across two calls. That
// suits the tests that only look at counts and states.
void feed(AudioController& c, int count, int n = 800)
{
    for (int i = 0; i < count; ++i) {
        std::vector<int16_t> f = frame(i, n);
        c.enqueueData(f.data(), int(f.size() * 2));
    }
}

// The sizes depend on each other: one channel of 16 bits makes a 2 byte frame, and a packet is one
// frame. A test that changes one of them has to change its partners as well.
AudioStreamFormat pcm8k()
{
    AudioStreamFormat f;
    f.sample_rate = 8000;
    f.format_id = kAudioFormatLinearPCM;
    f.format_flags = kAudioFormatFlagIsSignedInteger;
    f.bytes_per_packet = 2;
    f.frames_per_packet = 1;
    f.bytes_per_frame = 2;
    f.channels_per_frame = 1;
    f.bits_per_channel = 16;
    return f;
}

// Records every buffer the queue hands back. The map and the times are written on the callback's
// thread and guarded by m. Build the object on the test's thread, since main is taken at
// construction.
struct Returns {
    std::mutex m;
    std::map<AudioQueueBuffer*, int> count;
    std::vector<Clock::time_point> when;
    std::thread::id main = std::this_thread::get_id();
    // Atomic because the callback raises it before taking the lock.
    std::atomic<int> on_main{0};
    size_t total()
    {
        std::lock_guard<std::mutex> g(m);
        size_t n = 0;
        for (auto& [b, c] : count) n += size_t(c);
        return n;
    }
    static void cb(void* user, AudioQueue*, AudioQueueBuffer* b)
    {
        auto* r = static_cast<Returns*>(user);
        if (std::this_thread::get_id() == r->main) ++r->on_main;
        std::lock_guard<std::mutex> g(r->m);
        ++r->count[b];
        r->when.push_back(Clock::now());
    }
};

struct LogLines {
    std::vector<std::string> platform;
    static void sink(OdrLogLevel level, const char*, const char* text, void* user)
    {
        // Other levels are ignored, so unrelated log output cannot upset the count of lines.
        if (level == ODR_LOG_PLATFORM) static_cast<LogLines*>(user)->platform.push_back(text);
    }
};

}  // namespace

// ----------------------------------------------------------------- the queue

TEST(AudioQueue, OneLogLineWithoutADeviceNoneWithOne)
{
    LogLines log;
    odr_log_set_sink(&LogLines::sink, &log);
    Returns r;
    AudioQueue* q = nullptr;
    ASSERT_EQ(AudioQueue::newOutput(pcm8k(), &Returns::cb, &r, &q), 0);
    // The sink holds a pointer to the local log, so it is removed before that goes out of scope.
    // Only lines written while the queue was being created are counted.
    odr_log_set_sink(nullptr, nullptr);
    EXPECT_EQ(q->hasDevice(), withDevice());
    if (withDevice()) {
        EXPECT_TRUE(log.platform.empty()) << log.platform.front();
    } else {
        ASSERT_EQ(log.platform.size(), 1u);
        EXPECT_NE(log.platform[0].find("no sound device"), std::string::npos) << log.platform[0];
    }
    AudioQueue::dispose(q, true);
}

TEST(AudioQueue, RefusesFormatsItCannotPlay)
{
    // Each case spoils the playable format in one respect and adjusts the frame size where it has
    // to match, so a refusal can be traced to that property.
    struct Case {
        const char* what;
        std::function<void(AudioStreamFormat&)> change;
    } cases[] = {
        {"float", [](AudioStreamFormat& f) { f.format_flags |= kAudioFormatFlagIsFloat; }},
        {"big-endian", [](AudioStreamFormat& f) { f.format_flags |= kAudioFormatFlagIsBigEndian; }},
        {"unsigned", [](AudioStreamFormat& f) { f.format_flags = 0; }},
        {"8-bit", [](AudioStreamFormat& f) { f.bits_per_channel = 8, f.bytes_per_frame = 1; }},
        {"three channels", [](AudioStreamFormat& f) { f.channels_per_frame = 3, f.bytes_per_frame = 6; }},
        {"not lpcm", [](AudioStreamFormat& f) { f.format_id = 0x61616320; }},
        {"no rate", [](AudioStreamFormat& f) { f.sample_rate = 0; }},
    };
    Returns r;
    for (const Case& c : cases) {
        AudioStreamFormat f = pcm8k();
        c.change(f);
        // A non-null start value shows that a refused call resets the pointer; it is never
        // dereferenced.
        AudioQueue* q = reinterpret_cast<AudioQueue*>(1);
        EXPECT_EQ(AudioQueue::newOutput(f, &Returns::cb, &r, &q), kAudioQueueErr_InvalidFormat) << c.what;
        EXPECT_EQ(q, nullptr) << c.what;
    }
    AudioQueue* q = nullptr;
    EXPECT_EQ(AudioQueue::newOutput(pcm8k(), nullptr, &r, &q), kAudioQueueErr_InvalidArgument);
}

// Every enqueued buffer comes back exactly once, on the queue's thread, whether
// it played or was dropped by stop or reset; odd and empty sizes included.
TEST(AudioQueue, ReturnsEveryBufferOnceOnItsOwnThread)
{
    Returns r;
    AudioQueue* q = nullptr;
    ASSERT_EQ(AudioQueue::newOutput(pcm8k(), &Returns::cb, &r, &q), 0);
    // Sizes in bytes: 0 carries no sound, and 1, 3 and 161 end in half a sample.
    const uint32_t sizes[] = {0, 1, 3, 160, 161, 1600};
    std::vector<AudioQueueBuffer*> all;
    auto enqueue = [&](int n) {
        for (int i = 0; i < n; ++i) {
            AudioQueueBuffer* b = nullptr;
            // The index runs on across batches, so the sizes keep cycling instead of restarting
            // with each call.
            const uint32_t sz = sizes[all.size() % 6];
            ASSERT_EQ(q->allocateBuffer(sz, &b), 0);
            // One extra sample guarantees enough bytes to copy: 161 bytes need 81 samples, which
            // are 162 bytes, and a size of 0 still gives a non-empty source.
            std::vector<int16_t> f = frame(int(all.size()), int(sz / 2) + 1);
            std::memcpy(b->data, f.data(), sz);
            b->size = sz;
            ASSERT_EQ(q->enqueueBuffer(b, 0, nullptr), 0);
            all.push_back(b);
        }
    };
    enqueue(30);
    // A queued buffer can be neither queued again nor freed.
    EXPECT_EQ(q->enqueueBuffer(all.back(), 0, nullptr), kAudioQueueErr_InvalidBuffer);
    EXPECT_EQ(q->freeBuffer(all.back()), kAudioQueueErr_InvalidBuffer);
    ASSERT_EQ(q->start(), 0);
    // Letting a few buffers through first means that stop meets both returned and still queued
    // ones.
    ASSERT_TRUE(waitUntil([&] { return r.total() >= 3; }));
    ASSERT_EQ(q->stop(true), 0);  // the rest is dropped, before stop returns
    // Checked without waiting, because an immediate stop has to hand back the remaining buffers
    // before it returns. The same holds for the reset below, where 30 + 12 make 42.
    EXPECT_EQ(r.total(), 30u);
    EXPECT_FALSE(q->isRunning());
    enqueue(12);
    ASSERT_EQ(q->reset(), 0);  // dropped while stopped
    EXPECT_EQ(r.total(), 42u);
    enqueue(12);
    ASSERT_EQ(q->start(), 0);
    // The third batch is left to play to its end, which brings the total to 54.
    EXPECT_TRUE(waitUntil([&] { return r.total() == all.size(); }));
    // The buffers dropped by stop and reset count here too: although the main thread made those
    // calls, the callback must not run on it.
    EXPECT_EQ(r.on_main.load(), 0);
    // Indexing the map adds a 0 for a buffer that never came back, so a lost buffer fails here
    // just like one returned twice.
    for (AudioQueueBuffer* b : all) EXPECT_EQ(r.count[b], 1);
    for (AudioQueueBuffer* b : all) EXPECT_EQ(q->freeBuffer(b), 0);
    AudioQueueBuffer* left = nullptr;  // dispose frees what is still allocated
    ASSERT_EQ(q->allocateBuffer(64, &left), 0);
    AudioQueue::dispose(q, true);
}

// One second of sound takes about a second to be consumed, device or none;
// being slower under load is allowed, being faster is not.
TEST(AudioQueue, ConsumesAtTheStreamsPace)
{
    Returns r;
    AudioQueue* q = nullptr;
    ASSERT_EQ(AudioQueue::newOutput(pcm8k(), &Returns::cb, &r, &q), 0);
    // 20 buffers of 400 samples are 8000 samples, exactly one second at this rate.
    for (int i = 0; i < 20; ++i) {
        AudioQueueBuffer* b = nullptr;
        ASSERT_EQ(q->allocateBuffer(800, &b), 0);  // 50 ms each
        std::vector<int16_t> f = frame(i, 400);
        std::memcpy(b->data, f.data(), 800);
        b->size = 800;
        ASSERT_EQ(q->enqueueBuffer(b, 0, nullptr), 0);
    }
    // Taken before the start, so the time the device needs to get going can only lengthen the
    // measurement, never shorten it.
    const auto t0 = Clock::now();
    ASSERT_EQ(q->start(), 0);
    ASSERT_TRUE(waitUntil([&] { return r.total() == 20; }));
    // Runs to the last buffer's return. Only a lower bound is checked, with 70 ms of slack, so a
    // slow machine does not fail the test.
    const double secs = std::chrono::duration<double>(r.when.back() - t0).count();
    // A buffer comes back once the device has played it.
    EXPECT_GE(secs, 0.93);
    // 20 * 400 samples: every frame is counted once, neither lost nor padded.
    EXPECT_EQ(q->framesOut(), 8000u);
    for (auto& [b, c] : r.count) q->freeBuffer(b);
    AudioQueue::dispose(q, true);
}

// --------------------------------------------------------- AudioController

class AudioControllerTest : public ::testing::Test {
protected:
    // Every test gets a fresh controller, and a failed assertion here keeps the test body from
    // running on a null pointer.
    void SetUp() override
    {
        c = AudioController::create();
        ASSERT_TRUE(c);
    }
    bool running() { return c->queue()->isRunning(); }
    std::unique_ptr<AudioController> c;
};

TEST_F(AudioControllerTest, StartsPausedAtFullSpeedAndHalfVolume)
{
    // In these tests the play state is 2 when paused, 3 when waiting for enough frames and 0 when
    // the output runs.
    EXPECT_EQ(c->playState(), 2);
    // The buffer state is 0 until the fifth queued frame, then 1, and 2 once more than 300 are
    // queued.
    EXPECT_EQ(c->bufferState(), 0);
    EXPECT_EQ(c->buffersInQueue(), 0u);
    EXPECT_FLOAT_EQ(c->getVolume(), 0.5f);
    EXPECT_FLOAT_EQ(c->getPlayRate(), 1.0f);
    EXPECT_FALSE(c->queue()->timePitch());
}

TEST_F(AudioControllerTest, FifthFrameStartsTheOutput)
{
    c->playWhenReady();
    EXPECT_EQ(c->playState(), 3);
    feed(*c, 4);
    EXPECT_EQ(c->playState(), 3);
    EXPECT_EQ(c->bufferState(), 0);
    EXPECT_FALSE(running());
    // Gives an output started too early the time to consume something, which the frame counter
    // would then show.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(c->queue()->framesOut(), 0u);
    feed(*c, 1);
    EXPECT_EQ(c->playState(), 0);
    EXPECT_EQ(c->bufferState(), 1);
    EXPECT_TRUE(running());
    EXPECT_TRUE(waitUntil([&] { return c->queue()->framesOut() > 0; }));
    c->clear();
}

TEST_F(AudioControllerTest, RunningDryPausesUntilFiveMoreArrive)
{
    c->playWhenReady();
    // Five frames of 80 samples hold just 50 ms of sound, so the queue soon runs empty with
    // nothing following.
    feed(*c, 5, 80);  // 10 ms each
    EXPECT_EQ(c->playState(), 0);
    ASSERT_TRUE(waitUntil([&] { return c->buffersInQueue() == 0; }));
    EXPECT_EQ(c->playState(), 3);
    EXPECT_FALSE(running());
    // Remembered so that the four frames fed next can be shown to stay unplayed; the total must
    // not move until the fifth arrives.
    const uint64_t out = c->queue()->framesOut();
    feed(*c, 4, 80);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(c->playState(), 3);
    EXPECT_EQ(c->queue()->framesOut(), out);
    EXPECT_EQ(c->buffersInQueue(), 4u);
    feed(*c, 1, 80);
    EXPECT_EQ(c->playState(), 0);
    EXPECT_TRUE(waitUntil([&] { return c->buffersInQueue() == 0 && c->playState() == 3; }));
}

TEST_F(AudioControllerTest, PauseWithThreeQueuedWaitsForTwoMore)
{
    feed(*c, 3);
    c->pause();
    EXPECT_EQ(c->playState(), 2);
    EXPECT_EQ(c->buffersInQueue(), 3u);
    // Asking to play does not lower the threshold: three queued frames still leave the controller
    // waiting for a total of five.
    c->playWhenReady();
    EXPECT_EQ(c->playState(), 3);
    feed(*c, 1);
    EXPECT_EQ(c->playState(), 3);
    EXPECT_FALSE(running());
    feed(*c, 1);
    EXPECT_EQ(c->playState(), 0);
    EXPECT_TRUE(running());
    c->pause();
    EXPECT_EQ(c->playState(), 2);
    EXPECT_FALSE(running());
    // Read after the pause, because the output may already have used up a frame. The wait of 150
    // ms is longer than one 100 ms frame, so an output still running would lower the count.
    const uint64_t n = c->buffersInQueue();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(c->buffersInQueue(), n);  // paused: queued buffers stay
    c->clear();
}

TEST_F(AudioControllerTest, PlayWhenReadyChangesNothingWhileWaitingOrPlaying)
{
    struct Case {
        int frames;
        int32_t state;
    } cases[] = {{0, 3}, {2, 3}, {6, 0}};
    // The controller is reused, so clear and pause first bring it back to an empty, paused state.
    // Zero or two frames then leave it waiting, and six set it playing.
    for (const Case& k : cases) {
        c->clear();
        c->pause();
        c->playWhenReady();
        feed(*c, k.frames);
        ASSERT_EQ(c->playState(), k.state) << k.frames;
        const uint64_t n = c->buffersInQueue();
        c->playWhenReady();
        EXPECT_EQ(c->playState(), k.state) << k.frames;
        // Not an exact match, since in the playing case the callback may take buffers off between
        // the two reads.
        EXPECT_LE(c->buffersInQueue(), n) << k.frames;
    }
    c->clear();
}

TEST_F(AudioControllerTest, ClearDropsEveryQueuedFrame)
{
    struct Case {
        const char* what;
        std::function<void(AudioController&)> setup;
    } cases[] = {
        {"paused, 7 queued", [](AudioController& a) { feed(a, 7); }},
        {"waiting, 3 queued", [](AudioController& a) { a.playWhenReady(), feed(a, 3); }},
        {"playing, 40 queued", [](AudioController& a) { a.playWhenReady(), feed(a, 40); }},
    };
    for (const Case& k : cases) {
        // A new controller each time, because clearing leaves the state at 3 and the first case
        // needs one that is still paused.
        c = AudioController::create();
        k.setup(*c);
        ASSERT_GT(c->buffersInQueue(), 0u) << k.what;
        c->clear();
        EXPECT_EQ(c->buffersInQueue(), 0u) << k.what;
        // Dropping queued frames moves even a paused controller to waiting. With nothing queued,
        // as checked at the end, a paused one stays paused.
        EXPECT_EQ(c->playState(), 3) << k.what;
        EXPECT_EQ(c->bufferState(), 0) << k.what;
        EXPECT_FALSE(running()) << k.what;
        // The next five frames start the output by themselves.
        feed(*c, 5);
        EXPECT_EQ(c->playState(), 0) << k.what;
        c->clear();
    }
    // Nothing queued: no state changes.
    c = AudioController::create();
    c->clear();
    EXPECT_EQ(c->playState(), 2);
    c->playWhenReady();
    c->clear();
    EXPECT_EQ(c->playState(), 3);
}

TEST_F(AudioControllerTest, VolumeIsClampedToTheUnitRange)
{
    const std::pair<float, float> cases[] = {{1.7f, 1.0f}, {-0.2f, 0.0f}, {0.3f, 0.3f}, {1.0f, 1.0f}, {0.0f, 0.0f}};
    for (auto [in, want] : cases) {
        c->setVolume(in);
        EXPECT_FLOAT_EQ(c->getVolume(), want) << in;
    }
}

TEST_F(AudioControllerTest, PlayRateSwitchesTimePitch)
{
    // Any rate below 1.0 needs time-pitch, which lengthens the sound without lowering its pitch.
    c->setPlayRate(0.83355f);
    EXPECT_FLOAT_EQ(c->getPlayRate(), 0.83355f);
    EXPECT_TRUE(c->queue()->timePitch());
    c->setPlayRate(2.0f);  // clamped to 1.0: time-pitch off
    EXPECT_FLOAT_EQ(c->getPlayRate(), 1.0f);
    EXPECT_FALSE(c->queue()->timePitch());
    // The rate already in force makes no call: the switch set behind the
    // controller's back stays as it is.
    c->queue()->setTimePitch(true);
    c->setPlayRate(1.0f);
    EXPECT_TRUE(c->queue()->timePitch());
}

TEST_F(AudioControllerTest, PastThreeHundredIntakeGoesOn)
{
    // The controller is still paused, so nothing is consumed and the counts are exact. Frames of 8
    // samples last 1 ms, which keeps the later playback of all 351 to about a third of a second.
    feed(*c, 300, 8);
    EXPECT_EQ(c->bufferState(), 1);
    feed(*c, 1, 8);
    EXPECT_EQ(c->bufferState(), 2);
    feed(*c, 50, 8);
    // 300 + 1 + 50: the higher buffer state is only a signal, and no frame is turned away.
    EXPECT_EQ(c->buffersInQueue(), 351u);
    c->playWhenReady();
    // With more than five frames already queued there is no waiting state in between; the output
    // starts at once.
    EXPECT_EQ(c->playState(), 0);
    EXPECT_TRUE(waitUntil([&] { return c->buffersInQueue() == 0; }));
    EXPECT_EQ(c->bufferState(), 0);
    EXPECT_EQ(c->playState(), 3);
}

// The main thread's calls racing the callback thread: the count always comes
// back to 0 (each buffer counted off once; ASan sees any double free).
TEST_F(AudioControllerTest, CountReturnsToZeroUnderRacingCalls)
{
    c->playWhenReady();
    for (int i = 0; i < 400; ++i) {
        // Lengths cycle from 16 to 64 samples, 2 to 8 ms, so buffers run out at changing moments
        // relative to the calls below.
        feed(*c, 1, 16 + (i % 7) * 8);
        // The intervals 37, 41 and 97 share no factor, so the calls fall together in ever
        // different combinations. At i = 0 all three run, in this order.
        if (i % 37 == 0) c->pause();
        if (i % 41 == 0) c->playWhenReady();
        if (i % 97 == 0) c->clear();
        if (i % 5 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The loop may end paused, or waiting with fewer than five frames that would never play.
    // Asking to play and adding five more ensures a start, so the queue can drain.
    c->playWhenReady();
    feed(*c, 5, 16);
    EXPECT_TRUE(waitUntil([&] { return c->buffersInQueue() == 0; }));
    EXPECT_EQ(c->playState(), 3);
}

// ----------------------------------------------------- what the sink hears

// The generator's tone, handed over one 100 ms frame at a time at the pace of
// the read thread, and captured from the null sink's monitor. At rate 1.0 the
// tone keeps its frequency and length; at 0.83355 it keeps its pitch and
// lasts 1/0.83355 as long.
TEST(SoundCapture, ToneKeepsItsPitchAtEveryRate)
{
    if (!withDevice()) GTEST_SKIP() << "needs the null sink";
    for (float rate : {1.0f, 0.83355f}) {
        SCOPED_TRACE(rate);
        auto c = AudioController::create();
        ASSERT_TRUE(c);
        c->setVolume(1.0f);
        c->setPlayRate(rate);
        sndtest::Capture cap;
        // Recording begins before the first frame is handed over, so the start of the tone is
        // captured.
        ASSERT_TRUE(cap.start());
        c->playWhenReady();
        const int tone_frames = 20, quiet_frames = 15;  // 2 s of 440 Hz, then 1.5 s of silence
        const auto t0 = Clock::now();
        for (int i = 0; i < tone_frames + quiet_frames; ++i) {
            // The silent frames keep the queue fed behind the tone, so the tone does not end by
            // running dry.
            std::vector<int16_t> f = i < tone_frames ? frame(i) : odrgen::pcm_tone(800, 440.0, 0.0);
            c->enqueueData(f.data(), int(f.size() * 2));
            // Each wait is measured from t0, not from the previous frame, so small delays do not
            // add up over the 35 frames.
            std::this_thread::sleep_until(t0 + std::chrono::milliseconds(100 * (i + 1)));
        }
        ASSERT_TRUE(waitUntil([&] { return c->buffersInQueue() == 0; }));
        // An empty queue does not mean that the recorder has everything yet; this leaves time for
        // the last sound to reach the file.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::vector<int16_t> s = cap.stop();
        sndtest::Stretch st = sndtest::loudStretch(s);
        ASSERT_GE(st.first, 0) << "silence captured";
        // Heard time, without the silences a busy machine may put in (the
        // device running dry for a moment); the output's own restarts after
        // running dry would last 400 ms or more.
        const std::vector<bool> w = sndtest::loudWindows(s);
        // Both ends are included, hence the + 1. With 100 windows to the second, 200 loud ones
        // make 2.00 s.
        const long heard = std::count(w.begin() + st.first, w.begin() + st.last + 1, true);
        const double secs = heard / 100.0;
        // At rate 0.83355 the two seconds stretch to 2.0 / 0.83355 = 2.40 s. The tolerance of 0.06
        // s is six windows.
        EXPECT_NEAR(secs, 2.0 / rate, 0.06);
        EXPECT_LE(st.longest_gap, 15) << "the tone has a gap of " << st.longest_gap * 10 << " ms";
        // Turns windows back into samples and cuts 2000 samples, 250 ms, from each end, so that
        // the tone's onset and decay do not blur the frequency.
        const size_t from = size_t(st.first) * 80 + 2000, to = size_t(st.last) * 80 - 2000;
        std::printf("rate %.5f: tone heard %.2f s, %.0f Hz, longest gap %ld ms\n", double(rate), secs,
                    sndtest::dominantHz(s, from, to), st.longest_gap * 10);
        EXPECT_NEAR(sndtest::dominantHz(s, from, to), 440.0, 3.0);
        // The right strongest frequency is not enough: jumps in phase or distortion would spread
        // energy to other frequencies and lower this share.
        EXPECT_GT(sndtest::shareAt(s, from, to, 440.0), 0.8);
    }
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Declared outside the block so that the result outlives the application object, which is
    // destroyed at the closing brace, before the audio side is shut down.
    int rc = 0;
    {
        QCoreApplication app(argc, argv);
        rc = RUN_ALL_TESTS();
    }
    // The test result leaves the program through this call. There is no return statement, and
    // falling off the end of main would report 0 even after failed tests.
    platform::audio_exit(rc);
}
