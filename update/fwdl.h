// SPDX-License-Identifier: GPL-3.0-or-later
// Update engine: asks the update server for newer camera firmware and viewer
// builds and downloads one with its MD5 companion on a worker thread.
// The checks block their caller (any one thread per context at a time); the
// download runs on the context's worker while its owner polls the progress.
// Nothing a run or check writes replaces a file already in the folder: its
// lists, temporary files and results take a free name ("a (2).arm") when
// theirs is taken, and a failed or cancelled run removes what it created.
// Every one of them is reached through the folder's descriptor, opened once
// by FWDL_init, never through the folder's path.
#pragma once

#include "fwdl_files.h"

#include <pthread.h>

#include <cstdint>
#include <string>

struct FWDL_CTX {
    char* folder;                          // download folder (own copy)
    // The folder's descriptor (O_PATH, owned), -1 when it could not be
    // opened: every file is made, renamed and removed through it.
    int folder_fd;
    int32_t count;                         // entries in use
    FWDL_ENTRY entries[FWDL_MAX_ENTRIES];  // 0: firmware; 1 doubles as the viewer entry
    int32_t total;                         // files the current run is to fetch
    int32_t done;                          // files fetched in the current run
    int32_t bytes_total;                   // body length of the file being fetched
    int32_t bytes_received;                // bytes of that file written so far
    pthread_t thread;
    int32_t running;                       // 1 while a run may go on; cleared to stop
    int32_t result;                        // worker's result, 0 until it ends
    uint8_t isFirmwareMode;
    uint8_t thread_started;                // a worker was started and not yet joined
    int32_t checking;                      // 1 from FWDL_init; cleared to cancel a check
    char saved_file[FWDL_FIELD_MAX];       // name the last complete run stored its file under
    uint8_t local_list;                    // FWDL_init read entry 0 from the viewer's download record
    char record_md5[33];                   // the recorded file's MD5 (hex) while local_list is set
    int32_t fetch_error;                   // http_get's result when the last check's list fetch failed, else 0
    // http_get's result when the current run's fetch (companion or file)
    // failed, else 0. Written by the worker before its result; read it once
    // FWDL_get_progress gave a negative result.
    int32_t run_fetch_error;
};

// Results of both checks when the download folder cannot take the fetched
// list, so that the server is not asked (the viewer check's -1 means an
// older version on the server, so these are kept apart from it):
constexpr int FWDL_CHECK_PATH_TOO_LONG = -11;  // the folder's path leaves no room for the list's name
constexpr int FWDL_CHECK_NO_FREE_NAME = -12;   // every name the list may take there is taken
// ... and when no update server is set (FWDL_set_server_url with ""):
constexpr int FWDL_CHECK_NO_SERVER = -13;

// Lists and MD5 companions are small: a longer body is refused unread.
constexpr int32_t FWDL_LIST_MAX_BYTES = 1 << 20;

// The records shared with the windows: the camera's firmware (the server's
// after a check) and the viewer versions (0 running, 1 the server's).
extern FIRMWARE_VERSION g_FIRMWARE_VERSION;
extern VIEWER_VERSION g_VIEWER_VERSION[2];

// Base URL of the update server, "/BlackBox/" included. A deployment
// setting; empty (the default) makes every check fail at once
// (FWDL_CHECK_NO_SERVER).
void FWDL_set_server_url(const char* url);
std::string FWDL_get_server_url();

// The viewer's own record of the firmware it last downloaded: a file outside
// every user folder (e.g. "$XDG_DATA_HOME/odrview/firmware-download.txt"),
// written by a complete firmware run. FWDL_init with read_local reads it
// instead of a list in the download folder (when it was made for that
// folder); a check that finds newer firmware removes the recorded file and
// companion only while they still hold what was downloaded, then the record.
// Empty (the default): nothing is recorded, read or removed. Any thread.
void FWDL_set_record_file(const char* path);
std::string FWDL_get_record_file();

// A new context for the download folder, opened as the folder the user
// chose. The result: the count of entries read from the viewer's record
// (read_local), -1 for no folder, -2 out of memory, -3 a folder path that
// leaves no room for a file name.
int FWDL_init(FWDL_CTX** place, const char* folder, int read_local);
// FWDL_init for a download folder at or below root, the folder the user
// opened (a card and its "update" folder): the folder is opened from root
// without ever leaving it, so that a link on the card cannot lead the files
// elsewhere. FWDL_INIT_OUTSIDE (no context) when it leads outside root;
// -1 also for a folder that is not at or below root's path.
int FWDL_init_within(FWDL_CTX** place, const char* root, const char* folder, int read_local);
constexpr int FWDL_INIT_OUTSIDE = -4;
int FWDL_find_update_from_server(FWDL_CTX* ctx, int rows, const FW_DESC* table, FIRMWARE_VERSION* fw);
int FWDL_find_viewer_update_from_server(FWDL_CTX* ctx, const char* current_version, VIEWER_VERSION* rec);
int FWDL_download(FWDL_CTX* ctx);
int FWDL_download_viewer(FWDL_CTX* ctx, const char* name, const char* file);
int FWDL_get_progress(FWDL_CTX* ctx);
int FWDL_stop(FWDL_CTX* ctx);
// Makes a check under way on another thread fail within 200 ms (-3); any
// thread may call it while the context exists. Later checks fail too.
void FWDL_cancel_checks(FWDL_CTX* ctx);
// File name (in the folder) of the last complete run's file: the server's
// name, or "name (2).ext" and so on when that name was taken, since a run
// never replaces a file it did not write. Empty until a run completes; read
// it after FWDL_get_progress gave 100.
const char* FWDL_saved_file(const FWDL_CTX* ctx);
int FWDL_deinit(FWDL_CTX* ctx);
