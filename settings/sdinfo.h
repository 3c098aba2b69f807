// SPDX-License-Identifier: GPL-3.0-or-later
// The recording root the viewer works on: the camera's card, a chosen folder,
// or (after the settings window loaded another file) a system.cfg path.
// One global instance, zero at process start, used on the main thread only.
#pragma once

#include <cstdint>

#pragma pack(push, 1)
struct SDINFO {
    uint8_t valid;        // 1 while a card or folder holding recordings is the root
    uint8_t hasEvent;     // 1 when the root has an event folder
    uint8_t notWritable;  // 1 when the root is not writable
    uint8_t flatFolder;   // 1 when the recordings lie in the root itself
    char path[1024];      // the root, NUL-terminated
    char path_tail[1024]; // room for a root of 1024 bytes or more running on from path
};
#pragma pack(pop)

static_assert(sizeof(struct SDINFO) == 4 + 2048, "SDINFO layout");

// The type under a name that the global instance below does not hide.
typedef struct SDINFO tSDINFO;

// The one instance. Its name hides the struct name: write `struct SDINFO` or
// `tSDINFO` for the type.
extern struct SDINFO SDINFO;

// The root as a text of at most 2047 bytes (path and path_tail read as one).
// Empty when no root is set.
const char* sdinfo_root(void);

// Whether a root names a chosen settings file rather than a folder: its last
// name ends in "system.cfg" (as the settings window's Load takes them, e.g.
// "mysystem.cfg"). A root whose path merely holds those letters elsewhere
// ("system.cfg-backup/card", "system.cfg/card") is a folder.
bool sdinfo_names_settings_file(const char* root);
