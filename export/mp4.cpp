// SPDX-License-Identifier: GPL-3.0-or-later
#include "mp4.h"

#include <sys/types.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "file_sync.h"

// Writes an MP4 file in one forward pass and patches box sizes at the end. Opening puts out
// "ftyp", an information box and an "mdat" header of size 0. Each sample written is appended
// there, while its offset, size, time gap and key number go into lists kept per track. Closing
// turns those lists into "moov", then seeks back to fill in the sizes. The first video unit must
// bring the parameter sets, which are kept for the sample description. A context is opened once,
// written to, and closed once; closing frees it whatever the result.
#define MP4_LOG(fmt, ...) std::printf("[%s %d] " fmt, __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

namespace {

// Seconds from 1904-01-01 to 1970-01-01, both UTC.
constexpr uint64_t kEpoch1904To1970 = 2082844800ULL;
// The stdio buffer of the clip file.
constexpr size_t kIoBufferSize = 256 * 1024;
// Lists grow in steps of this many bytes.
constexpr uint64_t kListStep = 2048;
// A writer without a video track, or with a video rate that cannot divide,
// measures its duration against this rate.
constexpr double kFallbackFps = 10.0;

// A small big-endian byte builder for the fixed parts of the boxes.
struct Bytes {
    // The append methods do not count against this size, so every header must fit in 128 bytes.
    // The largest, in mp4_write_stsd_video, takes 118.
    uint8_t b[128];
    size_t n = 0;
    // Keeps the low 8 bits, which is why the wider helpers can pass shifted values without
    // masking.
    Bytes& u8(uint32_t v)
    {
        b[n++] = static_cast<uint8_t>(v);
        return *this;
    }
    Bytes& u16(uint32_t v) { return u8(v >> 8).u8(v); }
    Bytes& u24(uint32_t v) { return u8(v >> 16).u8(v >> 8).u8(v); }
    Bytes& u32(uint32_t v) { return u16(v >> 16).u16(v); }
    Bytes& cc(const char* four)
    {
        for (int i = 0; i < 4; ++i)
            u8(static_cast<uint8_t>(four[i]));
        return *this;
    }
    Bytes& zeros(size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            u8(0);
        return *this;
    }
    // Box header: size, type.
    Bytes& box(uint32_t size, const char* type) { return u32(size).cc(type); }
    // Full box header: size, type, version, flags.
    Bytes& full(uint32_t size, const char* type, uint32_t version, uint32_t flags)
    {
        return box(size, type).u8(version).u24(flags);
    }
};

// Zero bytes count as success without touching p, so a parameter set that was never stored (null,
// length 0) can be passed.
bool put(FILE* f, const void* p, size_t n) { return n == 0 || std::fwrite(p, 1, n, f) == n; }

bool put(FILE* f, const Bytes& bytes) { return put(f, bytes.b, bytes.n); }

// The same raw bytes hold a double frame rate for a video track and a 32-bit integer for a sound
// track (desc_bits), so the track type must be checked before choosing the reader. memcpy avoids
// alignment and aliasing trouble.
double desc_fps(const MP4_STREAM_DESC& d)
{
    double fps;
    std::memcpy(&fps, d.rate.raw, sizeof(fps));
    return fps;
}

int32_t desc_bits(const MP4_STREAM_DESC& d)
{
    int32_t bits;
    std::memcpy(&bits, d.rate.raw, sizeof(bits));
    return bits;
}

// Converts a computed duration to the 32-bit field, never overflowing it.
uint32_t to_u32(double v)
{
    // Written as a negation so that NaN also ends up as 0.
    if (!(v > 0.0))
        return 0;
    // Converting a double beyond the range of the integer type is undefined in C++, so large
    // values are capped first.
    if (v >= 4294967295.0)
        return UINT32_MAX;
    return static_cast<uint32_t>(v);
}

// Makes room for one more u32 entry behind `entries` entries.
int list_reserve(GROW_BUF* list, uint32_t entries)
{
    uint64_t need = (static_cast<uint64_t>(entries) + 1) * 4;
    // Rounds up to whole steps: 511 stored entries need 2048 bytes and stay at 2048, while 512
    // need 2052 and become 4096. The block is therefore reallocated once per 512 entries, not once
    // per sample.
    need = (need + kListStep - 1) / kListStep * kListStep;
    if (need > static_cast<uint64_t>(INT32_MAX))
        return -1;
    return growbuf_reserve(list, static_cast<int32_t>(need));
}

// Stores the value in host byte order; put_entries converts it when the table is written. The slot
// must have been reserved with list_reserve before.
void list_set(GROW_BUF* list, uint32_t index, uint32_t value)
{
    std::memcpy(list->data + static_cast<size_t>(index) * 4, &value, 4);
}

uint32_t list_get(const GROW_BUF* list, uint32_t index)
{
    uint32_t v;
    std::memcpy(&v, list->data + static_cast<size_t>(index) * 4, 4);
    return v;
}

void release_lists(MP4_TRACK* t)
{
    growbuf_free(&t->offsets);
    growbuf_free(&t->sizes);
    growbuf_free(&t->keys);
    growbuf_free(&t->deltas);
}

void release(MP4_CTX* ctx)
{
    // Walks every slot, opened or not. calloc left inited at 0 in unused ones, and growbuf_free
    // skips those as well as lists that close_file has already released.
    for (uint32_t i = 0; i < MP4_MAX_TRACKS; ++i)
        release_lists(&ctx->track_data[i]);
    std::free(ctx->sps);
    std::free(ctx->pps);
    std::free(ctx->io_buf);
    std::free(ctx);
}

// The box of the information text that follows "ftyp".
std::string info_text(const MP4_CTX* ctx)
{
    char line[160];
    const struct tm& t = ctx->open_tm;
    std::snprintf(line, sizeof(line), "DATE=%04d-%02d-%02d %02d:%02d:%02d\n", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    std::string text = line;
    for (uint32_t i = 0; i < ctx->track_count; ++i) {
        const MP4_STREAM_DESC& d = ctx->tracks[i]->desc;
        std::snprintf(line, sizeof(line), "TR%d=%d\n", static_cast<int>(i + 1), static_cast<int>(d.type));
        text += line;
        if (d.type == MP4_TRACK_VIDEO) {
            std::snprintf(line, sizeof(line), "RES=%dX%d\nFPS=%g\n", static_cast<int>(d.width),
                          static_cast<int>(d.height), desc_fps(d));
            text += line;
        } else if (d.type == MP4_TRACK_SOUND) {
            std::snprintf(line, sizeof(line), "BPS=%d\nSPS=%d\n", static_cast<int>(desc_bits(d)),
                          static_cast<int>(d.height));
            text += line;
        }
    }
    return text;
}

int mp4_write_header(MP4_CTX* ctx)
{
    Bytes ftyp;
    // 44 is the 8-byte box header, the major brand and its version (8 bytes), and seven compatible
    // brands of 4 bytes each. Changing the brand list means changing this number.
    ftyp.box(44, "ftyp").cc("mp42").u32(1);
    for (const char* brand : {"mp42", "isom", "iso2", "3gp4", "3gp5", "mp41", "avc1"})
        ftyp.cc(brand);
    if (!put(ctx->file, ftyp))
        return -4;
    std::string text = info_text(ctx);
    Bytes head;
    // The size covers the text, its terminating zero and the 8-byte header. Players skip a "free"
    // box, so the text does not affect playback.
    head.box(static_cast<uint32_t>(text.size() + 1 + 8), "free");
    if (!put(ctx->file, head) || !put(ctx->file, text.c_str(), text.size() + 1))
        return -4;
    // From here on pos follows the end of the file by arithmetic. It must match the bytes really
    // written, because sample offsets are taken from it.
    ctx->pos = ftyp.n + head.n + text.size() + 1;
    return 0;
}

const uint8_t kMetaStsd[73] = {
    0x00, 0x00, 0x00, 0x49, 0x73, 0x74, 0x73, 0x64, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
    0x39, 0x6D, 0x70, 0x34, 0x73, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x29, 0x65, 0x73,
    0x64, 0x73, 0x00, 0x00, 0x00, 0x00, 0x03, 0x80, 0x80, 0x80, 0x18, 0x00, 0x00, 0x00, 0x04, 0x80, 0x80, 0x80, 0x0D,
    0x00, 0x00, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x01, 0x02,
};

// Like the other stsd writers, returns the size of the box it wrote, which mp4_write_trak adds
// into the size of "stbl", or -1 when a write fails.
int mp4_write_stsd_video(MP4_CTX* ctx, const MP4_TRACK* t)
{
    const uint32_t s = static_cast<uint32_t>(ctx->sps_len);
    const uint32_t p = static_cast<uint32_t>(ctx->pps_len);
    // Profile, its compatibility flags and the level follow the NAL header
    // byte of the sequence parameter set.
    uint32_t profile = 0x42, compat = 0x00, level = 0x1E;
    if (ctx->sps != nullptr && ctx->sps_len >= 4) {
        profile = ctx->sps[1];
        compat = ctx->sps[2];
        level = ctx->sps[3];
    }
    Bytes head;
    // The three nested sizes all grow with the parameter sets. With 20 bytes of SPS and 4 of PPS,
    // "avcC" is 43, "avc1" is 129 and "stsd" is 145. The 121 includes the 3 bytes of mid that
    // follow the SPS.
    head.full(121 + s + p, "stsd", 0, 0).u32(1);
    head.box(105 + s + p, "avc1").zeros(6).u16(1).u16(0).u16(0).zeros(12);
    head.u16(t->desc.width & 0xFFFF).u16(t->desc.height & 0xFFFF);
    head.u32(0x00480000).u32(0x00480000).u32(0).u16(1).zeros(32).u16(0x0018).u16(0xFFFF);
    // The low two bits of 0xFF announce 4-byte NAL lengths, which must agree with the 4-byte
    // length that mp4_multi_stream_write puts over the start code. The low bits of 0xE1 announce
    // one SPS.
    head.box(19 + s + p, "avcC").u8(1).u8(profile).u8(compat).u8(level).u8(0xFF).u8(0xE1).u16(s);
    if (!put(ctx->file, head) || !put(ctx->file, ctx->sps, s))
        return -1;
    Bytes mid;
    mid.u8(1).u16(p);
    if (!put(ctx->file, mid) || !put(ctx->file, ctx->pps, p))
        return -1;
    return static_cast<int>(121 + s + p);
}

int mp4_write_stsd_audio(MP4_CTX* ctx, const MP4_TRACK* t)
{
    Bytes b;
    b.full(52, "stsd", 0, 0).u32(1);
    b.box(36, "sowt").zeros(6).u16(1).u16(0).u16(0).u32(0);
    // For a sound track desc.height carries the sample rate. It is written as 16.16 fixed point:
    // 8000 becomes 0x1F400000.
    b.u16(1).u16(16).u16(0).u16(0).u32((t->desc.height & 0xFFFF) << 16);
    return put(ctx->file, b) ? 52 : -1;
}

// The box is the same for each metadata track, so it is written whole from the table and only its
// length is handed back.
int mp4_write_stsd_meta(MP4_CTX* ctx)
{
    return put(ctx->file, kMetaStsd, sizeof(kMetaStsd)) ? static_cast<int>(sizeof(kMetaStsd)) : -1;
}

// Writes the entries of a list as big-endian u32 values; with `pairs`
// every entry is preceded by a sample count of 1.
bool put_entries(FILE* f, const GROW_BUF* list, uint32_t count, bool pairs)
{
    uint32_t chunk[2048];
    uint32_t n = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (pairs)
            chunk[n++] = mp4_be32(1);
        chunk[n++] = mp4_be32(list_get(list, i));
        // Pairs add two values at a time, so the count reaches exactly 2046 and is flushed there;
        // the next pair can never run past the 2048 slots.
        if (n >= 2046) {
            if (!put(f, chunk, n * 4))
                return false;
            n = 0;
        }
    }
    // With nothing left over, or an empty list, n is 0 and put succeeds without writing.
    return put(f, chunk, n * 4);
}

// The common frame of the table writers: header with size 0, then the
// body, then the size patched in and the position back at the end.
template <typename Body>
int write_table(FILE* f, const char* type, uint32_t* offset_out, uint32_t* size_out, Body body)
{
    off_t start = ftello(f);
    if (start < 0)
        return -1;
    Bytes head;
    head.full(0, type, 0, 0);
    if (!put(f, head) || !body())
        return -1;
    off_t end = ftello(f);
    if (end < 0)
        return -1;
    // Measured from the file positions, so the body needs no size arithmetic of its own.
    const uint32_t size = static_cast<uint32_t>(end - start);
    // Going back to end matters: the next box is written at the current position and would
    // otherwise overwrite this table.
    if (fseeko(f, start, SEEK_SET) != 0 || mp4_put_be32(f, size) != 4 || fseeko(f, end, SEEK_SET) != 0)
        return -1;
    *offset_out = static_cast<uint32_t>(start);
    *size_out = size;
    return static_cast<int>(size);
}

// Every sample gets a run of its own, so the entry count equals the sample count. Three samples
// give 12 bytes of header, 4 of count and 3 * 8 of entries, 40 in all.
int mp4_write_stts(FILE* f, MP4_TRACK* t)
{
    return write_table(f, "stts", &t->stts_offset, &t->stts_size, [&] {
        return mp4_put_be32(f, t->sample_count) == 4 && put_entries(f, &t->deltas, t->sample_count, true);
    });
}

int mp4_write_stss(FILE* f, MP4_TRACK* t)
{
    return write_table(f, "stss", &t->stss_offset, &t->stss_size, [&] {
        return mp4_put_be32(f, t->key_count) == 4 && put_entries(f, &t->keys, t->key_count, false);
    });
}

int mp4_write_stsz(FILE* f, MP4_TRACK* t)
{
    return write_table(f, "stsz", &t->stsz_offset, &t->stsz_size, [&] {
        // The leading 0 says that the samples have no common size, so a size for each one follows
        // the count.
        return mp4_put_be32(f, 0) == 4 && mp4_put_be32(f, t->sample_count) == 4 &&
               put_entries(f, &t->sizes, t->sample_count, false);
    });
}

// The offsets count from the start of the file, so nothing in front of the samples may change
// length once they are written.
int mp4_write_stco(FILE* f, MP4_TRACK* t)
{
    return write_table(f, "stco", &t->stco_offset, &t->stco_size, [&] {
        return mp4_put_be32(f, t->sample_count) == 4 && put_entries(f, &t->offsets, t->sample_count, false);
    });
}

// One "trak" box. 0, or -1 to -29 naming the write that failed.
int mp4_write_trak(MP4_CTX* ctx, MP4_TRACK* t, uint32_t duration)
{
    FILE* f = ctx->file;
    const uint32_t type = t->desc.type;
    MP4_LOG("type : %d\n", static_cast<int>(type));

    // "trak" and "tkhd"
    off_t trak = ftello(f);
    if (trak < 0)
        return -1;
    Bytes b;
    // Both outer sizes start as 0 because the contents are not known yet; the end of this function
    // seeks back and fills them in.
    b.box(0, "trak").full(92, "tkhd", 0, 1);
    if (!put(f, b))
        return -1;
    if (mp4_put_be32(f, ctx->creation_time) != 4)
        return -2;
    if (mp4_put_be32(f, ctx->creation_time) != 4)
        return -3;
    if (mp4_put_be32(f, t->track_id) != 4)
        return -4;
    if (mp4_put_be32(f, 0) != 4)
        return -5;
    if (mp4_put_be32(f, duration) != 4)
        return -6;
    const uint32_t unit = type == MP4_TRACK_META ? 0x00100000 : 0x00010000;
    b = Bytes();
    b.zeros(8).u16(0).u16(0).u16(type == MP4_TRACK_SOUND ? 0x0100 : 0).u16(0);
    b.u32(unit).u32(0).u32(0).u32(0).u32(unit).u32(0).u32(0).u32(0).u32(0x40000000);
    // Width and height are 16.16 fixed point, so 1920 is written as 0x07800000. Other track types
    // have no picture and write 0.
    if (type == MP4_TRACK_VIDEO)
        b.u32((t->desc.width & 0xFFFF) << 16).u32((t->desc.height & 0xFFFF) << 16);
    else
        b.u32(0).u32(0);
    if (!put(f, b))
        return -7;

    // "mdia", "mdhd" and "hdlr"
    off_t mdia = ftello(f);
    if (mdia < 0)
        return -8;
    b = Bytes();
    b.box(0, "mdia").full(32, "mdhd", 0, 0);
    if (!put(f, b))
        return -8;
    if (mp4_put_be32(f, ctx->creation_time) != 4)
        return -9;
    if (mp4_put_be32(f, ctx->creation_time) != 4)
        return -10;
    if (mp4_put_be32(f, ctx->time_scale) != 4)
        return -11;
    if (mp4_put_be32(f, duration) != 4)
        return -12;
    b = Bytes();
    b.u16(0x15C7).u16(0);
    if (!put(f, b))
        return -13;
    b = Bytes();
    // Each branch below must append exactly 24 bytes, since both the 40 here and the 80 in
    // mdia_size count on it.
    b.full(40, "hdlr", 0, 0).u32(0);
    if (type == MP4_TRACK_VIDEO)
        b.cc("vide").zeros(12).cc("Vide").cc("o   ");
    else if (type == MP4_TRACK_SOUND)
        b.cc("soun").zeros(12).zeros(8);
    else
        b.cc("meta").zeros(12).cc("Meta").cc("data");
    if (!put(f, b))
        return -14;

    // "minf", media header, "dinf"
    off_t minf = ftello(f);
    if (minf < 0)
        return -15;
    b = Bytes();
    b.box(0, "minf");
    if (!put(f, b))
        return -15;
    b = Bytes();
    if (type == MP4_TRACK_VIDEO)
        b.full(20, "vmhd", 0, 1).u16(0).u16(0).u16(0).u16(0);
    else if (type == MP4_TRACK_SOUND)
        b.full(16, "smhd", 0, 0).u16(0).u16(0);
    else
        b.full(12, "nmhd", 0, 0);
    // The header takes 20, 16 or 12 bytes depending on the track type, so its length is kept for
    // minf_size.
    const uint32_t media_header = static_cast<uint32_t>(b.n);
    if (!put(f, b))
        return -16;
    b = Bytes();
    // The "url " entry with flag 1 states that the samples lie in this same file. The sample
    // descriptions refer to it by index 1.
    b.box(36, "dinf").full(28, "dref", 0, 0).u32(1).full(12, "url ", 0, 1);
    if (!put(f, b))
        return -17;

    // "stbl" and the sample tables
    off_t stbl = ftello(f);
    if (stbl < 0)
        return -18;
    b = Bytes();
    b.box(0, "stbl");
    if (!put(f, b))
        return -18;
    int stsd;
    if (type == MP4_TRACK_VIDEO)
        stsd = mp4_write_stsd_video(ctx, t);
    else if (type == MP4_TRACK_SOUND)
        stsd = mp4_write_stsd_audio(ctx, t);
    else
        stsd = mp4_write_stsd_meta(ctx);
    if (stsd < 0)
        return -19;
    if (mp4_write_stts(f, t) < 0)
        return -20;
    // Stays 0 when no key frame table is written, so the sum for "stbl" leaves it out. By the file
    // format, a track without this table counts every sample as a key frame.
    t->stss_size = 0;
    if (type == MP4_TRACK_VIDEO && t->key_count > 0 && mp4_write_stss(f, t) < 0)
        return -21;
    b = Bytes();
    // A single run covers the whole track: from chunk 1 on, one sample per chunk, using
    // description 1. That is why "stco" can list one offset per sample.
    b.full(28, "stsc", 0, 0).u32(1).u32(1).u32(1).u32(1);
    if (!put(f, b))
        return -22;
    if (mp4_write_stsz(f, t) < 0)
        return -23;
    if (mp4_write_stco(f, t) < 0)
        return -24;

    // Sizes, innermost first.
    off_t end = ftello(f);
    if (end < 0)
        return -25;
    t->stbl_offset = static_cast<uint32_t>(stbl);
    // Example for video with 24 bytes of parameter sets, three samples and one key frame: 8 + 145
    // + 40 + 20 + 28 + 32 + 28 gives 301 for "stbl". Then "minf" is 8 + 20 + 36 + 301 = 365,
    // "mdia" 80 + 365 = 445 and "trak" 100 + 445 = 545.
    t->stbl_size = 8 + static_cast<uint32_t>(stsd) + t->stts_size + t->stss_size + 28 + t->stsz_size + t->stco_size;
    t->minf_offset = static_cast<uint32_t>(minf);
    t->minf_size = 8 + media_header + 36 + t->stbl_size;
    t->mdia_offset = static_cast<uint32_t>(mdia);
    // 80 is the box header (8), "mdhd" (32) and "hdlr" (40); the 100 for "trak" below is its
    // header (8) and "tkhd" (92).
    t->mdia_size = 80 + t->minf_size;
    t->trak_offset = static_cast<uint32_t>(trak);
    t->trak_size = 100 + t->mdia_size;
    if (fseeko(f, stbl, SEEK_SET) != 0 || mp4_put_be32(f, t->stbl_size) != 4)
        return -25;
    if (fseeko(f, minf, SEEK_SET) != 0 || mp4_put_be32(f, t->minf_size) != 4)
        return -26;
    if (fseeko(f, mdia, SEEK_SET) != 0 || mp4_put_be32(f, t->mdia_size) != 4)
        return -27;
    if (fseeko(f, trak, SEEK_SET) != 0 || mp4_put_be32(f, t->trak_size) != 4)
        return -28;
    // Leaves the position behind this box, where the next track is written.
    if (fseeko(f, end, SEEK_SET) != 0)
        return -29;
    return 0;
}

}  // namespace

