// SPDX-License-Identifier: GPL-3.0-or-later
// The recording root (SDINFO): card detection on the mounted volumes, the
// removal check on the mount watcher's callbacks, the count of recording files
// in a folder and the path check that accepts a folder or recording file as
// the new root. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sdinfo.h"

// One mounted volume as the card scan sees it.
struct SdVolume {
    std::string path;      // mount point, without a trailing "/"
    std::string name;
    bool removable = false;
    uint64_t capacity = 0;  // bytes
};

// Mounted volumes in the platform's order (removable and fixed ones).
std::vector<SdVolume> sdcard_list_volumes();

// detect mode (0): finds the camera's card and fills SDINFO; removal mode (1):
// clears SDINFO when the volume that holds its root is gone.
uint8_t sdcard_scan(uint8_t removal_check);
int sdcard_is_writable(const char* path);
void sdcard_register_disk_callbacks();
void sdcard_unregister_disk_callbacks();
void sdcard_disk_appeared(const char* mount_point);
void sdcard_disk_disappeared(const char* mount_point);

// Number of regular files in the folder whose name contains "odr" or "ODR".
int count_odr_files(const char* folder);

// Derives the root from a folder or recording-file path, counts its
// recordings and, when there is at least one, replaces SDINFO. Returns the
// count (0: refused, SDINFO unchanged). A folder is its own root. A recording
// in a whole folder named "data" or "event" of a card (a folder beside both
// "config" and "data") gives that card's root followed by "/"; any other
// recording gives the folder that holds it. path is bytes, used as they are.
int sdcard_check_new_path(const char* path);
