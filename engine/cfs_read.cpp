// SPDX-License-Identifier: GPL-3.0-or-later
#define ODR_LOG_MODULE "cfs_read"
#include "odr_log.h"
#include "cfs_read.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "queue.h"

// Messages of the public functions carry their own name; those of the thread
// body carry the thread's name.

tCFS_HANDLE* g_cfs_handle = nullptr;

namespace {

constexpr uint32_t REQ_CONTINUE = 0xFFFFFFFFu;
constexpr int QUEUE_LIMIT = 100;

const char* const HASH_LINE = "########################";                             // 24
const char* const BANG_LINE = "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!";    // 49
const char* const GT_LINE = ">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>";           // 43

std::atomic<CFS_READ_notify_fn> s_notify{nullptr};
std::atomic<CFS_READ_sleep_fn> s_sleep{nullptr};
std::atomic<CFS_READ_clock_fn> s_clock{nullptr};
std::atomic<CFS_READ_state_fn> s_state{nullptr};
std::atomic<CFS_READ_load_fn> s_load_hook{nullptr};

// Generation of the read thread running on this thread; 0 elsewhere.
thread_local uint32_t t_generation = 0;
std::atomic<uint32_t> s_generations{0};

// Taken by the read thread whenever it replaces or closes g_cfs_handle, and by
// the window's accessors, so that they never look at a handle being closed.
std::mutex s_handle_lock;

// Set once a read met the end of the block; a read that continues from there
// gets the end again instead of a seek failure. Cleared by a load and by any
// read at an explicit entry. Read thread only.
bool s_block_end = false;

// Set by a load that stopped for a password, cleared by the next load, by
// CFS_READ_password_release and when a thread starts or ends.
std::atomic<bool> s_password_wait{false};
// Counts the stops for a password (CFS_READ_password_stop).
std::atomic<uint32_t> s_password_stops{0};

int read_frame(tCFS_FRAME* f, tCFS_FRAME_REQ* req)
{
    if (req->index != REQ_CONTINUE)
        s_block_end = false;
    else if (s_block_end)
        return -2;
    int r = cfs_get_next_frame_local(g_cfs_handle, f, req);
    if (r == -2)
        s_block_end = true;
    return r;
}

enum class Next { Wait, Run, Loop, Switch, Load, Exit };

struct ReadState {
    tCFS_FRAME* frame = nullptr;
    tCFS_FRAME_REQ* req = nullptr;
    int32_t result = 0;
    bool one_frame = false;
    // A run started in one-frame mode by a stop, a pause or a load: it reads
    // key frames only, so it must never play on.
    bool still_run = false;
    int32_t target = -1;      // jump target of the current one-frame reading, -1 none
    bool pushed[2] = {false, false};
    uint32_t n_iframe = 0;
    uint32_t n_pframe = 0;
    uint32_t n_audio = 0;
    // Pacing schedule of the selected channel's video frames: each is due its
    // timestamp's distance from the schedule's first frame after that frame
    // was paced, on the monotonic clock. Time spent reading, decoding and
    // drawing is absorbed, so playback keeps real time; a late frame gets no
    // pause. Any break (load, run start, jump, channel or speed change, a
    // timestamp gap outside 1..999 ms, a stall of a second) starts it afresh.
    bool sched_on = false;
    int32_t sched_channel = -1;
    uint32_t prev_time = 0;    // time of the selected channel's previous video frame, ms
    uint64_t sched_start = 0;  // clock at the schedule's first frame, ms
    uint64_t sched_media = 0;  // timestamp distance from that frame, ms
};

void notify(PLAYER_CTX* ctx, tCFS_FRAME* frame, int32_t pos, int32_t total)
{
    CFS_READ_notify_fn fn = s_notify.load();
    if (fn)
        fn(ctx, frame, pos, total);
}

void pace_sleep(uint32_t ms)
{
    CFS_READ_sleep_fn fn = s_sleep.load();
    if (fn)
        fn(ms);
    else
        CFS_READ_sleep_ms(ms);
}

uint64_t clock_ms()
{
    CFS_READ_clock_fn fn = s_clock.load();
    return fn ? fn() : CFS_READ_now_ms();
}

int32_t frame_total()
{
    return g_cfs_handle ? static_cast<int32_t>(g_cfs_handle->frame_count) : 0;
}

void report_state(PLAYER_CTX* ctx, int state)
{
    CFS_READ_state_fn fn = s_state.load();
    if (fn)
        fn(ctx, state);
}

bool running(PLAYER_CTX* ctx) { return ctx->thread_run.load() != 0; }

void reset_queue(tQUEUE* q)
{
    if (q)
        queue_reset(q);
}

void set_handle(tCFS_HANDLE* h)
{
    std::lock_guard<std::mutex> lock(s_handle_lock);
    g_cfs_handle = h;
}

void close_handle()
{
    std::lock_guard<std::mutex> lock(s_handle_lock);
    cfs_close(g_cfs_handle);
    g_cfs_handle = nullptr;
}

tQUEUE_FRAME_HDR make_header(const tCFS_FRAME* f)
{
    tQUEUE_FRAME_HDR h{};
    h.marker = 3;
    h.channel = f->channel;
    h.kind = f->kind;
    h.length = f->length;
    h.width = f->width;
    h.height = f->height;
    h.index = static_cast<int32_t>(f->index);
    h.total = frame_total();
    h.time_ms = f->time_ms;
    return h;
}

// A wake-up given while a load was under way is dropped once the load is
// done, so the load's own run is the only one. A wake-up that ends the thread
// is never dropped: thread_run is cleared before that signal is given.
void absorb_wakeup(PLAYER_CTX* ctx)
{
    tOS_EVENT* ev = &ctx->thread_event;
    pthread_mutex_lock(&ev->mutex);
    if (running(ctx)) {
        ev->pending = 0;
        ev->value = 0;
    }
    pthread_mutex_unlock(&ev->mutex);
}

// True while a wake-up is waiting to be taken: the window gave a command.
bool wakeup_pending(PLAYER_CTX* ctx)
{
    tOS_EVENT* ev = &ctx->thread_event;
    pthread_mutex_lock(&ev->mutex);
    bool pending = ev->pending != 0;
    pthread_mutex_unlock(&ev->mutex);
    return pending;
}

void log_end_of_block(ReadState* s)
{
    ODR_LOG_AS("CFS_READ_thread", "End of frame : [%d / %d]", s->result, frame_total());
    ODR_LOG_AS("CFS_READ_thread", "FRAME COUNT IFRAME / PFRAME / AUDIO : %d / %d / %d", s->n_iframe, s->n_pframe, s->n_audio);
}

void restart_schedule(ReadState* s, int32_t channel, uint32_t time_ms, uint64_t now)
{
    s->sched_on = true;
    s->sched_channel = channel;
    s->prev_time = time_ms;
    s->sched_start = now;
    s->sched_media = 0;
}

// After a video frame: waits until the next one is due (see ReadState).
void pace(PLAYER_CTX* ctx, ReadState* s)
{
    const tCFS_FRAME* f = s->frame;
    const int32_t selected = ctx->cur_channel.load();
    if (f->channel != selected)
        return;
    if (player_ctx_status(ctx) == PB_FAST) {
        pace_sleep(10);
        s->sched_on = false;
        return;
    }
    const uint32_t t = static_cast<uint32_t>(f->time_ms);
    const uint32_t gap = t - s->prev_time;  // unsigned: an earlier time is a large gap
    const uint64_t now = clock_ms();
    if (!s->sched_on || s->sched_channel != selected || gap < 1 || gap > 999) {
        restart_schedule(s, selected, t, now);
        return;
    }
    s->prev_time = t;
    s->sched_media += gap;
    const uint64_t due = s->sched_start + s->sched_media;
    if (due <= now) {
        // Late: no pause. A second or more behind (the machine stalled) is not
        // caught up by rushing: the schedule starts afresh.
        if (now - due >= 1000)
            restart_schedule(s, selected, t, now);
        return;
    }
    const uint64_t pause = due - now;
    pace_sleep(static_cast<uint32_t>(pause < 1000 ? pause : 999));
}

// Takes a status change of the thread's own only when the window has not
// written another command meanwhile.
void change_status(PLAYER_CTX* ctx, int32_t from, int32_t to)
{
    ctx->status.compare_exchange_strong(from, to, std::memory_order_acq_rel);
}

// What follows a wake-up: end, a single step, or a run.
Next after_wake(PLAYER_CTX* ctx)
{
    if (!running(ctx))
        return Next::Exit;
    if (player_ctx_status(ctx) == PB_STEP) {
        CFS_READ_forward_one_frame(ctx);
        ODR_LOG_AS("CFS_READ_thread", "%s", HASH_LINE);
        return Next::Wait;
    }
    return Next::Run;
}

// A run's jump target is used up when the run ends, whether or not it showed
// a picture (a target at or past the block's end shows none); one the window
// has set meanwhile stays for the run its command starts.
void drop_target(PLAYER_CTX* ctx, ReadState* s)
{
    int32_t t = s->target;
    if (t != -1)
        ctx->jump_frame.compare_exchange_strong(t, -1);
    s->target = -1;
}

// The entry a run with a jump target reads from: the target, from which the
// reading goes on to the next key frames; or, when the window asked for the
// key frames at or before it (jump_back, taken with the target), the entry
// those are read from, so that a step back lands before the target and not
// on the picture already shown after it.
uint32_t jump_entry(PLAYER_CTX* ctx, int32_t target)
{
    const bool back = ctx->jump_back.exchange(0) != 0;
    if (!back || target < 0 || !g_cfs_handle)
        return static_cast<uint32_t>(target);
    const uint32_t from = cfs_key_frames_at_or_before(g_cfs_handle, static_cast<uint32_t>(target));
    ODR_LOG_AS("CFS_READ_thread", "Back to %d from %u", target, from);
    return from;
}

Next wait_point(PLAYER_CTX* ctx, ReadState* s)
{
    drop_target(ctx, s);
    ODR_LOG_AS("CFS_READ_thread", "cfs read thread wait");
    if (player_ctx_status(ctx) == PB_LOAD && running(ctx) && player_ctx_load_pending(ctx))
        return Next::Switch;
    report_state(ctx, CFS_READ_STATE_WAIT);
    os_event_wait(&ctx->thread_event, nullptr, -1);
    ODR_LOG_AS("CFS_READ_thread", "%s", HASH_LINE);
    ODR_LOG_AS("CFS_READ_thread", "cfs read thread enter");
    if (s_password_wait.load() && running(ctx) && player_ctx_status(ctx) != PB_LOAD)
        return Next::Wait;
    return after_wake(ctx);
}

Next run_start(PLAYER_CTX* ctx, ReadState* s)
{
    memset(s->frame, 0, sizeof(*s->frame));
    memset(s->req, 0, sizeof(*s->req));
    s->pushed[0] = s->pushed[1] = false;
    s->n_iframe = s->n_pframe = s->n_audio = 0;

    tCFS_FRAME_REQ* req = s->req;
    req->index = REQ_CONTINUE;
    req->channel_mask = ctx->cur_channel.load() == 1 ? 2 : 1;
    req->want_gps = 1;
    req->want_audio = 1;
    req->want_se = 0;
    ctx->last_iframe_ch0.store(-1);
    ctx->last_iframe_ch1.store(-1);

    int32_t st = player_ctx_status(ctx);
    if (st == PB_STOP || st == PB_PAUSE || st == PB_LOAD) {
        int32_t jump = ctx->jump_frame.load();
        ODR_LOG_AS("CFS_READ_thread", "Oneframe mode go %d", jump);
        req->index = jump_entry(ctx, jump);
        req->iframe_only = 1;
        req->want_audio = 0;
        req->want_gps = 0;
        s->one_frame = true;
        s->still_run = true;
        s->target = jump;
        if (st == PB_LOAD)
            return Next::Switch;
    } else {
        req->iframe_only = 0;
        req->want_audio = 1;
        req->want_gps = 1;
        s->one_frame = false;
        s->still_run = false;
    }

    if (ctx->backup_mode.load() == 1) {
        req->iframe_only = 0;
        req->want_gps = 0;
        req->want_se = 0;
        req->want_audio = 1;
        s->one_frame = false;
        s->still_run = false;
        req->index = 0;
    }

    reset_queue(ctx->queue_video_ch0);
    reset_queue(ctx->queue_video_ch1);
    reset_queue(ctx->queue_audio);
    s->result = 0;
    s->sched_on = false;

    if (!g_cfs_handle) {
        notify(ctx, s->frame, PB_NOTIFY_LOAD_FAIL, 0);
        return Next::Wait;
    }
    return Next::Loop;
}

void check_queues(PLAYER_CTX* ctx)
{
    tQUEUE* v0 = ctx->queue_video_ch0;
    tQUEUE* v1 = ctx->queue_video_ch1;
    for (;;) {
        int c0 = queue_count(v0);
        int c1 = queue_count(v1);
        if (c0 < QUEUE_LIMIT && c1 < QUEUE_LIMIT)
            break;
        ODR_LOG_AS("CFS_READ_thread", "Queue Warning!!!!! : %d / %d", c0, c1);
        if (c0 >= QUEUE_LIMIT)
            reset_queue(v0);
        if (c1 >= QUEUE_LIMIT)
            reset_queue(v1);
    }
    int ca = queue_count(ctx->queue_audio);
    if (ca >= QUEUE_LIMIT) {
        ODR_LOG_AS("CFS_READ_thread", "Queue Audio Warning!!!!! : %d", ca);
        reset_queue(ctx->queue_audio);
    }
}

// Video frame in one-frame mode: decides whether the run has shown enough.
Next one_frame_done(PLAYER_CTX* ctx, ReadState* s)
{
    tCFS_FRAME* f = s->frame;
    const bool enough = g_cfs_handle->main_hdr.cam_count != 2 || (s->pushed[0] && s->pushed[1]);
    if (s->target == -1) {
        notify(ctx, f, 0, frame_total());
        if (enough) {
            s->one_frame = false;
            pace(ctx, s);
            return Next::Switch;
        }
        return Next::Loop;
    }
    notify(ctx, f, static_cast<int32_t>(f->index), frame_total());
    if (enough) {
        drop_target(ctx, s);
        s->one_frame = false;
        pace(ctx, s);
        return Next::Switch;
    }
    s->req->index = static_cast<uint32_t>(!s->pushed[0] ? ctx->last_iframe_ch0.load() : ctx->last_iframe_ch1.load());
    return Next::Loop;
}

Next read_pass(PLAYER_CTX* ctx, ReadState* s)
{
    if (!running(ctx))
        return Next::Exit;

    if (s->result < 0) {
        ODR_LOG_AS("CFS_READ_thread", "%s", BANG_LINE);
        ODR_LOG_AS("CFS_READ_thread", "%s", BANG_LINE);
        ODR_LOG_AS("CFS_READ_thread", "%s", BANG_LINE);
        log_end_of_block(s);
        if (player_ctx_status(ctx) != PB_FAST)
            notify(ctx, s->frame, PB_NOTIFY_END, 0);
        return Next::Wait;
    }

    if (s->still_run) {
        // A command given while the still picture is being looked for ends
        // this run; its wake-up starts the run the command asks for, from the
        // picture shown (or the block start when none was yet).
        if (wakeup_pending(ctx)) {
            s->still_run = false;
            int32_t st = player_ctx_status(ctx);
            return st == PB_CLOSE || st == PB_LOAD ? Next::Switch : Next::Wait;
        }
        // The picture was shown and the status asks for more: read on with
        // every frame, not key frames only.
        if (!s->one_frame) {
            s->still_run = false;
            s->req->iframe_only = 0;
            s->req->want_audio = 1;
            s->req->want_gps = 1;
        }
    }

    check_queues(ctx);

    tCFS_FRAME* f = s->frame;
    s->result = read_frame(f, s->req);
    if (s->result < 0 && !running(ctx))
        return Next::Exit;  // given up (or failed) on the way out: nothing to report
    if (s->result < 0) {
        ODR_LOG_RAW("cfs_get_next_frame failed :%d\n", s->result);
        notify(ctx, f, s->result == -2 ? PB_NOTIFY_END : PB_NOTIFY_READ_FAIL, 0);
        return Next::Wait;
    }
    tQUEUE_FRAME_HDR hdr = make_header(f);
    s->req->index = static_cast<uint32_t>(s->result);

    if (f->kind == CFS_FRAME_I)
        s->n_iframe++;
    else if (f->kind == CFS_FRAME_P)
        s->n_pframe++;
    else if (f->kind == CFS_FRAME_AUDIO)
        s->n_audio++;

    if (s->one_frame && f->kind != CFS_FRAME_I) {
        ODR_LOG_AS("CFS_READ_thread", "wait for iframe");
        s->req->index = REQ_CONTINUE;
        return Next::Loop;
    }

    if (ctx->backup_mode.load() == 1) {
        if (player_ctx_status(ctx) == PB_STOP)
            return Next::Wait;
        notify(ctx, f, static_cast<int32_t>(f->index), frame_total());
        s->req->index = REQ_CONTINUE;
        return Next::Loop;
    }

    int32_t st = player_ctx_status(ctx);
    if (st == PB_CHANGE_CH || st == PB_JUMP || st == PB_JUMP_STOP) {
        if (f->kind != CFS_FRAME_I) {
            s->req->index = REQ_CONTINUE;
            ODR_LOG_AS("CFS_READ_thread", "wait for iframe");
            return Next::Loop;
        }
        change_status(ctx, st, st == PB_JUMP_STOP ? PB_STOP : PB_PLAY);
    }

    if (static_cast<uint32_t>(s->result) >= g_cfs_handle->frame_count) {
        log_end_of_block(s);
        ctx->last_iframe_ch0.store(-1);
        ctx->last_iframe_ch1.store(-1);
        s->pushed[0] = s->pushed[1] = false;
        notify(ctx, f, PB_NOTIFY_END, 0);
        return Next::Wait;
    }

    switch (f->kind) {
    case CFS_FRAME_GPS:
        notify(ctx, f, static_cast<int32_t>(f->index), frame_total());
        return Next::Switch;
    case CFS_FRAME_AUDIO:
        if (ctx->queue_audio)
            queue_push(ctx->queue_audio, f->data, f->length);
        notify(ctx, f, static_cast<int32_t>(f->index), frame_total());
        return Next::Switch;
    case CFS_FRAME_I:
    case CFS_FRAME_P:
        break;
    default:  // "SE" and anything else
        return Next::Switch;
    }

    const bool ch0 = f->channel == 0;
    if (f->kind == CFS_FRAME_I) {
        if (ch0) {
            ctx->last_iframe_ch0.store(static_cast<int32_t>(f->index));
            s->pushed[0] = true;
        } else {
            ctx->last_iframe_ch1.store(static_cast<int32_t>(f->index));
            s->pushed[1] = true;
        }
    }
    s->result = queue_push2(ch0 ? ctx->queue_video_ch0 : ctx->queue_video_ch1, &hdr, sizeof(hdr), f->data,
                            f->length);

    if (!s->one_frame) {
        notify(ctx, f, static_cast<int32_t>(f->index), frame_total());
        pace(ctx, s);
        return Next::Switch;
    }
    return one_frame_done(ctx, s);
}

Next status_switch(PLAYER_CTX* ctx, ReadState* s)
{
    int32_t st = player_ctx_status(ctx);
    switch (st) {
    case PB_CLOSE:
        close_handle();
        ctx->thread_run.store(0);
        return Next::Wait;
    case PB_PAUSE:
    case PB_STOP:
        return Next::Wait;
    case PB_PLAY:
    case 3:
    case 4:
    case PB_CHANGE_CH:
        return Next::Loop;
    case PB_JUMP: {
        ODR_LOG_AS("CFS_READ_thread", "Jump to %d %d", ctx->jump_frame.load(), frame_total());
        s->req->index = jump_entry(ctx, ctx->jump_frame.exchange(-1));
        s->sched_on = false;
        reset_queue(ctx->queue_video_ch0);
        reset_queue(ctx->queue_video_ch1);
        s->pushed[0] = s->pushed[1] = false;
        return Next::Loop;
    }
    case PB_JUMP_STOP:
        s->req->index = jump_entry(ctx, ctx->jump_frame.exchange(-1));
        s->one_frame = true;
        s->target = -1;
        change_status(ctx, PB_JUMP_STOP, PB_STOP);
        return Next::Loop;
    case PB_ONE_FRAME:
    case 13:
        s->one_frame = true;
        s->target = ctx->jump_frame.load();
        s->pushed[0] = s->pushed[1] = false;
        return Next::Loop;
    case PB_LOAD:
        return Next::Load;
    default:
        ODR_LOG_AS("CFS_READ_thread", "Unknown Player Status!! : %d", st);
        return Next::Wait;
    }
}

// Ends a load, unless the window posted another request while this one ran:
// that request stands whole, and the wait point takes it up at once (returns
// true). Otherwise the status becomes PB_STOP after a failure, or the saved
// status, read only now: a command given while the load was under way has
// put its status there (player_ctx_command).
bool finish_load(PLAYER_CTX* ctx, bool loaded)
{
    std::lock_guard<std::mutex> lock(ctx->open_lock);
    if (ctx->load_posted != ctx->load_taken)
        return true;
    int32_t saved = ctx->saved_status.exchange(-1);
    player_ctx_set_status(ctx, !loaded || saved == PB_LOAD || saved < 0 ? PB_STOP : saved);
    return false;
}

Next load(PLAYER_CTX* ctx, ReadState* s)
{
    s->sched_on = false;
    s_password_wait.store(false);

    // Take the request; the fields are empty again once it was taken. A
    // PB_LOAD with no request posted (a stale status) loads nothing.
    char path[PLAYER_OPEN_PATH_SIZE];
    uint32_t filepos;
    {
        std::lock_guard<std::mutex> lock(ctx->open_lock);
        if (ctx->load_posted == ctx->load_taken) {
            ODR_LOG_AS("CFS_READ_thread", "no load request, ignored");
            change_status(ctx, PB_LOAD, PB_STOP);
            return Next::Wait;
        }
        ctx->load_taken = ctx->load_posted;
        // A row opened never inherits the jump or the one-frame reading of
        // the row before it.
        ctx->jump_frame.store(-1);
        ctx->jump_back.store(0);
        s->target = -1;
        s->one_frame = false;
        s->still_run = false;
        memcpy(path, ctx->open_path, sizeof(path));
        path[sizeof(path) - 1] = '\0';
        filepos = ctx->open_filepos.load();
        memset(ctx->open_path, 0, sizeof(ctx->open_path));
        ctx->open_filepos.store(0);
    }

    if (CFS_READ_load_fn hook = s_load_hook.load())
        hook(ctx, path);
    close_handle();
    tCFS_HANDLE* h = cfs_load(path);
    if (h)
        h->run_flag = &ctx->thread_run;  // long reads give up once the thread is to end
    set_handle(h);
    s_block_end = false;
    if (!h) {
        ODR_LOG_AS("CFS_READ_thread", "CFS LOAD FAILED!!!!! %s", path);
        absorb_wakeup(ctx);
        if (finish_load(ctx, false))
            return Next::Wait;
        notify(ctx, s->frame, PB_NOTIFY_LOAD_FAIL, 0);
        return Next::Wait;
    }
    int r = cfs_set_event_file_pos(h, filepos);
    if (r < 0 && !running(ctx))
        return Next::Exit;
    if (r < 0) {
        ODR_LOG_AS("CFS_READ_thread", "cfs_set_event_file_pos FAILED!!!!! :%d", r);
        absorb_wakeup(ctx);
        if (finish_load(ctx, false))
            return Next::Wait;
        notify(ctx, s->frame, PB_NOTIFY_READ_FAIL, 0);
        return Next::Wait;
    }

    absorb_wakeup(ctx);
    if (finish_load(ctx, true))
        return Next::Wait;

    if (CFS_READ_has_password() == 1) {
        s_password_stops.fetch_add(1);  // before the stop shows
        s_password_wait.store(true);
        notify(ctx, nullptr, PB_NOTIFY_PASSWORD, 0);
        return Next::Wait;
    }

    return after_wake(ctx);
}

}  // namespace

