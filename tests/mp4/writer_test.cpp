// SPDX-License-Identifier: GPL-3.0-or-later
// The clip writer on hand-made access units: byte layout, sample tables,
// parameter-set handling, durations, result codes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <ctime>
#include <memory>
#include <random>
#include <regex>

#include "clip_reader.h"

using namespace mp4test;

namespace {

// Drives the clip writer through open, write and close with small invented access units, then
// reads the finished file back and compares boxes, sample tables and sample bytes with values
// worked out by hand. The tests share a fixture whose ctx is non-null only while a writer is open:
// close() clears it before reading the file, and TearDown closes what a test left open. Two
// parameterised suites build on the fixture, one for the units that lead an access unit and one
// for durations. Some tests read or set the writer's own fields to reach states a small file
// cannot show. The last ones call the byte order, time and start code helpers directly.
const Bytes kSps = {0x67, 0x64, 0x00, 0x28, 0xAC, 0xD9, 0x40, 0x78, 0x02, 0x27};  // High, level 4.0
const Bytes kPps = {0x68, 0xEE, 0x3C, 0x80};
// The low five bits of the header byte give the NAL type: 0x06 is 6 (SEI), 0x65 is 5 (IDR slice),
// 0x41 is 1 (other slice). The different fill bytes keep the three payloads distinguishable in a
// stored sample.
const Bytes kSei = nal(0x06, 24, 0x11);
const Bytes kIdr = nal(0x65, 600, 0x21);
const Bytes kP = nal(0x41, 120, 0x31);

// Needs from <= b.size(); a larger value would form an invalid iterator range.
Bytes tail(const Bytes& b, size_t from) { return Bytes(b.begin() + from, b.end()); }

// The length-prefixed form of one NAL unit as stored in "mdat".
Bytes prefixed(const Bytes& n)
{
    // Big-endian length without the prefix itself: the 600 bytes of kIdr give 00 00 02 58.
    Bytes out = {uint8_t(n.size() >> 24), uint8_t(n.size() >> 16), uint8_t(n.size() >> 8), uint8_t(n.size())};
    out.insert(out.end(), n.begin(), n.end());
    return out;
}

class WriterTest : public ::testing::Test {
protected:
    TempDir dir;
    // Must stay below dir: members are initialised in declaration order, and this initialiser
    // already uses the directory.
    std::string clip_path = dir.file("clip.MOV");
    MP4_CTX* ctx = nullptr;

