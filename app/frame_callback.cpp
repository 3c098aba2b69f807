// SPDX-License-Identifier: GPL-3.0-or-later
// The read thread's report of every frame, end, failure and password stop.
// Runs on the read thread; everything that touches widgets goes to the main
// thread: drawing, sound and map positions waiting, the rest without waiting.
#include "frame_callback.h"

#include <QPointer>

#include <atomic>
#include <cstdio>
#include <functional>

#define ODR_LOG_MODULE "app"
#include "odr_log.h"
#include "cfs_read.h"
#include "queue.h"
#include "handover.h"
#include "openGLView.h"
#include "ViewController.h"
#include "backup_sink.h"

namespace {

// Key-frame wait in the two-channel view: which channels have shown an I-frame.
// Touched on the read thread only.
uint8_t g_seen_ch0 = 0;
uint8_t g_seen_ch1 = 0;

// Pictures shown since the row was opened or the last end of an event.
std::atomic<int> g_shown{0};

bool thread_may_run(PLAYER_CTX* ctx) { return ctx->thread_run.load(std::memory_order_acquire) != 0; }

// Posts work to the main thread tagged with the posting read thread's
// generation: it is dropped when that thread has ended meanwhile.
void post_current(PLAYER_CTX* ctx, QObject* target, std::function<void()> fn)
{
    const uint32_t gen = CFS_READ_generation();
    handover_post(target, [ctx, gen, fn = std::move(fn)] {
        if (CFS_READ_is_current(ctx, gen)) fn();
    });
}

void draw_waiting(PLAYER_CTX* ctx, std::initializer_list<int> channels)
{
    auto* view = static_cast<openGLView*>(ctx->gl_view);
    if (!view) return;
    QPointer<openGLView> v(view);
    std::vector<int> chs(channels);
    handover_wait(
        view,
        [v, chs] {
            if (!v) return;
            for (int ch : chs) v->glDraw(ch);
        },
        [ctx] { return thread_may_run(ctx); });
}

}  // namespace

void notify_pb_frame(PLAYER_CTX* ctx, tCFS_FRAME* frame, int32_t position, int32_t total)
{
    if (!ctx) {
        ODR_LOG("SKIP\n");
        return;
    }
    auto* vc = static_cast<ViewController*>(ctx->view_controller);
    if (ctx->backup_mode.load() == 1) {
        ctx->slider_pos.store(position);
        ctx->slider_total.store(total);
        mp4_write(frame, position, total);
        return;
    }
    if (position == PB_NOTIFY_END) {
        ODR_LOG("Go Next\n");
        const bool showed = g_shown.exchange(0) > 0;
        if (vc) post_current(ctx, vc, [vc, showed] { vc->endOfEvent(showed); });
        ctx->slider_total.store(0);
        ctx->slider_pos.store(-2);
        return;
    }
    if (position == PB_NOTIFY_PASSWORD) {
        if (vc) post_current(ctx, vc, [vc] { vc->PasswordCheck(); });
        return;
    }
    if (position < -2) {
        ODR_LOG("ERR %d\n", position);
        if (vc) post_current(ctx, vc, [vc] { vc->showFailedAlert(); });
        return;
    }
    if (!frame) return;

    if (ctx->skip_pframes.load() == 1) {
        if (frame->kind == CFS_FRAME_P) {
            ODR_LOG("Skip P_FRAME\n");
            queue_pop(frame->channel == 0 ? ctx->queue_video_ch0 : ctx->queue_video_ch1);
            return;
        }
        if (frame->kind == CFS_FRAME_I) {
            int mode = vc ? vc->g_ChannelMode.load() : kViewChannel0;
            if (mode == kViewChannel0 || mode == kViewChannel1) {
                if (frame->channel != ctx->cur_channel.load()) return;
                ctx->skip_pframes.store(0);
                g_seen_ch0 = g_seen_ch1 = 0;
            } else {
                if (frame->channel != 0) g_seen_ch1 = 1;
                else g_seen_ch0 = 1;
                if (g_seen_ch0 && g_seen_ch1) {
                    ctx->skip_pframes.store(0);
                    g_seen_ch0 = g_seen_ch1 = 0;
                    draw_waiting(ctx, {0, 1});
                    return;
                }
            }
        }
    }

    if (ctx->slider_total.load() != total) {
        ctx->slider_total.store(total);
        if (vc) post_current(ctx, vc, [vc, total] { vc->SetSliderMaxValue(total); });
    }
    if (ctx->slider_pos.load() != position) {
        if (vc) post_current(ctx, vc, [vc, position] { vc->SetSliderCurrentValue(position); });
        ctx->slider_pos.store(position);
    }

    int s = frame->time_ms / 1000;
    int seconds = s % 60;
    s /= 60;
    int minutes = s % 60;
    s /= 60;
    int hours = s % 60;
    char text[16];
    std::snprintf(text, sizeof(text), "%02d:%02d:%02d", hours, minutes, seconds);
    player_ctx_set_time_text(ctx, text);

    switch (frame->kind) {
    case CFS_FRAME_I:
    case CFS_FRAME_P:
        g_shown.fetch_add(1);
        draw_waiting(ctx, {frame->channel});
        break;
    case CFS_FRAME_GPS:
        if (vc) {
            const void* fix = frame->data;
            handover_wait(vc, [vc, fix] { vc->GPSUpdate(fix); }, [ctx] { return thread_may_run(ctx); });
        }
        break;
    case CFS_FRAME_AUDIO:
        if (vc) handover_wait(vc, [vc] { vc->_InputDataToQueue(); }, [ctx] { return thread_may_run(ctx); });
        break;
    default:
        break;
    }
}

void frame_callback_row_opened() { g_shown.store(0); }

void frame_callback_register() { CFS_READ_set_notify(notify_pb_frame); }