void CFS_READ_set_notify(CFS_READ_notify_fn fn) { s_notify.store(fn); }
void CFS_READ_set_sleep(CFS_READ_sleep_fn fn) { s_sleep.store(fn); }
void CFS_READ_set_clock(CFS_READ_clock_fn fn) { s_clock.store(fn); }
void CFS_READ_set_state_hook(CFS_READ_state_fn fn) { s_state.store(fn); }
void CFS_READ_set_load_hook(CFS_READ_load_fn fn) { s_load_hook.store(fn); }

uint32_t CFS_READ_generation() { return t_generation; }

bool CFS_READ_is_current(PLAYER_CTX* ctx, uint32_t gen)
{
    return gen != 0 && ctx->thread_gen.load() == gen && ctx->thread_run.load() != 0;
}

void CFS_READ_sleep_ms(uint32_t ms)
{
    timespec ts{};
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    nanosleep(&ts, nullptr);
}

uint64_t CFS_READ_now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

int CFS_READ_has_password()
{
    std::lock_guard<std::mutex> lock(s_handle_lock);
    return g_cfs_handle && cfs_isExsist_password(g_cfs_handle) == 1 ? 1 : 0;
}

// Copies one text field of the open recording's main header under the handle lock.
static int copy_main_hdr_field(char* dst, char (tORBEK_MAIN_HDR::*field)[80])
{
    if (!dst)
        return 0;
    std::lock_guard<std::mutex> lock(s_handle_lock);
    if (!g_cfs_handle)
        return 0;
    memcpy(dst, g_cfs_handle->main_hdr.*field, sizeof(g_cfs_handle->main_hdr.*field));
    return 1;
}

