// Update engine: asks the update server for newer camera firmware and viewer
// builds and downloads one with its MD5 companion on a worker thread.
#pragma once

#include "fwdl_files.h"

#include <pthread.h>

#include <cstdint>
#include <string>

struct FWDL_CTX {
    char* folder;                          // download folder (own copy)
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
};

// The records shared with the windows: the camera's firmware (the server's
// after a check) and the viewer versions (0 running, 1 the server's).
extern FIRMWARE_VERSION g_FIRMWARE_VERSION;
extern VIEWER_VERSION g_VIEWER_VERSION[2];

// Base URL of the update server, "/BlackBox/" included. A deployment
// setting; empty (the default) makes every check fail at once.
void FWDL_set_server_url(const char* url);
std::string FWDL_get_server_url();

int FWDL_init(FWDL_CTX** place, const char* folder, int read_local);
int FWDL_find_update_from_server(FWDL_CTX* ctx, int rows, const FW_DESC* table, FIRMWARE_VERSION* fw);
int FWDL_find_viewer_update_from_server(FWDL_CTX* ctx, const char* current_version, VIEWER_VERSION* rec);
int FWDL_download(FWDL_CTX* ctx);
int FWDL_download_viewer(FWDL_CTX* ctx, const char* name, const char* file);
int FWDL_get_progress(FWDL_CTX* ctx);
int FWDL_stop(FWDL_CTX* ctx);
int FWDL_deinit(FWDL_CTX* ctx);
