// SPDX-License-Identifier: GPL-3.0-or-later
// Snapshot of the renderer's picture: RGB24 layout and the JPEG image, which
// is decoded again with libjpeg.
#include <gtest/gtest.h>

#include <atomic>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>

#include "cfs.h"
#include "dec.h"
#include "gl2.h"
#include "odrgen.h"
#include "queue.h"
#include "snapshot.h"

namespace {

// A planar 4:2:0 picture in one colour.
struct Yuv {
    // Every plane sits in its own vector with its own stride. The strides count bytes and may
    // exceed the visible width.
    int32_t w, h;
    int32_t strides[3];
    std::vector<uint8_t> p[3];
    // These point into p, so p must not be resized after construction, and a copied Yuv would
    // still point at the planes of the object it was copied from.
    uint8_t* ptrs[3];

    Yuv(int32_t w_, int32_t h_, uint8_t y, uint8_t u, uint8_t v, int32_t pad = 0) : w(w_), h(h_)
    {
        // The fill below covers the padding too, so the bytes past the visible width hold the
        // picture's own value.
        strides[0] = w + pad;
        // Chroma is halved with rounding up, so an odd width keeps a chroma sample for its last
        // column. Width 1279 with pad 32 gives a luma stride of 1311 and a chroma stride of 640 +
        // 32 = 672.
        strides[1] = strides[2] = (w + 1) / 2 + pad;
        p[0].assign(static_cast<size_t>(strides[0]) * h, y);
        p[1].assign(static_cast<size_t>(strides[1]) * ((h + 1) / 2), u);
        p[2].assign(static_cast<size_t>(strides[2]) * ((h + 1) / 2), v);
        for (int i = 0; i < 3; ++i)
            ptrs[i] = p[i].data();
    }
    // Top rows (an even count) in grey level y.
    void top_rows(int rows, uint8_t y)
    {
        std::fill_n(p[0].begin(), static_cast<size_t>(strides[0]) * rows, y);
        // One chroma row serves two luma rows. For 180 rows of a 1280 wide picture this fills 640
        // * 180 / 2 = 57600 bytes, which is 90 chroma rows; 128 in both planes means no colour.
        std::fill_n(p[1].begin(), static_cast<size_t>(strides[1]) * rows / 2, 128);
        std::fill_n(p[2].begin(), static_cast<size_t>(strides[2]) * rows / 2, 128);
    }
    // The planes stay three-planar whatever the format says, so a different code only changes what
    // the renderer is told about them.
    int show(int format = 0) { return gl2_set_frame(w, h, format, ptrs, strides); }
};

struct Decoded {
    int w = 0, h = 0, comps = 0;
    std::vector<uint8_t> rgb;
    // Rows are packed at w * 3 bytes with no padding, unlike the RGB24 snapshot, whose rows are
    // rounded up to four bytes.
    const uint8_t* px(int x, int y) const { return &rgb[(static_cast<size_t>(y) * w + x) * 3]; }
};

// The error manager has to stay the first member: libjpeg hands back only a pointer to pub, and
// the handler casts that address to the whole struct to reach jump.
struct DecodeError {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// Returns false for data libjpeg cannot read. Keep locals with destructors out of this function,
// because an error leaves it through longjmp, which must not skip them.
bool decode_jpeg(const uint8_t* data, unsigned long size, Decoded* out)
{
    jpeg_decompress_struct cinfo;
    DecodeError err;
    cinfo.err = jpeg_std_error(&err.pub);
    // libjpeg's default handler ends the process, which would take the whole test run with it, and
    // a replacement must not return to its caller. Jumping back to the setjmp below satisfies
    // both.
    err.pub.error_exit = [](j_common_ptr c) { longjmp(reinterpret_cast<DecodeError*>(c->err)->jump, 1); };
    // The first pass gets 0 and goes on; a jump from the handler arrives here again with 1.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, size);
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // Reading the header picks a default output colour space, so this has to come after it, and
    // before the decompressor starts and fixes the output format.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    out->w = static_cast<int>(cinfo.output_width);
    out->h = static_cast<int>(cinfo.output_height);
    out->comps = cinfo.output_components;
    out->rgb.resize(static_cast<size_t>(out->w) * out->h * 3);
    // Each read advances output_scanline, which both ends the loop and selects the next
    // destination row. All rows must be read before jpeg_finish_decompress, which otherwise raises
    // an error.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = &out->rgb[static_cast<size_t>(cinfo.output_scanline) * out->w * 3];
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// The tolerance applies to each channel separately and absorbs the rounding of colour conversion
// and JPEG compression.
void expect_rgb(const uint8_t* px, int r, int g, int b, int tol, const std::string& what)
{
    EXPECT_NEAR(px[0], r, tol) << what;
    EXPECT_NEAR(px[1], g, tol) << what;
    EXPECT_NEAR(px[2], b, tol) << what;
}

class Snapshot : public ::testing::Test {
protected:
    // Drops the renderer's frame, so a test that expects none, such as the first one, does not
    // depend on which tests ran before it.
    void TearDown() override { gl2_term(); }
};

TEST_F(Snapshot, NoFrameGivesMinus3AndNoBuffer)
{
    // The printed lines are part of what is checked, so the capture must begin before the call. It
    // ends when the captured text is fetched.
    testing::internal::CaptureStdout();
    uint8_t* jpeg = nullptr;
    unsigned long size = 0;
    // The sizes start at -1 because a 0 written by a failing call would otherwise go unnoticed.
    int32_t w = -1, h = -1;
    EXPECT_EQ(DEC_get_screenshot_jpeg(&jpeg, &size, &w, &h), -3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "<< DEC_get_screenshot() return -3\nmake_rgb24bmp() error, res=-3\n");
    EXPECT_EQ(jpeg, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(w, -1);
}

TEST_F(Snapshot, Rgb24RowsArePaddedToFourBytes)
{
    // The third number is the expected row length, 3 * w rounded up to a multiple of four: 1279
    // gives 3837, then 3840; 90 gives 270, then 272; 7 gives 21, then 24. Width 1280 needs no
    // padding.
    const struct {
        int32_t w, h, row;
    } cases[] = {{1280, 720, 3840}, {1279, 720, 3840}, {1290, 4, 3872}, {90, 2, 272}, {1, 2, 4}, {7, 4, 24}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.w);
        // The 32 bytes of source padding make stride and width differ, so a converter that mixes
        // them up reads from the wrong place.
        Yuv pic(c.w, c.h, 235, 128, 128, 32);
        ASSERT_GE(pic.show(), 0);
        int32_t w = 0, h = 0, bpp = 0, size = 0;
        uint8_t* rgb = nullptr;
        ASSERT_EQ(DEC_get_screenshot(&w, &h, &bpp, &rgb, &size), 0);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(bpp, 24);
        EXPECT_EQ(size, c.row * c.h);
        // White everywhere, the last pixel of the last row included. (For
        // some widths the converter stores past the last row: AddressSanitizer
        // builds catch a buffer without room for that.)
        const uint8_t* last = rgb + static_cast<size_t>(c.h - 1) * c.row + (c.w - 1) * 3;
        expect_rgb(last, 255, 255, 255, 3, "last pixel");
        // The pixels belong to the caller once the snapshot succeeds, so every pass has to release
        // its own buffer.
        free(rgb);
    }
    EXPECT_EQ(1280 * 3 * 720, 2764800);
}

TEST_F(Snapshot, JpegDecodesBackToTheSameSizeAndColours)
{
    // The Y values are limited range: 16 must come out as 0 and 235 as 255, not as the greys 16
    // and 235.
    const struct {
        const char* name;
        uint8_t y, u, v;
        int r, g, b;
    } colours[] = {{"black", 16, 128, 128, 0, 0, 0}, {"white", 235, 128, 128, 255, 255, 255}, {"red", 81, 90, 240, 255, 0, 0}};
    for (const auto& c : colours) {
        SCOPED_TRACE(c.name);
        // Lower half in the colour, top quarter white: checks the picture is upright.
        Yuv pic(1280, 720, c.y, c.u, c.v);
        // Rows 0 to 179 become white. A picture turned upside down would have its white at rows
        // 540 to 719, so both the top and the bottom right samples would fail for black and red.
        pic.top_rows(180, 235);
        ASSERT_GE(pic.show(), 0);
        uint8_t* jpeg = nullptr;
        unsigned long size = 0;
        int32_t w = 0, h = 0;
        ASSERT_EQ(DEC_get_screenshot_jpeg(&jpeg, &size, &w, &h), 0);
        ASSERT_NE(jpeg, nullptr);
        EXPECT_EQ(w, 1280);
        EXPECT_EQ(h, 720);
        ASSERT_GT(size, 4u);
        // A JPEG stream opens with the marker FF D8 and closes with FF D9, so these four bytes
        // show that the reported size ends exactly at the end of the image.
        EXPECT_EQ(jpeg[0], 0xFF);
        EXPECT_EQ(jpeg[1], 0xD8);
        EXPECT_EQ(jpeg[size - 2], 0xFF);
        EXPECT_EQ(jpeg[size - 1], 0xD9);
        Decoded d;
        ASSERT_TRUE(decode_jpeg(jpeg, size, &d));
        // The decoded picture has its own storage, so the compressed data can go before the pixels
        // are compared.
        free(jpeg);
        EXPECT_EQ(d.w, 1280);
        EXPECT_EQ(d.h, 720);
        EXPECT_EQ(d.comps, 3);
        expect_rgb(d.px(640, 500), c.r, c.g, c.b, 6, "centre of lower half");
        expect_rgb(d.px(1279, 719), c.r, c.g, c.b, 6, "bottom right");
        expect_rgb(d.px(10, 10), 255, 255, 255, 6, "top");
    }
}

TEST_F(Snapshot, SemiPlanarFramesAreConvertedByTheirLayout)
{
    // Red as NV12 (U then V) and as NV21 (V then U).
    for (int format : {DEC_FMT_NV12, DEC_FMT_NV21}) {
        SCOPED_TRACE(format);
        const int w = 64, h = 32;
        // Chroma is one plane of byte pairs, one pair for each 2x2 block: 64 * 32 / 2 = 1024
        // bytes, or 16 rows of 32 pairs. Its stride therefore equals the luma stride.
        std::vector<uint8_t> y(w * h, 81), uv(w * h / 2);
        for (size_t i = 0; i < uv.size(); i += 2) {
            uv[i] = format == DEC_FMT_NV12 ? 90 : 240;
            uv[i + 1] = format == DEC_FMT_NV12 ? 240 : 90;
        }
        uint8_t* planes[3] = {y.data(), uv.data(), nullptr};
        int32_t strides[3] = {w, w, 0};
        ASSERT_GE(gl2_set_frame(w, h, format, planes, strides), 0);
        int32_t ow = 0, oh = 0, bpp = 0, size = 0;
        uint8_t* rgb = nullptr;
        ASSERT_EQ(DEC_get_screenshot(&ow, &oh, &bpp, &rgb, &size), 0);
        // Row 16, pixel 10: a row takes 64 * 3 = 192 bytes, already a multiple of four, and 30
        // bytes are ten pixels. Reading the pairs in the wrong order would give blue here.
        expect_rgb(rgb + 16 * 192 + 30, 255, 0, 0, 6, "red");
        free(rgb);
    }
}

TEST_F(Snapshot, FramesItCannotConvertAreRefused)
{
    int32_t w = 0, h = 0, bpp = 0, size = 0;
    uint8_t* rgb = nullptr;
    Yuv pic(64, 32, 100, 128, 128);
    // The renderer accepts the frame with this code; the refusal comes only when a snapshot is
    // asked for.
    ASSERT_GE(pic.show(7), 0);
    EXPECT_EQ(DEC_get_screenshot(&w, &h, &bpp, &rgb, &size), -4) << "unknown format code";
    // A semi-planar frame without its chroma plane.
    uint8_t* planes[3] = {pic.ptrs[0], nullptr, nullptr};
    int32_t strides[3] = {64, 0, 0};
    ASSERT_GE(gl2_set_frame(64, 32, DEC_FMT_NV12, planes, strides), 0);
    EXPECT_EQ(DEC_get_screenshot(&w, &h, &bpp, &rgb, &size), -6);
    // Neither refusal may hand out a buffer, since the caller would have no reason to free it.
    EXPECT_EQ(rgb, nullptr);
    gl2_term();
    EXPECT_EQ(DEC_get_screenshot(&w, &h, &bpp, &rgb, &size), -3) << "after term";
}

TEST_F(Snapshot, MakeJpegFailsCleanlyOnBadInput)
{
    // Holds 210004 bytes, enough for the full 70000 pixel row of 210000, so that case can only be
    // refused for its width and not for missing data.
    std::vector<uint8_t> rgb(3 * 70000 + 4, 0x80);
    // A 4x4 picture at 24 bits needs 4 rows of 12 bytes, hence 48. The 16x16 case would need 768
    // bytes and offers 100.
    const struct {
        const char* name;
        int32_t w, h, bpp;
        const uint8_t* data;
        int32_t size;
    } cases[] = {
        {"no pixels", 4, 4, 24, nullptr, 0},
        {"zero width", 0, 4, 24, rgb.data(), 48},
        {"negative height", 4, -1, 24, rgb.data(), 48},
        {"32 bits per pixel", 4, 4, 32, rgb.data(), 64},
        {"buffer too small", 16, 16, 24, rgb.data(), 100},
        {"beyond the format's size limit", 70000, 1, 24, rgb.data(), static_cast<int32_t>(rgb.size())},
    };
    for (const auto& c : cases) {
        uint8_t* jpeg = reinterpret_cast<uint8_t*>(&rgb);  // must be reset
        // Both outputs start with wrong values, so the checks below prove that a failing call
        // writes them.
        unsigned long size = 77;
        EXPECT_LT(make_jpeg(&jpeg, &size, c.w, c.h, c.bpp, c.data, c.size), 0) << c.name;
        EXPECT_EQ(jpeg, nullptr) << c.name;
        EXPECT_EQ(size, 0u) << c.name;
    }
    // And a good one after the failures.
    uint8_t* jpeg = nullptr;
    unsigned long size = 0;
    // Eight rows of 8 * 3 = 24 bytes, which need no padding.
    ASSERT_EQ(make_jpeg(&jpeg, &size, 8, 8, 24, rgb.data(), 8 * 24), 0);
    Decoded d;
    ASSERT_TRUE(decode_jpeg(jpeg, size, &d));
    EXPECT_EQ(d.w, 8);
    free(jpeg);
}

// From the camera's H.264 to the still picture: decoded through the queue,
// snapshot taken, JPEG decoded again.
TEST_F(Snapshot, DecodedPictureBecomesTheSnapshot)
{
    odrgen::H264Params p;
    p.content = odrgen::Content::Solid;
    p.rgb = false;
    // The same Y, U, V triple that stands for red in the JPEG test.
    p.c0 = 81, p.c1 = 90, p.c2 = 240;  // red
    p.width = 640;
    p.height = 360;
    p.frames = 3;
    std::string err;
    const auto units = odrgen::encode_h264(p, &err);
    ASSERT_EQ(units.size(), 3u) << err;
    tDEC_HANDLE* dec = nullptr;
    ASSERT_EQ(DEC_open(&dec), 0);
    tQUEUE* q = queue_create(1 << 20, nullptr);
    // Each unit is decoded right after it is pushed, in stream order, because a P frame can only
    // be decoded after the frames it refers to.
    for (const auto& u : units) {
        tQUEUE_FRAME_HDR hdr{};
        hdr.marker = 3;
        hdr.kind = u.key ? CFS_FRAME_I : CFS_FRAME_P;
        hdr.length = static_cast<int32_t>(u.data.size());
        ASSERT_EQ(queue_push2(q, &hdr, sizeof hdr, u.data.data(), hdr.length), 0);
        ASSERT_EQ(decode_frame(q, dec, nullptr, 0), 0);
    }
    queue_destroy(q);
    DEC_close(dec);  // the renderer keeps its own copy

    uint8_t* jpeg = nullptr;
    unsigned long size = 0;
    int32_t w = 0, h = 0;
    ASSERT_EQ(DEC_get_screenshot_jpeg(&jpeg, &size, &w, &h), 0);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 360);
    Decoded d;
    ASSERT_TRUE(decode_jpeg(jpeg, size, &d));
    free(jpeg);
    ASSERT_EQ(d.w, 640);
    ASSERT_EQ(d.h, 360);
    // The outer points lie five pixels in from opposite corners: 634 = 639 - 5 and 354 = 359 - 5.
    for (auto [x, y] : {std::pair{5, 5}, {320, 180}, {634, 354}})
        expect_rgb(d.px(x, y), 255, 0, 0, 8, "red");
}

// The view replaces the picture on one thread while a snapshot is taken on
// another: every snapshot shows one whole picture.
TEST_F(Snapshot, ConversionHoldsTheRendererLock)
{
    // Each picture is one even grey, so any two pixels of a whole snapshot are equal whichever of
    // the two it caught.
    Yuv white(320, 240, 235, 128, 128), black(320, 240, 16, 128, 128);
    ASSERT_GE(white.show(), 0);
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        for (int i = 0; !stop.load(); ++i)
            (i & 1 ? white : black).show();
    });
    int mixed = 0;
    for (int i = 0; i < 60; ++i) {
        int32_t w = 0, h = 0, bpp = 0, size = 0;
        uint8_t* rgb = nullptr;
        ASSERT_EQ(DEC_get_screenshot(&w, &h, &bpp, &rgb, &size), 0);
        // The padded row length again; for width 320 it is 960.
        const int row = (w * 3 + 3) & ~3;
        // Compares the first pixel with the last one. A frame replaced halfway through the
        // conversion would leave one of them white and the other black.
        if (rgb[0] != rgb[static_cast<size_t>(h - 1) * row + (w - 1) * 3])
            ++mixed;
        free(rgb);
    }
    // The producer loops until it sees this flag, so it has to be set before the join.
    stop = true;
    producer.join();
    EXPECT_EQ(mixed, 0);
}

}  // namespace
