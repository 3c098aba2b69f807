// SPDX-License-Identifier: GPL-3.0-or-later
// Clips of real H.264 and PCM, checked by an independent reader: ffprobe
// sees the streams, ffmpeg decodes them without a single error, and the
// decoded pictures equal those of the original access units.
#include <gtest/gtest.h>

#include <sstream>

#include "clip_reader.h"
#include "odrgen.h"

using namespace mp4test;

namespace {

struct ClipCase {
    const char* name;
    int width, height, frames, gop;
    bool sei;
    bool long_first_nal;
    bool sound;
    bool sound_first = false;  // one sound frame 40 ms before the first picture
};

void PrintTo(const ClipCase& c, std::ostream* os) { *os << c.name; }

// The md5 column of ffmpeg's framemd5 output, one entry per decoded picture.
std::vector<std::string> frame_hashes(const std::string& input_args)
{
    std::string out;
    const int rc = run("ffmpeg -nostdin -v error " + input_args +
                           " -map 0:v:0 -fps_mode passthrough -f framemd5 - 2>&1",
                       &out);
    EXPECT_EQ(rc, 0) << out;
    std::vector<std::string> hashes;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        hashes.push_back(line.substr(line.rfind(',') + 1));
    }
    return hashes;
}

// Removes the zero padding that makes a unit's first NAL long, so that the
// clip's first sample carries normal parameter sets.
Bytes strip_first_nal_padding(const Bytes& unit)
{
    size_t next = 4;
    while (next + 5 <= unit.size() && !(unit[next] == 0 && unit[next + 1] == 0 && unit[next + 2] == 0 &&
                                        unit[next + 3] == 1 && unit[next + 4] != 0))
        ++next;
    size_t end = next;
    while (end > 4 && unit[end - 1] == 0)
        --end;
    Bytes out(unit.begin(), unit.begin() + end);
    out.insert(out.end(), unit.begin() + next, unit.end());
    return out;
}

class ClipTest : public ::testing::TestWithParam<ClipCase> {
protected:
    TempDir dir;
};