    // An ASSERT leaves only this helper, not the calling test, so after a failed open the test
    // body still runs on.
    void open(std::initializer_list<MP4_STREAM_DESC> descs)
    {
        std::vector<MP4_STREAM_DESC> v(descs);
        ASSERT_EQ(mp4_multi_stream_open(clip_path.c_str(), uint32_t(v.size()), v.data(), &ctx), 0);
        ASSERT_NE(ctx, nullptr);
    }
    // Track numbers start at 1. The unit is taken by value because the writer wants a non-const
    // pointer; tests that check whether the caller's bytes survive call mp4_multi_stream_write
    // directly.
    int write(uint32_t track, Bytes unit, uint32_t ts, bool key = false)
    {
        return mp4_multi_stream_write(ctx, track, unit.data(), uint32_t(unit.size()), ts, key ? 1 : 0);
    }
    Clip close()
    {
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
        // value. ctx is cleared whatever the result, so that TearDown does not close the same
        // writer a second time.
        EXPECT_EQ(mp4_multi_stream_close(ctx), 0);
        ctx = nullptr;
        return read_clip(clip_path);
    }
    void TearDown() override
    {
        // Reached when an ASSERT ended the test early, or when a test such as
        // NullArgumentsAreRefused ends without closing.
        if (ctx != nullptr)
            mp4_close(ctx);
    }
};

TEST_F(WriterTest, VideoAndSoundClipLayout)
{
    open({video_desc(1920, 1080, 10.0), sound_desc()});
    const time_t before = time(nullptr);
    const Bytes pcm(1600, 0x7F);
    ASSERT_EQ(write(1, annexb({kSps, kPps, kSei, kIdr}), 1000, true), 0);
    ASSERT_EQ(write(2, pcm, 1040), 0);
    ASSERT_EQ(write(1, annexb({kP}), 1100), 0);
    ASSERT_EQ(write(2, pcm, 1140), 0);
    ASSERT_EQ(write(1, annexb({kSei, kP}), 1200), 0);
    const Clip c = close();
    const Bytes& f = c.f;

    // "ftyp", byte for byte.
    const Bytes ftyp = {0, 0, 0, 44, 'f', 't', 'y', 'p', 'm', 'p', '4', '2', 0, 0, 0, 1,
                        'm', 'p', '4', '2', 'i', 's', 'o', 'm', 'i', 's', 'o', '2', '3', 'g', 'p', '4',
                        '3', 'g', 'p', '5', 'm', 'p', '4', '1', 'a', 'v', 'c', '1'};
    // The size 44 is 8 bytes of header, 4 of major brand, 4 of minor version and 7 compatible
    // brands of 4 bytes each.
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 44), ftyp);

    // Information text.
    const std::vector<std::string> text = lines(c.text);
    ASSERT_EQ(text.size(), 7u);
    // The date depends on the moment of the run, so it is only matched by shape; the other six
    // lines are compared exactly.
    EXPECT_TRUE(std::regex_match(text[0], std::regex(R"(DATE=\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << text[0];
    EXPECT_EQ(std::vector<std::string>(text.begin() + 1, text.end()),
              (std::vector<std::string>{"TR1=0", "RES=1920X1080", "FPS=10", "TR2=1", "BPS=16", "SPS=8000"}));

    // Creation time: seconds since 1904 of the opening.
    const int64_t since1904 = int64_t(before) + 2082844800LL;
    // 2082844800 is the number of seconds from 1904-01-01 to 1970-01-01. The clock is read just
    // after the opening, hence a tolerance instead of equality.
    EXPECT_NEAR(double(c.creation), double(since1904), 5.0);

    // Movie header.
    EXPECT_EQ(c.duration, 200u);  // 3 frames over 200 ms: rate 15, 3000 / 15
    EXPECT_EQ(c.next_track_id, 3u);
    // Fixed-point ones: the playback rate is 1.0 as 16.16, the volume below it 1.0 as 8.8.
    EXPECT_EQ(be32(f, c.mvhd.off + 28), 0x00010000u);
    EXPECT_EQ(be16(f, c.mvhd.off + 32), 0x0100);
    // The identity matrix. The last element is 2.30 fixed point, which is why its 1.0 is
    // 0x40000000 and not 0x00010000.
    const uint32_t matrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(be32(f, c.mvhd.off + 44 + 4 * i), matrix[i]);

    ASSERT_EQ(c.tracks.size(), 2u);
    const ClipTrack& v = c.tracks[0];
    const ClipTrack& s = c.tracks[1];

    // Track headers.
    for (const ClipTrack* t : {&v, &s}) {
        EXPECT_EQ(be32(f, t->tkhd.off + 8), 0x000001u) << "version 0, flags 1";
        // The sound track carries the movie's duration too, although its own two samples lie only
        // 100 ms apart.
        EXPECT_EQ(t->duration, 200u);
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(be32(f, t->tkhd.off + 48 + 4 * i), matrix[i]);
    }
    EXPECT_EQ(v.id, 1u);
    EXPECT_EQ(s.id, 2u);
    EXPECT_EQ(be16(f, v.tkhd.off + 44), 0);
    // Full volume (1.0 as 8.8) for sound, zero for a track that has nothing to hear.
    EXPECT_EQ(be16(f, s.tkhd.off + 44), 0x0100);
    // Width and height are 16.16 fixed point: 1920 is 0x780, giving 0x07800000, and 1080 is 0x438,
    // giving 0x04380000.
    EXPECT_EQ(be32(f, v.tkhd.off + 84), 0x07800000u);
    EXPECT_EQ(be32(f, v.tkhd.off + 88), 0x04380000u);
    EXPECT_EQ(be32(f, s.tkhd.off + 84), 0u);
    EXPECT_EQ(be32(f, s.tkhd.off + 88), 0u);

    // Handlers and media headers.
    EXPECT_EQ(v.handler, "vide");
    EXPECT_EQ(std::string(f.begin() + v.hdlr.off + 32, f.begin() + v.hdlr.off + 40), "Video   ");
    EXPECT_EQ(s.handler, "soun");
    EXPECT_EQ(Bytes(f.begin() + s.hdlr.off + 32, f.begin() + s.hdlr.off + 40), Bytes(8, 0));
    EXPECT_EQ(v.media_header.type, "vmhd");
    EXPECT_EQ(v.media_header.size, 20u);
    EXPECT_EQ(be32(f, v.media_header.off + 8), 1u);
    EXPECT_EQ(s.media_header.type, "smhd");
    EXPECT_EQ(s.media_header.size, 16u);
    // The sizes nest: a "url " entry of 12 bytes plus 16 bytes of "dref" header, version and count
    // makes 28, and 8 more for "dinf" make 36. Flag 1 on the entry says that the media data is in
    // this same file.
    const Bytes dinf = {0, 0, 0, 36, 'd', 'i', 'n', 'f', 0, 0, 0, 28, 'd', 'r', 'e', 'f', 0, 0, 0, 0,
                        0, 0, 0, 1,  0,   0,   0,   12,  'u', 'r', 'l', ' ', 0, 0, 0, 1};
    const Box vdinf = path(f, v.trak, {"mdia", "minf", "dinf"});
    EXPECT_EQ(Bytes(f.begin() + vdinf.off, f.begin() + vdinf.end()), dinf);

    // Video sample description: avcC carries the stream's profile and level.
    const size_t S = kSps.size(), P = kPps.size();
    // The sizes build on each other: avcC is 19 + S + P, avc1 adds 86 bytes before it, and stsd
    // adds 16 more. With S = 10 and P = 4 that is 33, 119 and 135.
    EXPECT_EQ(v.stsd.size, 121 + S + P);
    const size_t avc1 = v.stsd.off + 16;
    EXPECT_EQ(be32(f, avc1), 105 + S + P);
    EXPECT_EQ(fourcc(f, avc1 + 4), "avc1");
    EXPECT_EQ(be16(f, avc1 + 14), 1);
    EXPECT_EQ(be16(f, avc1 + 32), 1920);
    EXPECT_EQ(be16(f, avc1 + 34), 1080);
    // 72 dots per inch as 16.16 fixed point, horizontally here and vertically below.
    EXPECT_EQ(be32(f, avc1 + 36), 0x00480000u);
    EXPECT_EQ(be32(f, avc1 + 40), 0x00480000u);
    EXPECT_EQ(be16(f, avc1 + 48), 1);
    EXPECT_EQ(be16(f, avc1 + 82), 0x0018);
    EXPECT_EQ(be16(f, avc1 + 84), 0xFFFF);
    const size_t avcc = avc1 + 86;
    EXPECT_EQ(be32(f, avcc), 19 + S + P);
    EXPECT_EQ(fourcc(f, avcc + 4), "avcC");
    // Version 1, then bytes 1 to 3 of the SPS copied as profile, compatibility and level. The low
    // two bits of 0xFF hold 3, meaning 4-byte length prefixes, and the low five bits of 0xE1 count
    // one SPS.
    EXPECT_EQ(Bytes(f.begin() + avcc + 8, f.begin() + avcc + 14), (Bytes{1, 0x64, 0x00, 0x28, 0xFF, 0xE1}));
    EXPECT_EQ(be16(f, avcc + 14), S);
    EXPECT_EQ(Bytes(f.begin() + avcc + 16, f.begin() + avcc + 16 + S), kSps);
    EXPECT_EQ(f[avcc + 16 + S], 1);
    EXPECT_EQ(be16(f, avcc + 17 + S), P);
    EXPECT_EQ(Bytes(f.begin() + avcc + 19 + S, f.begin() + avcc + 19 + S + P), kPps);

    // Sound sample description.
    const Bytes sowt = {0, 0, 0, 52, 's', 't', 's', 'd', 0, 0, 0, 0, 0, 0, 0, 1,     // stsd, one entry
                        0, 0, 0, 36, 's', 'o', 'w', 't', 0, 0, 0, 0, 0, 0, 0, 1,     // reserved, index 1
                        0, 0, 0, 0,  0,   0,   0,   0,                               // version, revision, vendor
                        0, 1, 0, 16, 0,   0,   0,   0,   0x1F, 0x40, 0, 0};          // 1 ch, 16 bit, 8000 Hz
    EXPECT_EQ(Bytes(f.begin() + s.stsd.off, f.begin() + s.stsd.end()), sowt);

    // Sample tables and the samples themselves.
    EXPECT_EQ(v.deltas, (std::vector<uint32_t>{0, 100, 100}));
    EXPECT_EQ(s.deltas, (std::vector<uint32_t>{40, 100}));
    EXPECT_EQ(v.keys, (std::vector<uint32_t>{1}));
    EXPECT_FALSE(s.stss.found);
    EXPECT_EQ(c.sample(v, 0), prefixed(kIdr));
    EXPECT_EQ(c.sample(v, 1), prefixed(kP));
    EXPECT_EQ(c.sample(v, 2), prefixed(kP));  // the leading SEI is dropped
    EXPECT_EQ(c.sample(s, 0), pcm);
    EXPECT_EQ(c.sample(s, 1), pcm);
    // Samples lie in "mdat" in the order they were written.
    EXPECT_EQ(v.offsets[0], c.mdat.body());
    EXPECT_EQ(s.offsets[0], v.offsets[0] + v.sizes[0]);
    EXPECT_EQ(v.offsets[1], s.offsets[0] + s.sizes[0]);
    EXPECT_EQ(c.mdat.end(), v.offsets[2] + v.sizes[2]);
}

// The handling of the units that lead an access unit, first and later.
struct UnitCase {
    const char* name;
    Bytes first;   // the file's first video sample
    int first_rc;  // its result
    Bytes later;   // written after a good first sample when not empty
    int later_rc;
    // When the later unit is refused, the last written unit is the first one, so such cases expect
    // kIdr here. Cases that store nothing leave this empty and the test returns before using it.
    Bytes stored;  // expected sample bytes after the length prefix (of the last written unit)
};

// WriterTest is already a gtest fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class UnitLayout : public WriterTest, public ::testing::WithParamInterface<UnitCase> {};

TEST_P(UnitLayout, StoresTheSliceBehindALengthPrefix)
{
    const UnitCase& k = GetParam();
    open({video_desc(640, 480, 10.0)});
    ASSERT_EQ(write(1, k.first, 1000, true), k.first_rc);
    uint32_t expected_samples = k.first_rc == 0 ? 1 : 0;
    // An empty later unit means the case ends after the first write.
    if (!k.later.empty()) {
        ASSERT_EQ(write(1, k.later, 1100), k.later_rc);
        expected_samples += k.later_rc == 0 ? 1 : 0;
    }
    // A refused unit must not be counted, otherwise the sample tables would list data that was
    // never stored.
    EXPECT_EQ(ctx->sample_count, expected_samples);
    if (k.first_rc == 0) {
        // The parameter sets are taken from the first accepted sample and must still be there
        // unchanged after the later write.
        EXPECT_EQ(Bytes(ctx->sps, ctx->sps + ctx->sps_len), kSps);
        EXPECT_EQ(Bytes(ctx->pps, ctx->pps + ctx->pps_len), kPps);
    }
    const Clip c = close();
    // Without an accepted sample the file has no track at all, so there is nothing further to
    // compare.
    if (expected_samples == 0) {
        EXPECT_TRUE(c.tracks.empty());
        return;
    }
    ASSERT_EQ(c.tracks.size(), 1u);
    const ClipTrack& v = c.tracks[0];
    ASSERT_EQ(v.sizes.size(), expected_samples);
    const Bytes last = c.sample(v, expected_samples - 1);
    EXPECT_EQ(be32(last, 0), last.size() - 4);
    EXPECT_EQ(tail(last, 4), k.stored);
}

// Its 300 bytes put the next start code out of reach of the search, which sees codes at offsets 0
// to 255 only.
const Bytes kBigFirst = nal(0x41, 300, 0x41);  // a first unit of 300 bytes

// Result -6 marks a unit in which the writer does not find the layout it needs. Where a unit is
// accepted, the four bytes before the stored part become its length: LaterWithoutStartCode passes
// 50 bytes in, loses the first four to the length and keeps 46.
INSTANTIATE_TEST_SUITE_P(
    Writer, UnitLayout,
    ::testing::Values(
        UnitCase{"FirstWithSei", annexb({kSps, kPps, kSei, kIdr}), 0, {}, 0, kIdr},
        UnitCase{"FirstWithoutSei", annexb({kSps, kPps, kIdr}), 0, {}, 0, kIdr},
        // No third start code within reach: refused, the next one is the first again.
        UnitCase{"FirstWithoutSlice", annexb({kSps, kPps}), -6, annexb({kSps, kPps, kIdr}), 0, kIdr},
        UnitCase{"FirstWithoutStartCode", nal(0x65, 40), -6, {}, 0, {}},
        UnitCase{"FirstTooShort", Bytes{0, 0, 1}, -6, {}, 0, {}},
        UnitCase{"LaterOneSlice", annexb({kSps, kPps, kIdr}), 0, annexb({kP}), 0, kP},
        UnitCase{"LaterSeiDropped", annexb({kSps, kPps, kIdr}), 0, annexb({kSei, kP}), 0, kP},
        UnitCase{"LaterParamSetsDropped", annexb({kSps, kPps, kIdr}), 0, annexb({kSps, kPps, kIdr}), 0, kIdr},
        UnitCase{"LaterParamSetsAndSeiDropped", annexb({kSps, kPps, kIdr}), 0, annexb({kSps, kPps, kSei, kIdr}),
                 0, kIdr},
        // The next start code lies beyond 256 bytes of the first: nothing is dropped.
        UnitCase{"LaterLongFirstUnitKept", annexb({kSps, kPps, kIdr}), 0, annexb({kBigFirst, kP}), 0,
                 [] {
                     // Only the leading start code is turned into a length; the second one stays
                     // inside the sample as plain bytes. The expected payload is therefore 300 + 4
                     // + 120 = 424 bytes.
                     Bytes b = kBigFirst;
                     const Bytes rest = annexb({kP});
                     b.insert(b.end(), rest.begin(), rest.end());
                     return b;
                 }()},
        // Two small leading units and a long third: the first two are taken for parameter sets.
        UnitCase{"LaterTwoLeadingUnitsDropped", annexb({kSps, kPps, kIdr}), 0, annexb({kSps, kP}), 0, kP},
        // Without any start code the first four bytes become the length.
        UnitCase{"LaterWithoutStartCode", annexb({kSps, kPps, kIdr}), 0, nal(0x41, 50), 0, tail(nal(0x41, 50), 4)},
        UnitCase{"LaterTooShortRefused", annexb({kSps, kPps, kIdr}), 0, Bytes{0x41, 0x9A, 0x02}, -6, kIdr},
        UnitCase{"LaterSeiWithoutFollowingUnit", annexb({kSps, kPps, kIdr}), 0, annexb({nal(0x06, 300)}), -6,
                 kIdr}),
    [](const ::testing::TestParamInfo<UnitCase>& info) { return std::string(info.param.name); });

TEST_F(WriterTest, ShortLaterUnitIsNeitherWrittenNorTouched)
{
    open({video_desc(640, 480, 10.0)});
    ASSERT_EQ(write(1, annexb({kSps, kPps, kIdr}), 1000, true), 0);
    // Exactly sized heap blocks: any byte written outside them is caught by the sanitizer.
    for (uint32_t size : {0u, 1u, 2u, 3u}) {
        // Size 0 still gets one byte, so the pointer is a real address and the call is judged by
        // the size. A null pointer would give -1 instead of -6.
        std::unique_ptr<uint8_t[]> unit(new uint8_t[size == 0 ? 1 : size]);
        for (uint32_t i = 0; i < size; ++i)
            unit[i] = uint8_t(0x41 + i);
        EXPECT_EQ(mp4_multi_stream_write(ctx, 1, unit.get(), size, 1100, 0), -6) << size;
        // The refusal has to come before any length is written into the unit, since fewer than
        // four bytes have no room for one.
        for (uint32_t i = 0; i < size; ++i)
            EXPECT_EQ(unit[i], uint8_t(0x41 + i));
    }
    EXPECT_EQ(ctx->sample_count, 1u);
}

struct DurationCase {
    const char* name;
    uint32_t samples;
    uint32_t first_ts;
    uint32_t span_ms;  // last minus first
    double fps;
    // Whole-number arithmetic: rate = samples * 1000 / span, then duration = samples * 1000 /
    // rate. For 300 samples over 29900 ms the rate is 10 and the duration 30000, not 29900. A rate
    // of 0, or a single sample, uses the described rate: 5 samples over 10000 ms give 5000 / 10 =
    // 500.
    uint32_t duration;
};

class Duration : public WriterTest, public ::testing::WithParamInterface<DurationCase> {};

TEST_P(Duration, FollowsTheMeasuredRateOrTheDescription)
{
    const DurationCase& k = GetParam();
    open({video_desc(320, 240, k.fps)});
    // Sample i lies at span * i / (samples - 1), so the last one falls exactly on the span; a
    // single sample skips the formula and its division by zero. In CrossesMidnight the last time
    // is 86390000 + 19900, which wraps to 9900.
    for (uint32_t i = 0; i < k.samples; ++i) {
        // Times of day: past midnight they start again at 0.
        const uint32_t ts =
            (k.first_ts + (k.samples > 1 ? uint32_t(uint64_t(k.span_ms) * i / (k.samples - 1)) : 0)) % 86400000u;
        ASSERT_EQ(write(1, i == 0 ? annexb({kSps, kPps, kIdr}) : annexb({kP}), ts, i == 0), 0);
    }
    const Clip c = close();
    EXPECT_EQ(c.duration, k.duration);
    for (const ClipTrack& t : c.tracks) {
        EXPECT_EQ(t.duration, k.duration);
        // The first delta is 0 here, so the sum is last minus first. A midnight not recognised as
        // a new day would show up as one wrong gap in it.
        uint64_t sum = 0;
        for (uint32_t d : t.deltas)
            sum += d;
        EXPECT_EQ(sum, k.span_ms) << "the deltas add up to the span";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Writer, Duration,
    ::testing::Values(DurationCase{"ThreeHundredOver29900", 300, 43200000, 29900, 10.0, 30000},
                      DurationCase{"FiveOver10000", 5, 43200000, 10000, 10.0, 500},
                      DurationCase{"SingleSample", 1, 43200000, 0, 10.0, 100},
                      DurationCase{"SingleSampleAt25", 1, 5000, 0, 25.0, 40},
                      // A recording that starts at midnight: time 0 is a real first time.
                      DurationCase{"StartsAtZero", 3, 0, 200, 10.0, 200},
                      DurationCase{"StartsLater", 3, 7000, 200, 10.0, 200},
                      // 23:59:50 to 00:00:09.9: the day turns, the rate and the gaps stay.
                      DurationCase{"CrossesMidnight", 200, 86390000, 19900, 10.0, 20000},
                      // A rate that cannot divide falls back to 10 frames per second.
                      DurationCase{"ZeroRateInDescription", 1, 1000, 0, 0.0, 100}),
    [](const ::testing::TestParamInfo<DurationCase>& info) { return std::string(info.param.name); });

TEST_F(WriterTest, CloseWithoutSamplesHoldsTheMovieHeaderAlone)
{
    open({video_desc(1280, 720, 10.0), sound_desc()});
    const Clip c = close();
    EXPECT_TRUE(c.tracks.empty());
    // 8 bytes of "moov" header plus the 108 bytes of a version 0 "mvhd".
    EXPECT_EQ(c.moov.size, 116u);
    EXPECT_EQ(c.duration, 0u);
    EXPECT_EQ(c.mdat.size, 8u);
    // The next free number counts the tracks that were opened, not those that received samples.
    EXPECT_EQ(c.next_track_id, 3u);
}

TEST_F(WriterTest, SoundFirstThenVideo)
{
    open({video_desc(320, 240, 10.0), sound_desc()});
    ASSERT_EQ(write(2, Bytes(800, 1), 5000), 0);
    ASSERT_EQ(write(1, annexb({kSps, kPps, kSei, kIdr}), 5040, true), 0);
    ASSERT_EQ(write(1, annexb({kP}), 5140), 0);
    const Clip c = close();
    ASSERT_EQ(c.tracks.size(), 2u);
    // The clip's time starts with its earliest written sample, whatever the track: the picture at
    // 5040 lies 40 ms behind the sound at 5000.
    EXPECT_EQ(c.tracks[0].deltas, (std::vector<uint32_t>{40, 100}));
    EXPECT_EQ(c.tracks[1].deltas, (std::vector<uint32_t>{0}));
    // The parameter sets come from the first video sample even though sound came first.
    EXPECT_EQ(c.tracks[0].stsd.size, 121 + kSps.size() + kPps.size());
    EXPECT_EQ(c.sample(c.tracks[0], 0), prefixed(kIdr));
}

TEST_F(WriterTest, LateSoundOfThePreviousDayAddsNoDay)
{
    // 00:00:00.000 picture, then sound of 23:59:59.990 that came late, then
    // the next picture and sound after midnight.
    open({video_desc(320, 240, 10.0), sound_desc()});
    ASSERT_EQ(write(1, annexb({kSps, kPps, kIdr}), 0, true), 0);
    ASSERT_EQ(write(2, Bytes(160, 1), 86399990), 0);
    ASSERT_EQ(write(1, annexb({kP}), 100), 0);
    ASSERT_EQ(write(2, Bytes(160, 2), 10), 0);
    ASSERT_EQ(write(2, Bytes(160, 3), 30), 0);
    const Clip c = close();
    ASSERT_EQ(c.tracks.size(), 2u);
    EXPECT_EQ(c.tracks[0].deltas, (std::vector<uint32_t>{0, 100}));
    // The late sound lies before the start of the clip and gets 0. From 86399990 to 10 is 20 ms
    // across midnight, and from 10 to 30 another 20. The video track passed no midnight, so its
    // times must not move by a day.
    EXPECT_EQ(c.tracks[1].deltas, (std::vector<uint32_t>{0, 20, 20})) << "the day turns once, not twice";
    // Two pictures over 100 ms give rate 20, and 2000 / 20 = 100. A day added by mistake would
    // swell this to millions.
    EXPECT_EQ(c.duration, 100u);
}

TEST_F(WriterTest, VideoOnlyClipAndSilentSoundTrack)
{
    // A sound track that never received a sample has no "trak" but is listed in the text.
    open({video_desc(1280, 720, 10.0), sound_desc()});
    ASSERT_EQ(write(1, annexb({kSps, kPps, kSei, kIdr}), 1000, true), 0);
    const Clip c = close();
    ASSERT_EQ(c.tracks.size(), 1u);
    // Exactly one "trak" on top of the 116 bytes of an empty movie, so the silent track leaves no
    // trace in "moov".
    EXPECT_EQ(c.moov.size, 116 + c.tracks[0].trak.size);
    EXPECT_EQ(c.next_track_id, 3u);
    const std::vector<std::string> text = lines(c.text);
    EXPECT_EQ(std::vector<std::string>(text.begin() + 1, text.end()),
              (std::vector<std::string>{"TR1=0", "RES=1280X720", "FPS=10", "TR2=1", "BPS=16", "SPS=8000"}));

    std::string one = dir.file("one.MOV");
    MP4_STREAM_DESC d = video_desc(1280, 720, 10.0);
    // Opened by hand because the open() and close() helpers are tied to clip_path; ctx therefore
    // has to be cleared by hand as well.
    ASSERT_EQ(mp4_multi_stream_open(one.c_str(), 1, &d, &ctx), 0);
    ASSERT_EQ(write(1, annexb({kSps, kPps, kIdr}), 1000, true), 0);
    ASSERT_EQ(mp4_multi_stream_close(ctx), 0);
    ctx = nullptr;
    const Clip o = read_clip(one);
    EXPECT_EQ(o.next_track_id, 2u);
    // The date, the track line, the resolution and the rate.
    EXPECT_EQ(lines(o.text).size(), 4u);
}

TEST_F(WriterTest, KeyFrameTable)
{
    // No key frame: no "stss"; key frames are listed by 1-based sample number.
    open({video_desc(320, 240, 10.0)});
    // The unit holds an IDR slice but is passed with key = false: the table follows the caller's
    // flag, not the NAL type.
    ASSERT_EQ(write(1, annexb({kSps, kPps, kIdr}), 1000, false), 0);
    ASSERT_EQ(write(1, annexb({kP}), 1100, false), 0);
    Clip c = close();
    ASSERT_EQ(c.tracks.size(), 1u);
    EXPECT_FALSE(c.tracks[0].stss.found);

    open({video_desc(320, 240, 10.0)});
    // The flags at indexes 0, 3 and 5 become sample numbers 1, 4 and 6. Indexes 3 and 5 are
    // ordinary slices, so again only the flag decides.
    const bool keys[] = {true, false, false, true, false, true};
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(write(1, i == 0 ? annexb({kSps, kPps, kIdr}) : annexb({kP}), 1000 + 100 * i, keys[i]), 0);
    c = close();
    EXPECT_EQ(c.tracks[0].keys, (std::vector<uint32_t>{1, 4, 6}));
}

TEST_F(WriterTest, MetadataTrack)
{
    open({video_desc(320, 240, 10.0), meta_desc()});
    ASSERT_EQ(write(1, annexb({kSps, kPps, kIdr}), 1000, true), 0);
    // Passed as a key on purpose, to show further down that the flag leaves no "stss" on this
    // track.
    ASSERT_EQ(write(2, Bytes{1, 2, 3, 4, 5}, 1010, true), 0);
    const Clip c = close();
    ASSERT_EQ(c.tracks.size(), 2u);
    const ClipTrack& m = c.tracks[1];
    const Bytes& f = c.f;
    EXPECT_EQ(lines(c.text).back(), "TR2=2");
    EXPECT_EQ(m.handler, "meta");
    EXPECT_EQ(std::string(f.begin() + m.hdlr.off + 32, f.begin() + m.hdlr.off + 40), "Metadata");
    EXPECT_EQ(m.media_header.type, "nmhd");
    EXPECT_EQ(m.media_header.size, 12u);
    EXPECT_EQ(be32(f, m.tkhd.off + 48), 0x00100000u);
    EXPECT_EQ(be32(f, m.tkhd.off + 64), 0x00100000u);
    EXPECT_EQ(be32(f, m.tkhd.off + 80), 0x40000000u);
    const Bytes stsd = {0x00, 0x00, 0x00, 0x49, 0x73, 0x74, 0x73, 0x64, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                        0x01, 0x00, 0x00, 0x00, 0x39, 0x6D, 0x70, 0x34, 0x73, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                        0x00, 0x01, 0x00, 0x00, 0x00, 0x29, 0x65, 0x73, 0x64, 0x73, 0x00, 0x00, 0x00, 0x00, 0x03,
                        0x80, 0x80, 0x80, 0x18, 0x00, 0x00, 0x00, 0x04, 0x80, 0x80, 0x80, 0x0D, 0x00, 0x00, 0x00,
                        0x00, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x01, 0x02};
    EXPECT_EQ(Bytes(f.begin() + m.stsd.off, f.begin() + m.stsd.end()), stsd);
    EXPECT_FALSE(m.stss.found) << "key flags count for video only";
    // Metadata is stored as it came: no length prefix is added and no start code is looked for,
    // even in a unit this short.
    EXPECT_EQ(c.sample(m, 0), (Bytes{1, 2, 3, 4, 5}));
}

TEST_F(WriterTest, WriterWithoutVideoUsesTenFramesPerSecond)
{
    // Five sound samples over 10 s: the measured rate is 0, so 5 x 1000 / 10.
    open({sound_desc()});
    // The times run from 1000 to 11000, a span of 10000 ms, and 5 * 1000 / 10000 is 0 in whole
    // numbers. There is no video description to supply a rate, so 10 is used.
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(write(1, Bytes(160, uint8_t(i)), 1000 + 2500 * i), 0);
    const Clip c = close();
    EXPECT_EQ(c.duration, 500u);
    EXPECT_EQ(lines(c.text).size(), 4u);
}

TEST_F(WriterTest, BadTrackNumbersAreRefusedAndLogged)
{
    open({video_desc(320, 240, 10.0), sound_desc()});
    // Below the first number, one past the last of two tracks, and the largest value, which would
    // wrap round to 0 if 1 were added.
    for (uint32_t track : {0u, 3u, 0xFFFFFFFFu}) {
        Bytes unit = annexb({kSps, kPps, kIdr});
        const Bytes copy = unit;
        testing::internal::CaptureStdout();
        EXPECT_EQ(mp4_multi_stream_write(ctx, track, unit.data(), uint32_t(unit.size()), 1000, 1), -2);
        // Pushes buffered stdio output to the captured descriptor before the capture is read;
        // otherwise the message could be missing.
        fflush(stdout);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("mp4_multi_stream_write"), std::string::npos) << out;
        EXPECT_NE(out.find("] error\n"), std::string::npos) << out;
        EXPECT_EQ(unit, copy);
    }
    // The writer goes on normally.
    ASSERT_EQ(write(1, annexb({kSps, kPps, kIdr}), 1000, true), 0);
    ASSERT_EQ(write(2, Bytes(100, 3), 1010), 0);
    const Clip c = close();
    EXPECT_EQ(c.tracks.size(), 2u);
}

TEST_F(WriterTest, NullArgumentsAreRefused)
{
    EXPECT_EQ(mp4_multi_stream_write(nullptr, 1, nullptr, 0, 0, 0), -1);
    EXPECT_EQ(mp4_multi_stream_close(nullptr), -1);
    EXPECT_EQ(mp4_close(nullptr), -1);
    open({video_desc(320, 240, 10.0)});
    // The writer is valid here, so the refusal is due to the null unit alone. The writer stays
    // open and TearDown closes it.
    EXPECT_EQ(mp4_multi_stream_write(ctx, 1, nullptr, 100, 0, 0), -1);
    EXPECT_EQ(ctx->sample_count, 0u);
}

TEST_F(WriterTest, OpenArgumentErrors)
{
    const MP4_STREAM_DESC two[2] = {video_desc(320, 240, 10.0), sound_desc()};
    MP4_STREAM_DESC bad_type[2] = {video_desc(320, 240, 10.0), sound_desc()};
    bad_type[1].type = 3;
    // Zeroed descriptions have type 0, which is the video type, so this case is refused for its
    // count and not for an unknown type.
    const MP4_STREAM_DESC six[6] = {};
    struct Case {
        const char* name;
        const char* file;
        uint32_t count;
        const MP4_STREAM_DESC* descs;
        bool out;
        int rc;
    } cases[] = {
        {"null path", nullptr, 2, two, true, -1},
        {"null descriptions", clip_path.c_str(), 2, nullptr, true, -1},
        {"null out", clip_path.c_str(), 2, two, false, -1},
        {"no track", clip_path.c_str(), 0, two, true, -1},
        {"six tracks", clip_path.c_str(), 6, six, true, -1},
        {"unknown type", clip_path.c_str(), 2, bad_type, true, -1},
        {"missing folder", "/nonexistent-odr-folder/clip.MOV", 2, two, true, -2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A non-null start value that is never dereferenced. Finding nullptr afterwards proves
        // that the failed open itself cleared the caller's pointer.
        MP4_CTX* out = reinterpret_cast<MP4_CTX*>(0x1);
        EXPECT_EQ(mp4_multi_stream_open(k.file, k.count, k.descs, k.out ? &out : nullptr), k.rc);
        if (k.out) {
            EXPECT_EQ(out, nullptr);
        }
    }
    // Five tracks are allowed.
    const MP4_STREAM_DESC five[5] = {video_desc(320, 240, 10.0), sound_desc(), meta_desc(), sound_desc(),
                                     meta_desc()};
    ASSERT_EQ(mp4_multi_stream_open(clip_path.c_str(), 5, five, &ctx), 0);
    // Five tracks take the numbers 1 to 5, so 6 is the next free one.
    EXPECT_EQ(close().next_track_id, 6u);
}

TEST_F(WriterTest, OpenReplacesAnExistingFile)
{
    {
        FILE* f = fopen(clip_path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // Far longer than the new clip. If the opening kept the old length, the file would still
        // have 100000 bytes and miss the limit of 2000 below.
        const std::string junk(100000, 'x');
        fwrite(junk.data(), 1, junk.size(), f);
        fclose(f);
    }
    open({video_desc(320, 240, 10.0)});
    ASSERT_EQ(write(1, annexb({kSps, kPps, kIdr}), 1000, true), 0);
    const Clip c = close();
    EXPECT_LT(c.f.size(), 2000u);
}

TEST_F(WriterTest, DiagnosticLines)
{
    // Capturing starts before the opening, so that lines printed by any of the calls, from open to
    // close, are caught.
    testing::internal::CaptureStdout();
    open({video_desc(320, 240, 10.0), sound_desc()});
    ASSERT_EQ(write(1, annexb({kSps, kPps, kIdr}), 1000, true), 0);
    ASSERT_EQ(write(1, annexb({kSps, kPps, kIdr}), 1100, true), 0);
    ASSERT_EQ(write(2, Bytes(10, 0), 1100), 0);
    EXPECT_EQ(mp4_multi_stream_close(ctx), 0);
    ctx = nullptr;
    fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(\[mp4_time \d+\] \d+-\d+-\d+ \d+:\d+:\d+\n)"))) << out;
    // 0x67 is the header byte of kSps, and the 10 and 4 expected below are the lengths of kSps and
    // kPps.
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(\[mp4_find_start_code \d+\] NAL=0x67\n)"))) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(\[mp4_skip_param_sets \d+\] sps=10\n)"))) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(\[mp4_skip_param_sets \d+\] pps=4\n)"))) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(\[mp4_write_trak \d+\] type : 0\n)"))) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(\[mp4_write_trak \d+\] type : 1\n)"))) << out;
}

