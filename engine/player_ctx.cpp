// SPDX-License-Identifier: GPL-3.0-or-later
#include "player_ctx.h"

#include <cstring>

// Holds the shared player context and the operations that need more than one atomic store. A load
// request is posted as a unit under open_lock and counted, and a transport command is either
// applied directly or folded into the load in progress. Status is stored last, as its release
// publishes the fields before it. The time text has its own lock, so exchanging it never waits for
// a load request.
PLAYER_CTX g_player_ctx;

void player_ctx_set_startup_values(PLAYER_CTX* ctx)
{
    ctx->cur_channel.store(0);
    ctx->jump_frame.store(-1);
    ctx->jump_back.store(0);
    ctx->last_iframe_ch0.store(-1);
    ctx->last_iframe_ch1.store(-1);
    player_ctx_set_status(ctx, PB_PAUSE);
}

static void copy_text(char* out, size_t size, const char* src)
{
    if (!out || size == 0)
        return;
    // Truncates to leave room for the NUL: with size 4, "abcdef" becomes "abc".
    size_t n = strnlen(src, size - 1);
    memcpy(out, src, n);
    out[n] = '\0';
}

int player_ctx_post_load(PLAYER_CTX* ctx, const char* path, uint32_t filepos, int32_t saved_status)
{
    if (!ctx || !path)
        return -1;
    size_t n = strnlen(path, PLAYER_OPEN_PATH_SIZE);
    // A path of 1023 bytes fits; at 1024 there is no room for the NUL, and nothing has been
    // changed yet.
    if (n >= static_cast<size_t>(PLAYER_OPEN_PATH_SIZE))
        return -1;
    std::lock_guard<std::mutex> lock(ctx->open_lock);
    memset(ctx->open_path, 0, sizeof(ctx->open_path));
    memcpy(ctx->open_path, path, n);
    ctx->open_filepos.store(filepos);
    ctx->saved_status.store(saved_status);
    // Only inequality with load_taken matters, so several posts before a take count as one pending
    // request, the latest.
    ctx->load_posted++;
    player_ctx_set_status(ctx, PB_LOAD);
    return 0;
}

bool player_ctx_load_pending(PLAYER_CTX* ctx)
{
    std::lock_guard<std::mutex> lock(ctx->open_lock);
    return ctx->load_posted != ctx->load_taken;
}

static int32_t effective_status_locked(PLAYER_CTX* ctx)
{
    int32_t st = player_ctx_status(ctx);
    if (st != PB_LOAD)
        return st;
    int32_t saved = ctx->saved_status.load();
    // A saved PB_LOAD can't be the outcome of a load, so it counts as PB_STOP, as does a negative
    // value.
    return saved == PB_LOAD || saved < 0 ? PB_STOP : saved;
}

int32_t player_ctx_effective_status(PLAYER_CTX* ctx)
{
    std::lock_guard<std::mutex> lock(ctx->open_lock);
    return effective_status_locked(ctx);
}

bool player_ctx_command(PLAYER_CTX* ctx, const std::function<PLAYER_COMMAND(int32_t st)>& decide)
{
    std::lock_guard<std::mutex> lock(ctx->open_lock);
    // decide runs with open_lock held, and std::mutex is not recursive: it must not call functions
    // here that take that lock, such as player_ctx_effective_status.
    const PLAYER_COMMAND cmd = decide(effective_status_locked(ctx));
    if (player_ctx_status(ctx) == PB_LOAD) {
        const bool plays = cmd.status == PB_PLAY || cmd.status == PB_JUMP || cmd.status == PB_CHANGE_CH;
        ctx->jump_frame.store(-1);
        ctx->jump_back.store(0);
        // For example, PB_JUMP during a load is saved as PB_PLAY, while PB_PAUSE is saved
        // unchanged.
        ctx->saved_status.store(plays ? PB_PLAY : cmd.status);
        return true;
    }
    if (cmd.jump_frame != PLAYER_JUMP_KEEP) {
        // Stored before jump_frame, so a reader that sees the new target also sees its direction.
        ctx->jump_back.store(cmd.back ? 1 : 0);
        ctx->jump_frame.store(cmd.jump_frame);
    }
    player_ctx_set_status(ctx, cmd.status);
    return false;
}

void player_ctx_get_open_path(PLAYER_CTX* ctx, char* out, size_t size)
{
    std::lock_guard<std::mutex> lock(ctx->open_lock);
    copy_text(out, size, ctx->open_path);
}

void player_ctx_set_time_text(PLAYER_CTX* ctx, const char* text)
{
    std::lock_guard<std::mutex> lock(ctx->text_lock);
    copy_text(ctx->time_text, sizeof(ctx->time_text), text ? text : "");
}

void player_ctx_get_time_text(PLAYER_CTX* ctx, char* out, size_t size)
{
    std::lock_guard<std::mutex> lock(ctx->text_lock);
    copy_text(out, size, ctx->time_text);
}