uint16_t mp4_be16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }

// Lays the bytes out by shifting, so the result has big-endian order in memory whatever the host's
// own order is.
uint32_t mp4_be32(uint32_t v)
{
    const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                          static_cast<uint8_t>(v)};
    uint32_t out;
    std::memcpy(&out, b, 4);
    return out;
}

// Returns the byte count 4 rather than 0 on success, so callers compare with 4.
int mp4_put_be32(FILE* f, uint32_t v)
{
    const uint32_t be = mp4_be32(v);
    return std::fwrite(&be, 1, 4, f) == 4 ? 4 : -1;
}

uint32_t mp4_time(const struct tm* local)
{
    MP4_LOG("%d-%d-%d %d:%d:%d\n", local->tm_year, local->tm_mon, local->tm_mday, local->tm_hour, local->tm_min,
            local->tm_sec);
    // mktime may normalise the structure it is given, so it works on a copy and the caller's time
    // stays as it was.
    struct tm copy = *local;
    const time_t t = mktime(&copy);
    if (t == static_cast<time_t>(-1))
        return 0;
    // The sum is made in unsigned 64-bit arithmetic, which also brings times before 1970 out
    // right: -3600 becomes 2082841200.
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(t) + kEpoch1904To1970));
}

// Sets pos to the first 00 00 00 01 and returns 0. Gives -1 for a null pointer or fewer than 4
// bytes, so callers may pass an empty rest, and -2 when no code starts within the first 256 bytes.
// pos is left alone on failure.
int mp4_find_start_code(const uint8_t* data, int32_t length, int32_t* pos)
{
    if (data == nullptr || pos == nullptr || length < 4)
        return -1;
    const int32_t limit = std::min<int32_t>(length, 256);
    for (int32_t i = 0; i < limit && i + 4 <= length; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 0 && data[i + 3] == 1) {
            *pos = i;
            // The code may be the last thing in the data, with no header byte behind it to log.
            if (i + 4 < length)
                MP4_LOG("NAL=0x%02x\n", data[i + 4]);
            return 0;
        }
    }
    return -2;
}

