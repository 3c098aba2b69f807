// SPDX-License-Identifier: GPL-3.0-or-later
// The decoder and the per-frame decode step on real H.264 from the generator.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cfs.h"
#include "dec.h"
#include "gl2.h"
#include "odrgen.h"
#include "queue.h"

namespace {

using odrgen::AccessUnit;
using odrgen::Content;
using odrgen::H264Params;

// Runs the decoder and decode_frame on generated H.264 and checks return codes, decoded pixels and
// what reaches the renderer. Most tests encode a short stream and either hand its units straight
// to DEC_decode or wrap them as records in a queue that decode_frame empties. Counting streams
// carry their picture number in the luma plane, so a test can tell which picture came out. The
// renderer's current picture is the global g_gl2_frame, shared by the tests, so the fixture ends
// the renderer after each one. Stale or unwanted pictures are detected by planting a small
// sentinel picture there first.
struct DecDeleter {
    void operator()(tDEC_HANDLE* d) const { DEC_close(d); }
};
using DecPtr = std::unique_ptr<tDEC_HANDLE, DecDeleter>;

struct QueueDeleter {
    void operator()(tQUEUE* q) const { queue_destroy(q); }
};
using QueuePtr = std::unique_ptr<tQUEUE, QueueDeleter>;

// EXPECT is used because gtest's ASSERT macros need a function that returns void. If opening
// leaves the handle null, the returned pointer is empty and its deleter does not run.
DecPtr open_decoder()
{
    tDEC_HANDLE* d = nullptr;
    EXPECT_EQ(DEC_open(&d), 0);
    return DecPtr(d);
}

// Checks that the encoder gave one access unit per frame. The tests rely on this when they use a
// picture number as an index into the units.
std::vector<AccessUnit> encode(const H264Params& p)
{
    std::string err;
    auto units = odrgen::encode_h264(p, &err);
    EXPECT_EQ(units.size(), static_cast<size_t>(p.frames)) << err;
    return units;
}

// Setting rgb to false makes c0 to c2 count as Y, U and V values. With gop equal to frames, the
// stream is a single group: one key frame followed by P-frames.
H264Params solid(uint8_t y, uint8_t u, uint8_t v, int frames = 5)
{
    H264Params p;
    p.content = Content::Solid;
    p.rgb = false;
    p.c0 = y, p.c1 = u, p.c2 = v;
    p.frames = frames;
    p.gop = frames;
    return p;
}

// A pattern stream whose bottom bar shows each picture's number in binary.
H264Params counting(int frames = 30, int gop = 10)
{
    H264Params p;
    p.content = Content::Pattern;
    p.frames = frames;
    p.gop = gop;
    return p;
}

// Reads 16 cells along the bottom bar, lowest bit at the left; a luma above 128 counts as 1. At
// 320x240 the bar is 15 rows high and a cell 20 pixels wide, so the samples lie on row 240 - 7 - 1
// = 232 at x = 10, 30, 50 and so on. Picture 10 has bits 1 and 3 set, at x = 30 and 70.
int read_counter(const uint8_t* y, int stride, int w, int h)
{
    const int bar_h = h / 16 > 2 ? h / 16 : 2, cell = w / 16 > 1 ? w / 16 : 1;
    const int row = h - bar_h / 2 - 1;
    int n = 0;
    for (int bit = 0; bit < 16; ++bit)
        if (y[static_cast<size_t>(row) * stride + bit * cell + cell / 2] > 128)
            n |= 1 << bit;
    return n;
}

// Needs a picture in the renderer: the luma pointer is read without a null check, so callers that
// start from an ended renderer check it first.
int renderer_counter()
{
    return read_counter(g_gl2_frame.planes[0], g_gl2_frame.strides[0], g_gl2_frame.width, g_gl2_frame.height);
}

// Pushes one record: the frame header, then the unit's bytes. A negative kind or length means
// "take it from the unit", so a test can make the header disagree with the payload, which is still
// pushed whole. For the same reason a negative length cannot be forged through this helper.
void push_record(tQUEUE* q, const AccessUnit& au, int index, int kind = -1, int length = -1)
{
    tQUEUE_FRAME_HDR hdr{};
    hdr.marker = 3;
    hdr.kind = kind >= 0 ? kind : (au.key ? CFS_FRAME_I : CFS_FRAME_P);
    hdr.length = length >= 0 ? length : static_cast<int32_t>(au.data.size());
    hdr.width = 320;
    hdr.height = 240;
    hdr.index = index;
    ASSERT_EQ(queue_push2(q, &hdr, sizeof hdr, au.data.data(), static_cast<int>(au.data.size())), 0);
}

// A sentinel picture in the renderer, to see whether a step handed it another.
std::vector<uint8_t> g_sentinel(16 * 16 * 2, 0x77);
void set_sentinel()
{
    // A 16x16 picture in 4:2:0 has 256 luma bytes and two 8x8 chroma planes of 64 bytes, hence the
    // offsets 0, 256 and 320.
    uint8_t* planes[3] = {g_sentinel.data(), g_sentinel.data() + 256, g_sentinel.data() + 256 + 64};
    int32_t strides[3] = {16, 8, 8};
    ASSERT_GE(gl2_set_frame(16, 16, 0, planes, strides), 0);
}
bool renderer_has_sentinel()
{
    // The test streams are 320 pixels wide, so a width of 16 already tells the sentinel apart. The
    // plane pointer is tested before its first byte is read.
    return g_gl2_frame.width == 16 && g_gl2_frame.planes[0] && g_gl2_frame.planes[0][0] == 0x77;
}

class Dec : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(DEC_init(), 0); }
    void TearDown() override { gl2_term(); }
};

