// SPDX-License-Identifier: GPL-3.0-or-later
// H.264 in the camera's layout, PCM tones and GPS fixes.
#include <cmath>
#include <cstring>

#include "odrgen.h"

extern "C" {
#include <x264.h>
}

namespace odrgen {

// Draws synthetic pictures and encodes them with x264 into one access unit per picture, and
// computes the tones, positions and timestamps that go with them. In encode_h264, draw fills
// compact planes, x264 codes them, and the collect step rebuilds its output with uniform start
// codes and a substitute SEI. The two channel presets differ only in tint and phase, so their
// squares sit at different places in the same frame. No function keeps state between calls, so
// results depend on the arguments alone.
H264Params channel_params(int channel, int width, int height, int fps, int frames, int gop) {
    H264Params p;
    p.width = width;
    p.height = height;
    p.fps = fps;
    p.frames = frames;
    p.gop = gop;
    p.content = Content::Pattern;
    p.rgb = true;
    if (channel == 0) {
        p.c0 = 210, p.c1 = 50, p.c2 = 40;  // red-ish
        p.phase = 0;
    } else {
        p.c0 = 40, p.c1 = 60, p.c2 = 210;  // blue-ish
        p.phase = 17;
    }
    return p;
}

// The range test comes before rounding, so 254.6 becomes 255 and nothing can wrap in the cast to a
// byte.
static uint8_t clamp8(double v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); }

// Uses limited-range BT.601 weights scaled by 256. The channel 0 tint 210,50,40 becomes Y 99, U
// 100, V 199; white gives Y 235.
static void to_yuv(const H264Params& p, uint8_t& y, uint8_t& u, uint8_t& v) {
    if (!p.rgb) {
        y = p.c0, u = p.c1, v = p.c2;
        return;
    }
    double r = p.c0, g = p.c1, b = p.c2;
    y = clamp8(16 + (65.738 * r + 129.057 * g + 25.064 * b) / 256);
    u = clamp8(128 + (-37.945 * r - 74.494 * g + 112.439 * b) / 256);
    v = clamp8(128 + (112.439 * r - 94.154 * g - 18.285 * b) / 256);
}

// Expects tightly packed planes: w * h bytes of luma and a quarter of that for each chroma plane.
// Only luma varies within a picture. The layers go gradient, square, noise, counter bar; the bar
// has to come last so that neither the square nor the noise can spoil its cells.
static void draw(const H264Params& p, int frame, uint8_t* Y, uint8_t* U, uint8_t* V) {
    const int w = p.width, h = p.height, cw = w / 2, ch = h / 2;
    uint8_t y0, u0, v0;
    to_yuv(p, y0, u0, v0);
    memset(U, u0, (size_t)cw * ch);
    memset(V, v0, (size_t)cw * ch);
    if (p.content == Content::Solid) {
        memset(Y, y0, (size_t)w * h);
        return;
    }
    // Horizontal gradient around the tint's luma.
    for (int x = 0; x < w; ++x) Y[x] = clamp8(y0 - 30 + 60.0 * x / (w > 1 ? w - 1 : 1));
    // Row 0 now holds the whole ramp, from y0 - 30 at the left to y0 + 30 at the right, so the
    // other rows are plain copies.
    for (int yy = 1; yy < h; ++yy) memcpy(Y + (size_t)yy * w, Y, (size_t)w);
    // Moving square, light, keeping the tint's chroma.
    const int f = frame + p.phase;
    const int side = h / 4 > 2 ? h / 4 : 2;
    const int span_x = w - side > 1 ? w - side : 1, span_y = h - side > 1 ? h - side : 1;
    // Triangle wave: the position runs up to span_x - 1 and then back. At 320x240 side is 60 and
    // span_x 260, so f = 37 gives 259, while f = 38 gives 266, folded to 520 - 266 - 1 = 253.
    int sx = (f * 7) % (2 * span_x);
    if (sx >= span_x) sx = 2 * span_x - sx - 1;
    int sy = (f * 3) % (2 * span_y);
    if (sy >= span_y) sy = 2 * span_y - sy - 1;
    for (int yy = sy; yy < sy + side && yy < h; ++yy)
        for (int x = sx; x < sx + side && x < w; ++x) Y[(size_t)yy * w + x] = 235;
    if (p.noise > 0) {
        // Seeding from the frame number makes the noise differ between frames yet repeat exactly
        // from run to run. The + 1 keeps frame 0 from seeding zero, a state xorshift can't leave.
        uint32_t r = 0x9E3779B9u * (uint32_t)(frame + 1);
        const int amp = p.noise > 64 ? 64 : p.noise;
        for (size_t i = 0; i < (size_t)w * h; ++i) {
            r ^= r << 13, r ^= r >> 17, r ^= r << 5;
            // The remainder lies in 0..2 * amp, so subtracting amp centres it on zero. The cast to
            // int matters: in unsigned arithmetic a negative sum would wrap to a huge value and
            // clamp to white.
            Y[i] = clamp8(Y[i] + (int)(r % (2 * amp + 1)) - amp);
        }
    }
    // Counter bar at the bottom: 16 cells showing the frame number in binary.
    const int bar_h = h / 16 > 2 ? h / 16 : 2, cell = w / 16 > 1 ? w / 16 : 1;
    // Bit 0 is the leftmost cell, so frame 5 lights cells 0 and 2. The pattern repeats after 65536
    // frames.
    for (int bit = 0; bit < 16; ++bit) {
        uint8_t val = (frame >> bit) & 1 ? 230 : 20;
        for (int yy = h - bar_h; yy < h; ++yy)
            for (int x = bit * cell; x < (bit + 1) * cell && x < w; ++x) Y[(size_t)yy * w + x] = val;
    }
}