// Expects SPS, PPS, an optional unit with header byte 0x06 and then the picture, each behind a
// 4-byte start code. Returns where the picture's start code begins. With 20 bytes of SPS and 4 of
// PPS from position 0, p2 is 24, pps_at 28 and the result 32.
int mp4_read_param_sets(MP4_CTX* ctx, const uint8_t* data, int32_t length)
{
    int32_t p1, rel;
    if (ctx == nullptr || mp4_find_start_code(data, length, &p1) < 0)
        return -1;
    const int32_t sps_at = p1 + 4;
    if (mp4_find_start_code(data + sps_at, length - sps_at, &rel) < 0)
        return -2;
    // Two start codes in a row mean an empty parameter set, which is refused here and for the PPS
    // below.
    if (rel == 0)
        return -3;
    const int32_t sps_len = rel;
    const int32_t p2 = sps_at + rel;
    uint8_t* sps = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(sps_len)));
    if (sps == nullptr)
        return -4;
    std::memcpy(sps, data + sps_at, static_cast<size_t>(sps_len));

    const int32_t pps_at = p2 + 4;
    if (mp4_find_start_code(data + pps_at, length - pps_at, &rel) < 0) {
        std::free(sps);
        return -5;
    }
    if (rel == 0) {
        std::free(sps);
        return -6;
    }
    const int32_t pps_len = rel;
    const int32_t p3 = pps_at + rel;
    uint8_t* pps = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(pps_len)));
    if (pps == nullptr) {
        std::free(sps);
        return -7;
    }
    std::memcpy(pps, data + pps_at, static_cast<size_t>(pps_len));

    int32_t slice = p3;
    // 0x06 is the header of supplemental information in H.264. The search starts behind its start
    // code, so rel counts from p3 + 4 and one such unit is stepped over.
    if (p3 + 4 < length && data[p3 + 4] == 0x06) {
        if (mp4_find_start_code(data + p3 + 4, length - p3 - 4, &rel) < 0) {
            std::free(sps);
            std::free(pps);
            return -8;
        }
        slice = p3 + 4 + rel;
    }
    // The stored sets are replaced only after the whole walk succeeded, so every failure above
    // leaves the context unchanged. The context then owns both copies until release.
    std::free(ctx->sps);
    std::free(ctx->pps);
    ctx->sps = sps;
    ctx->sps_len = sps_len;
    ctx->pps = pps;
    ctx->pps_len = pps_len;
    return slice;
}