TEST_F(Dec, OpenLogsVersionAndHandlesBadCalls)
{
    testing::internal::CaptureStdout();
    // A raw handle instead of DecPtr, because the return value of DEC_close is checked at the end.
    tDEC_HANDLE* d = nullptr;
    ASSERT_EQ(DEC_open(&d), 0);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[DEC_open "), std::string::npos) << log;
    EXPECT_NE(log.find("] ver : "), std::string::npos) << log;
    EXPECT_NE(log.find("] license : "), std::string::npos) << log;
    ASSERT_NE(d, nullptr);
    EXPECT_NE(d->ctx, nullptr);
    EXPECT_NE(d->frame, nullptr);

    tDEC_PICTURE pic{};
    const uint8_t byte = 0;
    EXPECT_EQ(DEC_decode(nullptr, &byte, 1, &pic, 0), -1);
    // The pointer is valid here, so the zero length alone must cause the refusal. In libavcodec an
    // empty packet starts draining, after which further input is refused until a flush; the decode
    // below would then fail.
    EXPECT_EQ(DEC_decode(d, &byte, 0, &pic, 0), -2) << "empty unit";
    EXPECT_EQ(DEC_decode(d, nullptr, 10, &pic, 0), -2);
    // The empty unit did not end the decoder's stream.
    auto units = encode(solid(120, 100, 150, 1));
    EXPECT_EQ(DEC_decode(d, units[0].data.data(), static_cast<int32_t>(units[0].data.size()), &pic, 0), 0);

    EXPECT_EQ(DEC_close(d), 0);
    EXPECT_EQ(DEC_close(nullptr), -1);
}

TEST_F(Dec, DecodesSolidColoursOnePictureForEveryUnit)
{
    // Limited-range black, white, red, green and blue, so that swapped chroma planes or a range
    // conversion would show up in the values.
    const struct {
        uint8_t y, u, v;
    } colours[] = {{16, 128, 128}, {235, 128, 128}, {81, 90, 240}, {145, 54, 34}, {41, 240, 110}};
    for (const auto& c : colours) {
        SCOPED_TRACE(testing::Message() << int(c.y) << "," << int(c.u) << "," << int(c.v));
        auto units = encode(solid(c.y, c.u, c.v, 4));
        DecPtr d = open_decoder();
        for (size_t i = 0; i < units.size(); ++i) {
            tDEC_PICTURE pic{};
            // A picture is required from the very call that passed in its unit: a decoder that
            // held pictures back for reordering or threading would fail at unit 0.
            ASSERT_EQ(DEC_decode(d.get(), units[i].data.data(), static_cast<int32_t>(units[i].data.size()), &pic, 0), 0)
                << "unit " << i << " gave no picture at once";
            EXPECT_EQ(pic.format, DEC_FMT_YUV420P);
            EXPECT_EQ(pic.width, 320);
            EXPECT_EQ(pic.height, 240);
            // A row may be padded, so strides are checked as lower bounds, and the samples below
            // are addressed by stride, not by width.
            ASSERT_GE(pic.strides[0], 320);
            ASSERT_GE(pic.strides[1], 160);
            ASSERT_GE(pic.strides[2], 160);
            // Two opposite corners and the centre. Chroma has half the size both ways, so luma
            // (319, 239) maps to chroma (159, 119). The tolerance of 2 allows for lossy coding.
            for (auto [x, y] : {std::pair{0, 0}, {160, 120}, {319, 239}}) {
                EXPECT_NEAR(pic.planes[0][y * pic.strides[0] + x], c.y, 2);
                EXPECT_NEAR(pic.planes[1][y / 2 * pic.strides[1] + x / 2], c.u, 2);
                EXPECT_NEAR(pic.planes[2][y / 2 * pic.strides[2] + x / 2], c.v, 2);
            }
        }
    }
}

TEST_F(Dec, UnitsBeforeTheFirstIFrameFailQuietly)
{
    // With a gop of 10 the key frames are units 0 and 10. Starting at unit 1 gives the decoder
    // nine P-frames whose reference picture it has not seen.
    auto units = encode(counting(20, 10));
    DecPtr d = open_decoder();
    for (int i = 1; i < 10; ++i) {
        tDEC_PICTURE pic{};
        const int rc = DEC_decode(d.get(), units[i].data.data(), static_cast<int32_t>(units[i].data.size()), &pic, 0);
        EXPECT_TRUE(rc == -2 || rc == -3) << "unit " << i << ": " << rc;
    }
    // Through the queue: dropped, 0, the renderer keeps its picture.
    QueuePtr q(queue_create(1 << 20, nullptr));
    set_sentinel();
    for (int i = 1; i < 10; ++i)
        push_record(q.get(), units[i], i);
    tDEC_PICTURE out{};
    // A marker value: if a dropped record wrote to the output picture, the width would change.
    out.width = 1234;
    // The result 0 means that a record was taken from the queue, not that a picture came out of
    // it.
    for (int i = 1; i < 10; ++i)
        EXPECT_EQ(decode_frame(q.get(), d.get(), &out, 0), 0);
    EXPECT_EQ(queue_count(q.get()), 0);
    EXPECT_TRUE(renderer_has_sentinel());
    EXPECT_EQ(out.width, 1234);
    // The next I-frame starts the pictures.
    tDEC_PICTURE pic{};
    ASSERT_EQ(DEC_decode(d.get(), units[10].data.data(), static_cast<int32_t>(units[10].data.size()), &pic, 0), 0);
    EXPECT_EQ(read_counter(pic.planes[0], pic.strides[0], pic.width, pic.height), 10);
}

TEST_F(Dec, DecodeFrameShowsEveryPictureAndKeepsTheLastIFrame)
{
    auto units = encode(counting(30, 10));
    DecPtr d = open_decoder();
    QueuePtr q(queue_create(1 << 20, nullptr));
    tDEC_PICTURE out{};
    for (int i = 0; i < 30; ++i) {
        SCOPED_TRACE(i);
        push_record(q.get(), units[i], i);
        // The copy holds the plane pointers and sizes, not the pixels. Comparing it after a
        // P-frame shows that the record was not rewritten, even though the memory behind the
        // pointers may have been reused.
        const tDEC_PICTURE before = out;
        ASSERT_EQ(decode_frame(q.get(), d.get(), &out, 0), 0);
        EXPECT_EQ(queue_count(q.get()), 0);
        ASSERT_NE(g_gl2_frame.planes[0], nullptr);
        EXPECT_EQ(renderer_counter(), i) << "the renderer shows this unit's picture";
        if (units[i].key) {
            // Read now: the planes belong to the decoder until its next decode.
            EXPECT_EQ(read_counter(out.planes[0], out.strides[0], out.width, out.height), i);
            EXPECT_EQ(out.width, 320);
            EXPECT_EQ(out.format, DEC_FMT_YUV420P);
        } else {
            EXPECT_EQ(0, memcmp(&before, &out, sizeof out)) << "a P-frame leaves the I-frame record alone";
        }
    }
    // Without a record for the I-frame picture.
    push_record(q.get(), units[0], 0);
    // The renderer last showed picture 29, so reading 0 afterwards proves that the I-frame was
    // shown without an output record.
    EXPECT_EQ(decode_frame(q.get(), d.get(), nullptr, 0), 0);
    EXPECT_EQ(renderer_counter(), 0);
}

TEST_F(Dec, IFrameOnlySkipsPFramesAndLeavesTheRendererAlone)
{
    auto units = encode(counting(20, 10));
    DecPtr d = open_decoder();
    QueuePtr q(queue_create(1 << 20, nullptr));
    set_sentinel();
    tDEC_PICTURE out{};
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        push_record(q.get(), units[i], i);
        const tDEC_PICTURE before = out;
        // The last argument 1 selects I-frames only: key pictures arrive through the output
        // record, while P records are still removed from the queue.
        ASSERT_EQ(decode_frame(q.get(), d.get(), &out, 1), 0);
        EXPECT_EQ(queue_count(q.get()), 0);
        EXPECT_TRUE(renderer_has_sentinel());
        if (units[i].key)
            EXPECT_EQ(read_counter(out.planes[0], out.strides[0], out.width, out.height), i);
        else
            EXPECT_EQ(0, memcmp(&before, &out, sizeof out));
    }
    // A record marked P is not decoded at all: an I-frame's unit under a P
    // header gives nothing, and the decoder's current picture stays valid.
    push_record(q.get(), units[10], 10);
    ASSERT_EQ(decode_frame(q.get(), d.get(), &out, 1), 0);
    // Unit 0 is a key frame, but the kind in the header is forced to P. Had the step gone by the
    // payload, the counter read below would no longer be 10.
    push_record(q.get(), units[0], 0, CFS_FRAME_P);
    ASSERT_EQ(decode_frame(q.get(), d.get(), &out, 1), 0);
    EXPECT_EQ(read_counter(out.planes[0], out.strides[0], out.width, out.height), 10);
}