// Short SEI: user data unregistered, 16-byte UUID and "ODRG" (no zero bytes,
// so no emulation prevention is needed).
static const uint8_t kShortSei[] = {0x06, 0x05, 0x14, 0x4f, 0x44, 0x52, 0x47, 0x45, 0x4e, 0x2d, 0x53,
                                    0x45, 0x49, 0x2d, 0x55, 0x55, 0x49, 0x44, 0x21, 'O',  'D',  'R',
                                    'G',  0x80};

// The start code is four bytes long for every NAL, the only form nal_types recognises.
static void put_nal(std::vector<uint8_t>& out, const uint8_t* nal, size_t n) {
    static const uint8_t sc[4] = {0, 0, 0, 1};
    out.insert(out.end(), sc, sc + 4);
    out.insert(out.end(), nal, nal + n);
}

// Strips the start code that x264 puts in front of a NAL.
static void strip_start_code(const uint8_t*& p, int& n) {
    // Accepts both the three-byte and the four-byte form: two or more zeros followed by 1. Data
    // without such a prefix is left as it is.
    int i = 0;
    while (i < n && p[i] == 0) ++i;
    if (i < n && p[i] == 1 && i >= 2) {
        p += i + 1;
        n -= i + 1;
    }
}

// On success there is exactly one unit per requested picture, in display order. With frames at 0
// the result is empty too, but err is left untouched.
std::vector<AccessUnit> encode_h264(const H264Params& p, std::string* err) {
    std::vector<AccessUnit> units;
    // Clearing units means a failure halfway never hands back a partial stream.
    auto fail = [&](const char* m) {
        if (err) *err = m;
        units.clear();
        return units;
    };
    // Even sizes are needed because 4:2:0 chroma planes have half the width and height.
    if (p.width < 16 || p.height < 16 || (p.width & 1) || (p.height & 1) || p.width > 4095 ||
        p.height > 4095)
        return fail("width and height must be even, 16..4094");
    if (p.fps <= 0 || p.frames < 0 || p.gop <= 0) return fail("bad fps, frame count or gop");

    x264_param_t par;
    if (x264_param_default_preset(&par, "ultrafast", "zerolatency") < 0) return fail("x264 preset");
    // Sliced threading would split pictures by thread count; with it off, i_slice_count alone
    // decides.
    par.i_threads = 1;
    par.b_sliced_threads = 0;
    par.i_width = p.width;
    par.i_height = p.height;
    par.i_csp = X264_CSP_I420;
    par.i_fps_num = (uint32_t)p.fps;
    par.i_fps_den = 1;
    // One tick of the timebase is one frame, which lets the loop below use the frame index as the
    // timestamp.
    par.i_timebase_num = 1;
    par.i_timebase_den = (uint32_t)p.fps;
    // With scene cuts and intra refresh off, key frames come only from this interval: gop 10 gives
    // pictures 0, 10, 20.
    par.i_keyint_max = p.gop;
    par.i_keyint_min = p.gop;
    par.i_scenecut_threshold = 0;
    par.b_intra_refresh = 0;
    par.i_bframe = 0;
    // Makes x264 repeat the SPS and PPS at each key frame; collect drops them again when
    // param_sets is false.
    par.b_repeat_headers = 1;
    par.b_annexb = 1;
    par.b_aud = 0;
    par.i_slice_count = p.slices > 1 ? p.slices : 0;
    par.rc.i_rc_method = X264_RC_CRF;
    par.rc.f_rf_constant = (float)p.crf;
    par.i_log_level = X264_LOG_NONE;
    if (x264_param_apply_profile(&par, "baseline") < 0) return fail("x264 baseline profile");

    x264_t* enc = x264_encoder_open(&par);
    if (!enc) return fail("x264_encoder_open failed");
    x264_picture_t pic, out;
    if (x264_picture_alloc(&pic, X264_CSP_I420, p.width, p.height) < 0) {
        x264_encoder_close(enc);
        return fail("x264_picture_alloc failed");
    }

    // Copies the NALs into an access unit at once, since their payloads belong to the encoder and
    // last only until its next call.
    auto collect = [&](x264_nal_t* nals, int n, const x264_picture_t& o) {
        AccessUnit au;
        au.key = o.b_keyframe != 0;
        bool sei_done = false;
        size_t first_end = 0;
        for (int i = 0; i < n; ++i) {
            const uint8_t* d = nals[i].p_payload;
            int len = nals[i].i_payload;
            strip_start_code(d, len);
            if (len <= 0) continue;
            int type = d[0] & 0x1f;
            if (type == 6 || type == 9) continue;  // x264's own SEI, delimiters
            if ((type == 7 || type == 8) && !p.param_sets) continue;
            // Type 5 is an IDR slice. The flag limits the SEI to the first one, so a key picture
            // of three slices comes out as 7, 8, 6, 5, 5, 5.
            if (type == 5 && p.sei && !sei_done) {
                put_nal(au.data, kShortSei, sizeof kShortSei);
                if (first_end == 0) first_end = au.data.size();
                sei_done = true;
            }
            put_nal(au.data, d, (size_t)len);
            if (first_end == 0) first_end = au.data.size();
        }
        // first_end counts the four start code bytes, hence 256 + 4. If the first unit ends at 24,
        // 236 zeros go in before the next start code.
        if (p.long_first_nal && first_end > 0 && first_end < 256 + 4) {
            // trailing_zero_8bits after the first unit
            au.data.insert(au.data.begin() + (ptrdiff_t)first_end, 256 + 4 - first_end, 0);
        }
        units.push_back(std::move(au));
    };

    const int cw = p.width / 2, ch = p.height / 2;
    for (int i = 0; i < p.frames; ++i) {
        // x264 may give planes with a wider stride: draw compactly, then copy.
        std::vector<uint8_t> Y((size_t)p.width * p.height), U((size_t)cw * ch), V((size_t)cw * ch);
        draw(p, i, Y.data(), U.data(), V.data());
        for (int r = 0; r < p.height; ++r)
            memcpy(pic.img.plane[0] + (size_t)r * pic.img.i_stride[0], &Y[(size_t)r * p.width], (size_t)p.width);
        for (int r = 0; r < ch; ++r) {
            memcpy(pic.img.plane[1] + (size_t)r * pic.img.i_stride[1], &U[(size_t)r * cw], (size_t)cw);
            memcpy(pic.img.plane[2] + (size_t)r * pic.img.i_stride[2], &V[(size_t)r * cw], (size_t)cw);
        }
        pic.i_pts = i;
        pic.i_type = X264_TYPE_AUTO;
        x264_nal_t* nals = nullptr;
        int n = 0;
        int sz = x264_encoder_encode(enc, &nals, &n, &pic, &out);
        if (sz < 0) {
            x264_picture_clean(&pic);
            x264_encoder_close(enc);
            return fail("x264_encoder_encode failed");
        }
        if (sz > 0) collect(nals, n, out);
    }
    // Drains pictures still held in the encoder. An error here just ends the loop; the count check
    // below then reports the missing pictures.
    while (x264_encoder_delayed_frames(enc) > 0) {
        x264_nal_t* nals = nullptr;
        int n = 0;
        int sz = x264_encoder_encode(enc, &nals, &n, nullptr, &out);
        if (sz < 0) break;
        if (sz > 0) collect(nals, n, out);
    }
    x264_picture_clean(&pic);
    x264_encoder_close(enc);
    if ((int)units.size() != p.frames) return fail("encoder returned a different number of pictures");
    return units;
}