// Makes the same walk as mp4_read_param_sets for later units, but stores nothing and accepts units
// without parameter sets. Returns where the sample starts, or -9 when a unit of supplemental
// information has no start code after it in the searched range.
int mp4_skip_param_sets(const uint8_t* data, int32_t length)
{
    int32_t p1, rel;
    if (mp4_find_start_code(data, length, &p1) < 0)
        return 0;
    if (p1 + 4 < length && data[p1 + 4] == 0x06) {
        if (mp4_find_start_code(data + p1 + 4, length - p1 - 4, &rel) < 0)
            return -9;
        return p1 + 4 + rel;
    }
    // No second start code near the front means a plain picture, so the sample begins at its own
    // code.
    if (mp4_find_start_code(data + p1 + 4, length - p1 - 4, &rel) < 0)
        return p1;
    MP4_LOG("sps=%d\n", static_cast<int>(rel));
    if (rel == 0)
        return 0;
    const int32_t p2 = p1 + 4 + rel;
    // Only two units were found, so the second is taken as the sample.
    if (mp4_find_start_code(data + p2 + 4, length - p2 - 4, &rel) < 0)
        return p2;
    MP4_LOG("pps=%d\n", static_cast<int>(rel));
    const int32_t p3 = p2 + 4 + rel;
    if (rel == 0)
        return p3;
    if (p3 + 4 < length && data[p3 + 4] == 0x06) {
        if (mp4_find_start_code(data + p3 + 4, length - p3 - 4, &rel) < 0)
            return -9;
        return p3 + 4 + rel;
    }
    return p3;
}

