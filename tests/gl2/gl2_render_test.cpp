// SPDX-License-Identifier: GPL-3.0-or-later
// Draws known YUV pictures with the renderer in a legacy GLX context (Mesa on
// the X display named by DISPLAY) and reads the pixels back.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
// Xlib's macros collide with names in the test framework.
#undef None
#undef Bool
#undef Status
#undef Success

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "gl2.h"

namespace {

constexpr int kSurfaceW = 256;
constexpr int kSurfaceH = 256;

struct GlxSurface {
    Display* dpy = nullptr;  // open for the whole run
    GLXPbuffer pbuffer = 0;
    GLXContext ctx = nullptr;
};
GlxSurface g_surface;

struct Rgba {
    int r, g, b, a;
};

Rgba read_pixel(int x, int y)
{
    uint8_t p[4] = {0, 0, 0, 0};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    return {p[0], p[1], p[2], p[3]};
}

void clear_to(float r, float g, float b)
{
    glViewport(0, 0, kSurfaceW, kSurfaceH);
    glClearColor(r, g, b, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

// A picture in one of the decoder's layouts, with its own planes.
struct Picture {
    int32_t w = 0, h = 0;
    int32_t strides[3] = {0, 0, 0};
    std::vector<uint8_t> plane[3];
    uint8_t* ptrs[3] = {nullptr, nullptr, nullptr};

    // format 0 planar, 1 NV21, 2 NV12; every sample set to y, u, v.
    static Picture solid(int32_t w, int32_t h, int32_t stride, int format, uint8_t y, uint8_t u, uint8_t v)
    {
        Picture p;
        p.w = w;
        p.h = h;
        p.strides[0] = stride;
        p.plane[0].assign(static_cast<size_t>(stride) * h, y);
        if (format == 0) {
            p.strides[1] = p.strides[2] = stride / 2;
            p.plane[1].assign(static_cast<size_t>(stride / 2) * (h / 2), u);
            p.plane[2].assign(static_cast<size_t>(stride / 2) * (h / 2), v);
        } else {
            p.strides[1] = stride;
            p.plane[1].resize(static_cast<size_t>(stride) * (h / 2));
            for (size_t i = 0; i + 1 < p.plane[1].size(); i += 2) {
                p.plane[1][i] = format == 2 ? u : v;
                p.plane[1][i + 1] = format == 2 ? v : u;
            }
        }
        p.bind();
        return p;
    }
    void bind()
    {
        for (int i = 0; i < 3; ++i)
            ptrs[i] = plane[i].empty() ? nullptr : plane[i].data();
    }
    int set(int format = 0) { return gl2_set_frame(w, h, format, ptrs, strides); }
};

int to_byte(double c)
{
    return static_cast<int>(std::lround(std::clamp(c, 0.0, 1.0) * 255.0));
}

// The colour each shader mode should give for one Y, U, V sample.
Rgba expected(int mode, int y, int u, int v)
{
    const double Y = y / 255.0, U = u / 255.0 - 0.5, V = v / 255.0 - 0.5;
    if (mode == 0) {
        const double yy = 1.1643 * (Y - 0.0625);
        return {to_byte(yy + 1.5958 * V), to_byte(yy - 0.39173 * U - 0.81290 * V), to_byte(yy + 2.017 * U), 255};
    }
    const double yy = 1.1643 * (Y - 0.0627);
    return {to_byte(yy + 1.2802 * V), to_byte(yy - 0.214821 * U - 0.380589 * V), to_byte(yy + 2.127982 * U), 255};
}

void expect_near(Rgba got, Rgba want, int tol, const char* what)
{
    EXPECT_NEAR(got.r, want.r, tol) << what;
    EXPECT_NEAR(got.g, want.g, tol) << what;
    EXPECT_NEAR(got.b, want.b, tol) << what;
}

class Gl2Render : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_surface.dpy = XOpenDisplay(nullptr);
        ASSERT_NE(g_surface.dpy, nullptr) << "no X display; run under xvfb-run";
        const int fb_attrs[] = {GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT, GLX_RED_SIZE, 8,
                                GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, 0};
        int n = 0;
        GLXFBConfig* configs = glXChooseFBConfig(g_surface.dpy, DefaultScreen(g_surface.dpy), fb_attrs, &n);
        ASSERT_TRUE(configs != nullptr && n > 0);
        const int pb_attrs[] = {GLX_PBUFFER_WIDTH, kSurfaceW, GLX_PBUFFER_HEIGHT, kSurfaceH, 0};
        g_surface.pbuffer = glXCreatePbuffer(g_surface.dpy, configs[0], pb_attrs);
        // A legacy context, as the window toolkit's compatibility profile gives.
        g_surface.ctx = glXCreateNewContext(g_surface.dpy, configs[0], GLX_RGBA_TYPE, nullptr, True);
        XFree(configs);
        ASSERT_NE(g_surface.ctx, nullptr);
        ASSERT_TRUE(glXMakeContextCurrent(g_surface.dpy, g_surface.pbuffer, g_surface.pbuffer, g_surface.ctx));
        glReadBuffer(GL_BACK);
    }
    // The context and the display stay open until the process ends: closing
    // the display unloads the driver, and leak reports of the driver's own
    // allocations could then no longer be attributed (and suppressed).
    void SetUp() override
    {
        ASSERT_NE(g_surface.ctx, nullptr);
        clear_to(0.0f, 0.0f, 1.0f);  // blue: never a colour the tests draw
    }
    void TearDown() override { gl2_term(); }
};

TEST_F(Gl2Render, RunsInALegacyContext)
{
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    ASSERT_NE(version, nullptr);
    // Luminance textures and client-side arrays exist only outside the core profile.
    GLint mask = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
    EXPECT_EQ(mask & GL_CONTEXT_CORE_PROFILE_BIT, 0) << version;
}

struct ColourCase {
    const char* name;
    int mode;    // shader mode
    int format;  // picture layout handed over
    uint8_t y, u, v;
};

TEST_F(Gl2Render, ConvertsColoursInEveryShaderMode)
{
    const ColourCase cases[] = {
        {"planar black", 0, 0, 16, 128, 128},  {"planar white", 0, 0, 235, 128, 128},
        {"planar red", 0, 0, 81, 90, 240},     {"planar grey", 0, 0, 126, 128, 128},
        {"NV12 red", 1, 2, 81, 90, 240},       {"NV12 blue-ish", 1, 2, 41, 240, 110},
        {"NV21 red", 2, 1, 81, 90, 240},       {"NV21 white", 2, 1, 235, 128, 128},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(gl2_init(kSurfaceW, kSurfaceH, c.mode), 0);
        clear_to(0.0f, 0.0f, 1.0f);
        Picture p = Picture::solid(64, 48, 64, c.format, c.y, c.u, c.v);
        ASSERT_GE(p.set(c.format), 0);
        ASSERT_EQ(gl2_render(), 0);
        const Rgba want = expected(c.mode, c.y, c.u, c.v);
        for (auto [x, y] : {std::pair{1, 1}, {128, 128}, {254, 254}, {254, 1}})
            expect_near(read_pixel(x, y), want, 2, c.name);
    }
    // The three reference colours of the planar mode.
    ASSERT_EQ(gl2_init(kSurfaceW, kSurfaceH, 0), 0);
    struct {
        uint8_t y, u, v;
        Rgba rgb;
    } refs[] = {{16, 128, 128, {0, 0, 0, 255}}, {235, 128, 128, {255, 255, 255, 255}}, {81, 90, 240, {255, 0, 0, 255}}};
    for (const auto& ref : refs) {
        Picture p = Picture::solid(32, 32, 32, 0, ref.y, ref.u, ref.v);
        p.set();
        ASSERT_EQ(gl2_render(), 0);
        expect_near(read_pixel(100, 100), ref.rgb, 3, "reference colour");
    }
}

TEST_F(Gl2Render, DrawsUprightWithRowZeroAtTheTop)
{
    ASSERT_EQ(gl2_init(kSurfaceW, kSurfaceH, 0), 0);
    Picture p = Picture::solid(64, 64, 64, 0, 16, 128, 128);
    std::fill(p.plane[0].begin(), p.plane[0].begin() + 64 * 16, 235);  // top quarter white
    p.set();
    ASSERT_EQ(gl2_render(), 0);
    EXPECT_GT(read_pixel(128, kSurfaceH - 2).r, 240);  // glReadPixels counts rows from the bottom
    EXPECT_LT(read_pixel(128, 2).r, 15);
}

// A picture as a decoder hands it over, rows padded to the stride: white with
// a red band over its right-most columns, and every padding byte zero (in
// every plane), which draws as a loud green.
Picture padded(int format, int32_t w, int32_t h, int32_t stride, int32_t band_x)
{
    Picture p;
    p.w = w;
    p.h = h;
    const int32_t cw = (w + 1) / 2, ch = h / 2;
    p.strides[0] = stride;
    p.plane[0].assign(static_cast<size_t>(stride) * h, 0);
    for (int32_t row = 0; row < h; ++row)
        for (int32_t x = 0; x < w; ++x)
            p.plane[0][static_cast<size_t>(row) * stride + x] = x >= band_x ? 81 : 235;
    auto chroma = [&](int32_t c, bool v) -> uint8_t { return 2 * c >= band_x ? (v ? 240 : 90) : 128; };
    if (format == 0) {
        for (int i = 1; i < 3; ++i) {
            p.strides[i] = stride / 2;
            p.plane[i].assign(static_cast<size_t>(stride / 2) * ch, 0);
            for (int32_t row = 0; row < ch; ++row)
                for (int32_t c = 0; c < cw; ++c)
                    p.plane[i][static_cast<size_t>(row) * (stride / 2) + c] = chroma(c, i == 2);
        }
    } else {
        p.strides[1] = stride;
        p.plane[1].assign(static_cast<size_t>(stride) * ch, 0);
        for (int32_t row = 0; row < ch; ++row)
            for (int32_t c = 0; c < cw; ++c) {
                uint8_t* pair = &p.plane[1][static_cast<size_t>(row) * stride + 2 * c];
                pair[0] = chroma(c, format == 1);  // NV12: U first; NV21: V first
                pair[1] = chroma(c, format != 1);
            }
    }
    p.bind();
    return p;
}

TEST_F(Gl2Render, DrawsThePictureWidthNotThePaddedStride)
{
    struct Size {
        int32_t w, h, stride;
    } sizes[] = {
        {320, 240, 384},   {720, 480, 768},  {1280, 720, 1280}, {1920, 1080, 1984}, {1920, 1080, 1920},
        {321, 241, 384},   {37, 20, 64},     {38, 20, 41},  // odd stride: a pair plane cannot be read at a row length
    };
    struct Mode {
        const char* name;
        int mode, format;
    } modes[] = {{"planar", 0, 0}, {"NV12", 1, 2}, {"NV21", 2, 1}};
    for (const auto& m : modes) {
        ASSERT_EQ(gl2_init(kSurfaceW, kSurfaceH, m.mode), 0);
        for (const auto& c : sizes) {
            SCOPED_TRACE(std::string(m.name) + " " + std::to_string(c.w) + "x" + std::to_string(c.h) + " stride " +
                         std::to_string(c.stride));
            clear_to(0.0f, 0.0f, 1.0f);
            const int32_t band_x = (c.w - std::max(2, c.w / 8)) & ~1;
            Picture p = padded(m.format, c.w, c.h, c.stride, band_x);
            ASSERT_GE(p.set(m.format), 0);
            ASSERT_EQ(gl2_render(), 0);
            // Surface column where the band starts when the picture spans the surface.
            const double band_at = double(band_x) * kSurfaceW / c.w - 0.5;
            for (int y : {1, kSurfaceH / 2, kSurfaceH - 2}) {
                // Right-most sixth: white or red picture, never the green padding
                // (red 0). Colours blend across the band's first columns.
                for (int x = kSurfaceW * 5 / 6; x < kSurfaceW; ++x) {
                    if (std::abs(x - band_at) > 2.0) {
                        ASSERT_GT(read_pixel(x, y).r, 180) << "padding drawn at x " << x << " y " << y;
                    }
                }
                // The picture's last column ends at the right edge, none cut off.
                expect_near(read_pixel(kSurfaceW - 1, y), expected(m.mode, 81, 90, 240), 3, "right edge");
                // The band starts where the picture maps it: the picture spans the surface.
                int first_red = kSurfaceW;
                for (int x = 0; x < kSurfaceW && first_red == kSurfaceW; ++x)
                    if (read_pixel(x, y).g < 128)
                        first_red = x;
                EXPECT_NEAR(first_red, band_at, 1.5) << "row " << y;
            }
        }
    }
}

TEST_F(Gl2Render, DrawsOnlyIntoTheViewportRectangle)
{
    ASSERT_EQ(gl2_init(kSurfaceW, kSurfaceH, 0), 0);
    Picture white = Picture::solid(64, 64, 64, 0, 235, 128, 128);
    white.set();
    ASSERT_EQ(gl2_set_viewport(64, 32, 100, 50, 0), 0);
    EXPECT_EQ(read_pixel(100, 50).b, 255) << "draw 0 does not draw";
    ASSERT_EQ(gl2_set_viewport(64, 32, 100, 50, 1), 0);
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    EXPECT_EQ(std::vector<GLint>(vp, vp + 4), (std::vector<GLint>{64, 32, 100, 50}));
    const struct {
        int x, y;
        bool inside;
    } probes[] = {{64, 32, true},   {163, 81, true},  {100, 50, true},  {63, 50, false},
                  {164, 50, false}, {100, 31, false}, {100, 82, false}, {0, 0, false}};
    for (const auto& pr : probes) {
        const Rgba px = read_pixel(pr.x, pr.y);
        if (pr.inside)
            expect_near(px, {255, 255, 255, 255}, 2, "inside");
        else
            expect_near(px, {0, 0, 255, 255}, 0, "outside");
    }
}

TEST_F(Gl2Render, FirstFrameFillsTheViewWhenNoViewportWasSet)
{
    // Prepared before the view had a size; the size arrives later.
    ASSERT_EQ(gl2_init(0, 0, 0), 0);
    gl2_set_view_size(kSurfaceW, kSurfaceH);
    Picture red = Picture::solid(32, 32, 32, 0, 81, 90, 240);
    red.set();
    ASSERT_EQ(gl2_render(), 0);
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    EXPECT_EQ(std::vector<GLint>(vp, vp + 4), (std::vector<GLint>{0, 0, kSurfaceW, kSurfaceH}));
    expect_near(read_pixel(0, 0), {255, 0, 0, 255}, 3, "corner");
    expect_near(read_pixel(kSurfaceW - 1, kSurfaceH - 1), {255, 0, 0, 255}, 3, "corner");
}

TEST_F(Gl2Render, NothingIsDrawnWithoutAFrame)
{
    ASSERT_EQ(gl2_init(kSurfaceW, kSurfaceH, 0), 0);
    EXPECT_EQ(gl2_render(), -1);
    EXPECT_EQ(gl2_set_viewport(0, 0, 10, 10, 1), 0);
    expect_near(read_pixel(5, 5), {0, 0, 255, 255}, 0, "untouched");
}

TEST_F(Gl2Render, StaysHarmlessAfterAFailedInitAndRecovers)
{
    ASSERT_EQ(gl2_init(kSurfaceW, kSurfaceH, 0), 0);
    EXPECT_EQ(gl2_init(kSurfaceW, kSurfaceH, 3), -1);
    EXPECT_EQ(gl2_create_program(3), -3);
    Picture white = Picture::solid(32, 32, 32, 0, 235, 128, 128);
    gl2_set_view_size(kSurfaceW, kSurfaceH);
    EXPECT_GE(white.set(), 0);
    EXPECT_LT(gl2_render(), 0);
    EXPECT_EQ(gl2_set_viewport(0, 0, kSurfaceW, kSurfaceH, 1), 0);
    expect_near(read_pixel(100, 100), {0, 0, 255, 255}, 0, "nothing drawn without a program");
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    ASSERT_EQ(gl2_init(kSurfaceW, kSurfaceH, 0), 0);
    white.set();
    ASSERT_EQ(gl2_render(), 0);
    expect_near(read_pixel(100, 100), {255, 255, 255, 255}, 2, "drawn after a good init");
}

TEST_F(Gl2Render, TermThenInitRebuildsAndLeavesOtherTexturesAlone)
{
    // Textures of somebody else sharing the context under the smallest names,
    // as the window toolkit holds them.
    const GLuint foreign[2] = {1, 2};
    const uint8_t texels[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (GLuint name : foreign) {
        ASSERT_FALSE(glIsTexture(name)) << "name " << name << " already taken";
        glBindTexture(GL_TEXTURE_2D, name);  // the legacy profile creates it on first bind
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    }
    glBindTexture(GL_TEXTURE_2D, 0);

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(gl2_init(kSurfaceW, kSurfaceH, 0), 0);
        Picture red = Picture::solid(48, 32, 64, 0, 81, 90, 240);
        EXPECT_EQ(red.set(), 1);
        ASSERT_EQ(gl2_render(), 0);
        expect_near(read_pixel(50, 50), {255, 0, 0, 255}, 3, "red");
        EXPECT_EQ(gl2_term(), 0);
        EXPECT_EQ(gl2_render(), -1) << "no frame after term";
    }
    for (GLuint name : foreign) {
        uint8_t back[16] = {};
        glBindTexture(GL_TEXTURE_2D, name);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, back);
        EXPECT_EQ(std::vector<uint8_t>(back, back + 16), std::vector<uint8_t>(texels, texels + 16)) << name;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(2, foreign);
}

TEST_F(Gl2Render, UploadsPlanesWhoseStrideIsNotAMultipleOfFour)
{
    ASSERT_EQ(gl2_init(kSurfaceW, kSurfaceH, 0), 0);
    // Left half black, right half white, 37 bytes per row.
    Picture p = Picture::solid(37, 20, 37, 0, 16, 128, 128);
    for (int row = 0; row < 20; ++row)
        std::fill_n(p.plane[0].begin() + row * 37 + 19, 18, 235);
    p.strides[1] = p.strides[2] = 19;
    p.plane[1].assign(19 * 10, 128);
    p.plane[2].assign(19 * 10, 128);
    p.bind();
    p.set();
    ASSERT_EQ(gl2_render(), 0);
    for (int y : {5, 128, 250}) {
        EXPECT_LT(read_pixel(20, y).g, 10);
        EXPECT_GT(read_pixel(240, y).g, 245);
    }
}

}  // namespace
