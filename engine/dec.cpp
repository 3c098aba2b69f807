// SPDX-License-Identifier: GPL-3.0-or-later
#define ODR_LOG_MODULE "dec"
#include "odr_log.h"
#include "dec.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cfs.h"
#include "gl2.h"

static constexpr uint32_t kFrameHdrSize = sizeof(tQUEUE_FRAME_HDR);

int DEC_init()
{
    // Codecs register themselves in this FFmpeg; nothing to do.
    return 0;
}

int DEC_open(tDEC_HANDLE** out)
{
    ODR_LOG("ver : %ud\n", avcodec_version());
    ODR_LOG("license : %s\n", avcodec_license());
    if (out == nullptr)
        return -2;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (codec == nullptr)
        return -1;
    auto* dec = static_cast<tDEC_HANDLE*>(calloc(1, sizeof(tDEC_HANDLE)));
    if (dec == nullptr)
        return -2;
    dec->ctx = avcodec_alloc_context3(codec);
    if (dec->ctx == nullptr) {
        free(dec);
        return -3;
    }
    // One picture out for every access unit in: no frame threading.
    dec->ctx->thread_count = 1;
    if (avcodec_open2(dec->ctx, codec, nullptr) < 0) {
        avcodec_free_context(&dec->ctx);
        free(dec);
        return -4;
    }
    dec->frame = av_frame_alloc();
    if (dec->frame == nullptr) {
        avcodec_free_context(&dec->ctx);
        free(dec);
        return -5;
    }
    *out = dec;
    return 0;
}

int DEC_close(tDEC_HANDLE* dec)
{
    if (dec == nullptr)
        return -1;
    av_frame_free(&dec->frame);
    avcodec_free_context(&dec->ctx);
    free(dec);
    return 0;
}

static int32_t picture_format(int fmt)
{
    switch (fmt) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P: return DEC_FMT_YUV420P;
    case AV_PIX_FMT_NV21: return DEC_FMT_NV21;
    case AV_PIX_FMT_NV12: return DEC_FMT_NV12;
    default: return DEC_FMT_OTHER;
    }
}

int DEC_decode(tDEC_HANDLE* dec, const uint8_t* data, int32_t size, tDEC_PICTURE* out, int32_t /*unused*/)
{
    if (dec == nullptr || dec->ctx == nullptr || dec->frame == nullptr)
        return -1;
    // An empty packet would put the decoder into draining for good.
    if (data == nullptr || size <= 0)
        return -2;
    AVPacket* pkt = av_packet_alloc();
    if (pkt == nullptr)
        return -2;
    // Not reference-counted: the decoder copies the unit into padded memory of
    // its own, so the caller's buffer is not read beyond size.
    pkt->data = const_cast<uint8_t*>(data);
    pkt->size = size;

    // The previous picture is released here, not earlier: it stays valid until this call.
    av_frame_unref(dec->frame);
    int rc = avcodec_send_packet(dec->ctx, pkt);
    if (rc == AVERROR(EAGAIN)) {
        // A picture still waiting from an earlier unit: drop it and retry.
        avcodec_receive_frame(dec->ctx, dec->frame);
        av_frame_unref(dec->frame);
        rc = avcodec_send_packet(dec->ctx, pkt);
    }
    av_packet_free(&pkt);
    if (rc < 0)
        return -2;
    rc = avcodec_receive_frame(dec->ctx, dec->frame);
    if (rc == AVERROR(EAGAIN))
        return -3;
    if (rc < 0)
        return -2;

    dec->pictures++;
    if (out == nullptr)
        return 0;
    const AVFrame* f = dec->frame;
    out->format = picture_format(f->format);
    out->width = f->width;
    out->height = f->height;
    for (int i = 0; i < 3; ++i) {
        out->planes[i] = f->data[i];
        out->strides[i] = f->linesize[i];
    }
    return 0;
}