// Timestamps are times of day in ms: a step back of more than half a day is
// the day turning (the next day's time, plus 24 h); a step forward of more
// than half a day is a sample of the previous day that came late, so it lies
// before the other one.
constexpr uint32_t kDayMs = 86400000u;
constexpr uint32_t kHalfDayMs = kDayMs / 2;

static bool day_turned(uint32_t from, uint32_t to) { return from > to && from - to > kHalfDayMs; }
static bool day_before(uint32_t from, uint32_t to) { return to > from && to - from > kHalfDayMs; }

// Gap before a sample (u32 arithmetic); 0 for a late sample of the previous day.
static uint32_t ts_step(uint32_t from, uint32_t to)
{
    // Across midnight, from 86399960 to 0 gives 0 + 86400000 - 86399960 = 40 ms.
    if (day_turned(from, to))
        return to + kDayMs - from;
    return day_before(from, to) ? 0 : to - from;
}

// Time from the file's first sample to a track's last one; 0 when it does not go forward.
static uint32_t ts_span(uint32_t first, uint32_t last)
{
    if (day_turned(first, last))
        return last + kDayMs - first;
    return last > first && !day_before(first, last) ? last - first : 0;
}

// Returns an index from 0 into tracks, or -1 for none. Track numbers passed to
// mp4_multi_stream_write start at 1, so the two differ by one.
int mp4_find_video_track(const MP4_CTX* ctx)
{
    if (ctx == nullptr)
        return -1;
    for (uint32_t i = 0; i < ctx->track_count; ++i)
        if (ctx->tracks[i]->desc.type == MP4_TRACK_VIDEO)
            return static_cast<int>(i);
    return -1;
}