// Writes that do not reach the disk are reported, and the writer is
// released all the same.
TEST_F(WriterTest, FullDiskIsReportedAndNothingLeaks)
{
    // On Linux this device can be opened like a file, but writes that reach it fail with "no space
    // left".
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    const MP4_STREAM_DESC d[2] = {video_desc(320, 240, 10.0), sound_desc()};

    // Small samples fit the stream's buffer; the close must still notice they were lost.
    ASSERT_EQ(mp4_multi_stream_open("/dev/full", 2, d, &ctx), 0);
    ASSERT_EQ(write(1, annexb({kSps, kPps, kIdr}), 1000, true), 0);
    ASSERT_EQ(write(2, Bytes(100, 1), 1000), 0);
    // Only the sign is checked. The samples were accepted into the buffer, so the loss shows no
    // earlier than when that buffer is written out.
    EXPECT_LT(mp4_multi_stream_close(ctx), 0);
    // A failed close has released the writer all the same; leaving the pointer set would make
    // TearDown close it again.
    ctx = nullptr;

    // A sample larger than the buffer fails at once: counted nowhere, the writer stays usable.
    ASSERT_EQ(mp4_multi_stream_open("/dev/full", 2, d, &ctx), 0);
    EXPECT_EQ(write(2, Bytes(1 << 20, 2), 1000), -3);
    EXPECT_EQ(ctx->sample_count, 0u);
    EXPECT_EQ(ctx->tracks[1]->sample_count, 0u);
    // Small enough for the buffer again, so it succeeds although the device still takes nothing;
    // the final close then has to report the loss.
    EXPECT_EQ(write(1, annexb({kSps, kPps, kIdr}), 1100, true), 0);
    EXPECT_EQ(ctx->sample_count, 1u);
    EXPECT_EQ(write(1, annexb({kP}), 1200), 0);
    EXPECT_LT(mp4_close(ctx), 0);
    ctx = nullptr;
}

