// SPDX-License-Identifier: GPL-3.0-or-later
// odrgen: writes test recordings, card folders and raw H.264 streams.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "odrgen.h"

// Command-line front end that turns options into a spec, passes it to the matching generator and
// reports the outcome. The first two arguments are the command and its target path; the rest go
// through one Args cursor, read left to right, so a later option overrides an earlier one that
// sets the same field. Generator messages come back through err and are printed to stderr, while
// the card and rec commands list what they wrote on stdout. The exit status is 2 for bad usage, 1
// when generating or writing fails and 0 on success.
static void usage() {
    fprintf(stderr,
            "usage:\n"
            "  odrgen card DIR [--flat] [--no-event-folder] [--data N] [--event N] [--cams N]\n"
            "                  [--width W] [--height H] [--fps F] [--seconds S] [--noise N]\n"
            "                  [--user ID] [--password PW]\n"
            "  odrgen rec FILE [--cams N] [--width W] [--height H] [--fps F] [--gop G] [--seconds S]\n"
            "                  [--event CODE@YYYY-MM-DDTHH:MM:SS]... [--user ID] [--password PW]\n"
            "                  [--tag OEV1|OEV2|OEV3|OEV4|0xHEX] [--no-audio] [--no-gps] [--sound-late TICKS]\n"
            "                  [--damage NAME[=N]]...  (main-magic, main-size, event-count=N,\n"
            "                   block-magic=B, block-size=B, no-index=B, zero-frames=B, oversize,\n"
            "                   unknown, se, channel-digit, truncate=BYTES)\n"
            "  odrgen h264 FILE [--width W] [--height H] [--fps F] [--frames N] [--gop G]\n"
            "                  [--channel C] [--solid R,G,B] [--no-sei] [--no-param-sets]\n"
            "                  [--long-first-nal] [--slices N]\n");
}

// Cursor over the options after the target. Running out of arguments in next() prints the usage
// and ends the process, so the parsing loops need no check for an option that lacks its value.
struct Args {
    std::vector<std::string> v;
    size_t i = 0;
    bool more() const { return i < v.size(); }
    std::string next() {
        if (i >= v.size()) {
            usage();
            exit(2);
        }
        return v[i++];
    }
    // Base 0 lets strtol pick the notation: 0x10 is 16, but 010 is octal 8. Text that is no number
    // yields 0.
    int next_int() { return (int)strtol(next().c_str(), nullptr, 0); }
};