int DEC_keep_last(tDEC_HANDLE* dec, AVFrame** keep)
{
    if (dec == nullptr || dec->frame == nullptr || dec->frame->buf[0] == nullptr || keep == nullptr)
        return -1;
    if (*keep == nullptr && (*keep = av_frame_alloc()) == nullptr)
        return -1;
    av_frame_unref(*keep);
    return av_frame_ref(*keep, dec->frame) == 0 ? 0 : -1;
}

int DEC_kept_picture(const AVFrame* keep, tDEC_PICTURE* out)
{
    if (keep == nullptr || keep->data[0] == nullptr || out == nullptr)
        return -1;
    out->format = picture_format(keep->format);
    out->width = keep->width;
    out->height = keep->height;
    for (int i = 0; i < 3; ++i) {
        out->planes[i] = keep->data[i];
        out->strides[i] = keep->linesize[i];
    }
    return 0;
}

void DEC_drop_kept(AVFrame* keep)
{
    if (keep != nullptr)
        av_frame_unref(keep);
}

void DEC_free_kept(AVFrame** keep)
{
    if (keep != nullptr)
        av_frame_free(keep);
}

int decode_frame(tQUEUE* queue, tDEC_HANDLE* dec, tDEC_PICTURE* out, uint8_t iframe_only)
{
    if (queue == nullptr || dec == nullptr)
        return -1;
    tQUEUE_SEGS segs{};
    if (queue_peek(queue, &segs) != 0)
        return -2;

    // The record is read in place; only a record split at the ring end is
    // joined. When the split falls inside the header, the access unit is
    // whole in the second segment and only the header needs joining.
    tQUEUE_FRAME_HDR hdr{};
    const uint8_t* unit = nullptr;
    uint32_t unit_room = 0;  // bytes behind the header
    uint8_t* tmp = nullptr;
    bool have_hdr = false;
    if (segs.seg2 == nullptr || segs.seg2_len == 0) {
        if (segs.seg1 != nullptr && segs.seg1_len >= kFrameHdrSize) {
            memcpy(&hdr, segs.seg1, kFrameHdrSize);
            unit = segs.seg1 + kFrameHdrSize;
            unit_room = segs.seg1_len - kFrameHdrSize;
            have_hdr = true;
        }
    } else if (segs.seg1_len <= kFrameHdrSize) {
        const uint32_t rest = kFrameHdrSize - segs.seg1_len;
        if (segs.seg2_len >= rest) {
            memcpy(&hdr, segs.seg1, segs.seg1_len);
            memcpy(reinterpret_cast<uint8_t*>(&hdr) + segs.seg1_len, segs.seg2, rest);
            unit = segs.seg2 + rest;
            unit_room = segs.seg2_len - rest;
            have_hdr = true;
        }
    } else {
        const size_t total = static_cast<size_t>(segs.seg1_len) + segs.seg2_len;
        tmp = static_cast<uint8_t*>(malloc(total));
        if (tmp == nullptr) {
            ODR_LOG_RAW("[decode_frame] tmp buffer alloc failed.\n");
            queue_pop(queue);
            return 0;
        }
        memcpy(tmp, segs.seg1, segs.seg1_len);
        memcpy(tmp + segs.seg1_len, segs.seg2, segs.seg2_len);
        memcpy(&hdr, tmp, kFrameHdrSize);
        unit = tmp + kFrameHdrSize;
        unit_room = static_cast<uint32_t>(total - kFrameHdrSize);
        have_hdr = true;
    }

    // A header whose length runs past the record is not decoded.
    int rc = -2;
    tDEC_PICTURE picture{};
    const bool intact = have_hdr && hdr.length > 0 && static_cast<uint32_t>(hdr.length) <= unit_room;
    if (intact && !(iframe_only != 0 && hdr.kind != CFS_FRAME_I))
        rc = DEC_decode(dec, unit, hdr.length, &picture, 0);
    free(tmp);

    if (rc == 0) {
        if (out != nullptr && hdr.kind == CFS_FRAME_I)
            *out = picture;
        if (iframe_only == 0)
            gl2_set_frame(picture.width, picture.height, 0, picture.planes, picture.strides);
    }
    queue_pop(queue);
    return 0;
}