TEST_F(WriterTest, SamplesBeyondFourGibibytesAreRefused)
{
    // 32-bit offsets cannot reach past 4 GiB: such a sample is refused whole
    // and the caller's unit is left as it was.
    open({video_desc(320, 240, 10.0), sound_desc()});
    ASSERT_EQ(write(1, annexb({kSps, kPps, kIdr}), 1000, true), 0);
    const uint64_t real_end = ctx->pos;
    // Moves the writer's position instead of writing 4 GiB. 100 bytes are left up to UINT32_MAX,
    // so the 124-byte picture and 101 bytes of sound are too long, while 100 bytes just fit.
    ctx->pos = UINT32_MAX - 100;
    Bytes unit = annexb({kP});
    const Bytes copy = unit;
    EXPECT_EQ(mp4_multi_stream_write(ctx, 1, unit.data(), uint32_t(unit.size()), 1100, 0), -3);
    // The check has to come before the start code is replaced by a length, or the caller's copy
    // would already have changed.
    EXPECT_EQ(unit, copy);
    EXPECT_EQ(write(2, Bytes(101, 0), 1100), -3);
    EXPECT_EQ(write(2, Bytes(100, 0), 1100), 0) << "a sample ending exactly at the limit fits";
    // The true position is put back before the close. Only the result code is looked at here; the
    // file is not read back.
    ctx->pos = real_end;
    EXPECT_EQ(ctx->tracks[0]->sample_count, 1u);
    EXPECT_EQ(mp4_multi_stream_close(ctx), 0);
    ctx = nullptr;
}

