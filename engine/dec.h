// SPDX-License-Identifier: GPL-3.0-or-later
// H.264 video decoder over FFmpeg, one decoder per camera channel, and the
// per-frame step that takes a queued video record, decodes it and hands the
// picture to the renderer.
#pragma once

#include <cstdint>

#include "queue.h"

struct AVCodecContext;
struct AVFrame;

struct tDEC_HANDLE {
    AVCodecContext* ctx;
    AVFrame* frame;     // holds the last decoded picture until the next decode or the close
    uint32_t pictures;  // pictures decoded so far (wraps)
};

// Pixel format codes of tDEC_PICTURE::format.
enum {
    DEC_FMT_OTHER = -1,
    DEC_FMT_YUV420P = 0,  // planar Y, U, V
    DEC_FMT_NV21 = 1,     // Y, then interleaved V/U
    DEC_FMT_NV12 = 2,     // Y, then interleaved U/V
};

struct tDEC_PICTURE {
    int32_t format;
    int32_t width;
    int32_t height;
    uint8_t* planes[3];
    int32_t strides[3];
};

int DEC_init();
int DEC_open(tDEC_HANDLE** out);
int DEC_close(tDEC_HANDLE* dec);
// Decodes one access unit. 0 with out filled (planes belong to the decoder and
// stay valid until its next decode or close); -1 NULL decoder; -2 decoding
// failed; -3 no picture came out. The last argument is not read.
int DEC_decode(tDEC_HANDLE* dec, const uint8_t* data, int32_t size, tDEC_PICTURE* out, int32_t unused);

// A picture kept by reference, without a copy, past later decodes and the
// decoder's close. DEC_keep_last makes *keep (allocated on first use) refer to
// the decoder's last picture: 0, or -1 when the decoder holds none (keep
// unchanged). DEC_kept_picture describes it, planes valid while it is kept: 0,
// or -1 when keep holds none. DEC_drop_kept lets it go (keep stays allocated);
// DEC_free_kept frees keep. Whoever holds keep calls these on one thread.
int DEC_keep_last(tDEC_HANDLE* dec, AVFrame** keep);
int DEC_kept_picture(const AVFrame* keep, tDEC_PICTURE* out);
void DEC_drop_kept(AVFrame* keep);
void DEC_free_kept(AVFrame** keep);

// Takes the oldest record of a video queue, decodes it (only I-frames when
// iframe_only is set), copies an I-frame's picture record into out and, unless
// iframe_only, hands the picture to the renderer. -1 NULL queue or decoder,
// -2 empty queue, 0 otherwise (the record is dropped, decoded or not).
int decode_frame(tQUEUE* queue, tDEC_HANDLE* dec, tDEC_PICTURE* out, uint8_t iframe_only);