std::vector<int> nal_types(const uint8_t* d, size_t n) {
    std::vector<int> t;
    // The bound guarantees a header byte after the start code, and the skip of 3 plus the loop's
    // own step lands on that byte. A header of 0x67 yields type 7.
    for (size_t i = 0; i + 4 < n; ++i) {
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 0 && d[i + 3] == 1) {
            t.push_back(d[i + 4] & 0x1f);
            i += 3;
        }
    }
    return t;
}

std::vector<int16_t> pcm_tone(int count, double freq_hz, double amplitude, int64_t first_sample) {
    std::vector<int16_t> s(count > 0 ? (size_t)count : 0);
    const double two_pi = 6.283185307179586;
    for (size_t i = 0; i < s.size(); ++i) {
        // Time comes from the absolute sample number, not from a running phase, so a call for
        // samples 80 onwards continues one that ended at 79.
        double t = (double)(first_sample + (int64_t)i) / PCM_RATE;
        s[i] = (int16_t)std::lround(32767.0 * amplitude * std::sin(two_pi * freq_hz * t));
    }
    return s;
}

double degree_to_nmea(double deg) {
    double a = std::fabs(deg);
    double d = std::floor(a);
    // Whole degrees move up two digits and the fraction becomes minutes: 37.566657 gives
    // 3733.99942. Working on the magnitude keeps floor from rounding negative values away from
    // zero.
    double v = d * 100.0 + (a - d) * 60.0;
    return deg < 0 ? -v : v;
}

