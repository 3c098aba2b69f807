// SPDX-License-Identifier: GPL-3.0-or-later
#define ODR_LOG_MODULE "audio"
#include "AudioController.h"

#include <algorithm>
#include <cstring>

#include "odr_log.h"

using namespace platform;

namespace {
// Copies each block of PCM into a queue buffer of its own and counts it until the queue's callback
// hands it back. Both ends of that path finish in _updateInternalBufferState, which turns the
// count into a buffer state and starts or pauses the output. Starting needs play state 3, which
// playWhenReady sets from a pause and an empty queue sets by itself. Methods that hold the lock
// call others that take it again, so the mutex has to be recursive.
constexpr uint64_t kStartBuffers = 5;
constexpr uint64_t kManyBuffers = 301;
constexpr float kInitialVolume = 0.5f;
// The picture is paced in real time, so the sound plays at its own speed.
constexpr float kInitialPlayRate = 1.0f;

AudioStreamFormat streamFormat()
{
    AudioStreamFormat f;
    f.sample_rate = 8000.0;
    f.format_id = kAudioFormatLinearPCM;
    f.format_flags = kAudioFormatFlagIsSignedInteger;
    // One 16-bit mono sample is 2 bytes and, being uncompressed, a packet of its own; a second of
    // sound is 8000 * 2 = 16000 bytes.
    f.bytes_per_packet = 2;
    f.frames_per_packet = 1;
    f.bytes_per_frame = 2;
    f.channels_per_frame = 1;
    f.bits_per_channel = 16;
    f.reserved = 0;
    return f;
}
}  // namespace

std::unique_ptr<AudioController> AudioController::create()
{
    std::unique_ptr<AudioController> c(new AudioController());
    // The queue keeps the raw pointer for its callback, so the object must stay at this address.
    // On either failure the destructor cleans up whatever was made so far.
    if (AudioQueue::newOutput(streamFormat(), &AudioController::outputCallback, c.get(), &c->audioQueue) != 0)
        return nullptr;
    if (c->audioQueue->createTimeline(&c->audioQueueTimeline) != 0) return nullptr;
    c->setVolume(kInitialVolume);
    c->setPlayRate(kInitialPlayRate);
    return c;
}

AudioController::~AudioController()
{
    if (!audioQueue) return;
    // The timeline is disposed of through the queue, so it has to go first.
    if (audioQueueTimeline) audioQueue->disposeTimeline(audioQueueTimeline);
    audioQueueTimeline = nullptr;
    AudioQueue::dispose(audioQueue, true);
    audioQueue = nullptr;
}

void AudioController::enqueueData(const void* bytes, int length)
{
    AudioQueueBuffer* buf = nullptr;
    // A negative length is refused before the cast, which would turn -1 into 4294967295.
    if (length < 0 || audioQueue->allocateBuffer(static_cast<uint32_t>(length), &buf) != 0) {
        ODR_PLOG("AudioQueueAllocateBuffer failed");
        return;
    }
    if (length > 0) std::memcpy(buf->data, bytes, static_cast<size_t>(length));
    buf->size = static_cast<uint32_t>(length);
    AudioStreamPacketDescription packet;
    packet.start_offset = 0;
    packet.variable_frames_in_packet = 1;
    packet.data_byte_size = 1024;
    // Held from before the enqueue until the count is raised. Otherwise the callback could finish
    // this buffer first, find the count at 0 and leave it alone, and the late increment would
    // count a buffer that is gone.
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (audioQueue->enqueueBuffer(buf, 1, &packet) != 0) {
        ODR_PLOG("AudioQueueenqueueCurrentFillBuffer failed");
        // A rejected buffer will not come back through the callback, so it is freed here.
        audioQueue->freeBuffer(buf);
        return;
    }
    ++m_buffersInQueue;
    _updateInternalBufferState();
}

