// SPDX-License-Identifier: GPL-3.0-or-later
#include "cfs_test_util.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace cfstest {

// Gives the tests scratch folders, cached H.264 encodes, small recording specs and decode
// statistics. units() encodes a channel on first request and keeps the result in a function
// static, and small_spec() fills its cameras from that cache, so tests in one process share the
// encoding cost. decode_units() feeds access units to a single-threaded FFmpeg decoder and
// averages each colour plane over the pictures that come out.
TempDir::TempDir() {
    char tmpl[] = "/tmp/odr-cfs-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload reports filesystem errors through ec instead of throwing, and an
    // exception leaving a destructor would end the process.
    std::filesystem::remove_all(path, ec);
}

const std::vector<odrgen::AccessUnit>& units(int channel) {
    static std::vector<odrgen::AccessUnit> u[2];
    // An empty slot means not yet encoded. There are two slots, so channel must be 0 or 1.
    if (u[channel].empty()) {
        std::string err;
        u[channel] = odrgen::encode_h264(odrgen::channel_params(channel, 320, 240, 10, 40, 10), &err);
        if (u[channel].empty()) throw std::runtime_error("encode failed: " + err);
    }
    return u[channel];
}

odrgen::RecordingSpec small_spec(int cam_count, int seconds) {
    odrgen::RecordingSpec r;
    r.cam_count = cam_count;
    // Size, rate and GOP must match what units() passes to channel_params(), because the pictures
    // come from there.
    r.width = 320;
    r.height = 240;
    r.fps = 10;
    r.gop = 10;
    for (int c = 0; c < cam_count; ++c) r.units[c] = units(c);
    odrgen::EventSpec e;
    e.code = 2;
    e.start = odrgen::make_time(2024, 3, 15, 8, 30, 0);
    e.seconds = seconds;
    r.events.push_back(e);
    return r;
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

DecodeResult decode_units(const std::vector<std::vector<uint8_t>>& aus) {
    DecodeResult r;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->thread_count = 1;
    if (avcodec_open2(ctx, codec, nullptr) < 0) throw std::runtime_error("avcodec_open2");
    AVPacket* pkt = av_packet_alloc();
    AVFrame* fr = av_frame_alloc();
    double sy = 0, su = 0, sv = 0;
    // One packet can yield no picture or several, so this loops until the decoder has none ready.
    auto drain = [&]() {
        while (avcodec_receive_frame(ctx, fr) == 0) {
            r.pictures++;
            r.width = fr->width;
            r.height = fr->height;
            double ay = 0, au = 0, av = 0;
            for (int y = 0; y < fr->height; ++y)
                for (int x = 0; x < fr->width; ++x) ay += fr->data[0][y * fr->linesize[0] + x];
            for (int y = 0; y < fr->height / 2; ++y)
                for (int x = 0; x < fr->width / 2; ++x) {
                    au += fr->data[1][y * fr->linesize[1] + x];
                    av += fr->data[2][y * fr->linesize[2] + x];
                }
            sy += ay / (fr->width * fr->height);
            // Each chroma plane has half the width and height: 320x240 gives 76800 luma but 19200
            // chroma samples.
            su += au / (fr->width * fr->height / 4);
            sv += av / (fr->width * fr->height / 4);
        }
    };
    for (auto& a : aus) {
        std::vector<uint8_t> buf(a);
        // FFmpeg may read past the end of the data, so zeroed padding follows it; pkt->size leaves
        // the padding out.
        buf.resize(a.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        pkt->data = buf.data();
        pkt->size = (int)a.size();
        if (avcodec_send_packet(ctx, pkt) < 0) r.errors++;
        drain();
    }
    // A null packet starts the flush; without it, pictures still held in the decoder would be
    // missing from the count and means.
    avcodec_send_packet(ctx, nullptr);
    drain();
    if (r.pictures) {
        r.y = sy / r.pictures;
        r.u = su / r.pictures;
        r.v = sv / r.pictures;
    }
    av_frame_free(&fr);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return r;
}

}  // namespace cfstest