TEST_F(Dec, EmptyQueueAndMissingArguments)
{
    DecPtr d = open_decoder();
    QueuePtr q(queue_create(4096, nullptr));
    set_sentinel();
    tDEC_PICTURE out{};
    out.width = 99;
    // An empty queue gives -2 and a missing queue or decoder gives -1. None of them may touch the
    // output record or the renderer.
    EXPECT_EQ(decode_frame(q.get(), d.get(), &out, 0), -2);
    EXPECT_EQ(decode_frame(nullptr, d.get(), &out, 0), -1);
    EXPECT_EQ(decode_frame(q.get(), nullptr, &out, 0), -1);
    EXPECT_EQ(out.width, 99);
    EXPECT_TRUE(renderer_has_sentinel());
}

// Places the next record so that its payload is split k bytes behind its
// start (k 0: the whole payload at the ring start). The ring must be empty.
void place_write_offset(tQUEUE* q, uint32_t k)
{
    // A filler of payload F (a multiple of 4) takes F + 48 bytes.
    const int filler = static_cast<int>(q->ring_size - 48 - k - 48);
    ASSERT_GT(filler, 0);
    std::vector<uint8_t> junk(static_cast<size_t>(filler), 0xEE);
    ASSERT_EQ(queue_push(q, junk.data(), filler), 0);
    ASSERT_EQ(queue_pop(q), 0);
    ASSERT_EQ(q->write_off, q->ring_size - 48 - k);
}

