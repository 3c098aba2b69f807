// SPDX-License-Identifier: GPL-3.0-or-later
// .odr recordings and card folders.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <deque>

#include "odrgen.h"

namespace odrgen {

namespace {

// Builds synthetic .odr recordings and whole card folders, with whatever damage the spec asks for.
// write_card encodes the video once, then has write_recording make each file. write_recording
// works front to back through Writer: main header, event header, then per event a block header,
// its frames and their index. Headers whose counts or positions are not yet known go out as
// placeholders and are overwritten in place later. add_frame keeps the file, the block's index and
// the reported RecordingInfo in step.
constexpr uint32_t kMaxFrameLen = 819200;  // longest payload a reader takes

// A failed write does not stop the run: ok turns false and stays so until write_recording looks at
// it after closing. pos advances by the requested size regardless, so offsets keep following the
// intended layout.
struct Writer {
    FILE* f = nullptr;
    uint64_t pos = 0;
    bool ok = true;
    void put(const void* d, size_t n) {
        if (n && fwrite(d, 1, n, f) != n) ok = false;
        pos += n;
    }
    // Overwrites bytes already written, then seeks back to pos so that the next put appends again.
    // pos itself does not move and so still gives the file size.
    void at(uint64_t off, const void* d, size_t n) {
        if (fseeko(f, (off_t)off, SEEK_SET) != 0) ok = false;
        if (n && fwrite(d, 1, n, f) != n) ok = false;
        if (fseeko(f, (off_t)pos, SEEK_SET) != 0) ok = false;
    }
};

// Milliseconds since midnight: 08:30:00.000 gives 30,600,000.
int32_t tod_ms(const tORBEK_TIME& t) {
    return ((t.hour * 60 + t.minute) * 60 + t.second) * 1000 + t.millisecond;
}

struct Block {
    BlockInfo info;
    std::vector<tORBEK_INDEX> index;
};

// The offset is taken from w.pos before anything is written, so it points at the frame header
// rather than the payload. Moving the puts above it would shift every index entry.
void add_frame(Writer& w, Block& b, char channel, const char type[2], const uint8_t* data, uint32_t len,
               uint32_t info_len, int32_t time_ms, int width, int height, uint8_t value8, uint32_t seq) {
    tORBEK_FRAME_HDR fh{};
    fh.rsv0 = seq;
    fh.info = orbek_make_info(info_len, (uint32_t)width, (uint32_t)height, value8);
    // Past midnight the header's clock wraps while the index keeps the running value: 86,400,500
    // becomes 00:00:00.500 here but stays 86,400,500 in rsv1.
    int32_t t = time_ms % 86400000;
    fh.hour = (uint16_t)(t / 3600000);
    fh.minute = (uint16_t)(t / 60000 % 60);
    fh.second = (uint16_t)(t / 1000 % 60);
    fh.millisecond = (uint16_t)(t % 1000);
    tORBEK_INDEX e{};
    e.channel = channel;
    e.type[0] = type[0];
    e.type[1] = type[1];
    e.rsv1 = (uint32_t)time_ms;
    e.offset = (uint32_t)w.pos;
    b.index.push_back(e);
    EntryInfo ei{};
    ei.channel = channel;
    ei.type[0] = type[0];
    ei.type[1] = type[1];
    ei.offset = e.offset;
    ei.length = len;
    ei.time_ms = t;
    ei.width = width;
    ei.height = height;
    b.info.entries.push_back(ei);
    w.put(&fh, sizeof fh);
    w.put(data, len);
}

}  // namespace

// On failure the reason goes to err, if given, and info is left untouched.
bool write_recording(const std::string& path, const RecordingSpec& in, RecordingInfo* info, std::string* err) {
    auto fail = [&](const std::string& m) {
        if (err) *err = m;
        return false;
    };
    RecordingSpec spec = in;
    if (spec.cam_count < 1 || spec.cam_count > 2) return fail("cam_count must be 1 or 2");
    if (spec.fps <= 0) return fail("fps must be positive");
    if (spec.events.empty()) {
        EventSpec e;
        e.start = make_time(2024, 3, 15, 8, 30, 0);
        spec.events.push_back(e);
    }
    // Decides how many pictures to encode. With gop 30 and a longest event of 50 frames, n is (50
    // + 29) / 30 * 30 = 60. Longer events stop at four groups, 120 pictures, which then repeat.
    // Starting from 1 keeps n above zero when no event has a length.
    int max_frames = 1;
    for (auto& e : spec.events) max_frames = std::max(max_frames, e.seconds * spec.fps);
    for (int c = 0; c < spec.cam_count; ++c) {
        // Units supplied by the caller are used as they are, which lets write_card share one
        // encoding among its files.
        if (spec.units[c].empty()) {
            // Whole groups of pictures, so that reuse always restarts at an IDR.
            int n = (std::min(max_frames, 4 * spec.gop) + spec.gop - 1) / spec.gop * spec.gop;
            std::string e;
            spec.units[c] =
                encode_h264(channel_params(c, spec.width, spec.height, spec.fps, n, spec.gop), &e);
            if (spec.units[c].empty()) return fail("encoding failed: " + e);
        }
    }
    const Damage& dmg = spec.damage;

    Writer w;
    w.f = fopen(path.c_str(), "wb");
    if (!w.f) return fail("cannot create " + path + ": " + strerror(errno));

    tORBEK_MAIN_HDR mh{};
    mh.magic = dmg.bad_main_magic ? 0x4F524232 : ORBEK_MAIN_MAGIC;
    mh.cam_count = (uint32_t)spec.cam_count;
    snprintf(mh.user_id, sizeof mh.user_id, "%s", spec.user_id.c_str());
    snprintf(mh.password, sizeof mh.password, "%s", spec.password.c_str());
    mh.hdr_size = dmg.bad_main_size ? 500 : ORBEK_MAIN_HDR_SIZE;
    w.put(&mh, sizeof mh);

    tORBEK_EVENT_HDR eh{};
    eh.tag = spec.event_tag;
    // Events past the limit are dropped. dmg.event_count changes only the count the header claims,
    // not how many blocks are written.
    size_t nev = std::min<size_t>(spec.events.size(), ORBEK_MAX_EVENTS);
    eh.count = dmg.event_count ? dmg.event_count : (uint32_t)nev;
    w.put(&eh, sizeof eh);  // rewritten once the blocks' positions are known

    std::vector<uint8_t> big;
    // Numbers the frames through the whole file; it does not restart with each event.
    uint32_t seq = 0;
    RecordingInfo ri;
    for (size_t bi = 0; bi < nev; ++bi) {
        const EventSpec& ev = spec.events[bi];
        Block b;
        b.info.filepos = (uint32_t)w.pos;
        // Limits only where a block starts: 268,435,455 is accepted, 268,435,456 is not. The last
        // block may run past the limit.
        if (w.pos >= (1u << 28)) {
            fclose(w.f);
            return fail("recording too large: event blocks must start below 256 MiB");
        }
        tORBEK_EVENT_BLOCK bh{};
        w.put(&bh, sizeof bh);  // rewritten at the end of the block

        // zero_frames gives a block with an empty index, though its header still spans ev.seconds.
        const int frames = ev.zero_frames ? 0 : ev.seconds * spec.fps;
        const int32_t t0 = tod_ms(ev.start);
        const int samples_per_tick = PCM_RATE / spec.fps;
        int64_t sample = 0;
        // Each sound keeps the time of its own tick, so one written late still carries the time it
        // belongs to.
        struct Sound {
            std::vector<int16_t> pcm;
            int32_t time_ms;
        };
        std::deque<Sound> late_sound;
        for (int i = 0; i < frames; ++i) {
            // Computed from the tick number each time, so rounding never adds up: at 30 fps the
            // ticks fall at 0, 33, 66 and 100 ms.
            int32_t t = t0 + (int32_t)((int64_t)i * 1000 / spec.fps);
            // One fix per second, on the second's first tick. Its elapsed time counts from the
            // first event's start, so a later event goes on along the route instead of starting
            // over.
            if (spec.gps && i % spec.fps == 0) {
                nmeaINFO g = gps_fix(spec.lat0, spec.lon0, spec.heading_deg, spec.speed_kmh,
                                     (int64_t)t - (int64_t)tod_ms(spec.events[0].start), ev.start, t);
                add_frame(w, b, '0', "GP", (const uint8_t*)&g, sizeof g, sizeof g, t, 0, 0, 0, seq++);
            }
            for (int c = 0; c < spec.cam_count; ++c) {
                // Units repeat when the event is longer than the encoding: with 120 units, frame
                // 120 uses unit 0 again.
                const AccessUnit& u = spec.units[c][(size_t)i % spec.units[c].size()];
                const char* type = u.key ? "VI" : "VP";
                if (c == 0 && dmg.oversize_frames && (i == 1 || i == 2) && !u.key) {
                    // Real P-frames padded with trailing zero bytes to the limit and one past it.
                    uint32_t len = i == 1 ? kMaxFrameLen : kMaxFrameLen + 1;
                    big.assign(len, 0);
                    memcpy(big.data(), u.data.data(), std::min<size_t>(u.data.size(), len));
                    add_frame(w, b, '0', type, big.data(), len, len, t, spec.width, spec.height,
                              (uint8_t)spec.fps, seq++);
                } else {
                    add_frame(w, b, (char)('0' + c), type, u.data.data(), (uint32_t)u.data.size(),
                              (uint32_t)u.data.size(), t, spec.width, spec.height, (uint8_t)spec.fps, seq++);
                }
                // An extra copy of camera 0's frame under channel '7'; the proper frame has
                // already been written.
                if (c == 0 && dmg.bad_channel_digit)
                    add_frame(w, b, '7', type, u.data.data(), (uint32_t)u.data.size(), (uint32_t)u.data.size(),
                              t, spec.width, spec.height, (uint8_t)spec.fps, seq++);
            }
            if (spec.audio) {
                // An empty tone_ticks means sound on every tick. Otherwise unlisted ticks still
                // get an audio frame, only with zero amplitude.
                const bool loud = spec.tone_ticks.empty() ||
                                  std::find(spec.tone_ticks.begin(), spec.tone_ticks.end(), i) != spec.tone_ticks.end();
                // With sound_late_ticks 2, the sound of tick 0 leaves when the queue reaches
                // three, on tick 2 and after that tick's video. Zero or a negative value writes
                // each sound on its own tick.
                late_sound.push_back({pcm_tone(samples_per_tick, spec.tone_hz, loud ? 0.3 : 0.0, sample), t});
                sample += samples_per_tick;
                // The last tick lets every held-back sound out.
                while (!late_sound.empty() &&
                       ((int)late_sound.size() > std::max(0, spec.sound_late_ticks) || i == frames - 1)) {
                    // s refers into the queue, so the frame must be written before pop_front
                    // destroys it.
                    const Sound& s = late_sound.front();
                    add_frame(w, b, '0', "AD", (const uint8_t*)s.pcm.data(), (uint32_t)(s.pcm.size() * 2),
                              (uint32_t)(s.pcm.size() * 2), s.time_ms, 0, 0, 0, seq++);
                    late_sound.pop_front();
                }
            }
            // Once per second, halfway through: at 30 fps on ticks 15, 45, 75 and so on.
            if (i % spec.fps == spec.fps / 2) {
                static const uint8_t junk[64] = {0x5a, 0xa5, 1, 2, 3, 4, 5, 6, 7, 8};
                if (dmg.se_entries) add_frame(w, b, '0', "SE", junk, sizeof junk, sizeof junk, t, 0, 0, 0, seq++);
                if (dmg.unknown_entries)
                    add_frame(w, b, '0', "XY", junk, sizeof junk, sizeof junk, t, 0, 0, 0, seq++);
            }
        }
        // Counts every index entry, so GPS, audio and extra entries are included along with the
        // pictures.
        b.info.frame_count = (uint32_t)b.index.size();
        b.info.index_offset = (uint32_t)w.pos;
        w.put(b.index.data(), b.index.size() * sizeof(tORBEK_INDEX));

        // The block damage fields hold a block number, so each one affects only the block whose bi
        // equals it.
        bh.magic = (int)bi == dmg.bad_block_magic ? 0x4F454232 : ORBEK_BLOCK_MAGIC;
        bh.frame_count = b.info.frame_count;
        bh.rsv_time0 = ev.start;
        // May run past midnight, hence the % 24 below: a start at 23:59:50 plus 20 s gives
        // 86,410,000, which becomes 00:00:10.
        int32_t end_ms = tod_ms(ev.start) + ev.seconds * 1000;
        bh.rsv_time1 = make_time(ev.start.year, ev.start.month, ev.start.day, end_ms / 3600000 % 24,
                                 end_ms / 60000 % 60, end_ms / 1000 % 60, end_ms % 1000);
        // The index is still in the file; only the header, and the returned info below, say 0.
        bh.index_offset = (int)bi == dmg.no_index_block ? 0 : b.info.index_offset;
        bh.hdr_size = (int)bi == dmg.bad_block_size ? 513 : ORBEK_BLOCK_HDR_SIZE;
        if ((int)bi == dmg.no_index_block) b.info.index_offset = 0;
        w.at(b.info.filepos, &bh, sizeof bh);

        eh.events[bi].type = ev.code & 0xF;
        eh.events[bi].filepos = b.info.filepos;
        eh.events[bi].time = ev.start;
        // Comes last because the move empties b.info, which the lines above still read.
        ri.blocks.push_back(std::move(b.info));
    }
    w.at(ORBEK_EVENT_HDR_OFFSET, &eh, sizeof eh);
    // Closing flushes buffered data, so a full disk may show up only here. ok is therefore tested
    // afterwards.
    if (fclose(w.f) != 0) w.ok = false;
    if (!w.ok) return fail("write failed: " + path);
    ri.file_size = w.pos;
    // Only ever shortens the file; a negative truncate_to, or one at or past the end, leaves it
    // alone.
    if (dmg.truncate_to >= 0 && (uint64_t)dmg.truncate_to < w.pos) {
        if (truncate(path.c_str(), (off_t)dmg.truncate_to) != 0) return fail("truncate failed");
        ri.file_size = (uint64_t)dmg.truncate_to;
    }
    // Makes the first block claim a huge index that ends exactly at the end of an enlarged file.
    // Rounding up works as in (5000 + 4095) & ~4095 = 8192.
    if (dmg.claimed_frames > 0 && !ri.blocks.empty()) {
        const uint64_t index_bytes = (uint64_t)dmg.claimed_frames * sizeof(tORBEK_INDEX);
        // 2 GiB, or longer (to a 4 KiB multiple) when the claimed index needs it.
        uint64_t size = 2ull << 30;
        if (index_bytes + w.pos > size) size = (index_bytes + w.pos + 4095) & ~4095ull;
        if (size > 0xFFFFFFFFull) return fail("claimed index does not fit a 32-bit offset");
        BlockInfo& b0 = ri.blocks[0];
        b0.frame_count = dmg.claimed_frames;
        b0.index_offset = (uint32_t)(size - index_bytes);
        // The real entries no longer match the claimed index, so none are reported.
        b0.entries.clear();
        // Opened for update because "wb" would empty the file. The header is read back so that
        // only its count and offset change, and the second seek is required between reading and
        // writing one stream.
        FILE* f = fopen(path.c_str(), "r+b");
        if (!f) return fail("reopen failed: " + path);
        tORBEK_EVENT_BLOCK bh{};
        bool ok = fseek(f, (long)b0.filepos, SEEK_SET) == 0 && fread(&bh, sizeof bh, 1, f) == 1;
        bh.frame_count = b0.frame_count;
        bh.index_offset = b0.index_offset;
        ok = ok && fseek(f, (long)b0.filepos, SEEK_SET) == 0 && fwrite(&bh, sizeof bh, 1, f) == 1;
        ok = fclose(f) == 0 && ok;
        // The file is closed first so that the patched header is on its way before the size
        // changes. The added range reads as zeros.
        if (!ok || truncate(path.c_str(), (off_t)size) != 0) return fail("sparse block failed: " + path);
        ri.file_size = size;
    }
    if (info) *info = std::move(ri);
    return true;
}

// ------------------------------------------------------------------ cards ----

static bool mkdirs(const std::string& p) {
    // Creates each parent in turn: "a/b" makes "a" at the slash and "a/b" at the end. A leading
    // slash leaves cur empty and is skipped, and an existing folder is no error.
    std::string cur;
    for (size_t i = 0; i <= p.size(); ++i) {
        if (i == p.size() || p[i] == '/') {
            if (!cur.empty() && mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return false;
        }
        if (i < p.size()) cur += p[i];
    }
    return true;
}

static bool write_text(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose comes first in the condition so that the file is closed even after a short write.
    return fclose(f) == 0 && ok;
}

// 32-byte field as upper-case hex digits followed by the byte sum.
static std::string hex_struct(const std::string& text) {
    uint8_t field[32] = {};
    // At most 31 characters are taken, so the last byte stays zero. "AB" gives 4142, thirty pairs
    // of 00, then the sum 83: 66 digits in all.
    memcpy(field, text.data(), std::min<size_t>(text.size(), 31));
    std::string s;
    unsigned sum = 0;
    char b[3];
    for (uint8_t c : field) {
        snprintf(b, sizeof b, "%02X", c);
        s += b;
        sum += c;
    }
    snprintf(b, sizeof b, "%02X", sum & 0xFF);
    return s + b;
}

static std::string system_cfg(const CardSpec& s) {
    const char* nl = "\r\n";
    std::string t;
    auto kv = [&](const char* k, const std::string& v) { t += std::string(k) + "=" + v + nl; };
    t += std::string("[GLOBAL]") + nl;
    kv("RECYCLE", "1");
    kv("TIME_ZONE_INDEX", "9");
    kv("OVERSPEED", "120");
    kv("AUDIO", "1");
    kv("BUZZER", "1");
    kv("EVENT_RATIO", "30");
    t += std::string("[AUTOREBOOT]") + nl;
    kv("USE", "1");
    kv("HOUR", "3");
    kv("MINUTE", "0");
    t += std::string("[USER]") + nl;
    kv("ID", hex_struct(s.user_id));
    kv("PASSWD", hex_struct(s.password));
    kv("CAR", "12GA3456");
    kv("DRIVER", "Test Driver");
    t += std::string("[CH0]") + nl;
    kv("RESOLUTION", "10");
    kv("NORMAL_FRAME", std::to_string(s.fps));
    kv("EVENT_FRAME", std::to_string(s.fps));
    kv("EVENT_FLAG", "34");
    t += std::string("[CH1]") + nl;
    kv("RESOLUTION", "10");
    kv("NORMAL_FRAME", std::to_string(s.fps));
    kv("EVENT_FRAME", std::to_string(s.fps));
    return t;
}

static std::string version_ini() {
    const char* nl = "\r\n";
    return std::string("[VERSION]") + nl + "OS=3.0.8" + nl + "APP=1.2.0" + nl + "VERSION=1.02.03[PLOV/PX310]" + nl +
           "HW_VERSION=HW1.0" + nl + "SERIAL_NUM=ODRGEN0001" + nl;
}

// A flat card puts every recording straight into dir and gets no config files; otherwise they are
// split between data and event.
bool write_card(const std::string& dir, const CardSpec& s, std::vector<std::string>* files, std::string* err) {
    auto fail = [&](const std::string& m) {
        if (err) *err = m;
        return false;
    };
    if (!mkdirs(dir)) return fail("cannot create " + dir);
    std::string data = dir + "/data", event = dir + "/event";
    if (!s.flat) {
        if (!mkdirs(dir + "/config") || !mkdirs(data) || (s.event_folder && !mkdirs(event)))
            return fail("cannot create card folders in " + dir);
        if (!write_text(dir + "/config/system.cfg", system_cfg(s)) ||
            !write_text(dir + "/config/version.ini", version_ini()))
            return fail("cannot write config files");
    }

    // Units encoded once and reused by every recording.
    RecordingSpec base;
    base.cam_count = s.cam_count;
    base.width = s.width;
    base.height = s.height;
    base.fps = s.fps;
    // One group of pictures per second, so n below is always a whole number of groups.
    base.gop = s.fps;
    base.user_id = s.user_id;
    base.password = s.password;
    for (int c = 0; c < s.cam_count; ++c) {
        std::string e;
        int n = s.seconds * s.fps;
        H264Params hp = channel_params(c, s.width, s.height, s.fps, n, base.gop);
        hp.noise = s.noise;
        base.units[c] = encode_h264(hp, &e);
        if (base.units[c].empty()) return fail("encoding failed: " + e);
    }

    // A morning drive: recordings one after another, GPS continuing along the road.
    int minute = 0;
    double lat = 37.5665, lon = 126.9780;
    // Each call moves minute, lat and lon on, so the order of calls decides the file names, times
    // and positions.
    auto make = [&](const std::string& folder, int idx, bool is_event) -> bool {
        RecordingSpec r = base;
        int events = is_event ? 1 + idx % 2 : 2;
        for (int k = 0; k < events; ++k) {
            EventSpec e;
            // Event codes run from 1 to 8 and start over: idx 1 gives 3 and 4, idx 4 gives 1.
            // Normal recordings use 0.
            e.code = is_event ? (uint8_t)(1 + (idx * 2 + k) % 8) : 0;
            e.start = make_time(2024, 3, 15, 8, 30 + minute, 7 + k * 20, 125 * k);
            e.seconds = s.seconds;
            r.events.push_back(e);
        }
        r.lat0 = lat;
        r.lon0 = lon;
        r.heading_deg = 60.0 + 15.0 * idx;
        r.tone_hz = is_event ? 660.0 : 440.0;
        lat += 0.003;
        lon += 0.004;
        char name[96];
        // The name carries the first event's start, so the first normal file is
        // REC_20240315_083007_N.odr.
        snprintf(name, sizeof name, "%s/REC_20240315_08%02d07_%c.odr", folder.c_str(), 30 + minute,
                 is_event ? 'E' : 'N');
        minute += 1;
        std::string e;
        if (!write_recording(name, r, nullptr, &e)) return fail(e);
        if (files) files->push_back(name);
        return true;
    };
    const std::string normal_dir = s.flat ? dir : data;
    for (int i = 0; i < s.data_files + (s.flat ? s.event_files : 0); ++i) {
        // In a flat folder event files follow the normal ones, with their own numbering from 0:
        // given 3 data files, i = 3 is event recording 0.
        bool ev = s.flat && i >= s.data_files;
        if (!make(normal_dir, ev ? i - s.data_files : i, ev)) return false;
    }
    if (!s.flat && s.event_folder)
        for (int i = 0; i < s.event_files; ++i)
            if (!make(event, i, true)) return false;
    return true;
}

}  // namespace odrgen
