// SPDX-License-Identifier: GPL-3.0-or-later
// The generator itself: H.264 in the camera's layout that FFmpeg decodes,
// PCM, GPS and card folders.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "cfs_test_util.h"
#include "odrgen.h"

using namespace odrgen;
using cfstest::decode_units;

namespace {

// Checks the generator's output both as bytes and as decoded media. Each H.264 case is encoded,
// its access units are inspected one by one for start codes, NAL order and key flags, and the
// whole run then goes through decode_units() to confirm picture count, size and, for the solid
// case, mean colour. The remaining tests cover channel colours, refused sizes, joined PCM tones,
// GPS conversion and movement, and the files written for a card or flat folder.
struct H264Case {
    const char* name;
    H264Params p;
    double want_y, want_u, want_v;  // < 0: no colour check
};

void PrintTo(const H264Case& c, std::ostream* os) { *os << c.name; }

// With rgb off, c0 to c2 are expected back as Y, U and V. A flat picture makes the mean over all
// pixels equal the colour itself, which is why this case can check it.
H264Params solid_yuv() {
    H264Params p;
    p.width = 64, p.height = 48, p.frames = 12, p.gop = 6;
    p.content = Content::Solid;
    p.rgb = false;
    p.c0 = 120, p.c1 = 90, p.c2 = 170;
    return p;
}
H264Params with(H264Params p, bool sei, bool long_first, int slices) {
    p.sei = sei;
    p.long_first_nal = long_first;
    p.slices = slices;
    return p;
}

std::vector<H264Case> h264_cases() {
    return {
        {"ch0_pattern", channel_params(0, 320, 240, 10, 25, 10), -1, -1, -1},
        {"ch1_pattern", channel_params(1, 176, 144, 15, 20, 5), -1, -1, -1},
        {"solid_yuv", solid_yuv(), 120, 90, 170},
        {"no_sei", with(channel_params(0, 160, 120, 10, 10, 5), false, false, 1), -1, -1, -1},
        {"long_first_nal", with(channel_params(1, 160, 120, 10, 10, 5), true, true, 1), -1, -1, -1},
        {"two_slices", with(channel_params(0, 320, 240, 10, 10, 5), true, false, 2), -1, -1, -1},
    };
}

// Positions of every 00 00 01 in the unit; each must be the tail of 00 00 00 01.
std::vector<size_t> start_codes(const std::vector<uint8_t>& d, bool* all_long) {
    std::vector<size_t> at;
    *all_long = true;
    // Adding 3 to i, not subtracting it from size(), avoids unsigned wraparound on units shorter
    // than three bytes.
    for (size_t i = 0; i + 3 <= d.size(); ++i) {
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
            if (i == 0 || d[i - 1] != 0) *all_long = false;
            // Stores the position of the leading zero, so the NAL header sits 4 bytes later. For
            // 00 00 00 01 at the start of a unit, the match is at i = 1 and 0 is stored.
            at.push_back(i >= 1 ? i - 1 : 0);
        }
    }
    return at;
}

}  // namespace

class H264Layout : public ::testing::TestWithParam<H264Case> {};

