// SPDX-License-Identifier: GPL-3.0-or-later
// odrlist: prints every event of every recording under a card root or in a
// flat folder, sorted by date and time.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "catalog.h"
#include "cfs.h"

// Lists the events of all recordings in a folder as one table in time order. main picks the
// folders, scan opens each matching file and adds one Row per event, and the rows are sorted and
// printed only after all folders are read. Unreadable files are reported on stderr and counted,
// but do not stop the run or change the exit code.
struct Row {
    std::string date_time;
    int code;
    uint32_t cams;
    int event_idx;
    uint32_t filepos;
    std::string file;
};

static bool is_dir(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A folder that cannot be opened adds nothing, so a card without an event folder still lists.
// files counts the unreadable ones too.
static void scan(const std::string& folder, std::vector<Row>& rows, int& files, int& failed) {
    DIR* d = opendir(folder.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (!catalog_name_matches(name.c_str())) continue;
        std::string path = folder + "/" + name;
        struct stat st;
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        ++files;
        tCFS_HANDLE* h = cfs_load_event(path.c_str());
        if (!h) {
            ++failed;
            fprintf(stderr, "odrlist: not a recording: %s\n", path.c_str());
            continue;
        }
        // The count comes from the file, so it is also capped at the size of the events table.
        for (uint32_t i = 0; i < h->event_hdr.count && i < ORBEK_MAX_EVENTS; ++i) {
            const EVENT& ev = h->event_hdr.events[i];
            char dt[64];
            snprintf(dt, sizeof dt, "%04d-%02d-%02d %02d:%02d:%02d", ev.time.year, ev.time.month, ev.time.day,
                     ev.time.hour, ev.time.minute, ev.time.second);
            rows.push_back({dt, (int)ev.type, h->main_hdr.cam_count, (int)i, (uint32_t)ev.filepos, path});
        }
        cfs_close(h);
    }
    closedir(d);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: odrlist DIR   (card root or folder of recordings)\n");
        return 2;
    }
    std::string root = argv[1];
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (!is_dir(root)) {
        fprintf(stderr, "odrlist: not a folder: %s\n", root.c_str());
        return 2;
    }
    std::vector<Row> rows;
    int files = 0, failed = 0;
    // A config folder marks a card root; anything else is read as a flat folder.
    if (is_dir(root + "/config")) {
        scan(root + "/data", rows, files, failed);
        scan(root + "/event", rows, files, failed);
    } else {
        scan(root, rows, files, failed);
    }
    fflush(stdout);
    // Zero-padded fields, largest unit first, make text order equal time order. Events with equal
    // times keep the order they were read in.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.date_time < b.date_time; });
    printf("# %zu events in %d files (%d unreadable)\n", rows.size(), files, failed);
    printf("# date       time      code cams idx  filepos    file\n");
    for (const Row& r : rows)
        printf("%s  %4d %4u %3d %10u  %s\n", r.date_time.c_str(), r.code, r.cams, r.event_idx, r.filepos,
               r.file.c_str());
    return 0;
}
