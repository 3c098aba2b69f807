// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers for the clip writer tests: reading a written file back as boxes,
// building access units, running the FFmpeg tools.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "mp4.h"

namespace mp4test {

using Bytes = std::vector<uint8_t>;

inline Bytes read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline uint32_t be32(const Bytes& b, size_t at)
{
    return (uint32_t(b.at(at)) << 24) | (uint32_t(b.at(at + 1)) << 16) | (uint32_t(b.at(at + 2)) << 8) |
           uint32_t(b.at(at + 3));
}

inline uint16_t be16(const Bytes& b, size_t at) { return uint16_t((b.at(at) << 8) | b.at(at + 1)); }

inline std::string fourcc(const Bytes& b, size_t at) { return std::string(b.begin() + at, b.begin() + at + 4); }

struct Box {
    std::string type;
    size_t off = 0;
    uint32_t size = 0;
    bool found = false;
    size_t body() const { return off + 8; }  // first byte after the header
    size_t end() const { return off + size; }
};

// The boxes laid one after another in [begin, end).
inline std::vector<Box> children(const Bytes& f, size_t begin, size_t end)
{
    std::vector<Box> out;
    size_t at = begin;
    while (at + 8 <= end) {
        Box b;
        b.off = at;
        b.size = be32(f, at);
        b.type = fourcc(f, at + 4);
        b.found = true;
        if (b.size < 8 || at + b.size > end) {
            ADD_FAILURE() << "box " << b.type << " at " << at << " has size " << b.size << " beyond " << end;
            break;
        }
        out.push_back(b);
        at += b.size;
    }
    EXPECT_EQ(at, end) << "boxes do not fill their parent";
    return out;
}

inline std::vector<Box> top_level(const Bytes& f) { return children(f, 0, f.size()); }

// The index-th child of the given type inside a container box.
inline Box child(const Bytes& f, const Box& parent, const std::string& type, int index = 0)
{
    for (const Box& b : children(f, parent.body(), parent.end()))
        if (b.type == type && index-- == 0)
            return b;
    return Box{};
}

inline Box top(const Bytes& f, const std::string& type, int index = 0)
{
    for (const Box& b : top_level(f))
        if (b.type == type && index-- == 0)
            return b;
    return Box{};
}

// Walks a path like {"mdia", "minf", "stbl", "stts"} below a box.
inline Box path(const Bytes& f, Box from, std::initializer_list<const char*> types)
{
    for (const char* t : types) {
        from = child(f, from, t);
        if (!from.found)
            return from;
    }
    return from;
}

// The u32 entries of a sample table (stss, stsz, stco) after its count field.
inline std::vector<uint32_t> table(const Bytes& f, const Box& box, size_t count_at, size_t first_at)
{
    std::vector<uint32_t> out;
    const uint32_t n = be32(f, box.off + count_at);
    for (uint32_t i = 0; i < n; ++i)
        out.push_back(be32(f, box.off + first_at + 4 * i));
    return out;
}

// An access unit in camera layout: every NAL unit behind 00 00 00 01.
inline Bytes annexb(std::initializer_list<Bytes> nals)
{
    Bytes out;
    for (const Bytes& n : nals) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), n.begin(), n.end());
    }
    return out;
}

// A NAL unit of `len` bytes starting with header byte `hdr`, free of start codes.
inline Bytes nal(uint8_t hdr, size_t len, uint8_t fill = 0x5A)
{
    Bytes b(len, fill);
    if (len > 0)
        b[0] = hdr;
    for (size_t i = 1; i < len; ++i)
        b[i] = uint8_t(fill + i * 7) | 0x80;  // never 00 00 00 01
    return b;
}

inline MP4_STREAM_DESC video_desc(uint32_t w, uint32_t h, double fps)
{
    MP4_STREAM_DESC d{};
    d.type = MP4_TRACK_VIDEO;
    d.width = w;
    d.height = h;
    d.rate.fps = fps;
    return d;
}

inline MP4_STREAM_DESC sound_desc(uint32_t rate_hz = 8000, int32_t bits = 16)
{
    MP4_STREAM_DESC d{};
    d.type = MP4_TRACK_SOUND;
    d.width = 1;
    d.height = rate_hz;
    d.rate.bits = bits;
    return d;
}

inline MP4_STREAM_DESC meta_desc()
{
    MP4_STREAM_DESC d{};
    d.type = MP4_TRACK_META;
    return d;
}

// Runs a shell command, returning its exit status and its standard output
// (standard error too when merged by the command itself).
inline int run(const std::string& cmd, std::string* out = nullptr)
{
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        text.append(buf, n);
    const int status = pclose(p);
    if (out != nullptr)
        *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A fresh directory for one test's files, removed with the fixture.
class TempDir {
public:
    TempDir()
    {
        char tmpl[] = "/tmp/odr_mp4_XXXXXX";
        const char* d = mkdtemp(tmpl);
        if (d != nullptr)
            dir_ = d;
    }
    ~TempDir()
    {
        std::error_code ec;
        if (!dir_.empty())
            std::filesystem::remove_all(dir_, ec);
    }
    std::string file(const std::string& name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

}  // namespace mp4test