// Arbitrary units full of start codes, SEI bytes and zeros: every result is
// a defined code, no byte outside a unit is touched (the units are exactly
// sized heap blocks), and the file stays well formed.
TEST_F(WriterTest, ArbitraryUnitsKeepTheFileWellFormed)
{
    // A fixed seed, so a failing run can be repeated with the same units.
    std::mt19937 rng(20160512);
    open({video_desc(320, 240, 10.0), sound_desc(), meta_desc()});
    uint32_t ts = 1000, written = 0;
    for (int i = 0; i < 3000; ++i) {
        // Sizes from 0 to 699 cover units too short for a length prefix as well as units that
        // reach past the search window of 256 offsets.
        const size_t size = rng() % 700;
        std::unique_ptr<uint8_t[]> unit(new uint8_t[size == 0 ? 1 : size]);
        // The loop header does not advance k; each branch stores at least one byte, so the loop
        // ends. The start code branch checks the size before each byte and may therefore leave a
        // code cut off at the end.
        for (size_t k = 0; k < size;) {
            switch (rng() % 5) {
            case 0:  // a start code, often followed by an SEI or an SPS header
                for (uint8_t b : {0, 0, 0, 1})
                    if (k < size)
                        unit[k++] = b;
                if (k < size)
                    unit[k++] = (rng() % 2) ? 0x06 : 0x67;
                break;
            case 1:
                unit[k++] = 0;
                break;
            default:
                unit[k++] = uint8_t(rng());
            }
        }
        const uint32_t track = 1 + rng() % 4;  // 4 is out of range
        // Steps of 0 to 49 ms allow equal times. 3000 of them stay below 147 seconds, so the day
        // never turns in this test.
        ts += rng() % 50;
        const int rc = mp4_multi_stream_write(ctx, track, unit.get(), uint32_t(size), ts, uint8_t(rng() % 2));
        // Success, a track out of range (-2) or an unusable unit (-6). A write error or a null
        // argument cannot arise here, so other codes are failures.
        ASSERT_TRUE(rc == 0 || rc == -2 || rc == -6) << rc;
        written += rc == 0;
    }
    EXPECT_EQ(ctx->sample_count, written);
    const Clip c = close();
    uint32_t in_tables = 0;
    for (const ClipTrack& t : c.tracks)
        in_tables += uint32_t(t.sizes.size());
    // As many table entries as accepted writes: no sample was lost and no refused unit slipped
    // into a table.
    EXPECT_EQ(in_tables, written);
}

