// SPDX-License-Identifier: GPL-3.0-or-later
// Recording catalog: the walk of a recording root into list rows, one row per
// event of every recording, sorted by the event's date and time.
//
// A root is a card (recordings in "data/" and, when asked, "event/") or a
// flat folder holding them directly. A recording is a regular file whose name
// holds "odr" or "ODR" anywhere (catalog_name_matches); only its main and
// event headers are read (cfs_load_event), one file open at a time.
//
// No Qt and no shared state: any thread may call it; the window calls it on
// the main thread from its list scan. The result owns its strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cfs_format.h"

struct CatalogRow {
    std::string path;          // the recording: folder joined with the file name
    tORBEK_TIME time{};        // start of the event
    int event_id = 0;          // event code, 0..15
    uint32_t filepos = 0;      // file offset of the event's block
    int event_idx = 0;         // place in the file's event table, from 0
    int cam_count = 0;         // the recording's camera count
    bool event_folder = false; // found in "event/"

    // "YYYY-MM-DD hh:mm:ss"
    std::string date_time() const;
};

struct CatalogFolder {
    std::string folder;  // as walked, ending in "/"
    int files = 0;       // regular files whose name matches
    int rows = 0;        // rows they gave
};

struct CatalogResult {
    std::vector<CatalogRow> rows;       // sorted (see catalog_scan)
    std::vector<CatalogFolder> folders; // in walk order: data/, then event/
    std::vector<std::string> failed;    // matching files that did not open as recordings
    std::vector<std::string> too_long;  // matching files whose path is max_path bytes or longer
    int normal_files = 0;               // matching files in data/ (or the flat folder)
    int event_files = 0;                // matching files in event/
};

// True when the file name holds "odr" or "ODR" (a substring, not an extension).
bool catalog_name_matches(const char* name);

// Regular files in folder whose names match; 0 when it cannot be opened.
int catalog_count_files(const char* folder);

// Walks the root: the flat folder itself, or "data/" and, with with_event,
// "event/". Rows are sorted by date and time to the second; equal times keep
// the walk order (data/ before event/, file names in byte order, events in
// table order). At most ORBEK_MAX_EVENTS rows per file. Files whose path is
// max_path bytes or longer (0: no limit) are left out and named in too_long.
CatalogResult catalog_scan(const std::string& root, bool flat, bool with_event, size_t max_path = 0);