int CFS_READ_get_id(char* dst) { return copy_main_hdr_field(dst, &tORBEK_MAIN_HDR::user_id); }

int CFS_READ_get_password(char* dst) { return copy_main_hdr_field(dst, &tORBEK_MAIN_HDR::password); }

int CFS_READ_password_pending() { return s_password_wait.load() ? 1 : 0; }

uint32_t CFS_READ_password_stop() { return s_password_stops.load(); }

void CFS_READ_password_release(PLAYER_CTX* ctx)
{
    s_password_wait.store(false);
    CFS_READ_start(ctx);
}

int CFS_READ_forward_one_frame(PLAYER_CTX* ctx)
{
    ODR_LOG_RAW("ENTER FORWARD ONE FRAME\n");
    tCFS_FRAME frame{};
    tCFS_FRAME_REQ req{};
    req.index = REQ_CONTINUE;
    req.iframe_only = 1;
    req.want_audio = 0;
    req.want_gps = 0;
    req.want_se = 0;
    int r = read_frame(&frame, &req);
    if (r < 0) {
        player_ctx_set_status(ctx, PB_STEP_FAILED);
        return 1;
    }
    tQUEUE_FRAME_HDR hdr = make_header(&frame);
    if (ctx->queue_video_ch0)
        queue_push2(ctx->queue_video_ch0, &hdr, sizeof(hdr), frame.data, frame.length);
    notify(ctx, &frame, static_cast<int32_t>(frame.index), frame_total());
    return 1;
}

