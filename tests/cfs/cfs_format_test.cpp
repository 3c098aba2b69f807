// SPDX-License-Identifier: GPL-3.0-or-later
// Byte layout of the container records, checked against raw bytes and
// against a generated file.
#include <gtest/gtest.h>

#include <cstring>

#include "cfs_format.h"
#include "cfs_test_util.h"

// The first four bytes are the little-endian word 0x001E0003. Its low 4 bits give the type, 3, and
// the other 28 bits the offset, 0x1E000 = 122880. The time follows as 16-bit fields: E8 07 is
// 0x07E8 = 2024, and FA 00 is 250 ms.
TEST(Format, EventWordSplitsIntoCodeAndBlockOffset) {
    const uint8_t bytes[20] = {0x03, 0x00, 0x1E, 0x00, 0xE8, 0x07, 3, 0, 5, 0, 15, 0, 13, 0, 5, 0, 9, 0, 0xFA, 0};
    EVENT ev;
    memcpy(&ev, bytes, sizeof ev);
    EXPECT_EQ(ev.type, 3u);
    EXPECT_EQ(ev.filepos, 122880u);
    EXPECT_EQ(ev.time.year, 2024);
    EXPECT_EQ(ev.time.month, 3);
    EXPECT_EQ(ev.time.wday, 5);
    EXPECT_EQ(ev.time.day, 15);
    EXPECT_EQ(ev.time.hour, 13);
    EXPECT_EQ(ev.time.second, 9);
    EXPECT_EQ(ev.time.millisecond, 250);
}

// The length is the low 22 bits of the 64-bit value: 0x1F400 = 128000. Bit 22 lies just above it,
// and with all bits set the length is 2^22 - 1 = 4194303.
TEST(Format, InfoFieldPieces) {
    const uint8_t bytes[8] = {0x00, 0xF4, 0x01, 0x00, 0x1E, 0x00, 0x05, 0x2D};
    uint64_t info;
    memcpy(&info, bytes, 8);
    EXPECT_EQ(orbek_info_length(info), 128000u);
    EXPECT_EQ(orbek_info_width(info), 1280);
    EXPECT_EQ(orbek_info_height(info), 720);
    EXPECT_EQ(orbek_make_info(128000, 1280, 720, 30), info);
    // the flag bit and the 8-bit value do not leak into the length
    EXPECT_EQ(orbek_info_length(info | (1u << 22) | (0xFFull << 32)), 128000u);
    EXPECT_EQ(orbek_info_length(0xFFFFFFFFFFFFFFFFull), 4194303u);
}

TEST(Format, GeneratedFileBytes) {
    cfstest::TempDir t;
    auto spec = cfstest::small_spec(2, 1);
    spec.events[0].code = 5;
    spec.user_id = "driver";
    spec.password = "pw";
    odrgen::RecordingInfo info;
    std::string err;
    ASSERT_TRUE(odrgen::write_recording(t.file("a.odr"), spec, &info, &err)) << err;
    auto f = cfstest::read_file(t.file("a.odr"));
    ASSERT_EQ(f.size(), info.file_size);
    // Builds the value byte by byte, so it reads little-endian fields at any offset without
    // relying on alignment or on the host's byte order.
    auto u32 = [&](size_t o) { return (uint32_t)f[o] | f[o + 1] << 8 | f[o + 2] << 16 | (uint32_t)f[o + 3] << 24; };
    EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "1BRO");
    EXPECT_EQ(u32(8), 2u);                      // cam_count
    EXPECT_STREQ((const char*)&f[32], "driver");  // user_id
    EXPECT_STREQ((const char*)&f[112], "pw");     // password
    EXPECT_EQ(u32(508), 512u);
    EXPECT_EQ(std::string(f.begin() + 512, f.begin() + 516), "1VEO");
    EXPECT_EQ(u32(516), 1u);  // count
    uint32_t word = u32(520);
    EXPECT_EQ(word & 0xF, 5u);
    ASSERT_EQ(info.blocks.size(), 1u);
    const auto& b = info.blocks[0];
    EXPECT_EQ(word >> 4, b.filepos);
    // The first block follows the 512-byte main header and the 1024-byte event header: 512 + 1024
    // = 1536.
    EXPECT_EQ(b.filepos, 1536u);
    EXPECT_EQ(std::string(f.begin() + b.filepos, f.begin() + b.filepos + 4), "1BEO");
    EXPECT_EQ(u32(b.filepos + 4), b.frame_count);
    EXPECT_EQ(u32(b.filepos + 184), b.index_offset);
    EXPECT_EQ(u32(b.filepos + 508), 512u);
    // first frame right behind the block header; each next one behind the payload before
    uint32_t expect = b.filepos + 512;
    for (uint32_t i = 0; i < b.frame_count; ++i) {
        // An index entry takes 12 bytes, with the type letter at byte 2 and the frame's file
        // offset at byte 8.
        size_t e = b.index_offset + i * 12;
        EXPECT_EQ(u32(e + 8), expect) << i;
        EXPECT_EQ(u32(e + 8), b.entries[i].offset);
        EXPECT_EQ(f[e + 2], (uint8_t)b.entries[i].type[0]);
        uint32_t len = u32(expect + 4) & 0x3FFFFF;
        EXPECT_EQ(len, b.entries[i].length);
        // A frame is a 28-byte header plus its payload, with no padding, so after the last one the
        // sum must land exactly on the index.
        expect += 28 + len;
    }
    EXPECT_EQ(expect, b.index_offset);
}