TEST_F(Dec, RecordSplitAtTheRingEndDecodesLikeAWholeOne)
{
    auto units = encode(counting(2, 10));
    const AccessUnit& idr = units[0];
    const uint32_t payload = static_cast<uint32_t>(sizeof(tQUEUE_FRAME_HDR) + idr.data.size());

    // Reference: decoded from a record in one piece.
    std::vector<uint8_t> want;
    {
        DecPtr d = open_decoder();
        QueuePtr q(queue_create(1 << 20, nullptr));
        push_record(q.get(), idr, 0);
        ASSERT_EQ(decode_frame(q.get(), d.get(), nullptr, 0), 0);
        // The reference is a copy of the luma plane with its row padding, since this scope's
        // decoder is closed before the comparisons.
        want.assign(g_gl2_frame.planes[0], g_gl2_frame.planes[0] + g_gl2_frame.strides[0] * 240);
    }
    // Split points must be multiples of 4, as the filler length must be, hence the masking.
    // Division binds before the mask: a payload of 5002 gives 2500 for the middle and 4996 for the
    // last split, which leaves 4 to 7 bytes for the second segment.
    const uint32_t splits[] = {0, 4, 20, 40, 44, 48, 100, payload / 2 & ~3u, (payload - 4) & ~3u};
    for (uint32_t k : splits) {
        SCOPED_TRACE(k);
        DecPtr d = open_decoder();
        // A new ring for each split, because place_write_offset counts from write offset 0.
        QueuePtr q(queue_create(64 * 1024, nullptr));
        place_write_offset(q.get(), k);
        push_record(q.get(), idr, 0);
        tQUEUE_SEGS segs{};
        // Confirms that the record really is split at k before it is decoded; otherwise the test
        // could pass without covering the wrap. Peeking leaves the record in the queue for
        // decode_frame.
        ASSERT_EQ(queue_peek(q.get(), &segs), 0);
        ASSERT_EQ(segs.seg1_len, k == 0 ? payload : k);
        ASSERT_EQ(segs.seg2 != nullptr, k != 0);
        // Ends the renderer so that the picture checked below has to come from this decode and not
        // from an earlier round.
        gl2_term();
        tDEC_PICTURE out{};
        ASSERT_EQ(decode_frame(q.get(), d.get(), &out, 0), 0);
        EXPECT_EQ(queue_count(q.get()), 0);
        ASSERT_NE(g_gl2_frame.planes[0], nullptr);
        ASSERT_EQ(g_gl2_frame.strides[0] * 240, static_cast<int>(want.size()));
        EXPECT_EQ(0, memcmp(g_gl2_frame.planes[0], want.data(), want.size()));
        EXPECT_EQ(read_counter(out.planes[0], out.strides[0], out.width, out.height), 0);
    }
}

