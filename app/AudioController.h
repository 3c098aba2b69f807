// SPDX-License-Identifier: GPL-3.0-or-later
// The sound output of the recording being shown. The window hands it the PCM
// of every audio frame (8 kHz, signed 16-bit, mono); each frame gets a queue
// buffer of its own. The output starts once five buffers wait, pauses when the
// queue has run dry, and starts again once five have gathered.
//
// Threads: every method runs on the main thread except the queue's completion
// callback, which runs on the queue's own thread. The buffer count and both
// states change only under the controller's recursive lock; clear() and the
// destructor wait for the queue's thread and so never run under that lock.
// Only creation and the destructor wait for the sound device; clear() and
// every other call return at once when the sound server stalls.
// Buffers: the controller allocates one per frame and frees it in the callback.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "audioqueue.h"

class AudioController {
public:
    // init: null when the output queue or its timeline cannot be made.
    static std::unique_ptr<AudioController> create();
    ~AudioController();  // dealloc
    AudioController(const AudioController&) = delete;
    AudioController& operator=(const AudioController&) = delete;

    void enqueueData(const void* bytes, int length);
    void playWhenReady();
    void pause();
    void clear();
    float getVolume();
    void setVolume(float volume);
    float getPlayRate();
    void setPlayRate(float rate);

    int32_t playState();    // 2 paused, 3 waiting for buffers, 0 playing
    int32_t bufferState();  // 0 under 5 queued, 1 for 5..300, 2 above 300
    uint64_t buffersInQueue();
    void setPlayState(int32_t state);
    void setBufferState(int32_t state);
    void audioQueueReadyToReuseBuffer();

    platform::AudioQueue* queue() const { return audioQueue; }

private:
    AudioController() = default;
    void _updateInternalBufferState();
    void _doPlayWhenReady();
    void _doPause(bool waiting);
    void _doPlay();
    static void outputCallback(void* user, platform::AudioQueue* queue, platform::AudioQueueBuffer* buffer);

    platform::AudioQueue* audioQueue = nullptr;
    platform::AudioQueueTimeline* audioQueueTimeline = nullptr;
    int32_t m_playState = 2;
    int32_t m_bufferState = 0;
    uint64_t m_buffersInQueue = 0;
    std::recursive_mutex m_lock;
};
