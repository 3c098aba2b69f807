// SPDX-License-Identifier: GPL-3.0-or-later
// Snapshot of the renderer's current picture: RGB24 and a JPEG image in memory.
#pragma once

#include <cstdint>

// 0 with an RGB24 picture (rows padded to 4 bytes, top row first) that the
// caller frees; -3 no current frame; -4 no conversion for its format; -5 no
// memory; -6 the conversion failed.
int DEC_get_screenshot(int32_t* w, int32_t* h, int32_t* bpp, uint8_t** rgb, int32_t* size);
// Compresses rgb (rows padded to 4 bytes) into a new JPEG image that the
// caller frees. 0, or -1 when the picture cannot be compressed (nothing is
// handed out then).
int make_jpeg(uint8_t** jpeg, unsigned long* jpeg_size, int32_t w, int32_t h, int32_t bpp, const uint8_t* rgb,
              int32_t rgb_size);
int DEC_get_screenshot_jpeg(uint8_t** jpeg, unsigned long* jpeg_size, int32_t* w, int32_t* h);