TEST_F(Dec, RecordsWithABadHeaderAreDroppedUndecoded)
{
    auto units = encode(counting(1, 10));
    const AccessUnit& idr = units[0];
    const int n = static_cast<int>(idr.data.size());
    DecPtr d = open_decoder();
    QueuePtr q(queue_create(1 << 20, nullptr));
    set_sentinel();
    // The unit itself is intact in each case and just the header's length is wrong: one byte too
    // many, far more than the 1 MiB ring, or nothing.
    const struct {
        const char* name;
        int length;
    } cases[] = {{"length past the record", n + 1}, {"length far past the ring", 1 << 30}, {"zero length", 0}};
    for (const auto& c : cases) {
        push_record(q.get(), idr, 0, CFS_FRAME_I, c.length);
        EXPECT_EQ(decode_frame(q.get(), d.get(), nullptr, 0), 0) << c.name;
        EXPECT_EQ(queue_count(q.get()), 0) << c.name;
        EXPECT_TRUE(renderer_has_sentinel()) << c.name;
    }
    // Built by hand because push_record takes a negative length as a request for the real size.
    tQUEUE_FRAME_HDR hdr{};
    hdr.length = -5;
    ASSERT_EQ(queue_push2(q.get(), &hdr, sizeof hdr, idr.data.data(), n), 0);
    // A record too short to hold a frame header, though its first byte equals the marker that
    // push_record writes.
    const uint8_t shorter[10] = {3};
    ASSERT_EQ(queue_push(q.get(), shorter, sizeof shorter), 0);
    // Two calls, one for each bad record: the first must drop its own record and leave the next in
    // place.
    EXPECT_EQ(decode_frame(q.get(), d.get(), nullptr, 0), 0);
    EXPECT_EQ(decode_frame(q.get(), d.get(), nullptr, 0), 0);
    EXPECT_EQ(queue_count(q.get()), 0);
    EXPECT_TRUE(renderer_has_sentinel());
    // The decoder is still fine.
    push_record(q.get(), idr, 0);
    EXPECT_EQ(decode_frame(q.get(), d.get(), nullptr, 0), 0);
    EXPECT_EQ(renderer_counter(), 0);
}

TEST_F(Dec, DamagedUnitsNeverCrashTheStep)
{
    auto units = encode(counting(20, 10));
    DecPtr d = open_decoder();
    QueuePtr q(queue_create(1 << 20, nullptr));
    // A fixed seed makes each run damage the same bytes, so a failure can be repeated. The
    // generator wraps modulo 2^32, and its weaker low 8 bits are shifted away.
    uint32_t seed = 12345;
    auto rnd = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int round = 0; round < 6; ++round) {
        for (int i = 0; i < 20; ++i) {
            // Damage goes into a copy, since the intact units are needed by later rounds and by
            // the final check.
            AccessUnit au = units[i];
            // Rounds 0, 1 and 2 change 1, 5 and 9 bytes per unit. The positions run from 8 to size
            // - 1, so a unit must be longer than 8 bytes.
            if (round < 3) {
                // A few bytes changed behind the first unit's header.
                for (int k = 0; k < 1 + round * 4; ++k)
                    au.data[8 + rnd() % (au.data.size() - 8)] = static_cast<uint8_t>(rnd());
            } else if (round < 5) {
                // The new size is between 1 and the full size, so a unit is never empty and now
                // and then stays whole.
                au.data.resize(1 + rnd() % au.data.size());  // cut short
            } else {
                for (auto& b : au.data)
                    b = static_cast<uint8_t>(rnd());  // noise
            }
            // The key flag survives the damage, so the record keeps its original kind, and its
            // length matches the bytes actually pushed.
            push_record(q.get(), au, i);
            tDEC_PICTURE out{};
            ASSERT_EQ(decode_frame(q.get(), d.get(), &out, 0), 0);
            ASSERT_EQ(queue_count(q.get()), 0);
        }
    }
    // A clean stream decodes again afterwards.
    for (int i = 10; i < 20; ++i) {
        // Starts at unit 10, a key frame, so the pictures do not depend on what the damaged units
        // left in the decoder.
        push_record(q.get(), units[i], i);
        ASSERT_EQ(decode_frame(q.get(), d.get(), nullptr, 0), 0);
        EXPECT_EQ(renderer_counter(), i);
    }
}

