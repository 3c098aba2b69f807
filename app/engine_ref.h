// The engine as the window sees it: player context, read thread, reader,
// decoder and renderer, with small helpers for the command fields.
#pragma once

#include "cfs.h"
#include "cfs_read.h"
#include "dec.h"
#include "gl2.h"
#include "player_ctx.h"
#include "queue.h"

inline PLAYER_CTX& pctx() { return PLAYER_CTX_global(); }
inline int pctx_status() { return pctx().status.load(std::memory_order_acquire); }
inline void pctx_set_status(int s) { pctx().status.store(s, std::memory_order_release); }
inline int pctx_max_cam() { return pctx().max_cam.load(std::memory_order_relaxed); }
