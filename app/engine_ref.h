// The engine as the window sees it: player context, read thread, reader,
// decoder and renderer, with small helpers for the command fields.
#pragma once

#include <cstring>
#include <string>

#include "cfs.h"
#include "cfs_read.h"
#include "dec.h"
#include "gl2.h"
#include "player_ctx.h"
#include "queue.h"

// Plain getters and setters over the one global g_player_ctx, so every caller works on the same
// player state.
inline PLAYER_CTX& pctx() { return g_player_ctx; }
inline int pctx_status() { return player_ctx_status(&g_player_ctx); }
inline void pctx_set_status(int s) { player_ctx_set_status(&g_player_ctx, s); }
// Relaxed order gives the number alone. It does not make other fields written by the storing
// thread visible.
inline int pctx_max_cam() { return g_player_ctx.max_cam.load(std::memory_order_relaxed); }
inline bool pctx_has_thread() { return g_player_ctx.read_thread_set.load() != 0; }
inline void pctx_set_open(const char* path, uint32_t filepos) { player_ctx_set_open(&g_player_ctx, path, filepos); }
inline std::string pctx_time_text()
{
    char buf[PLAYER_TIME_TEXT_SIZE];
    player_ctx_get_time_text(&g_player_ctx, buf, sizeof(buf));
    return buf;
}
inline void pctx_set_time_text(const char* t) { player_ctx_set_time_text(&g_player_ctx, t); }
// name must not be null. A text longer than the field is cut to its size less one.
inline void pctx_set_backup_name(const char* name)
{
    // strncpy writes no end mark when name fills the whole count, so the last byte is set by hand.
    std::strncpy(g_player_ctx.backup_name, name, sizeof(g_player_ctx.backup_name) - 1);
    g_player_ctx.backup_name[sizeof(g_player_ctx.backup_name) - 1] = 0;
}
