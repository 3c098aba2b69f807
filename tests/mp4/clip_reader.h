// SPDX-License-Identifier: GPL-3.0-or-later
// Reads a written clip back and checks the invariants every clip must keep:
// the top-level order, the box sizes, the sample tables agreeing with each
// other and pointing into "mdat".
#pragma once

#include "mp4_test_util.h"

namespace mp4test {

// One track as read from its "trak" box: the boxes located in it, plus the sample tables decoded
// from them.
struct ClipTrack {
    Box trak, tkhd, mdhd, hdlr, media_header, stsd, stts, stss, stsc, stsz, stco;
    uint32_t id = 0;
    uint32_t duration = 0;
    std::string handler;
    // deltas, sizes and offsets run in parallel, one entry per sample from index 0. keys holds the
    // raw "stss" entries, which are sample numbers counted from 1, so key 1 means index 0. It
    // stays empty when the track has no "stss".
    std::vector<uint32_t> deltas, sizes, offsets, keys;
};

struct Clip {
    Bytes f;
    std::string text;  // information text without its NUL
    Box mdat, moov, mvhd;
    uint32_t creation = 0;
    uint32_t duration = 0;
    uint32_t next_track_id = 0;
    std::vector<ClipTrack> tracks;
    // The bytes of sample i of a track, as stored in the file.
    Bytes sample(const ClipTrack& t, size_t i) const
    {
        // The chunk offset serves as the sample offset because read_clip expects one sample per
        // chunk. at() throws std::out_of_range for an index past either table.
        return Bytes(f.begin() + t.offsets.at(i), f.begin() + t.offsets.at(i) + t.sizes.at(i));
    }
};

// Parses and checks in one pass. The EXPECT_ macros record a failure and carry on, so explicit
// guards stop the parse wherever later reads depend on the failed check. The caller then gets a
// partly filled Clip, possibly without tracks.
inline Clip read_clip(const std::string& file)
{
    Clip c;
    c.f = read_file(file);
    const Bytes& f = c.f;
    const std::vector<Box> tops = top_level(f);
    std::vector<std::string> order;
    for (const Box& b : tops)
        order.push_back(b.type);
    EXPECT_EQ(order, (std::vector<std::string>{"ftyp", "free", "mdat", "moov", "free"}));
    if (order.size() != 5)
        return c;
    EXPECT_EQ(tops[0].off, 0u);
    EXPECT_EQ(tops[0].size, 44u);
    const Box& info = tops[1];
    EXPECT_EQ(info.off, 44u);
    EXPECT_EQ(f.at(info.end() - 1), 0) << "information text ends with NUL";
    // Drops the box header in front and the terminating NUL behind.
    c.text = std::string(f.begin() + info.body(), f.begin() + info.end() - 1);
    EXPECT_EQ(c.text.find('\0'), std::string::npos);
    c.mdat = tops[2];
    c.moov = tops[3];
    // 52 is the 44-byte "ftyp" plus the 8-byte header of "free", and the 1 is the NUL: a
    // 10-character text puts "mdat" at 63.
    EXPECT_EQ(c.mdat.off, 52 + c.text.size() + 1);
    EXPECT_EQ(c.mdat.size, c.moov.off - c.mdat.off);
    EXPECT_EQ(tops[4].size, 8u);

    c.mvhd = child(f, c.moov, "mvhd");
    EXPECT_TRUE(c.mvhd.found);
    if (!c.mvhd.found)
        return c;
    EXPECT_EQ(c.mvhd.off, c.moov.off + 8);
    EXPECT_EQ(c.mvhd.size, 108u);
    c.creation = be32(f, c.mvhd.off + 12);
    EXPECT_EQ(be32(f, c.mvhd.off + 16), c.creation);
    EXPECT_EQ(be32(f, c.mvhd.off + 20), 1000u);
    c.duration = be32(f, c.mvhd.off + 24);
    c.next_track_id = be32(f, c.mvhd.off + 104);

    // Starts at the 8-byte "moov" header plus the 108-byte "mvhd". Each "trak" adds its size, so
    // the final comparison exposes any other child box.
    uint32_t moov_size = 116;
    // Has no upper bound: the search for the i-th "trak" ends the loop when it finds none.
    for (int i = 0;; ++i) {
        ClipTrack t;
        t.trak = child(f, c.moov, "trak", i);
        if (!t.trak.found)
            break;
        moov_size += t.trak.size;
        t.tkhd = child(f, t.trak, "tkhd");
        const Box mdia = child(f, t.trak, "mdia");
        EXPECT_EQ(t.tkhd.size, 92u);
        // 100 is the 8-byte "trak" header plus the 92-byte "tkhd", which leaves room for nothing
        // but "mdia".
        EXPECT_EQ(t.trak.size, 100 + mdia.size);
        t.id = be32(f, t.tkhd.off + 20);
        EXPECT_EQ(be32(f, t.tkhd.off + 12), c.creation);
        EXPECT_EQ(be32(f, t.tkhd.off + 16), c.creation);
        t.duration = be32(f, t.tkhd.off + 28);
        t.mdhd = child(f, mdia, "mdhd");
        EXPECT_EQ(t.mdhd.size, 32u);
        EXPECT_EQ(be32(f, t.mdhd.off + 12), c.creation);
        EXPECT_EQ(be32(f, t.mdhd.off + 20), 1000u);
        EXPECT_EQ(be32(f, t.mdhd.off + 24), t.duration);
        EXPECT_EQ(be16(f, t.mdhd.off + 28), 0x15C7);
        t.hdlr = child(f, mdia, "hdlr");
        EXPECT_EQ(t.hdlr.size, 40u);
        t.handler = fourcc(f, t.hdlr.off + 16);
        const Box minf = child(f, mdia, "minf");
        // Likewise 80 is the "mdia" header (8), "mdhd" (32) and "hdlr" (40).
        EXPECT_EQ(mdia.size, 80 + minf.size);
        const std::vector<Box> mk = children(f, minf.body(), minf.end());
        EXPECT_EQ(mk.size(), 3u);
        if (mk.size() != 3)
            break;
        // Taken by position, not by type, because the media header box differs between kinds of
        // track.
        t.media_header = mk[0];
        EXPECT_EQ(mk[1].type, "dinf");
        EXPECT_EQ(mk[1].size, 36u);
        const Box stbl = mk[2];
        EXPECT_EQ(stbl.type, "stbl");
        std::vector<std::string> names;
        for (const Box& b : children(f, stbl.body(), stbl.end())) {
            names.push_back(b.type);
            if (b.type == "stsd") t.stsd = b;
            if (b.type == "stts") t.stts = b;
            if (b.type == "stss") t.stss = b;
            if (b.type == "stsc") t.stsc = b;
            if (b.type == "stsz") t.stsz = b;
            if (b.type == "stco") t.stco = b;
        }
        std::vector<std::string> want = {"stsd", "stts", "stsc", "stsz", "stco"};
        // "stss" is optional, but when present it must come straight after "stts", at index 2.
        if (t.stss.found)
            want.insert(want.begin() + 2, "stss");
        EXPECT_EQ(names, want);
        // The reads below need every table, so a track with a wrong list is not added and the loop
        // ends.
        if (names != want)
            break;

        // With one "stts" entry per sample, the entry count is also the sample count that the
        // other tables must match.
        const uint32_t n = be32(f, t.stts.off + 12);
        EXPECT_EQ(t.stts.size, 16 + 8 * n);
        for (uint32_t k = 0; k < n; ++k) {
            EXPECT_EQ(be32(f, t.stts.off + 16 + 8 * k), 1u) << "one stts entry per sample";
            t.deltas.push_back(be32(f, t.stts.off + 20 + 8 * k));
        }
        EXPECT_EQ(t.stsc.size, 28u);
        // A single entry says that from chunk 1 on, each chunk holds one sample using description
        // 1. This is what makes "stco" a per-sample offset table.
        EXPECT_EQ(be32(f, t.stsc.off + 12), 1u);
        EXPECT_EQ(be32(f, t.stsc.off + 16), 1u);
        EXPECT_EQ(be32(f, t.stsc.off + 20), 1u);
        EXPECT_EQ(be32(f, t.stsc.off + 24), 1u);
        // Zero means there is no common sample size, so the sizes are listed one by one.
        EXPECT_EQ(be32(f, t.stsz.off + 12), 0u);
        t.sizes = table(f, t.stsz, 16, 20);
        t.offsets = table(f, t.stco, 12, 16);
        EXPECT_EQ(t.sizes.size(), n);
        EXPECT_EQ(t.offsets.size(), n);
        EXPECT_EQ(t.stsz.size, 20 + 4 * n);
        EXPECT_EQ(t.stco.size, 16 + 4 * n);
        if (t.stss.found) {
            t.keys = table(f, t.stss, 12, 16);
            EXPECT_EQ(t.stss.size, 16 + 4 * t.keys.size());
        }
        // The extra bounds matter because a size mismatch above does not stop the function.
        for (uint32_t k = 0; k < n && k < t.sizes.size() && k < t.offsets.size(); ++k) {
            EXPECT_GE(t.offsets[k], c.mdat.body());
            // The sum is widened to 64 bits so that a large offset plus size cannot wrap round and
            // pass.
            EXPECT_LE(uint64_t(t.offsets[k]) + t.sizes[k], c.mdat.end());
        }
        c.tracks.push_back(t);
    }
    EXPECT_EQ(c.moov.size, moov_size);
    return c;
}

// The information text as lines.
inline std::vector<std::string> lines(const std::string& text)
{
    // "a\n\nb\n" gives "a", "" and "b", and empty text gives no lines. A tail without LF fails the
    // check and is left out of the result.
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        EXPECT_NE(nl, std::string::npos) << "every line ends with LF";
        if (nl == std::string::npos)
            break;
        out.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

}  // namespace mp4test