// On success the caller owns the context in out and must close it; on failure out is null and the
// context is already freed. Once the file has been created, a failure leaves it on the disk.
int mp4_multi_stream_open(const char* path, uint32_t track_count, const MP4_STREAM_DESC* descs, MP4_CTX** out)
{
    if (out != nullptr)
        *out = nullptr;
    if (path == nullptr || descs == nullptr || out == nullptr || track_count < 1 || track_count > MP4_MAX_TRACKS)
        return -1;
    for (uint32_t i = 0; i < track_count; ++i)
        if (descs[i].type > MP4_TRACK_META)
            return -1;

    // Mode "wb" empties an existing file, so all arguments are checked before this point.
    FILE* f = std::fopen(path, "wb");
    if (f == nullptr)
        return -2;
    // The zeroed memory is relied on: sps_len 0 marks that no parameter sets have been seen, and
    // inited 0 lets release skip unused lists.
    MP4_CTX* ctx = static_cast<MP4_CTX*>(std::calloc(1, sizeof(MP4_CTX)));
    char* io_buf = static_cast<char*>(std::malloc(kIoBufferSize));
    if (ctx == nullptr || io_buf == nullptr) {
        std::free(ctx);
        std::free(io_buf);
        std::fclose(f);
        return -3;
    }
    ctx->file = f;
    ctx->io_buf = io_buf;
    // Must come before the first write to the stream. The buffer belongs to the context and has to
    // outlive the stream, so the file is closed before release everywhere.
    std::setvbuf(f, io_buf, _IOFBF, kIoBufferSize);

    const time_t now = time(nullptr);
    localtime_r(&now, &ctx->open_tm);
    ctx->creation_time = mp4_time(&ctx->open_tm);
    // Ticks per second. With 1000, gaps and durations in milliseconds go into the boxes without
    // scaling.
    ctx->time_scale = 1000;

    ctx->track_count = track_count;
    for (uint32_t i = 0; i < track_count; ++i) {
        MP4_TRACK* t = &ctx->track_data[i];
        t->desc = descs[i];
        t->track_id = i + 1;
        t->sample_count = 0;
        t->key_count = 0;
        growbuf_init(&t->offsets);
        growbuf_init(&t->sizes);
        growbuf_init(&t->keys);
        growbuf_init(&t->deltas);
        // Points into the context itself, so a context must not be copied or moved in memory.
        ctx->tracks[i] = t;
    }

    int rc = mp4_write_header(ctx);
    if (rc == 0) {
        // Remembered so that closing can return and fill in the size of "mdat", which is 0 until
        // then.
        ctx->mdat_offset = static_cast<uint32_t>(ctx->pos);
        Bytes mdat;
        mdat.box(0, "mdat");
        if (put(f, mdat))
            ctx->pos += mdat.n;
        else
            rc = -5;
    }
    if (rc != 0) {
        std::fclose(f);
        release(ctx);
        return rc;
    }
    *out = ctx;
    return 0;
}

