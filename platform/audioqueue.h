// SPDX-License-Identifier: GPL-3.0-or-later
// Audio output queue: caller-filled buffers of 16-bit PCM played in order on a
// feeder thread of the queue's own, through QAudioSink (PulseAudio). With the
// time-pitch switch on and a play rate below 1, SoundTouch stretches the sound
// with its pitch kept.
//
// Threads: every function may be called from any thread. The completion
// callback runs on the feeder thread and receives every enqueued buffer exactly
// once, played (all its samples handed on to the device) or dropped by stop or
// reset. stop(), reset() and dispose() wait for the feeder thread (and so for a
// callback under way): never call them while holding a lock the callback takes.
// The device (QAudioSink) lives on a device thread of its own, which may wait
// for the sound server; the feeder never touches it, so stop() and reset()
// never wait for the server (the device thread drops the written sound on its
// next look). newOutput(), dispose() and hasDevice() wait for the device
// thread. pause(), start() and the parameters never wait.
//
// Buffers: allocateBuffer gives the caller a buffer; the queue holds it from
// enqueueBuffer until the callback hands it back; freeBuffer releases it (also
// allowed inside the callback). dispose frees whatever is still allocated,
// without calling back.
//
// Without a sound server or device the queue writes one line to the platform
// log at creation and consumes its buffers silently at the stream's own pace,
// so callers see the same timing.
#pragma once

#include <cstdint>
#include <memory>

namespace platform {

// Stream description (only mono or stereo signed 16-bit little-endian linear
// PCM is accepted).
struct AudioStreamFormat {
    double sample_rate = 0;
    uint32_t format_id = 0;
    uint32_t format_flags = 0;
    uint32_t bytes_per_packet = 0;
    uint32_t frames_per_packet = 0;
    uint32_t bytes_per_frame = 0;
    uint32_t channels_per_frame = 0;
    uint32_t bits_per_channel = 0;
    uint32_t reserved = 0;
};
constexpr uint32_t kAudioFormatLinearPCM = 0x6C70636D;  // "lpcm"
constexpr uint32_t kAudioFormatFlagIsFloat = 1;
constexpr uint32_t kAudioFormatFlagIsBigEndian = 2;
constexpr uint32_t kAudioFormatFlagIsSignedInteger = 4;

// Accepted with every buffer and not relied on: a buffer plays its data_size bytes.
struct AudioStreamPacketDescription {
    int64_t start_offset = 0;
    uint32_t variable_frames_in_packet = 0;
    uint32_t data_byte_size = 0;
};

struct AudioQueueBuffer {
    void* data = nullptr;
    uint32_t capacity = 0;  // bytes allocated
    uint32_t size = 0;      // bytes to play, set by the caller
};

enum AudioQueueParameter : uint32_t {
    kAudioQueueParam_Volume = 1,    // [0, 1], 1 at creation
    kAudioQueueParam_PlayRate = 2,  // (0, 1], 1 at creation; in force while time-pitch is on
};

// Status codes: 0 success, negative failure.
enum : int {
    kAudioQueueErr_InvalidFormat = -1,
    kAudioQueueErr_InvalidArgument = -2,
    kAudioQueueErr_InvalidBuffer = -3,
    kAudioQueueErr_NoMemory = -4,
    kAudioQueueErr_Disposed = -5,
    kAudioQueueErr_InvalidParameter = -6,
};

struct AudioQueueTimeline;
class AudioQueue;
using AudioQueueOutputCallback = void (*)(void* user, AudioQueue* queue, AudioQueueBuffer* buffer);

class AudioQueue {
public:
    // A stopped queue with its feeder thread running; *out is null on failure.
    // Needs a QCoreApplication.
    static int newOutput(const AudioStreamFormat& format, AudioQueueOutputCallback callback, void* user,
                         AudioQueue** out);
    // Ends the feeder thread (waits for it), frees every buffer, deletes q.
    static int dispose(AudioQueue* q, bool immediate);

    int allocateBuffer(uint32_t bytes, AudioQueueBuffer** out);
    int freeBuffer(AudioQueueBuffer* buffer);
    int enqueueBuffer(AudioQueueBuffer* buffer, uint32_t packet_count, const AudioStreamPacketDescription* packets);

    // Nothing to decode ahead for PCM: reports how many of the frames asked for
    // are already queued.
    int prime(uint32_t frames_to_prepare, uint32_t* frames_prepared);
    int start();
    // Playing stops where it is; queued buffers and the device's few
    // milliseconds of written sound stay for the next start.
    int pause();
    // immediate: playing ends at once and every queued buffer comes back
    // dropped. Otherwise the queued buffers play out first.
    int stop(bool immediate);
    // Every queued buffer comes back dropped; sound on its way to the device
    // and the stretcher's state are discarded. A started queue stays started.
    int reset();

    int setParameter(AudioQueueParameter id, float value);
    int getParameter(AudioQueueParameter id, float* value) const;
    int setTimePitch(bool on);
    bool timePitch() const;

    int createTimeline(AudioQueueTimeline** out);
    int disposeTimeline(AudioQueueTimeline* timeline);

    // False when the queue plays to no device (no sound server).
    bool hasDevice() const;
    bool isRunning() const;
    // Sample frames handed to the device (or consumed silently) so far.
    uint64_t framesOut() const;

    struct Impl;

private:
    AudioQueue();
    ~AudioQueue();
    std::unique_ptr<Impl> d;
};

// Ends the process with `status` once the program's own teardown is done
// (windows closed, queues disposed, the QApplication gone). When a queue has
// asked Qt for the sound device, the C++ runtime's exit-time teardown is left
// out: Qt 6.4 keeps its PulseAudio engine in a static that the runtime frees
// after main returns, and it disconnects from the server there without its
// mainloop's lock while that mainloop's thread still runs, which now and then
// aborts the process inside libpulse ("io_events_please_scan"). Flushes
// standard output and error first; in AddressSanitizer builds runs the leak
// check first. Main thread.
[[noreturn]] void audio_exit(int status);

}  // namespace platform
