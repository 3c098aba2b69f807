// SPDX-License-Identifier: GPL-3.0-or-later
// Clip file writer: turns timestamped H.264 access units and PCM frames into
// an MP4/MOV file (ISO base media file format) in one pass. Samples go to the
// file at once; the sample tables are written behind them at close.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>

#include "growbuf.h"

enum : uint32_t {
    MP4_TRACK_VIDEO = 0,
    MP4_TRACK_SOUND = 1,
    MP4_TRACK_META = 2,
};

constexpr uint32_t MP4_MAX_TRACKS = 5;

// The caller's description of one track.
struct MP4_STREAM_DESC {
    uint32_t type;    // MP4_TRACK_VIDEO, MP4_TRACK_SOUND or MP4_TRACK_META
    uint32_t spare;   // not read
    uint32_t width;   // video: picture width; sound: channel count (not read)
    uint32_t height;  // video: picture height; sound: sample rate in Hz
    union {
        double fps;    // video: frames per second
        int32_t bits;  // sound: bits per sample (first 4 bytes)
        uint8_t raw[8];
    } rate;
};
static_assert(sizeof(MP4_STREAM_DESC) == 24, "MP4_STREAM_DESC layout");

struct MP4_TRACK {
    MP4_STREAM_DESC desc;
    uint32_t track_id;  // index + 1
    uint32_t last_ts;   // timestamp of its last sample (ms)
    uint32_t trak_offset, trak_size;
    uint32_t mdia_offset, mdia_size;
    uint32_t minf_offset, minf_size;
    uint32_t stbl_offset, stbl_size;
    uint32_t stts_offset, stts_size;
    uint32_t stsz_offset, stsz_size;
    uint32_t stss_offset, stss_size;
    uint32_t stco_offset, stco_size;
    uint32_t sample_count;
    GROW_BUF offsets;  // u32 absolute file offset per sample
    GROW_BUF sizes;    // u32 size per sample
    GROW_BUF keys;     // u32 1-based sample number per key frame
    uint32_t key_count;
    GROW_BUF deltas;   // u32 gap before each sample (ms)
};

struct MP4_CTX {
    FILE* file;
    struct tm open_tm;       // local time of the opening
    uint32_t creation_time;  // seconds since 1904-01-01 00:00:00 UTC
    uint32_t time_scale;     // 1000
    uint32_t mdat_offset;
    uint32_t mdat_size;
    uint32_t moov_offset;
    uint32_t moov_size;
    uint32_t sample_count;   // all tracks together
    int32_t sps_len;
    uint8_t* sps;
    int32_t pps_len;
    uint8_t* pps;
    uint32_t track_count;    // 1 to 5
    MP4_TRACK* tracks[MP4_MAX_TRACKS];
    uint32_t first_ts;       // timestamp of the first sample of the file
    MP4_TRACK track_data[MP4_MAX_TRACKS];
    // Bookkeeping of the writer itself.
    uint64_t pos;            // current end of the file
    char* io_buf;            // stdio buffer of file
};

// Creates the file and writes its header. 0 and *out set; -1 bad argument;
// -2 file not created; -3 no memory; -4 header not written; -5 "mdat" header
// not written.
int mp4_multi_stream_open(const char* path, uint32_t track_count, const MP4_STREAM_DESC* descs,
                          MP4_CTX** out);
// Appends one sample to a track (1-based). A video sample is an H.264 access
// unit with 00 00 00 01 start codes and is changed in place. 0; -1 null
// writer or data; -2 bad track; -3 short write; -4, -5, -7 a list could not
// grow; -6 parameter sets not found or the key-frame list could not grow.
int mp4_multi_stream_write(MP4_CTX* ctx, uint32_t track, uint8_t* data, uint32_t size, uint32_t timestamp,
                           uint8_t key);
// Writes the tables and closes the file. The writer is released whatever the
// result. 0; -1 null writer; -3..-9 movie header; -10 a track box; -11 the
// trailing "free" box; -12 the "moov" size; -13 the "mdat" size.
int mp4_multi_stream_close(MP4_CTX* ctx);
// The same as mp4_multi_stream_close.
int mp4_close(MP4_CTX* ctx);
// The same, and the whole file is on the disk (fsync) before it is closed,
// for a clip that is then renamed over an earlier one; -13 also when the
// flush failed. Blocks until the disk has it.
int mp4_close_synced(MP4_CTX* ctx);

// Inner steps, visible for the tests.
uint32_t mp4_time(const struct tm* local);
int mp4_find_start_code(const uint8_t* data, int32_t length, int32_t* pos);
int mp4_read_param_sets(MP4_CTX* ctx, const uint8_t* data, int32_t length);
int mp4_skip_param_sets(const uint8_t* data, int32_t length);
int mp4_find_video_track(const MP4_CTX* ctx);
uint16_t mp4_be16(uint16_t v);
uint32_t mp4_be32(uint32_t v);
int mp4_put_be32(FILE* f, uint32_t v);