TEST_P(ClipTest, IndependentReaderAgrees)
{
    const ClipCase& k = GetParam();
    odrgen::H264Params p = odrgen::channel_params(0, k.width, k.height, 10, k.frames, k.gop);
    p.sei = k.sei;
    p.long_first_nal = k.long_first_nal;
    std::string err;
    const std::vector<odrgen::AccessUnit> units = odrgen::encode_h264(p, &err);
    ASSERT_EQ(units.size(), size_t(k.frames)) << err;

    // The original stream, as the camera wrote it.
    const std::string raw = dir.file("orig.h264");
    {
        FILE* f = fopen(raw.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        for (const auto& u : units)
            fwrite(u.data.data(), 1, u.data.size(), f);
        fclose(f);
    }

    // The clip: video every 100 ms from a time of day, sound in between.
    const std::string clip = dir.file("CH0_20160512_123456.MOV");
    std::vector<MP4_STREAM_DESC> descs = {video_desc(uint32_t(k.width), uint32_t(k.height), 10.0)};
    if (k.sound)
        descs.push_back(sound_desc());
    MP4_CTX* ctx = nullptr;
    ASSERT_EQ(mp4_multi_stream_open(clip.c_str(), uint32_t(descs.size()), descs.data(), &ctx), 0);
    const uint32_t t0 = 45296000;  // 12:34:56.000
    if (k.sound_first) {
        std::vector<int16_t> pcm = odrgen::pcm_tone(320, 440.0, 0.3, 0);
        ASSERT_EQ(mp4_multi_stream_write(ctx, 2, reinterpret_cast<uint8_t*>(pcm.data()), uint32_t(pcm.size() * 2),
                                         t0 - 40, 0),
                  0);
    }
    std::vector<size_t> unit_sizes;
    for (int i = 0; i < k.frames; ++i) {
        Bytes unit = units[size_t(i)].data;
        if (i == 0 && k.long_first_nal)
            unit = strip_first_nal_padding(unit);
        unit_sizes.push_back(unit.size());
        ASSERT_EQ(mp4_multi_stream_write(ctx, 1, unit.data(), uint32_t(unit.size()), t0 + 100 * i,
                                         units[size_t(i)].key ? 1 : 0),
                  0)
            << "frame " << i;
        if (k.sound) {
            std::vector<int16_t> pcm = odrgen::pcm_tone(800, 440.0, 0.3, int64_t(i) * 800);
            ASSERT_EQ(mp4_multi_stream_write(ctx, 2, reinterpret_cast<uint8_t*>(pcm.data()),
                                             uint32_t(pcm.size() * 2), t0 + 100 * i + 40, 0),
                      0);
        }
    }
    ASSERT_EQ(mp4_multi_stream_close(ctx), 0);

    // Our own reading: the avcC carries the stream's profile and level.
    const Clip c = read_clip(clip);
    ASSERT_EQ(c.tracks.size(), k.sound ? 2u : 1u);
    const ClipTrack& v = c.tracks[0];
    EXPECT_EQ(v.deltas[0], k.sound_first ? 40u : 0u);
    const size_t avcc = v.stsd.off + 16 + 86;
    const size_t sps = avcc + 16;
    EXPECT_EQ(c.f[avcc + 9], c.f[sps + 1]) << "profile";
    EXPECT_EQ(c.f[avcc + 10], c.f[sps + 2]) << "compatibility";
    EXPECT_EQ(c.f[avcc + 11], c.f[sps + 3]) << "level";
    ASSERT_EQ(v.sizes.size(), size_t(k.frames));
    for (int i = 0; i < k.frames; ++i) {
        const Bytes s = c.sample(v, size_t(i));
        const int type = s[4] & 0x1F;
        if (i == 0 || !k.long_first_nal) {
            EXPECT_EQ(type, units[size_t(i)].key ? 5 : 1) << "frame " << i << " starts at its slice";
        } else {
            // A long first unit is never taken for a parameter set: the whole unit is kept.
            EXPECT_EQ(s.size(), unit_sizes[size_t(i)]) << "frame " << i;
        }
    }

    // ffprobe: one H.264 stream of the right size and frame count, one PCM stream with sound.
    std::string out;
    ASSERT_EQ(run("ffprobe -v error -count_frames -show_entries "
                  "stream=codec_type,codec_name,width,height,nb_read_frames,sample_rate,channels "
                  "-of compact=p=0:nk=0 '" + clip + "' 2>&1",
                  &out),
              0)
        << out;
    std::ostringstream video;
    video << "codec_name=h264|codec_type=video|width=" << k.width << "|height=" << k.height;
    std::ostringstream frames;
    frames << "nb_read_frames=" << k.frames;
    std::vector<std::string> streams;
    {
        std::istringstream in(out);
        std::string line;
        while (std::getline(in, line))
            if (!line.empty())
                streams.push_back(line);
    }
    ASSERT_EQ(streams.size(), k.sound ? 2u : 1u) << out;
    EXPECT_NE(streams[0].find(video.str()), std::string::npos) << streams[0];
    EXPECT_NE(streams[0].find(frames.str()), std::string::npos) << streams[0];
    if (k.sound) {
        EXPECT_NE(streams[1].find("codec_name=pcm_s16le|codec_type=audio|sample_rate=8000|channels=1"),
                  std::string::npos)
            << streams[1];
    }

    // ffmpeg decodes every stream without a single error.
    ASSERT_EQ(run("ffmpeg -nostdin -v error -i '" + clip + "' -f null - 2>&1", &out), 0) << out;
    EXPECT_EQ(out, "");

    // The decoded pictures equal those of the original access units.
    const std::vector<std::string> want = frame_hashes("-f h264 -i '" + raw + "'");
    const std::vector<std::string> got = frame_hashes("-i '" + clip + "'");
    EXPECT_EQ(want.size(), size_t(k.frames));
    EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(Clip, ClipTest,
                         ::testing::Values(ClipCase{"WithSei", 320, 240, 30, 10, true, false, false},
                                           ClipCase{"WithoutSeiWithSound", 320, 240, 30, 10, false, false, true},
                                           ClipCase{"LongFirstUnitWithSound", 320, 240, 20, 20, true, true, true},
                                           ClipCase{"Hd720WithSound", 1280, 720, 6, 3, true, false, true},
                                           ClipCase{"SoundFirst", 320, 240, 10, 5, true, false, true, true}),
                         [](const ::testing::TestParamInfo<ClipCase>& info) { return std::string(info.param.name); });

}  // namespace