TEST(Mp4Bytes, ByteOrderHelpers)
{
    const uint32_t v = mp4_be32(0x01020304);
    // Looks at the value as it lies in memory, which is what goes into a file, so the expectation
    // does not depend on the machine's byte order.
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&v);
    EXPECT_EQ(Bytes(b, b + 4), (Bytes{1, 2, 3, 4}));
    const uint16_t w = mp4_be16(0x0A0B);
    const uint8_t* c = reinterpret_cast<const uint8_t*>(&w);
    EXPECT_EQ(Bytes(c, c + 2), (Bytes{0x0A, 0x0B}));
}

TEST(Mp4Time, SecondsSince1904)
{
    struct tm t {};
    t.tm_year = 2016 - 1900;
    // Months count from 0, so 4 is May; the year above counts from 1900.
    t.tm_mon = 4;
    t.tm_mday = 12;
    t.tm_hour = 12;
    t.tm_min = 34;
    t.tm_sec = 56;
    // A negative value lets mktime work out for itself whether daylight saving time applies.
    t.tm_isdst = -1;
    // mktime normalises the structure it is given, so it works on a copy and mp4_time receives the
    // fields as filled in above.
    struct tm copy = t;
    const time_t unix_time = mktime(&copy);
    // The result is about 3.5 billion, beyond a signed 32-bit number but within an unsigned one.
    EXPECT_EQ(mp4_time(&t), uint32_t(int64_t(unix_time) + 2082844800LL));
}

