// SPDX-License-Identifier: GPL-3.0-or-later
#define ODR_LOG_MODULE "snapshot"
#include "odr_log.h"
#include "snapshot.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "gl2.h"

// The renderer's frame carries the decoder's picture format codes.
static AVPixelFormat frame_pix_fmt(int32_t format)
{
    switch (format) {
    case DEC_FMT_YUV420P: return AV_PIX_FMT_YUV420P;
    case DEC_FMT_NV21: return AV_PIX_FMT_NV21;
    case DEC_FMT_NV12: return AV_PIX_FMT_NV12;
    // Any other format code ends up as -4 in DEC_get_screenshot, before a converter or buffer is
    // made.
    default: return AV_PIX_FMT_NONE;
    }
}

// Whether the stored planes hold every byte the converter will read.
static bool frame_complete(const tDEC_PICTURE& f)
{
    // Chroma is half the luma width rounded up, so an odd last column still has a sample: width 5
    // gives 3.
    const int32_t chroma_w = (f.width + 1) / 2;
    if (f.strides[0] < f.width)
        return false;
    if (f.format == DEC_FMT_YUV420P)
        return f.planes[1] && f.planes[2] && f.strides[1] >= chroma_w && f.strides[2] >= chroma_w;
    // NV12 and NV21 interleave both chroma components in one plane, so a row needs two bytes per
    // sample: width 5 needs 6 bytes, one more than its luma row.
    return f.planes[1] && f.strides[1] >= 2 * chroma_w;
}

static constexpr size_t kConverterSlack = 256;

static int32_t rgb_row_bytes(int32_t w, int32_t bytes_per_pixel)
{
    // Rounds up to the next multiple of 4: 5 pixels of 3 bytes are 15, plus 3 is 18, masked to 16.
    // DEC_get_screenshot and make_jpeg both take their row step from here, so they agree on the
    // padding.
    return (w * bytes_per_pixel + 3) & ~3;
}

