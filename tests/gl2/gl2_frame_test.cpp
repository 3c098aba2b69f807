// SPDX-License-Identifier: GPL-3.0-or-later
// The renderer's frame store: copying, size changes and bad pictures. No GL
// context is needed for any of this.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "gl2.h"

namespace {

// Owns three plane buffers together with the pointer and stride arrays that gl2_set_frame takes.
// The pointers lead into this object's own vectors, so a Planes must outlive the call that uses
// it, and a copy would still point into the original.
struct Planes {
    std::vector<uint8_t> data[3];
    uint8_t* ptrs[3] = {nullptr, nullptr, nullptr};
    int32_t strides[3] = {0, 0, 0};

    Planes(int32_t h, int32_t s0, int32_t s1, int32_t s2, uint8_t fill = 0x40)
    {
        // Chroma rows round up, so a height of 33 gives 17 of them. Adding the plane index to the
        // fill makes the planes tell apart: 0x40, 0x41 and 0x42 by default.
        const int32_t s[3] = {s0, s1, s2};
        for (int i = 0; i < 3; ++i) {
            strides[i] = s[i];
            data[i].assign(static_cast<size_t>(s[i]) * (i == 0 ? h : (h + 1) / 2), static_cast<uint8_t>(fill + i));
            // A stride of 0 makes an empty plane and a null pointer, which is how the semi-planar
            // test leaves out its third plane.
            ptrs[i] = s[i] ? data[i].data() : nullptr;
        }
    }
};

class Gl2Frame : public ::testing::Test {
protected:
    // The frame is a global. Without this release the first gl2_set_frame of the next test could
    // meet a frame of the same size and return 0 where the test expects 1.
    void TearDown() override { gl2_term(); }
};

TEST_F(Gl2Frame, ReportsSizeChangesAndReusesTheBlock)
{
    Planes p720(720, 1280, 640, 640), p1080(1080, 1984, 992, 992);
    EXPECT_EQ(gl2_set_frame(1280, 720, 0, p720.ptrs, p720.strides), 1);
    uint8_t* block = g_gl2_frame.planes[0];
    EXPECT_EQ(gl2_set_frame(1280, 720, 0, p720.ptrs, p720.strides), 0);
    EXPECT_EQ(g_gl2_frame.planes[0], block) << "same size keeps the block";
    EXPECT_EQ(gl2_set_frame(1920, 1080, 0, p1080.ptrs, p1080.strides), 1);

    // Planes back to back: Y of stride x height, then U and V of stride x height / 2.
    EXPECT_EQ(g_gl2_frame.planes[1] - g_gl2_frame.planes[0], 1984 * 1080);
    EXPECT_EQ(g_gl2_frame.planes[2] - g_gl2_frame.planes[1], 992 * 540);
    EXPECT_EQ(1984 * 1080 + 2 * 992 * 540, 3214080);
    EXPECT_EQ(g_gl2_frame.width, 1920);
    EXPECT_EQ(g_gl2_frame.height, 1080);
    EXPECT_EQ(g_gl2_frame.strides[1], 992);
    for (int i = 0; i < 3; ++i) {
        // Whole rows are compared, padding included, because the strides are kept as given: plane
        // 0 is 1984 * 1080 bytes although the picture is only 1920 wide.
        const size_t n = static_cast<size_t>(p1080.strides[i]) * (i == 0 ? 1080 : 540);
        EXPECT_EQ(0, memcmp(g_gl2_frame.planes[i], p1080.data[i].data(), n)) << "plane " << i;
    }

    // Same size, other strides: a new block, but no size change reported.
    Planes wide(1080, 2048, 1024, 1024);
    EXPECT_EQ(gl2_set_frame(1920, 1080, 0, wide.ptrs, wide.strides), 0);
    EXPECT_EQ(g_gl2_frame.strides[0], 2048);
    EXPECT_EQ(g_gl2_frame.planes[1] - g_gl2_frame.planes[0], 2048 * 1080);
}

TEST_F(Gl2Frame, SemiPlanarPictureHasNoThirdPlane)
{
    Planes nv12(64, 64, 64, 0);
    EXPECT_EQ(gl2_set_frame(64, 64, 2, nv12.ptrs, nv12.strides), 1);
    EXPECT_EQ(g_gl2_frame.format, 2);
    EXPECT_EQ(g_gl2_frame.strides[2], 0);
    // The second plane holds U and V in pairs, so its rows are as long as those of Y and there are
    // half as many: 64 * 32 bytes.
    EXPECT_EQ(0, memcmp(g_gl2_frame.planes[1], nv12.data[1].data(), 64 * 32));
}

TEST_F(Gl2Frame, RefusesBadPicturesAndKeepsTheCurrentOne)
{
    Planes good(32, 32, 16, 16, 0x10);
    ASSERT_EQ(gl2_set_frame(32, 32, 0, good.ptrs, good.strides), 1);
    Planes p(16, 16, 8, 8);
    // Each case breaks one rule. In the last one Y alone takes 60000 * 60000 = 3.6e9 bytes, above
    // the 2147483648 of 2 GiB. The refusal has to come before any copying, since p holds only a 16
    // x 16 picture.
    struct {
        const char* name;
        int32_t w, h;
        int32_t strides[3];
    } cases[] = {
        {"zero width", 0, 16, {16, 8, 8}},
        {"negative height", 16, -2, {16, 8, 8}},
        {"stride below width", 17, 16, {16, 8, 8}},
        {"negative chroma stride", 16, 16, {16, -8, 8}},
        {"block beyond 2 GiB", 60000, 60000, {60000, 30000, 30000}},
    };
    for (auto& c : cases) {
        EXPECT_EQ(gl2_set_frame(c.w, c.h, 0, p.ptrs, c.strides), -1) << c.name;
        EXPECT_EQ(g_gl2_frame.width, 32) << c.name;
        EXPECT_EQ(g_gl2_frame.planes[0][0], 0x10) << c.name;
    }
    EXPECT_EQ(gl2_set_frame(16, 16, 0, nullptr, p.strides), -1);
    EXPECT_EQ(gl2_set_frame(16, 16, 0, p.ptrs, nullptr), -1);
}

TEST_F(Gl2Frame, MissingSourcePlaneIsSkipped)
{
    Planes p(16, 16, 8, 8, 0x50);
    p.ptrs[2] = nullptr;
    ASSERT_EQ(gl2_set_frame(16, 16, 0, p.ptrs, p.strides), 1);
    EXPECT_EQ(g_gl2_frame.planes[0][0], 0x50);
    EXPECT_EQ(g_gl2_frame.planes[1][0], 0x51);
    // Plane 2 was filled with 0x52, so reading 0 shows that the skipped plane holds zeros in the
    // new block and no bytes of the source.
    EXPECT_EQ(g_gl2_frame.planes[2][0], 0x00);
}

TEST_F(Gl2Frame, UsableBeforeInitAndAfterTerm)
{
    gl2_set_view_size(640, 360);
    EXPECT_EQ(gl2_set_viewport(0, 0, 10, 10, 0), 0);
    EXPECT_EQ(gl2_render(), -1);
    Planes p(16, 16, 8, 8);
    EXPECT_EQ(gl2_set_frame(16, 16, 0, p.ptrs, p.strides), 1);
    EXPECT_EQ(gl2_term(), 0);
    // A null plane marks the empty store. The second gl2_term must accept that state, and the next
    // picture then counts as a size change again.
    EXPECT_EQ(g_gl2_frame.planes[0], nullptr);
    EXPECT_EQ(gl2_term(), 0);
    EXPECT_EQ(gl2_set_frame(16, 16, 0, p.ptrs, p.strides), 1);
}

// The frame is replaced on one thread while another reads it under the lock:
// a reader must never see a mix of two pictures.
TEST_F(Gl2Frame, LockKeepsReadersFromSeeingAHalfCopiedFrame)
{
    Planes a(64, 64, 32, 32, 0x20), b(64, 64, 32, 32, 0xA0);
    ASSERT_EQ(gl2_set_frame(64, 64, 0, a.ptrs, a.strides), 1);
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop.load()) {
            pthread_mutex_lock(&g_gl2_mutex);
            // Each picture has one value in its whole Y plane, 0x20 or 0xA0, so a first and last
            // byte that differ can only come from two pictures.
            const uint8_t first = g_gl2_frame.planes[0][0];
            const uint8_t last = g_gl2_frame.planes[0][64 * 64 - 1];
            pthread_mutex_unlock(&g_gl2_mutex);
            if (first != last)
                torn.fetch_add(1);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        // The store starts with a and the loop starts with b, so every call changes the bytes
        // under the reader.
        Planes& p = (i & 1) ? a : b;
        gl2_set_frame(64, 64, 0, p.ptrs, p.strides);
    }
    // The reader loops until it sees this flag, so it must be set before the join or the test
    // would hang.
    stop = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