// Takes the form 2@2024-03-15T08:30:00. All seven numbers must be read before e is touched, so a
// failed parse leaves it unchanged. Length and zero_frames are filled in later by main.
static bool parse_event(const std::string& s, odrgen::EventSpec& e) {
    int code, y, mo, d, h, mi, se;
    if (sscanf(s.c_str(), "%d@%d-%d-%dT%d:%d:%d", &code, &y, &mo, &d, &h, &mi, &se) != 7) return false;
    e.code = (uint8_t)code;
    e.start = odrgen::make_time(y, mo, d, h, mi, se);
    return true;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        usage();
        return 2;
    }
    std::string cmd = argv[1], target = argv[2];
    Args a;
    for (int k = 3; k < argc; ++k) a.v.push_back(argv[k]);
    std::string err;

    if (cmd == "card") {
        // These values replace the smaller CardSpec defaults for the command line; the options
        // below can still override each of them.
        odrgen::CardSpec s;
        s.width = 640;
        s.height = 360;
        s.seconds = 8;
        s.data_files = 3;
        s.event_files = 3;
        s.noise = 0;
        while (a.more()) {
            std::string o = a.next();
            if (o == "--flat") s.flat = true;
            else if (o == "--no-event-folder") s.event_folder = false;
            else if (o == "--data") s.data_files = a.next_int();
            else if (o == "--event") s.event_files = a.next_int();
            else if (o == "--cams") s.cam_count = a.next_int();
            else if (o == "--width") s.width = a.next_int();
            else if (o == "--height") s.height = a.next_int();
            else if (o == "--fps") s.fps = a.next_int();
            else if (o == "--seconds") s.seconds = a.next_int();
            else if (o == "--noise") s.noise = a.next_int();
            else if (o == "--user") s.user_id = a.next();
            else if (o == "--password") s.password = a.next();
            else {
                usage();
                return 2;
            }
        }
        std::vector<std::string> files;
        if (!odrgen::write_card(target, s, &files, &err)) {
            fprintf(stderr, "odrgen: %s\n", err.c_str());
            return 1;
        }
        for (auto& f : files) printf("%s\n", f.c_str());
        return 0;
    }

    if (cmd == "rec") {
        odrgen::RecordingSpec r;
        // Length and zero-frame block are held aside because they belong to events that may appear
        // later on the command line. They are applied once parsing is done.
        int seconds = 3;
        std::vector<odrgen::EventSpec> events;
        int zero_block = -1;
        while (a.more()) {
            std::string o = a.next();
            if (o == "--cams") r.cam_count = a.next_int();
            else if (o == "--width") r.width = a.next_int();
            else if (o == "--height") r.height = a.next_int();
            else if (o == "--fps") r.fps = a.next_int();
            else if (o == "--gop") r.gop = a.next_int();
            else if (o == "--seconds") seconds = a.next_int();
            else if (o == "--user") r.user_id = a.next();
            else if (o == "--password") r.password = a.next();
            else if (o == "--no-audio") r.audio = false;
            else if (o == "--no-gps") r.gps = false;
            else if (o == "--sound-late") r.sound_late_ticks = a.next_int();
            else if (o == "--event") {
                odrgen::EventSpec e;
                if (!parse_event(a.next(), e)) {
                    usage();
                    return 2;
                }
                // Each --event adds one block, in command-line order; the block numbers given to
                // --damage count from 0 in this order.
                events.push_back(e);
            } else if (o == "--tag") {
                std::string t = a.next();
                // Packs the four characters with the first in the highest byte, so OEV2 becomes
                // 0x4F455632. Anything else is read as a number, which allows tags outside the
                // known ones.
                if (t.size() == 4 && t.compare(0, 3, "OEV") == 0)
                    r.event_tag = ((uint32_t)'O' << 24) | ((uint32_t)'E' << 16) | ((uint32_t)'V' << 8) | (uint8_t)t[3];
                else
                    r.event_tag = (uint32_t)strtoul(t.c_str(), nullptr, 0);
            } else if (o == "--damage") {
                std::string d = a.next(), val;
                size_t eq = d.find('=');
                // The value must be taken before d is shortened, as it is cut from the same
                // string: block-size=2 splits into block-size and 2.
                if (eq != std::string::npos) val = d.substr(eq + 1), d = d.substr(0, eq);
                // A switch without a value gets 0, so a bare block-magic damages block 0 and a
                // bare truncate asks for a length of 0, not for the -1 that means no cut.
                long n = val.empty() ? 0 : strtol(val.c_str(), nullptr, 0);
                auto& g = r.damage;
                // event-count can't pass 0 on, because 0 in Damage means the real count; a missing
                // or zero value becomes 51 instead. zero-frames is the one switch kept outside
                // Damage, since it is a property of an event.
                if (d == "main-magic") g.bad_main_magic = true;
                else if (d == "main-size") g.bad_main_size = true;
                else if (d == "event-count") g.event_count = (uint32_t)(n ? n : 51);
                else if (d == "block-magic") g.bad_block_magic = (int)n;
                else if (d == "block-size") g.bad_block_size = (int)n;
                else if (d == "no-index") g.no_index_block = (int)n;
                else if (d == "zero-frames") zero_block = (int)n;
                else if (d == "oversize") g.oversize_frames = true;
                else if (d == "unknown") g.unknown_entries = true;
                else if (d == "se") g.se_entries = true;
                else if (d == "channel-digit") g.bad_channel_digit = true;
                else if (d == "truncate") g.truncate_to = n;
                else {
                    usage();
                    return 2;
                }
            } else {
                usage();
                return 2;
            }
        }
        // Without any --event there is still one block, with code 0 and a fixed start time, so
        // repeated runs use the same date.
        if (events.empty()) {
            odrgen::EventSpec e;
            e.start = odrgen::make_time(2024, 3, 15, 8, 30, 0);
            events.push_back(e);
        }
        // All events share one length. zero_block stays -1 unless asked for, and no index matches
        // that.
        for (size_t k = 0; k < events.size(); ++k) {
            events[k].seconds = seconds;
            events[k].zero_frames = (int)k == zero_block;
        }
        r.events = events;
        odrgen::RecordingInfo info;
        if (!odrgen::write_recording(target, r, &info, &err)) {
            fprintf(stderr, "odrgen: %s\n", err.c_str());
            return 1;
        }
        // Prints the positions that write_recording filled in for each block, followed by the
        // total file size.
        for (size_t b = 0; b < info.blocks.size(); ++b)
            printf("block %zu: filepos %u frames %u index %u\n", b, info.blocks[b].filepos,
                   info.blocks[b].frame_count, info.blocks[b].index_offset);
        printf("size %llu\n", (unsigned long long)info.file_size);
        return 0;
    }

    if (cmd == "h264") {
        odrgen::H264Params p;
        int channel = 0;
        p = odrgen::channel_params(0);
        std::vector<std::string> rest;
        // channel first, so that the other options override its preset
        for (size_t k = 0; k + 1 < a.v.size(); ++k)
            if (a.v[k] == "--channel") channel = atoi(a.v[k + 1].c_str());
        // The scan above stops one short of the end so that a value always follows the option it
        // matches, and the last --channel wins. Channel 0 gets the first preset, any other number
        // the second.
        p = odrgen::channel_params(channel);
        // --channel turns up again in this loop, where its value is only skipped. If it stands
        // last without a value, next() ends the run here.
        while (a.more()) {
            std::string o = a.next();
            if (o == "--width") p.width = a.next_int();
            else if (o == "--height") p.height = a.next_int();
            else if (o == "--fps") p.fps = a.next_int();
            else if (o == "--frames") p.frames = a.next_int();
            else if (o == "--gop") p.gop = a.next_int();
            else if (o == "--channel") a.next();
            else if (o == "--slices") p.slices = a.next_int();
            else if (o == "--no-sei") p.sei = false;
            else if (o == "--no-param-sets") p.param_sets = false;
            else if (o == "--long-first-nal") p.long_first_nal = true;
            else if (o == "--solid") {
                int r, g, b;
                if (sscanf(a.next().c_str(), "%d,%d,%d", &r, &g, &b) != 3) {
                    usage();
                    return 2;
                }
                // Solid drops the moving pattern, and the given colour replaces the channel's
                // tint. rgb is set along with it so that encode_h264 converts the three numbers
                // and doesn't take them as Y,U,V.
                p.content = odrgen::Content::Solid;
                p.rgb = true;
                p.c0 = (uint8_t)r, p.c1 = (uint8_t)g, p.c2 = (uint8_t)b;
            } else {
                usage();
                return 2;
            }
        }
        // Encoding finishes before the target is opened, so a failure here leaves an existing file
        // as it was.
        auto units = odrgen::encode_h264(p, &err);
        if (units.empty()) {
            fprintf(stderr, "odrgen: %s\n", err.c_str());
            return 1;
        }
        FILE* f = fopen(target.c_str(), "wb");
        if (!f) {
            perror(target.c_str());
            return 1;
        }
        // Every NAL already carries its start code, so writing the access units back to back gives
        // a plain Annex B stream.
        for (auto& u : units) fwrite(u.data.data(), 1, u.data.size(), f);
        // Buffered data may reach the disk only on closing, so the result of fclose decides the
        // exit status.
        return fclose(f) == 0 ? 0 : 1;
    }
    // Reached only when the command is none of card, rec and h264, as each of those branches
    // returns by itself.
    usage();
    return 2;
}
