// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the seed corpus of the reader's fuzz target: small generated
// recordings, sound and damaged.
#include <cstdio>
#include <string>

#include "odrgen.h"

// Encodes one short clip per channel, builds a base recording with a single event around them,
// then writes one .odr file into DIR for each entry of a table of named tweaks. The first encode
// or write failure ends the run with 1, leaving files already written in place; a wrong argument
// count returns 2.
int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: fuzz_cfs_seeds DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    odrgen::RecordingSpec base;
    base.width = 64;
    base.height = 48;
    base.fps = 4;
    base.gop = 4;
    std::string err;
    for (int c = 0; c < 2; ++c) {
        // Encoded once and shared by every seed through the copy of base; 64 and 48 repeat
        // base.width and base.height, so change them together.
        base.units[c] = odrgen::encode_h264(odrgen::channel_params(c, 64, 48, 4, 8, 4), &err);
        if (base.units[c].empty()) {
            fprintf(stderr, "encode: %s\n", err.c_str());
            return 1;
        }
    }
    odrgen::EventSpec e;
    e.code = 2;
    e.start = odrgen::make_time(2024, 3, 15, 8, 30, 0);
    e.seconds = 1;
    base.events = {e};

    struct Seed {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*tweak)(odrgen::RecordingSpec&);
    };
    const Seed seeds[] = {
        {"one_cam", [](odrgen::RecordingSpec& r) { r.cam_count = 1; }},
        {"two_cam", [](odrgen::RecordingSpec& r) { r.password = "pw"; }},
        {"two_events",
         [](odrgen::RecordingSpec& r) {
             // The copy keeps the start and length of the first event; only the code differs, 2
             // against 9.
             r.events.push_back(r.events[0]);
             r.events[1].code = 9;
         }},
        {"odd_entries",
         [](odrgen::RecordingSpec& r) {
             r.damage.se_entries = r.damage.unknown_entries = r.damage.bad_channel_digit = true;
         }},
        {"zero_block",
         [](odrgen::RecordingSpec& r) {
             // Copied before the flag is set, so only the first event has zero_frames changed.
             r.events.push_back(r.events[0]);
             r.events[0].zero_frames = true;
         }},
        {"no_index", [](odrgen::RecordingSpec& r) { r.damage.no_index_block = 0; }},
        {"oev3", [](odrgen::RecordingSpec& r) { r.event_tag = ORBEK_TAG_OEV3; }},
        {"count_60", [](odrgen::RecordingSpec& r) { r.damage.event_count = 60; }},
    };
    for (const Seed& s : seeds) {
        // A fresh copy per seed keeps one tweak from leaking into the next.
        odrgen::RecordingSpec r = base;
        s.tweak(r);
        std::string path = dir + "/" + s.name + ".odr";
        if (!odrgen::write_recording(path, r, nullptr, &err)) {
            fprintf(stderr, "%s: %s\n", path.c_str(), err.c_str());
            return 1;
        }
    }
    return 0;
}
