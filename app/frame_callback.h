// The window's frame callback, registered with the read thread.
#pragma once

#include <cstdint>

#include "engine_ref.h"

void notify_pb_frame(PLAYER_CTX* ctx, tCFS_FRAME* frame, int32_t position, int32_t total);

// Registers notify_pb_frame with the read thread.
void frame_callback_register();
