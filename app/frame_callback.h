// SPDX-License-Identifier: GPL-3.0-or-later
// The window's frame callback, registered with the read thread.
#pragma once

#include <cstdint>

#include "cfs.h"
#include "player_ctx.h"

void notify_pb_frame(PLAYER_CTX* ctx, tCFS_FRAME* frame, int32_t position, int32_t total);

// A row is being opened (main thread): its end counts only its own pictures.
void frame_callback_row_opened();

// Registers notify_pb_frame with the read thread.
void frame_callback_register();
