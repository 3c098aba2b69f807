// SPDX-License-Identifier: GPL-3.0-or-later
// YUV renderer: draws the current picture into the current OpenGL viewport of a
// legacy-profile context, converting YUV to RGB in a fragment shader. All GL
// calls happen on the thread that owns the context; the lock guards the frame,
// the view size and the viewport, and is shared with the snapshot.
#pragma once

#include <pthread.h>
#include <cstdint>

#include "dec.h"

extern pthread_mutex_t g_gl2_mutex;
extern tDEC_PICTURE g_gl2_frame;

int gl2_init(int32_t view_w, int32_t view_h, int32_t mode);
int gl2_term();
void gl2_set_view_size(int32_t w, int32_t h);
int gl2_set_frame(int32_t w, int32_t h, int32_t format, uint8_t* planes[3], int32_t strides[3]);
int gl2_set_viewport(int32_t x, int32_t y, int32_t w, int32_t h, int32_t draw);
int gl2_render();
int gl2_create_program(int32_t mode);
// type is a GL shader type (GL_VERTEX_SHADER, GL_FRAGMENT_SHADER).
int gl2_compile_shader(unsigned int type, const char* text);
void gl2_apply_viewport();
void gl2_check_error(const char* label);