// Appends one sample to a track, counted from 1. For video the caller's buffer is changed in
// place, its start code being replaced by a length. -1 and -2 mean bad arguments, -3 a failed
// write or a file beyond 32-bit offsets, -6 an unusable video unit or no memory for the key list,
// and -4, -5 and -7 no memory for the other lists.
int mp4_multi_stream_write(MP4_CTX* ctx, uint32_t track, uint8_t* data, uint32_t size, uint32_t timestamp,
                           uint8_t key)
{
    if (ctx == nullptr)
        return -1;
    if (track == 0 || track > ctx->track_count) {
        MP4_LOG("error\n");
        return -2;
    }
    if (data == nullptr && size > 0)
        return -1;
    MP4_TRACK* t = ctx->tracks[track - 1];

    // The first sample sets the starting time of all tracks, so a track that begins later gets its
    // lag as its first gap. With video from 1000 and sound from 1040, the first sound gap is 40.
    if (ctx->sample_count == 0)
        for (uint32_t i = 0; i < ctx->track_count; ++i)
            ctx->tracks[i]->last_ts = timestamp;

    const uint8_t* sample = data;
    uint32_t sample_size = size;
    const bool video = t->desc.type == MP4_TRACK_VIDEO;
    if (video) {
        // The searches only look near the start of the unit, so a length
        // capped to 31 bits finds the same start codes.
        const int32_t length = static_cast<int32_t>(std::min<uint32_t>(size, INT32_MAX));
        // Until parameter sets are stored, a video unit without them is refused with -6, so a
        // clip's video starts with a unit that carries them.
        const int r = ctx->sps_len == 0 ? mp4_read_param_sets(ctx, data, length) : mp4_skip_param_sets(data, length);
        if (r < 0)
            return -6;
        // Without a start code the first 4 bytes carry the length: a shorter
        // unit has no room for it.
        if (size < static_cast<uint32_t>(r) + 4)
            return -6;
        sample = data + r;
        sample_size = size - static_cast<uint32_t>(r);
    }

    // Offsets and sizes in the file are 32-bit.
    if (ctx->pos + sample_size > UINT32_MAX)
        return -3;
    if (video) {
        // The 4-byte start code turns into a 4-byte length that does not count itself: a sample of
        // 1004 bytes gets 1000. The sample keeps its size.
        const uint32_t be = mp4_be32(sample_size - 4);
        std::memcpy(data + (sample - data), &be, 4);
    }

    const uint64_t offset = ctx->pos;
    const size_t written = sample_size == 0 ? 0 : std::fwrite(sample, 1, sample_size, ctx->file);
    if (written != sample_size) {
        // Partial bytes stay in the file unreferenced; find out where it ends.
        std::clearerr(ctx->file);
        const off_t at = ftello(ctx->file);
        ctx->pos = at >= 0 ? static_cast<uint64_t>(at) : ctx->pos + written;
        std::clearerr(ctx->file);
        return -3;
    }
    ctx->pos += sample_size;

    // The lists are filled at index n, and sample_count rises only at the very end. After a failed
    // reserve the next sample therefore reuses the same slots, and the bytes already in the file
    // stay unreferenced.
    const uint32_t n = t->sample_count;
    if (list_reserve(&t->offsets, n) < 0)
        return -4;
    list_set(&t->offsets, n, static_cast<uint32_t>(offset));
    if (list_reserve(&t->sizes, n) < 0)
        return -5;
    list_set(&t->sizes, n, sample_size);
    if (list_reserve(&t->deltas, n) < 0)
        return -7;
    if (ctx->sample_count == 0)
        ctx->first_ts = timestamp;
    list_set(&t->deltas, n, ts_step(t->last_ts, timestamp));
    t->last_ts = timestamp;

    if (video && key) {
        if (list_reserve(&t->keys, t->key_count) < 0)
            return -6;
        // Key frames are listed by sample number, which starts at 1 in the file format, hence n +
        // 1.
        list_set(&t->keys, t->key_count, n + 1);
        t->key_count++;
    }
    t->sample_count++;
    ctx->sample_count++;
    return 0;
}