#ifdef ODR_FFMPEG
// FFmpeg has a separate pixel format for full-range 4:2:0, yuvj420p. The decoder must report it as
// the same planar format as limited range.
TEST_F(Dec, FullRangeStreamIsPlanarFormat0)
{
    const std::string path = testing::TempDir() + "odr_fullrange.h264";
    const std::string cmd = std::string(ODR_FFMPEG) +
                            " -nostdin -v error -y -f lavfi -i color=c=red:s=64x48:r=1 -frames:v 1 -pix_fmt yuvj420p"
                            " -c:v libx264 -bf 0 -f h264 " +
                            path;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration. The file holds a single frame, so its whole content can be passed as one unit.
    std::vector<uint8_t> unit((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    ASSERT_FALSE(unit.empty());
    DecPtr d = open_decoder();
    tDEC_PICTURE pic{};
    ASSERT_EQ(DEC_decode(d.get(), unit.data(), static_cast<int32_t>(unit.size()), &pic, 0), 0);
    EXPECT_EQ(pic.format, DEC_FMT_YUV420P);
    EXPECT_EQ(pic.width, 64);
    EXPECT_EQ(pic.height, 48);
}
#endif

}  // namespace

namespace {

// A picture kept by reference stays the picture it was through later decodes
// and the decoder's close; a decoder without a picture leaves keep alone.
TEST_F(Dec, KeptPictureOutlivesLaterDecodesAndTheDecoder)
{
    auto units = encode(counting(12, 10));
    DecPtr d = open_decoder();
    AVFrame* keep = nullptr;
    tDEC_PICTURE pic{};
    EXPECT_EQ(DEC_keep_last(d.get(), &keep), -1) << "nothing decoded yet";
    EXPECT_EQ(DEC_kept_picture(keep, &pic), -1);
    for (int i = 0; i <= 6; ++i)
        ASSERT_EQ(DEC_decode(d.get(), units[i].data.data(), static_cast<int32_t>(units[i].data.size()), &pic, 0), 0);
    EXPECT_EQ(d->pictures, 7u);
    ASSERT_EQ(DEC_keep_last(d.get(), &keep), 0);  // picture 6, a P-frame
    // Five more decodes, passing the key frame at unit 10, give the decoder the chance to reuse
    // its buffers. The kept reference must hold picture 6 out of that reuse.
    for (int i = 7; i < 12; ++i)
        ASSERT_EQ(DEC_decode(d.get(), units[i].data.data(), static_cast<int32_t>(units[i].data.size()), &pic, 0), 0);
    tDEC_PICTURE kept{};
    ASSERT_EQ(DEC_kept_picture(keep, &kept), 0);
    EXPECT_EQ(kept.width, 320);
    EXPECT_EQ(kept.height, 240);
    EXPECT_EQ(read_counter(kept.planes[0], kept.strides[0], kept.width, kept.height), 6);
    d.reset();  // closed: the kept picture is still readable (AddressSanitizer watches)
    EXPECT_EQ(read_counter(kept.planes[0], kept.strides[0], kept.width, kept.height), 6);
    // Dropping releases the picture but leaves the frame object, so keep can still be passed on
    // and reports -1. DEC_free_kept then frees the object and sets the pointer to null.
    DEC_drop_kept(keep);
    EXPECT_EQ(DEC_kept_picture(keep, &kept), -1);
    DEC_free_kept(&keep);
    EXPECT_EQ(keep, nullptr);
}

}  // namespace