int DEC_get_screenshot(int32_t* w, int32_t* h, int32_t* bpp, uint8_t** rgb, int32_t* size)
{
    // Held until the conversion is over, because f below refers to the shared frame itself and not
    // to a copy. Each return path has to unlock.
    pthread_mutex_lock(&g_gl2_mutex);
    const tDEC_PICTURE& f = g_gl2_frame;
    if (f.width == 0 || f.height == 0 || f.planes[0] == nullptr) {
        ODR_LOG_RAW("<< DEC_get_screenshot() return -3\n");
        pthread_mutex_unlock(&g_gl2_mutex);
        return -3;
    }
    const AVPixelFormat src_fmt = frame_pix_fmt(f.format);
    SwsContext* sws = src_fmt == AV_PIX_FMT_NONE
                          ? nullptr
                          : sws_getContext(f.width, f.height, src_fmt, f.width, f.height, AV_PIX_FMT_RGB24,
                                           SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    // Reached both for a format without a mapping and when swscale refuses the conversion.
    if (sws == nullptr) {
        pthread_mutex_unlock(&g_gl2_mutex);
        return -4;
    }
    const int32_t row = rgb_row_bytes(f.width, 3);
    // Multiplied as size_t so that a large picture cannot overflow 32 bits before the INT32_MAX
    // test; the size handed out is an int32_t and leaves out the slack.
    const size_t bytes = static_cast<size_t>(row) * static_cast<size_t>(f.height);
    // The converter's vector stores run up to a few dozen bytes past the end
    // of the last row for many widths: give it room behind the picture.
    auto* out = bytes <= INT32_MAX ? static_cast<uint8_t*>(malloc(bytes + kConverterSlack)) : nullptr;
    if (out == nullptr) {
        sws_freeContext(sws);
        pthread_mutex_unlock(&g_gl2_mutex);
        return -5;
    }
    // Stays 0 when the planes are incomplete, so that case leaves through the same -6 path as a
    // failed conversion.
    int rows = 0;
    if (frame_complete(f)) {
        const uint8_t* const src[4] = {f.planes[0], f.planes[1], f.planes[2], nullptr};
        const int src_strides[4] = {f.strides[0], f.strides[1], f.strides[2], 0};
        uint8_t* const dst[4] = {out, nullptr, nullptr, nullptr};
        const int dst_strides[4] = {row, 0, 0, 0};
        rows = sws_scale(sws, src, src_strides, 0, f.height, dst, dst_strides);
    }
    sws_freeContext(sws);
    if (rows <= 0) {
        free(out);
        pthread_mutex_unlock(&g_gl2_mutex);
        return -6;
    }
    *w = f.width;
    *h = f.height;
    *bpp = 24;
    *rgb = out;
    *size = static_cast<int32_t>(bytes);
    pthread_mutex_unlock(&g_gl2_mutex);
    return 0;
}

namespace {

// Error manager that returns to make_jpeg instead of ending the process.
struct JpegError {
    // Must stay the first member: jpeg_error_exit casts the library's pointer to it back to the
    // whole JpegError.
    jpeg_error_mgr pub;
    jmp_buf jump;
};

void jpeg_error_exit(j_common_ptr cinfo)
{
    (*cinfo->err->output_message)(cinfo);
    // libjpeg does not expect error_exit to return; this resumes at the setjmp in make_jpeg, which
    // frees everything.
    longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

// Growing memory destination: malloc'ed, owned by make_jpeg until it hands
// the finished image out, so a failure can always release it.
struct JpegDest {
    // First member for the same reason as in JpegError: the callbacks cast cinfo->dest to
    // JpegDest.
    jpeg_destination_mgr pub;
    uint8_t* buf;
    size_t cap;
    size_t used;
};

constexpr size_t kJpegInitialBuffer = 64 * 1024;

// Called by libjpeg from jpeg_start_compress, before any output byte is written.
void dest_init(j_compress_ptr cinfo)
{
    auto* d = reinterpret_cast<JpegDest*>(cinfo->dest);
    d->buf = static_cast<uint8_t*>(malloc(kJpegInitialBuffer));
    if (d->buf == nullptr)
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    d->cap = kJpegInitialBuffer;
    d->pub.next_output_byte = d->buf;
    d->pub.free_in_buffer = d->cap;
}

// libjpeg calls this when the buffer is full, so all cap bytes count as written, whatever
// free_in_buffer says.
boolean dest_empty(j_compress_ptr cinfo)
{
    auto* d = reinterpret_cast<JpegDest*>(cinfo->dest);
    // The result goes to a separate pointer because a failed realloc leaves the old block
    // allocated; d->buf still names it for the cleanup in make_jpeg.
    auto* grown = static_cast<uint8_t*>(realloc(d->buf, d->cap * 2));
    if (grown == nullptr)
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 1);
    d->buf = grown;
    // Writing goes on where the old block ended. At the first growth, 65536 bytes are kept, 65536
    // are free and cap becomes 131072; cap is doubled last because both lines need its old value.
    d->pub.next_output_byte = grown + d->cap;
    d->pub.free_in_buffer = d->cap;
    d->cap *= 2;
    return TRUE;
}

void dest_term(j_compress_ptr cinfo)
{
    auto* d = reinterpret_cast<JpegDest*>(cinfo->dest);
    // With a cap of 131072 and 31072 bytes still free, the image is 100000 bytes long.
    d->used = d->cap - d->pub.free_in_buffer;
}

}  // namespace

int make_jpeg(uint8_t** jpeg, unsigned long* jpeg_size, int32_t w, int32_t h, int32_t bpp, const uint8_t* rgb,
              int32_t rgb_size)
{
    if (jpeg == nullptr || jpeg_size == nullptr)
        return -1;
    *jpeg = nullptr;
    *jpeg_size = 0;
    const int32_t components = bpp / 8;
    if (rgb == nullptr || w <= 0 || h <= 0 || components != 3)
        return -1;
    const int32_t row = rgb_row_bytes(w, components);
    // Computed in 64 bits to avoid overflow. An rgb_size of 0 or less skips the check, and the
    // caller then answers for the buffer's length.
    if (rgb_size > 0 && static_cast<int64_t>(row) * h > rgb_size)
        return -1;

    jpeg_compress_struct cinfo;
    JpegError err;
    JpegDest dest;
    // Keeps dest.buf null until dest_init runs, so an earlier error frees a null pointer, which
    // does nothing.
    memset(&dest, 0, sizeof dest);
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jpeg_error_exit;
    // Set before the first libjpeg call that can fail, since jpeg_error_exit jumps here.
    if (setjmp(err.jump) != 0) {
        jpeg_destroy_compress(&cinfo);
        free(dest.buf);
        return -1;
    }
    jpeg_create_compress(&cinfo);
    dest.pub.init_destination = dest_init;
    dest.pub.empty_output_buffer = dest_empty;
    dest.pub.term_destination = dest_term;
    cinfo.dest = &dest.pub;

    cinfo.image_width = static_cast<JDIMENSION>(w);
    cinfo.image_height = static_cast<JDIMENSION>(h);
    cinfo.input_components = components;
    cinfo.in_color_space = JCS_RGB;
    // Picks its defaults from in_color_space, which therefore has to be set first.
    jpeg_set_defaults(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // The cast only satisfies libjpeg's non-const parameter; the pixels are just read.
        // next_scanline advances with each row written, which ends the loop.
        JSAMPROW line = const_cast<JSAMPROW>(rgb + static_cast<size_t>(cinfo.next_scanline) * row);
        jpeg_write_scanlines(&cinfo, &line, 1);
    }
    // Flushes the last bytes and calls dest_term, so dest.used is valid only after this.
    jpeg_finish_compress(&cinfo);
    // Releases libjpeg's own memory but not dest.buf, which came from malloc and passes to the
    // caller.
    jpeg_destroy_compress(&cinfo);
    *jpeg = dest.buf;
    *jpeg_size = dest.used;
    return 0;
}

// Chains the two steps above and passes on their negative codes: -3 to -6 from the capture, -1
// from the compression. The width and height are written only on success.
int DEC_get_screenshot_jpeg(uint8_t** jpeg, unsigned long* jpeg_size, int32_t* w, int32_t* h)
{
    int32_t pw = 0, ph = 0, bpp = 0, size = 0;
    uint8_t* rgb = nullptr;
    int res = DEC_get_screenshot(&pw, &ph, &bpp, &rgb, &size);
    if (res < 0) {
        ODR_LOG_RAW("make_rgb24bmp() error, res=%d\n", res);
        return res;
    }
    res = make_jpeg(jpeg, jpeg_size, pw, ph, bpp, rgb, size);
    // The raw picture is no longer needed whether or not the compression worked, so it is freed
    // before the result is tested.
    free(rgb);
    if (res < 0) {
        ODR_LOG_RAW("make_jpeg() error, res=%d\n", res);
        return res;
    }
    *w = pw;
    *h = ph;
    return 0;
}
