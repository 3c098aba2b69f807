// SPDX-License-Identifier: GPL-3.0-or-later
// The read thread: opens the chosen recording, positions it on the chosen
// event block, reads its frames in index order, paces the video frames by
// their timestamps, fills the frame queues and reports every frame, the end of
// the block and every failure to the window's frame callback.
//
// The window commands it through PLAYER_CTX (write the fields, then `status`)
// and CFS_READ_start; destroy_READ_Thread ends it. A frame callback that hands
// work to the main thread and waits must give up once `thread_run` is 0, so
// that destroy_READ_Thread on the main thread can never deadlock with it; the
// thread itself looks at `thread_run` after every frame and ends without
// playing the rest of the block.
#pragma once

#include <cstdint>

#include "cfs.h"
#include "player_ctx.h"

// The recording open in the read thread, or NULL.
extern tCFS_HANDLE* g_cfs_handle;

// Frame callback: (ctx, frame or NULL, position or PB_NOTIFY_* code, total).
using CFS_READ_notify_fn = void (*)(PLAYER_CTX*, tCFS_FRAME*, int32_t, int32_t);
// Pause used for pacing, in milliseconds.
using CFS_READ_sleep_fn = void (*)(uint32_t ms);
// Monotonic clock in milliseconds, read once per paced frame (the pacing
// schedule's clock).
using CFS_READ_clock_fn = uint64_t (*)();
// Called on the read thread when it is about to block at its wait point
// (CFS_READ_STATE_WAIT) and when it ends (CFS_READ_STATE_EXIT).
enum : int { CFS_READ_STATE_WAIT = 0, CFS_READ_STATE_EXIT = 1 };
using CFS_READ_state_fn = void (*)(PLAYER_CTX*, int state);

// Registers the frame callback (the window's notify_pb_frame); NULL: frames
// are still queued but not reported.
void CFS_READ_set_notify(CFS_READ_notify_fn fn);
// Replace the pacing sleep and the clock (NULL restores the real ones).
void CFS_READ_set_sleep(CFS_READ_sleep_fn fn);
void CFS_READ_set_clock(CFS_READ_clock_fn fn);
void CFS_READ_set_state_hook(CFS_READ_state_fn fn);

// Starts the read thread (waiting for a command). 0, or the error of the
// wake-up object or of the thread creation; then no thread runs.
int init_CFS_READ_Thread(PLAYER_CTX* ctx);

// Generations: every read thread started gets a new number. Work that the
// frame callback posts to the main thread carries CFS_READ_generation() (called
// on the read thread: its own number; 0 on any other thread), and the main
// thread drops it unless CFS_READ_is_current(ctx, gen): the thread that posted
// it still runs and is the live one (destroy_READ_Thread ends a generation
// before it joins the thread).
uint32_t CFS_READ_generation();
bool CFS_READ_is_current(PLAYER_CTX* ctx, uint32_t gen);

// Tests: called on the read thread when it has taken a load request, before it
// opens the recording (NULL: nothing).
using CFS_READ_load_fn = void (*)(PLAYER_CTX*, const char* path);
void CFS_READ_set_load_hook(CFS_READ_load_fn fn);
void CFS_READ_start(PLAYER_CTX* ctx);
void destroy_READ_Thread(PLAYER_CTX* ctx);

int CFS_READ_has_password();
int CFS_READ_get_id(char* dst);        // copies the 80-byte field whole
int CFS_READ_get_password(char* dst);  // copies the 80-byte field whole

// Password stop: once the thread has reported PB_NOTIFY_PASSWORD it drops
// every wake-up except a load (PB_LOAD), its end, or CFS_READ_password_release,
// so no command of the window plays a recording whose password was not given.
// CFS_READ_password_pending: 1 while it stops so. Both called by the window.
// CFS_READ_password_stop: the number of the latest stop (each stop has a new
// one), so that the window can tell its report from a stop already asked for.
int CFS_READ_password_pending();
uint32_t CFS_READ_password_stop();
void CFS_READ_password_release(PLAYER_CTX* ctx);

int CFS_READ_forward_one_frame(PLAYER_CTX* ctx);
void CFS_READ_sleep_ms(uint32_t ms);
uint64_t CFS_READ_now_ms();
void* CFS_READ_thread(void* ctx);