void* CFS_READ_thread(void* arg)
{
    PLAYER_CTX* ctx = static_cast<PLAYER_CTX*>(arg);
    t_generation = ctx->thread_gen.load();
    ReadState s;
    s_block_end = false;
    s.frame = static_cast<tCFS_FRAME*>(calloc(1, sizeof(tCFS_FRAME)));
    s.req = static_cast<tCFS_FRAME_REQ*>(calloc(1, sizeof(tCFS_FRAME_REQ)));
    ODR_LOG_AS("CFS_READ_thread", "%s", HASH_LINE);

    Next next = Next::Wait;
    if (!s.frame || !s.req) {
        ODR_LOG_AS("CFS_READ_thread", "malloc failed");
        next = Next::Exit;
    }
    while (next != Next::Exit) {
        switch (next) {
        case Next::Wait: next = wait_point(ctx, &s); break;
        case Next::Run: next = run_start(ctx, &s); break;
        case Next::Loop: next = read_pass(ctx, &s); break;
        case Next::Switch: next = status_switch(ctx, &s); break;
        case Next::Load: next = load(ctx, &s); break;
        case Next::Exit: break;
        }
    }

    ODR_LOG_AS("CFS_READ_thread", "@@@@@@@");
    free(s.frame);
    free(s.req);
    ODR_LOG_AS("CFS_READ_thread", "%s", GT_LINE);
    ODR_LOG_AS("CFS_READ_thread", "%s", GT_LINE);
    ODR_LOG_AS("CFS_READ_thread", "%s", HASH_LINE);
    ODR_LOG_AS("CFS_READ_thread", "cfs read thread EXIT");
    report_state(ctx, CFS_READ_STATE_EXIT);
    return nullptr;
}