TEST(Mp4StartCode, SearchWindow)
{
    struct Case {
        const char* name;
        size_t length;
        long code_at;  // -1: none
        int rc;
        int32_t pos;
    } cases[] = {
        {"too short", 3, -1, -1, 0},
        {"at 0", 4, 0, 0, 0},
        {"at 255", 400, 255, 0, 255},
        {"at 256 unseen", 400, 256, -2, 0},
        {"ends at the data's end", 100, 96, 0, 96},
        {"no code", 100, -1, -2, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The filler contains neither 0 nor 1, so the only start code in the data is the one
        // placed below.
        Bytes d(k.length, 0xAB);
        if (k.code_at >= 0) {
            // The code must fit completely: in the case at 96 it occupies bytes 96 to 99, the last
            // four of 100.
            d[size_t(k.code_at)] = 0;
            d[size_t(k.code_at) + 1] = 0;
            d[size_t(k.code_at) + 2] = 0;
            d[size_t(k.code_at) + 3] = 1;
        }
        int32_t pos = 0;
        // Two different failures: -1 for data too short to hold a code, -2 when none starts at
        // offsets 0 to 255. In both the position reads 0 afterwards.
        EXPECT_EQ(mp4_find_start_code(d.data(), int32_t(d.size()), &pos), k.rc);
        EXPECT_EQ(pos, k.pos);
    }
    // A code cut by the end of the data is not a code.
    const Bytes cut = {0xAB, 0, 0, 0};
    int32_t pos = -1;
    EXPECT_EQ(mp4_find_start_code(cut.data(), 4, &pos), -2);
}

}  // namespace