TEST_P(H264Layout, CameraLayoutAndDecodes) {
    const H264Case& c = GetParam();
    std::string err;
    auto aus = encode_h264(c.p, &err);
    // Must be an ASSERT, because the loop below indexes aus up to the requested frame count.
    ASSERT_EQ((int)aus.size(), c.p.frames) << err;
    std::vector<std::vector<uint8_t>> raw;
    for (int i = 0; i < c.p.frames; ++i) {
        const auto& u = aus[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(u.key, i % c.p.gop == 0);
        bool all_long;
        auto sc = start_codes(u.data, &all_long);
        EXPECT_TRUE(all_long) << "a 3-byte start code in unit " << i;
        ASSERT_FALSE(sc.empty());
        EXPECT_EQ(sc[0], 0u) << "unit must begin with a start code";
        std::vector<int> types = nal_types(u.data.data(), u.data.size());
        // NAL type 5 is a slice of an IDR picture, type 1 a slice of a non-IDR picture.
        const int slice = u.key ? 5 : 1;
        std::vector<int> want;
        if (u.key) {
            // A key unit carries SPS (7), PPS (8) and optionally SEI (6) ahead of its slices. The
            // two_slices case therefore expects 7, 8, 6, 5, 5 for key units and 1, 1 for the
            // others.
            want = {7, 8};
            if (c.p.sei) want.push_back(6);
        }
        for (int s = 0; s < std::max(1, c.p.slices); ++s) want.push_back(slice);
        EXPECT_EQ(types, want);
        if (u.key) {
            // The SPS comes first: bytes 0 to 3 are the start code, byte 4 the NAL header and byte
            // 5 profile_idc.
            EXPECT_EQ(u.data[5], 66) << "Baseline profile_idc";
            if (c.p.sei && !c.p.long_first_nal) {
                // sc[2] is the SEI and sc[3] the first slice; taking off the 4-byte start code
                // leaves the SEI's length with its header.
                size_t sei_len = sc[3] - sc[2] - 4;
                EXPECT_LT(sei_len, 256u);
            }
        }
        // A unit with a single NAL has no second start code to measure against, so one-slice units
        // without parameter sets are passed over.
        if (c.p.long_first_nal && sc.size() > 1) {
            EXPECT_GE(sc[1] - 4, 256u) << "first NAL shorter than 256";
        }
        if (!c.p.long_first_nal && u.key) {
            // sc[1] still includes the first start code, so the first NAL may be at most 251 bytes
            // long.
            EXPECT_LT(sc[1], 256u);
        }
        raw.push_back(u.data);
    }
    // All units go through one decoder in order, since non-key pictures may refer to earlier ones.
    auto d = decode_units(raw);
    EXPECT_EQ(d.pictures, c.p.frames);
    EXPECT_EQ(d.errors, 0);
    EXPECT_EQ(d.width, c.p.width);
    EXPECT_EQ(d.height, c.p.height);
    // want_y alone switches all three colour checks. The tolerance of 3 leaves room for lossy
    // coding.
    if (c.want_y >= 0) {
        EXPECT_NEAR(d.y, c.want_y, 3);
        EXPECT_NEAR(d.u, c.want_u, 3);
        EXPECT_NEAR(d.v, c.want_v, 3);
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, H264Layout, ::testing::ValuesIn(h264_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(H264Colours, ChannelsLookDifferent) {
    auto r0 = decode_units([] {
        std::vector<std::vector<uint8_t>> v;
        for (auto& u : cfstest::units(0)) v.push_back(u.data);
        return v;
    }());
    auto r1 = decode_units([] {
        std::vector<std::vector<uint8_t>> v;
        for (auto& u : cfstest::units(1)) v.push_back(u.data);
        return v;
    }());
    // Red raises V (Cr) and blue raises U (Cb), so the gap between the two means tells the
    // channels apart.
    EXPECT_GT(r0.v, r0.u + 40) << "channel 0 should be red-ish";
    EXPECT_GT(r1.u, r1.v + 40) << "channel 1 should be blue-ish";
}

TEST(H264Params, BadSizesAreRefused) {
    // Covers an odd width, an odd height, a zero width and a width of 4096. Only the first element
    // needs to spell out std::pair, because the list's element type is deduced from it.
    for (auto [w, h] : {std::pair{15, 16}, {16, 15}, {0, 16}, {4096, 16}}) {
        H264Params p;
        p.width = w, p.height = h;
        std::string err;
        EXPECT_TRUE(encode_h264(p, &err).empty()) << w << "x" << h;
        EXPECT_FALSE(err.empty());
    }
}

TEST(Pcm, ToneJoinsAcrossCallsAndHasItsPitch) {
    auto whole = pcm_tone(1600, 500.0, 0.5, 0);
    // The last argument is the index of the first sample. The second half starts at 800, so its
    // phase must carry on from the first half for the joined result to match.
    auto a = pcm_tone(800, 500.0, 0.5, 0), b = pcm_tone(800, 500.0, 0.5, 800);
    a.insert(a.end(), b.begin(), b.end());
    EXPECT_EQ(a, whole);
    int crossings = 0, peak = 0;
    for (size_t i = 1; i < whole.size(); ++i) {
        // A sine changes sign twice per cycle: 1600 samples make 0.2 s, hence 100 cycles and about
        // 200 crossings.
        if ((whole[i - 1] < 0) != (whole[i] < 0)) ++crossings;
        peak = std::max(peak, std::abs((int)whole[i]));
    }
    EXPECT_NEAR(crossings, 2 * 500 * 0.2, 3);  // 0.2 s of 500 Hz
    // Amplitude 0.5 of the 16-bit full scale, 32768, is 16384.
    EXPECT_NEAR(peak, 16384, 200);
}

TEST(Gps, NmeaFormAndMovement) {
    // NMEA writes degrees x 100 plus minutes: 0.566657 x 60 = 33.99942, added to 3700. The next
    // line shows that the sign is kept.
    EXPECT_NEAR(degree_to_nmea(37.566657), 3733.99942, 1e-4);
    EXPECT_NEAR(degree_to_nmea(-126.9785728), -12658.714368, 1e-4);
    tORBEK_TIME day = make_time(2024, 3, 15, 8, 30, 0);
    nmeaINFO a = gps_fix(37.5, 127.0, 0.0, 36.0, 0, day, 30600000);
    // 36 km/h is 10 m/s, so 10000 ms cover 100 m; a heading of 0 leaves the longitude unchanged.
    nmeaINFO b = gps_fix(37.5, 127.0, 0.0, 36.0, 10000, day, 30610000);  // 100 m north
    EXPECT_NEAR(a.lat, 3730.0, 1e-6);
    EXPECT_GT(b.lat, a.lat);
    // Both fixes lie within degree 37, so their difference is plain minutes. Dividing by 60 gives
    // degrees, at about 111320 m each.
    EXPECT_NEAR((b.lat - a.lat) / 60.0 * 111320.0, 100.0, 1.0);
    EXPECT_DOUBLE_EQ(b.lon, a.lon);
    // Years count from 1900 and months from 0, so March 2024 reads as 124 and 2.
    EXPECT_EQ(a.utc.year, 124);
    EXPECT_EQ(a.utc.mon, 2);
    EXPECT_EQ(a.utc.hour, 8);
    EXPECT_EQ(a.utc.min, 30);
    EXPECT_EQ(a.fix, 3);
}

TEST(Card, LayoutOfCardAndFlatFolder) {
    cfstest::TempDir t;
    CardSpec s;
    s.seconds = 1;
    std::vector<std::string> files;
    std::string err;
    ASSERT_TRUE(write_card(t.file("card"), s, &files, &err)) << err;
    namespace fs = std::filesystem;
    EXPECT_TRUE(fs::is_regular_file(t.file("card/config/system.cfg")));
    EXPECT_TRUE(fs::is_regular_file(t.file("card/config/version.ini")));
    // The list holds recordings only, two data and two event files; the config files checked above
    // are not in it.
    EXPECT_EQ(files.size(), 4u);
    int data = 0, event = 0;
    for (auto& f : files) {
        EXPECT_TRUE(fs::is_regular_file(f)) << f;
        data += f.find("/data/") != std::string::npos;
        event += f.find("/event/") != std::string::npos;
    }
    EXPECT_EQ(data, 2);
    EXPECT_EQ(event, 2);
    auto cfg = cfstest::read_file(t.file("card/config/system.cfg"));
    std::string text(cfg.begin(), cfg.end());
    EXPECT_NE(text.find("[USER]\r\n"), std::string::npos);
    // find() returns the first match, so this looks at the first line break only: its LF must
    // directly follow a CR.
    EXPECT_EQ(text.find("\n"), text.find("\r\n") + 1) << "CRLF lines";

    s.flat = true;
    // Emptied so that the count below covers the flat folder alone.
    files.clear();
    ASSERT_TRUE(write_card(t.file("flat"), s, &files, &err)) << err;
    EXPECT_FALSE(fs::exists(t.file("flat/config")));
    EXPECT_EQ(files.size(), 4u);
    // Comparing parent folders shows that the recordings lie directly in the folder, with no data
    // or event level between.
    for (auto& f : files) EXPECT_EQ(fs::path(f).parent_path(), fs::path(t.file("flat")));
}