namespace {

// sync: the file is flushed to the disk (fsync) before it is closed.
int close_file(MP4_CTX* ctx, bool sync)
{
    if (ctx == nullptr)
        return -1;
    FILE* f = ctx->file;
    int rc = 0;

    // The duration follows the first video track, else the first track.
    const int vi = mp4_find_video_track(ctx);
    const MP4_TRACK* d = ctx->tracks[vi >= 0 ? vi : 0];
    double fps = vi >= 0 ? desc_fps(d->desc) : kFallbackFps;
    // Catches infinity, NaN, zero and negative rates before the division below.
    if (!std::isfinite(fps) || !(fps > 0.0))
        fps = kFallbackFps;
    uint32_t rate = 0;
    const uint32_t span = ts_span(ctx->first_ts, d->last_ts);
    // The measured rate is cut to a whole number. 250 samples over 9960 ms give 25.1, so 25, and a
    // duration of 250 * 1000 / 25 = 10000 ms. Fewer than one sample per second cuts to 0, and the
    // nominal rate is used instead.
    if (d->sample_count > 0 && span > 0)
        rate = to_u32(d->sample_count / (span / 1000.0));
    const uint32_t duration =
        rate != 0 ? to_u32(d->sample_count * 1000.0 / rate) : to_u32(d->sample_count * 1000.0 / fps);

    const off_t moov = ftello(f);
    // Declared before the first goto, because C++ does not allow a jump past an initialised
    // variable into its scope.
    Bytes b;
    if (moov < 0) {
        rc = -3;
        goto out;
    }
    ctx->moov_offset = static_cast<uint32_t>(moov);
    b.box(0, "moov");
    if (!put(f, b)) {
        rc = -3;
        goto out;
    }
    b = Bytes();
    b.full(108, "mvhd", 0, 0);
    if (!put(f, b)) {
        rc = -4;
        goto out;
    }
    if (mp4_put_be32(f, ctx->creation_time) != 4) {
        rc = -5;
        goto out;
    }
    if (mp4_put_be32(f, ctx->creation_time) != 4) {
        rc = -6;
        goto out;
    }
    if (mp4_put_be32(f, ctx->time_scale) != 4) {
        rc = -7;
        goto out;
    }
    if (mp4_put_be32(f, duration) != 4) {
        rc = -8;
        goto out;
    }
    b = Bytes();
    b.u32(0x00010000).u16(0x0100).u16(0).u32(0).u32(0);
    b.u32(0x00010000).u32(0).u32(0).u32(0).u32(0x00010000).u32(0).u32(0).u32(0).u32(0x40000000);
    // The last field is the next free track number, one above the highest in use.
    b.zeros(24).u32(ctx->track_count + 1);
    if (!put(f, b)) {
        rc = -9;
        goto out;
    }

    // 116 is the "moov" header (8) plus "mvhd" (108); each track written adds its own size.
    ctx->moov_size = 116;
    for (uint32_t i = 0; i < ctx->track_count; ++i) {
        MP4_TRACK* t = ctx->tracks[i];
        // A track that never received a sample gets no box at all.
        if (t->sample_count > 0) {
            if (mp4_write_trak(ctx, t, duration) < 0) {
                rc = -10;
                goto out;
            }
            ctx->moov_size += t->trak_size;
        }
        // The lists are not needed once their tables are written, so their memory goes back before
        // the next track. release passes over them later.
        release_lists(t);
    }

    b = Bytes();
    b.box(8, "free");
    // This closing box lies behind "moov" and is not counted in moov_size.
    if (fseeko(f, 0, SEEK_END) != 0 || !put(f, b)) {
        rc = -11;
        goto out;
    }
    if (fseeko(f, moov, SEEK_SET) != 0 || mp4_put_be32(f, ctx->moov_size) != 4) {
        rc = -12;
        goto out;
    }
    // Covers the box header and everything up to "moov", including the leftovers of failed writes,
    // so the boxes follow each other without a gap.
    ctx->mdat_size = ctx->moov_offset - ctx->mdat_offset;
    // The order matters: fflush hands the stdio buffer to the system first, since a sync reaches
    // only what the system already has.
    if (fseeko(f, ctx->mdat_offset, SEEK_SET) != 0 || mp4_put_be32(f, ctx->mdat_size) != 4 ||
        std::fflush(f) != 0 || (sync && !file_sync_fd(fileno(f)))) {
        rc = -13;
        goto out;
    }

out:
    // Whatever happened, the file is closed and the writer released; a file
    // whose last bytes could not reach the disk is reported.
    if (std::fclose(f) != 0 && rc == 0)
        rc = -13;
    ctx->file = nullptr;
    // Comes after fclose, which may still write from io_buf.
    release(ctx);
    return rc;
}

}  // namespace

// Does not wait for the disk: success means the system accepted the data, not that it would
// survive a power loss.
int mp4_multi_stream_close(MP4_CTX* ctx) { return close_file(ctx, false); }

int mp4_close(MP4_CTX* ctx) { return mp4_multi_stream_close(ctx); }

// Takes longer on a slow disk, but reports a failed sync as -13, so a caller can hold back steps
// that need the data stored.
int mp4_close_synced(MP4_CTX* ctx) { return close_file(ctx, true); }
