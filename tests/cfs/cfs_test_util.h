// SPDX-License-Identifier: GPL-3.0-or-later
// Shared helpers of the container tests: a temp folder, cached encodes, file
// reads and an FFmpeg decoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "odrgen.h"

namespace cfstest {

// A fresh folder under /tmp, removed with its contents by the destructor.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    std::string file(const std::string& name) const { return path + "/" + name; }
};

// Encoded units per channel (320x240, 10 fps, GOP 10, 40 frames), encoded once per process.
const std::vector<odrgen::AccessUnit>& units(int channel);

// A small recording spec that reuses the cached units: cam_count cameras,
// one event of `seconds` seconds starting at 08:30:00.
odrgen::RecordingSpec small_spec(int cam_count = 2, int seconds = 2);

std::vector<uint8_t> read_file(const std::string& path);

// Decodes a run of H.264 access units; returns the pictures' mean Y, U, V
// (over all pictures) and the number of pictures through *pictures.
struct DecodeResult {
    int pictures = 0;
    int width = 0, height = 0;
    double y = 0, u = 0, v = 0;
    int errors = 0;
};
DecodeResult decode_units(const std::vector<std::vector<uint8_t>>& aus);

}  // namespace cfstest
