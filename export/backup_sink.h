// SPDX-License-Identifier: GPL-3.0-or-later
// The clip sink: the export state shared by the export dialog (main thread)
// and the read thread, and mp4_write, which the frame callback calls for
// every frame of an export run.
//
// Threads: the dialog sets g_backupCam, g_backupPath and the player context's
// backup_audio before it wakes the read thread and leaves them alone while a
// clip is exported. mp4_write runs on the read thread and holds g_backupLock
// for each frame; the dialog takes the same lock (backup_sink_reset,
// backup_sink_abort, backup_sink_state) to close or look at the writer, so no
// frame is written to, and no writer opened for, an export that was stopped.
// The writer (g_backupWriter) is owned by this module from open to close. It
// writes a hidden temporary in the clip's folder, which replaces the file at
// g_backupPath only when the end code closes a clip with pictures; a failure,
// backup_sink_abort or backup_sink_reset deletes it, so a file of the clip's
// name stays as it was. The temporary is on the disk before the rename and
// the folder is flushed after it. The temporary is held locked while it is
// written (backup_lock_temp). Opening a writer first removes, from the clip's
// folder, the temporaries that no viewer holds locked any more.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "cfs.h"
#include "mp4.h"

constexpr int BACKUP_PATH_SIZE = 256;  // g_backupPath holds at most 255 bytes

extern MP4_CTX* g_backupWriter;            // open clip writer, or none (guarded by g_backupLock)
extern int32_t g_backupCam;                // chosen channel, 0 or 1
extern char g_backupPath[BACKUP_PATH_SIZE]; // file being (or last) exported
extern uint32_t g_backupLastTs;            // time of the last frame handled (guarded)
extern pthread_mutex_t g_backupLock;       // the sink's lock

// Sink for one frame of an export run (read thread). position is the frame's
// index in its block or a negative code (PB_NOTIFY_END, PB_NOTIFY_READ_FAIL),
// which closes the clip (an export whose clip holds no picture has failed).
// 0 handled or ignored; -1 no writer; -2 video of
// another channel; -3 the write failed; with a code, the total given.
int mp4_write(tCFS_FRAME* frame, int32_t position, int32_t total);

// Takes, without waiting, the lock a clip's writer holds on its temporary
// while it writes, on fd (open for writing): an exclusive open file
// description lock (fcntl F_OFD_SETLK) over the whole file, held until that
// descriptor closes. false when another descriptor holds it, or when the
// file system has no locks. Any thread.
bool backup_lock_temp(int fd);

// Copies path into g_backupPath. false (nothing copied) when it does not fit:
// a clip path is never cut.
bool backup_set_path(const char* path);

// Before a new export (main thread): closes a writer still open and clears
// the outcome of the previous export.
void backup_sink_reset();

// Stops the export (main thread): backup_mode 0 and a writer still open is
// closed and its temporary deleted, under the sink's lock. true when a writer
// was open.
bool backup_sink_abort();

// What the sink has done in the current export, read under its lock.
struct BackupSinkState {
    bool writer_open;  // a writer is open now
    bool opened;       // a writer was opened (a key frame of the channel came)
    bool failed;       // a write or the close failed, or a read failed
    bool ended;        // an end or failure code closed the clip
};
BackupSinkState backup_sink_state();
// The same for the dialog's timer, which must not wait while the read thread
// flushes a finished clip to a slow disk: false then, *out untouched.
bool backup_sink_try_state(BackupSinkState* out);