nmeaINFO gps_fix(double lat0, double lon0, double heading_deg, double speed_kmh, int64_t t_ms,
                 const tORBEK_TIME& day, int32_t time_of_day_ms) {
    nmeaINFO g;
    memset(&g, 0, sizeof g);
    // Flat-earth step with 111320 m per degree; longitude is widened by the cosine of the starting
    // latitude. At 50 km/h, 3600 ms make 50 m.
    const double dist_m = speed_kmh / 3.6 * (double)t_ms / 1000.0;
    const double rad = heading_deg * 3.141592653589793 / 180.0;
    const double lat = lat0 + dist_m * std::cos(rad) / 111320.0;
    const double lon = lon0 + dist_m * std::sin(rad) / (111320.0 * std::cos(lat0 * 3.141592653589793 / 180.0));
    g.smask = GPGGA | GPGSA | GPRMC | GPVTG;
    // Year counts from 1900 and month from 0, as in struct tm: March 2024 is stored as 124 and 2.
    g.utc.year = day.year - 1900;
    g.utc.mon = day.month > 0 ? day.month - 1 : 0;
    g.utc.day = day.day;
    // Wraps within one day without moving the date on; negative times become midnight.
    int32_t tod = time_of_day_ms < 0 ? 0 : time_of_day_ms % 86400000;
    g.utc.hour = tod / 3600000;
    g.utc.min = tod / 60000 % 60;
    g.utc.sec = tod / 1000 % 60;
    g.utc.hsec = tod % 1000 / 10;
    g.sig = 1;
    g.fix = 3;
    g.PDOP = 1.8;
    g.HDOP = 0.9;
    g.VDOP = 1.5;
    g.lat = degree_to_nmea(lat);
    g.lon = degree_to_nmea(lon);
    g.elv = 38.5;
    g.speed = speed_kmh;
    g.direction = heading_deg;
    g.declination = 0.0;
    g.satinfo.inuse = 7;
    g.satinfo.inview = 10;
    // The first seven satellites are marked in use, matching inuse and inview above. Keep them in
    // step when changing either.
    for (int i = 0; i < NMEA_MAXSAT && i < 10; ++i) {
        g.satinfo.sat[i].id = 2 + i * 3;
        g.satinfo.sat[i].in_use = i < 7;
        g.satinfo.sat[i].elv = 10 + i * 7;
        g.satinfo.sat[i].azimuth = i * 36;
        g.satinfo.sat[i].sig = 30 + i;
    }
    return g;
}

tORBEK_TIME make_time(int year, int month, int day, int hour, int minute, int second, int ms) {
    tORBEK_TIME t{};
    t.year = (uint16_t)year;
    t.month = (uint16_t)month;
    t.day = (uint16_t)day;
    // Day of the week (Sakamoto), 0 = Sunday.
    static const int k[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    // January and February count as part of the previous year. For 15 March 2024 the sum is 2024 +
    // 506 - 20 + 5 + 2 + 15 = 2532, and modulo 7 that is 5, a Friday. A month outside 1..12 skips
    // the table and leaves wday at 0.
    int y = year - (month < 3);
    if (month >= 1 && month <= 12) t.wday = (uint16_t)((y + y / 4 - y / 100 + y / 400 + k[month - 1] + day) % 7);
    t.hour = (uint16_t)hour;
    t.minute = (uint16_t)minute;
    t.second = (uint16_t)second;
    t.millisecond = (uint16_t)ms;
    return t;
}

}  // namespace odrgen
