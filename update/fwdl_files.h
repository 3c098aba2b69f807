// SPDX-License-Identifier: GPL-3.0-or-later
// The update server's files: firmware and viewer version lists, MD5
// companion files, local path joining and version comparison.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr int FWDL_MAX_ENTRIES = 10;
constexpr int FWDL_PATH_MAX = 260;      // joined paths and URLs, NUL included
constexpr int FWDL_FIELD_MAX = 256;     // text fields of FWDL_ENTRY
constexpr int FWDL_LINE_PIECE = 254;    // list lines are read in pieces of this many characters

#define FWDL_VIEWER_VERSION_PATH "OSX_VIEWER/zumri_version.txt"
#define FWDL_VIEWER_FOLDER "OSX_VIEWER"
#define FWDL_NEW_VERSION_FILE "new_version.txt"
#define FWDL_VERSION_FILE "version.txt"
#define FWDL_NEW_VIEWER_VERSION_FILE "new_viewer_version.txt"
#define FWDL_VIEWER_VERSION_FILE "viewer_version.txt"
#define FWDL_TMP_MD5_FILE "a.txt"
#define FWDL_TMP_FIRMWARE_FILE "a.arm"
#define FWDL_TMP_VIEWER_FILE "a.ipa"

// One entry of a version list.
struct FWDL_ENTRY {
    uint8_t need_download;
    char name[FWDL_FIELD_MAX];      // server folder
    char ver[FWDL_FIELD_MAX];
    char file[FWDL_FIELD_MAX];      // file name on the server and in the download folder
    char md5_file[FWDL_FIELD_MAX];  // file name + ".txt"
    char date[FWDL_FIELD_MAX];
};

// One row of a model table: a model tag and the version to compare with.
struct FW_DESC {
    const char* name;
    const char* ver;
};

struct FIRMWARE_VERSION {
    char name[64];     // model tag, also the firmware folder on the server
    char version[32];
    char file[64];
    char date[32];
};

struct VIEWER_VERSION {
    char version[32];
    char date[32];
    char file[64];
    char name[64];
};

// True for a name that may become a local file name in the download folder:
// not empty, at most 251 characters, not "." or "..", and without "/", "\"
// or control characters.
bool fwdl_is_safe_file_name(const char* name);

// Reads a firmware version list. Returns the number of file keys read, -1
// when the file cannot be opened, -2 when a file name is refused (unsafe, or
// longer than a line piece).
int read_version_info(const char* path, int limit, FWDL_ENTRY* entries, int rows, const FW_DESC* table);
// The same from a file the caller opened (and closes); null reads as -1.
int read_version_info_from(FILE* f, int limit, FWDL_ENTRY* entries, int rows, const FW_DESC* table);
int find_model_index(const char* tag, int rows, const FW_DESC* table);
// Reads a viewer version list into rec. Returns the number of recognised
// lines, -1 when the file cannot be opened, -2 when its file name is refused
// (unsafe, or longer than the record's field).
int read_viewer_version_info(const char* path, VIEWER_VERSION* rec);
int read_viewer_version_info_from(FILE* f, VIEWER_VERSION* rec);
// Reads an MD5 companion: 0 (text holds 32 characters), -1 cannot open,
// -2 fewer than 32 bytes, -3 not exactly 32 characters before a blank or line end.
int read_md5_file(const char* path, char* text, int size);
int read_md5_from(FILE* f, char* text, int size);
// Copies src into a field of size bytes, cut to fit, always terminated.
void fwdl_copy_field(char* dst, size_t size, const char* src);
// folder + "/" (unless folder ends with one) + name into buf. 0, or -1 when
// it does not fit (nothing written).
int make_path(char* buf, size_t size, const char* folder, const char* name);

// True for a version text the comparisons can read: decimal numbers of at
// most nine digits separated by single dots ("1.02.04"), and nothing else
// but trailing blanks. "banana" or a line of an HTML page would compare as
// 0.0.0.0 and is no version.
bool fwdl_is_readable_version(const char* text);

// 1 when a is older than b, -1 when newer, 0 when equal.
int FWDL_compare_fw_version(const char* a, const char* b);
int FWDL_compare_viewer_version(const char* a, const char* b);
