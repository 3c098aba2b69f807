// SPDX-License-Identifier: GPL-3.0-or-later
// The one player context shared by the main window, the read thread, the
// video view, the export dialog and the application delegate, with the status
// values that command the read thread and the codes the read thread reports.
//
// Threads: the main thread writes the command fields and then `status`; the
// read thread reads `status` first and the other fields after it. Every
// command field is a std::atomic; the store of `status` is a release and its
// loads are acquires, so whatever was written before `status` is visible to
// the thread that sees the new status. `open_path` and `time_text` are the two
// character fields both threads touch: use the accessors below for them.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include <pthread.h>

#include "os_thread.h"

struct tDEC_HANDLE;
struct tQUEUE;

// Status word values (`status`, `saved_status`).
enum : int32_t {
    PB_CLOSE = 0,
    PB_PAUSE = 1,
    PB_PLAY = 2,
    PB_STOP = 5,
    PB_JUMP = 6,
    PB_JUMP_STOP = 7,
    PB_CHANGE_CH = 8,
    PB_STEP = 9,
    PB_STEP_FAILED = 10,
    PB_FAST = 11,
    PB_ONE_FRAME = 12,
    PB_LOAD = 14,
};

// Codes handed to the frame callback in place of a frame position.
enum : int32_t {
    PB_NOTIFY_END = -2,
    PB_NOTIFY_READ_FAIL = -3,
    PB_NOTIFY_LOAD_FAIL = -4,
    PB_NOTIFY_PASSWORD = -44,
};

constexpr int PLAYER_OPEN_PATH_SIZE = 1024;
constexpr int PLAYER_TIME_TEXT_SIZE = 128;
constexpr int PLAYER_BACKUP_NAME_SIZE = 256;

// Not packed: the atomics need their natural alignment, and the record never
// leaves the process.
struct PLAYER_CTX {
    tDEC_HANDLE* dec_ch0 = nullptr;  // decoder of channel 0 (main thread only)
    tDEC_HANDLE* dec_ch1 = nullptr;  // decoder of channel 1 (main thread only)
    void* view_controller = nullptr; // the main window's controller, not owned
    void* gl_view = nullptr;         // the video view, not owned

    std::atomic<int32_t> cur_channel{0};  // selected channel, 0 or 1
    std::atomic<int32_t> max_cam{0};      // camera count of the opened row
    std::atomic<int32_t> slider_total{0}; // frame count of the block last reported
    std::atomic<int32_t> slider_pos{0};   // index of the frame last reported

    tQUEUE* queue_video_ch0 = nullptr;
    tQUEUE* queue_video_ch1 = nullptr;
    tQUEUE* queue_audio = nullptr;

    std::atomic<int32_t> backup_mode{0};  // 1 while an export runs
    std::atomic<int32_t> backup_audio{0}; // 1 when the clip carries sound
    std::atomic<int32_t> saved_status{0}; // status to take once a load succeeded
    std::atomic<int32_t> status{0};       // PB_* command and state
    std::atomic<int32_t> jump_frame{0};   // index entry to show or jump to, -1 none
    std::atomic<uint8_t> jump_back{0};    // 1: jump_frame asks for the key frames at or before it

    pthread_t read_thread{};
    std::atomic<uint8_t> thread_run{0};   // 0 makes the read thread end
    tOS_EVENT thread_event{};             // the read thread's wake-up object

    std::atomic<int32_t> last_iframe_ch0{0}; // last queued channel-0 I-frame, -1 none
    std::atomic<int32_t> last_iframe_ch1{0}; // the same for channel 1

    char backup_name[PLAYER_BACKUP_NAME_SIZE] = {}; // export base name (main thread)
    char time_text[PLAYER_TIME_TEXT_SIZE] = {};     // guarded by text_lock
    std::atomic<uint32_t> open_filepos{0};          // event block to open with PB_LOAD
    char open_path[PLAYER_OPEN_PATH_SIZE] = {};     // guarded by open_lock
    std::atomic<uint8_t> skip_pframes{0};           // key-frame wait after a view change

    // Internal bookkeeping.
    std::atomic<uint8_t> read_thread_set{0}; // read_thread holds a joinable thread
    std::atomic<uint32_t> thread_gen{0};     // generation of the live read thread, 0 none
    uint32_t load_posted = 0;                // load requests posted (guarded by open_lock)
    uint32_t load_taken = 0;                 // the last of them the read thread took (open_lock)
    std::mutex text_lock;                    // guards time_text
    std::mutex open_lock;                    // guards open_path and its hand-over
};

// The process-wide player context.
extern PLAYER_CTX g_player_ctx;

// Start-up values of the command fields: status PB_PAUSE, channel 0, no jump
// target and no last I-frames. Queues, decoders and references stay untouched.
void player_ctx_set_startup_values(PLAYER_CTX* ctx);

// Main thread: posts a load request as one unit under open_lock: the
// recording, its block position, the status to take once loaded (PB_LOAD
// there becomes PB_STOP) and `status` PB_LOAD. A newer request replaces one
// not yet taken. Returns 0, or -1 (nothing posted) when path is NULL or does
// not fit into `open_path` with its NUL. Wake the thread afterwards.
int player_ctx_post_load(PLAYER_CTX* ctx, const char* path, uint32_t filepos, int32_t saved_status);

// Whether a posted request waits to be taken by the read thread.
bool player_ctx_load_pending(PLAYER_CTX* ctx);

// The status the player is in; while a load is pending or under way (`status`
// PB_LOAD), the status it takes once the load is done (`saved_status`, with
// PB_LOAD or none counting as PB_STOP). Main thread.
int32_t player_ctx_effective_status(PLAYER_CTX* ctx);

// A transport command of the window: its status and jump target. A target
// is shown from the key frames at or after it (the next picture there), or,
// with back, from those at or before it (a step back lands before the target).
struct PLAYER_COMMAND {
    int32_t status;
    int32_t jump_frame;  // PLAYER_JUMP_KEEP: jump_frame is left alone
    bool back = false;   // with a target: the key frames at or before it
};
constexpr int32_t PLAYER_JUMP_KEEP = INT32_MIN;

// Main thread: carries out a command without undoing a pending load. Under
// open_lock, decide(st) gets player_ctx_effective_status and returns the
// command (it may write other command fields, such as `cur_channel`).
// No load pending or under way: jump_back and jump_frame, then `status`, as
// usual; false.
// Otherwise `status` stays PB_LOAD, so the load is taken whole, and the
// command acts on the recording being loaded: its status becomes the one
// taken after the load (a jump or channel change while playing plays on, as
// PB_PLAY), and jump_frame becomes -1, since a target was a position in the
// recording being left; true. Wake the thread afterwards as usual.
bool player_ctx_command(PLAYER_CTX* ctx, const std::function<PLAYER_COMMAND(int32_t st)>& decide);

// Copies `open_path` (NUL-terminated, at most size-1 bytes) into out.
void player_ctx_get_open_path(PLAYER_CTX* ctx, char* out, size_t size);

// Time of day of the last reported frame, exchanged whole under a lock.
void player_ctx_set_time_text(PLAYER_CTX* ctx, const char* text);
void player_ctx_get_time_text(PLAYER_CTX* ctx, char* out, size_t size);

// Publishes a new status (release); the other command fields written before
// it become visible to the thread that reads it with player_ctx_status.
inline void player_ctx_set_status(PLAYER_CTX* ctx, int32_t st)
{
    ctx->status.store(st, std::memory_order_release);
}

inline int32_t player_ctx_status(const PLAYER_CTX* ctx)
{
    return ctx->status.load(std::memory_order_acquire);
}
