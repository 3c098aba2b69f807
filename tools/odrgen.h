// SPDX-License-Identifier: GPL-3.0-or-later
// odr_gen: test-recording generator. Encodes real H.264 in the camera's
// layout, makes 8 kHz PCM and GPS fixes, and writes .odr recordings and whole
// card folders, optionally damaged in chosen ways.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cfs_format.h"
#include "nmea.h"

namespace odrgen {

// ---------------------------------------------------------------- H.264 ----

enum class Content {
    Solid,    // the whole picture in one colour
    Pattern,  // tinted gradient, a moving square and a per-frame counter bar
};

struct H264Params {
    int width = 320;   // even
    int height = 240;  // even
    int fps = 10;
    int frames = 30;
    int gop = 10;  // an IDR picture every gop frames, the first one included
    Content content = Content::Pattern;
    // Colour of the picture (Solid) or its tint (Pattern): R,G,B when rgb is
    // true, otherwise Y,U,V (limited range).
    bool rgb = true;
    uint8_t c0 = 200, c1 = 40, c2 = 40;
    int phase = 0;        // pattern offset, so that two channels move differently
    bool sei = true;      // a short SEI unit between the PPS and an IDR slice
    int slices = 1;       // slices per picture
    bool long_first_nal = false;  // first unit of every access unit >= 256 bytes
                                  // (padded with trailing zero bytes, still valid)
    int crf = 23;
    int noise = 0;  // luma noise amplitude (0..64), changing every frame: bigger units
    bool param_sets = true;  // key frames carry the SPS and PPS (false: the IDR slice alone)
};

// Channel presets: channel 0 red-ish, channel 1 blue-ish, both moving.
H264Params channel_params(int channel, int width = 320, int height = 240, int fps = 10, int frames = 30,
                          int gop = 10);

struct AccessUnit {
    std::vector<uint8_t> data;  // Annex B, every NAL behind 00 00 00 01
    bool key = false;           // IDR: SPS, PPS, [SEI,] slice(s)
};

// Encodes p.frames pictures. Returns an empty vector and sets *err on failure.
std::vector<AccessUnit> encode_h264(const H264Params& p, std::string* err = nullptr);

// NAL unit types of an access unit, in order (for checks).
std::vector<int> nal_types(const uint8_t* data, size_t len);

// ---------------------------------------------------------------- sound ----

constexpr int PCM_RATE = 8000;

// count samples of a sine tone, 8 kHz mono 16-bit, starting at sample
// number first_sample of an endless tone (so consecutive calls join up).
std::vector<int16_t> pcm_tone(int count, double freq_hz = 440.0, double amplitude = 0.3,
                              int64_t first_sample = 0);

// ------------------------------------------------------------------ GPS ----

// Decimal degrees to the NMEA ddmm.mmmm form (sign kept).
double degree_to_nmea(double deg);

// A fix at a position moving along a straight road from (lat0, lon0) with a
// heading and a speed, t_ms after the start; utc from the time of day.
nmeaINFO gps_fix(double lat0, double lon0, double heading_deg, double speed_kmh, int64_t t_ms,
                 const tORBEK_TIME& day, int32_t time_of_day_ms);

// ------------------------------------------------------------ recordings ----

tORBEK_TIME make_time(int year, int month, int day, int hour, int minute, int second, int ms = 0);

struct EventSpec {
    uint8_t code = 0;           // 0..15
    tORBEK_TIME start{};        // event start (also the time of day of its first frame)
    int seconds = 3;            // block length
    bool zero_frames = false;   // block of 0 frames
};

// Damage switches. Block numbers refer to the events' blocks; -1: none.
struct Damage {
    bool bad_main_magic = false;
    bool bad_main_size = false;
    uint32_t event_count = 0;   // written count instead of the real one (0: real)
    int bad_block_magic = -1;
    int bad_block_size = -1;
    int no_index_block = -1;    // block whose index_offset is 0
    bool oversize_frames = false;   // a 819,200- and a 819,201-byte video P entry per block
    bool unknown_entries = false;   // an entry of type "XY" per second
    bool se_entries = false;        // an "SE" entry per second
    bool bad_channel_digit = false; // video entries of channel '7' (copies of channel 0's)
    int64_t truncate_to = -1;       // cut the file to this many bytes
    // Block 0 claims this many index entries (0: its real count). The file is
    // made sparse and 2 GiB long (longer when the claimed index needs it), with
    // the claimed index (all zero bytes, a hole) at its end: a block that takes
    // long to read through, or one whose entries cannot all have a frame.
    uint32_t claimed_frames = 0;
};

struct RecordingSpec {
    int cam_count = 2;  // 1 or 2 channels of video
    int width = 320;
    int height = 240;
    int fps = 10;
    int gop = 10;
    std::vector<EventSpec> events;  // one block each; empty: one 3 s event
    std::string user_id;
    std::string password;
    uint32_t event_tag = ORBEK_TAG_OEV1;  // OEV1..OEV4 or anything else
    bool audio = true;
    bool gps = true;
    double tone_hz = 440.0;
    // When not empty: the sound is silent except in the audio frames of these
    // frame ticks (0-based), which carry the tone (bursts at known frame times).
    std::vector<int> tone_ticks;
    // The sound of frame tick i is written after the pictures of tick i + sound_late_ticks
    // (keeping its own time): sound that reaches the file late, as a camera's may.
    int sound_late_ticks = 0;
    double lat0 = 37.566657, lon0 = 126.9785728, heading_deg = 45.0, speed_kmh = 50.0;
    Damage damage;
    // Encoded units to use per channel (reused from block to block); when
    // empty they are encoded here with channel_params().
    std::vector<AccessUnit> units[2];
};

struct EntryInfo {
    char channel;
    char type[2];
    uint32_t offset;   // of the frame header
    uint32_t length;   // payload
    int32_t time_ms;
    int32_t width, height;
};

struct BlockInfo {
    uint32_t filepos = 0;
    uint32_t frame_count = 0;
    uint32_t index_offset = 0;
    std::vector<EntryInfo> entries;
};

struct RecordingInfo {
    std::vector<BlockInfo> blocks;
    uint64_t file_size = 0;
};

// Writes one recording. Returns false and sets *err on failure.
bool write_recording(const std::string& path, const RecordingSpec& spec, RecordingInfo* info = nullptr,
                     std::string* err = nullptr);

// ----------------------------------------------------------------- cards ----

struct CardSpec {
    bool flat = false;          // recordings straight in dir, no config folder
    bool event_folder = true;   // write event/ as well as data/
    int data_files = 2;
    int event_files = 2;
    int cam_count = 2;
    int width = 320;
    int height = 240;
    int fps = 10;
    int seconds = 4;            // per event
    int noise = 0;              // luma noise of the pictures (bigger, livelier files)
    std::string user_id;
    std::string password;
};

// Writes a card (config/system.cfg, config/version.ini, data/*.odr,
// event/*.odr) or a flat folder into dir. Returns the recording paths.
bool write_card(const std::string& dir, const CardSpec& spec, std::vector<std::string>* files = nullptr,
                std::string* err = nullptr);

}  // namespace odrgen