int init_CFS_READ_Thread(PLAYER_CTX* ctx)
{
    if (ctx->read_thread_set.load()) {
        ODR_LOG("read thread already running");
        return -1;
    }
    int ev = os_event_init(&ctx->thread_event);
    if (ev != 0) {
        // Without its wake-up object the thread could never be woken or ended.
        ODR_LOG("INIT THREAD : %d / no thread", ev);
        return ev;
    }
    s_password_wait.store(false);
    ctx->thread_run.store(1);
    uint32_t gen = s_generations.fetch_add(1) + 1;
    if (gen == 0)
        gen = s_generations.fetch_add(1) + 1;  // 0 means "none"
    ctx->thread_gen.store(gen);
    int r = os_thread_create(&ctx->read_thread, CFS_READ_thread, ctx);
    ODR_LOG("INIT THREAD : %d / %d", ev, r);
    if (r == 0) {
        ctx->read_thread_set.store(1);
    } else {
        ctx->thread_gen.store(0);
        ctx->thread_run.store(0);
        os_event_destroy(&ctx->thread_event);
    }
    return r;
}

void CFS_READ_start(PLAYER_CTX* ctx)
{
    ODR_LOG("~~~~");
    if (ctx->read_thread_set.load())
        os_event_signal(&ctx->thread_event, 0);
    ODR_LOG("~~~~");
}

void destroy_READ_Thread(PLAYER_CTX* ctx)
{
    if (ctx->read_thread_set.load()) {
        ctx->thread_run.store(0);
        ctx->thread_gen.store(0);  // what the ending thread posts is dropped
        os_event_signal(&ctx->thread_event, 0);
        ODR_LOG("JOIN THREAD");
        os_thread_join(ctx->read_thread);
        ctx->read_thread = pthread_t{};
        ctx->read_thread_set.store(0);
        os_event_destroy(&ctx->thread_event);
    } else {
        ODR_LOG("NO THREAD");
    }
    {
        std::lock_guard<std::mutex> lock(s_handle_lock);
        cfs_close(g_cfs_handle);
        cfs_free_index();
        g_cfs_handle = nullptr;
    }
    s_password_wait.store(false);
    ODR_LOG("FINISH");
}