void AudioController::outputCallback(void* user, AudioQueue* queue, AudioQueueBuffer* buffer)
{
    auto* self = static_cast<AudioController*>(user);
    queue->freeBuffer(buffer);
    std::lock_guard<std::recursive_mutex> g(self->m_lock);
    self->audioQueueReadyToReuseBuffer();
}

void AudioController::audioQueueReadyToReuseBuffer()
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // The count is unsigned: going below 0 would wrap to a huge value and read as a full queue.
    if (m_buffersInQueue > 0) --m_buffersInQueue;
    _updateInternalBufferState();
}

void AudioController::_updateInternalBufferState()
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    const uint64_t n = m_buffersInQueue;
    int st = audioQueue->prime(static_cast<uint32_t>(std::min(n, kStartBuffers)), nullptr);
    if (st != 0) ODR_PLOG("AudioQueuePrime failed: %d", st);
    // Stored before _doPlay is called, which starts the output only when this is not 0. A count of
    // 4 gives 0, 5 gives 1 and 301 gives 2.
    setBufferState(n >= kManyBuffers ? 2 : n >= kStartBuffers ? 1 : 0);
    // Running dry leaves state 3, so the fifth new buffer restarts the sound without another
    // playWhenReady.
    if (n == 0) _doPause(true);
    // After pause() the state is 2, so buffers gather here without starting the output.
    if (n >= kStartBuffers && m_playState == 3) _doPlay();
}

void AudioController::_doPlay()
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (m_bufferState != 0) {
        int st = audioQueue->prime(static_cast<uint32_t>(std::min(m_buffersInQueue, kStartBuffers)), nullptr);
        if (st != 0) ODR_PLOG("AudioQueuePrime failed: %d", st);
        st = audioQueue->start();
        if (st != 0) ODR_PLOG("AudioQueueStart failed: %d", st);
        setPlayState(0);
    } else if (m_playState == 2) {
        setPlayState(3);
    }
}

void AudioController::playWhenReady() { _doPlayWhenReady(); }

void AudioController::_doPlayWhenReady()
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (m_playState != 2) return;
    setPlayState(3);
    // Five buffers may be waiting already; checking now starts them without waiting for the next
    // enqueue.
    _updateInternalBufferState();
}

void AudioController::pause() { _doPause(false); }

void AudioController::_doPause(bool waiting)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    int st = audioQueue->pause();
    if (st != 0) ODR_PLOG("AudioQueuePause failed: %d", st);
    setPlayState(waiting ? 3 : 2);
}

// Both calls wait for the queue's feeder thread (never for the sound device),
// whose callback takes the lock: they run without it.
void AudioController::clear()
{
    audioQueue->stop(true);
    audioQueue->reset();
}

float AudioController::getVolume()
{
    float v = 0;
    if (audioQueue->getParameter(kAudioQueueParam_Volume, &v) != 0) return 1.0f;
    return v;
}

void AudioController::setVolume(float volume)
{
    audioQueue->setParameter(kAudioQueueParam_Volume, std::clamp(volume, 0.0f, 1.0f));
}

float AudioController::getPlayRate()
{
    float v = 0;
    if (audioQueue->getParameter(kAudioQueueParam_PlayRate, &v) != 0) return 1.0f;
    return v;
}

void AudioController::setPlayRate(float rate)
{
    // The rate can slow the sound but not speed it up: 2.0 becomes 1.0.
    rate = std::clamp(rate, 0.0f, 1.0f);
    // If the rate cannot be read, getPlayRate reports 1.0, and a request for 1.0 then counts as
    // already met.
    if (rate == getPlayRate()) return;
    audioQueue->setTimePitch(rate != 1.0f);
    audioQueue->setParameter(kAudioQueueParam_PlayRate, rate);
}

int32_t AudioController::playState()
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_playState;
}

int32_t AudioController::bufferState()
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_bufferState;
}

uint64_t AudioController::buffersInQueue()
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_buffersInQueue;
}

void AudioController::setPlayState(int32_t state)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (m_playState != state) m_playState = state;
}

void AudioController::setBufferState(int32_t state)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (m_bufferState != state) m_bufferState = state;
}
