// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup_sink.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "file_sync.h"
#include "os_thread.h"
#include "player_ctx.h"

#define ODR_LOG_MODULE "export"
#include "odr_log.h"

MP4_CTX* g_backupWriter = nullptr;
int32_t g_backupCam = 0;
char g_backupPath[BACKUP_PATH_SIZE] = {};
uint32_t g_backupLastTs = 0;
pthread_mutex_t g_backupLock = PTHREAD_MUTEX_INITIALIZER;

namespace {

// Frame times are times of day: a step back of more than half a day is the
// day turning, not a frame out of order; a step forward of more than half a
// day is a frame of the previous day that came late.
constexpr uint32_t kDayMs = 86400000u;
constexpr uint32_t kHalfDayMs = kDayMs / 2;

// Outcome of the current export, the days added since its first frame and
// whether a frame's time was taken yet; guarded by g_backupLock like the writer.
bool g_opened = false;
bool g_failed = false;
bool g_ended = false;
bool g_videoWritten = false;
// Set (by the read thread, holding the lock) while a finished clip is closed,
// flushed and renamed: the dialog's timer then does not wait for the lock.
std::atomic<bool> g_finishing{false};
bool g_timed = false;
uint32_t g_dayOffset = 0;

// The writer writes a hidden temporary beside g_backupPath, renamed over it
// only when the clip is complete: a failed or stopped export leaves a file of
// that name as it was. Empty when there is none (guarded by g_backupLock).
char g_tempPath[BACKUP_PATH_SIZE + 48] = {};
unsigned g_tempSerial = 0;
// The temporary held open and locked while it is written, or -1 (guarded).
int g_tempFd = -1;

struct Locked {
    Locked() { os_mutex_lock(&g_backupLock); }
    ~Locked() { os_mutex_unlock(&g_backupLock); }
};

// A decimal number without sign or leading zero, at most max; false if not.
bool parse_decimal(const char* s, size_t n, unsigned long long max, unsigned long long* out)
{
    if (n == 0 || n > 19 || (s[0] == '0' && n > 1)) return false;
    unsigned long long v = 0;
    for (size_t i = 0; i < n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + static_cast<unsigned long long>(s[i] - '0');
    }
    if (v > max) return false;
    *out = v;
    return true;
}

// True when name is exactly a clip temporary as make_temp names them,
// ".CH<0|1>_<base>.MOV.<pid>-<n>.part"; *pid gets its process id (1 or more).
bool parse_temp_name(const char* name, pid_t* pid)
{
    static constexpr char kSuffix[] = ".part";
    static constexpr char kExt[] = ".MOV";
    const size_t len = std::strlen(name);
    if (len < 5 || std::strncmp(name, ".CH", 3) != 0 || (name[3] != '0' && name[3] != '1') || name[4] != '_')
        return false;
    if (len < sizeof kSuffix || std::strcmp(name + len - (sizeof kSuffix - 1), kSuffix) != 0) return false;
    const std::string stem(name + 5, len - 5 - (sizeof kSuffix - 1));  // <base>.MOV.<pid>-<n>
    const size_t dash = stem.rfind('-');
    if (dash == std::string::npos) return false;
    unsigned long long serial = 0, id = 0;
    if (!parse_decimal(stem.c_str() + dash + 1, stem.size() - dash - 1, UINT_MAX, &serial)) return false;
    const size_t dot = stem.rfind('.', dash);
    if (dot == std::string::npos || !parse_decimal(stem.c_str() + dot + 1, dash - dot - 1, INT_MAX, &id) || id == 0)
        return false;
    const size_t ext = sizeof kExt - 1;
    if (dot <= ext || stem.compare(dot - ext, ext, kExt) != 0) return false;  // the base is not empty
    *pid = static_cast<pid_t>(id);
    return true;
}

// The lock a writer holds on its temporary (see backup_lock_temp): an open
// file description lock, which the kernel keeps for the descriptor whatever
// process namespace holds it, which a network file system sends to its
// server, and which the writer's own other descriptors of the file (the
// clip writer opens it by name) do not drop when they close.
bool take_lock(int fd)
{
    struct flock lk = {};
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &lk) == 0;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes from folder the clip temporaries that no viewer writes any more
// (one ended in the middle of an export: killed, or a power cut). Only
// regular files of exactly that name, owned by this user, that nobody holds
// locked: a writer keeps the lock on its temporary while it writes, which
// every viewer sees, also one in another process namespace or on another
// machine sharing the folder. A file whose process this viewer sees running
// is kept too (a viewer of an earlier version writes without the lock).
// The folder is the clip's own, given with its trailing '/' (or "."), so a
// link to a folder is followed here just as the clip's own path follows it;
// in the folder nothing is followed: a link named like a temporary is left
// alone. The lock is taken on the file opened without following links, and
// the name is unlinked only while it still names that file.
void remove_stale_temps(const char* folder)
{
    const int dfd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return;
    DIR* dir = ::fdopendir(dfd);
    if (!dir) {
        ::close(dfd);
        return;
    }
    const uid_t me = ::geteuid();
    while (const dirent* e = ::readdir(dir)) {
        pid_t pid = 0;
        struct stat st, held, now;
        if (!parse_temp_name(e->d_name, &pid)) continue;
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != me) continue;
        if (::kill(pid, 0) == 0 || errno != ESRCH) continue;  // a live process, whoever's
        // Opened for writing: a file system that sends locks to its server
        // gives the exclusive lock only on such a descriptor.
        const int fd = ::openat(dfd, e->d_name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        const bool abandoned = ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == me &&
                               take_lock(fd) && ::fstatat(dfd, e->d_name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                               same_file(held, now);
        if (abandoned) {
            if (::unlinkat(dfd, e->d_name, 0) == 0)
                ODR_LOG("removed %s, left by process %d\n", e->d_name, static_cast<int>(pid));
            else
                ODR_LOG("cannot delete %s: %s\n", e->d_name, std::strerror(errno));
        }
        ::close(fd);  // the lock goes with it, after the name
    }
    ::closedir(dir);
}

// Links the locked anonymous file fd into the folder under a free temporary
// name (g_tempPath). false when the folder's file system cannot do it.
bool link_temp(int fd, int folder, pid_t pid)
{
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::snprintf(g_tempPath, sizeof g_tempPath, "%.*s.%s.%d-%u.part", folder, g_backupPath,
                      g_backupPath + folder, static_cast<int>(pid), g_tempSerial++);
        if (::linkat(AT_FDCWD, proc, AT_FDCWD, g_tempPath, AT_SYMLINK_FOLLOW) == 0) return true;
        if (errno != EEXIST) return false;
    }
    return false;
}

// Creates an unused temporary "<folder>/.<name>.<pid>-<n>.part" for the clip,
// after clearing the folder of those that no viewer writes any more, and
// holds it locked (g_tempFd) until it is renamed or deleted. Where the file
// system allows, the file is made nameless, locked and then named, so that
// no clean-up ever finds it unlocked.
bool make_temp()
{
    const char* slash = std::strrchr(g_backupPath, '/');
    const int folder = slash ? static_cast<int>(slash - g_backupPath) + 1 : 0;
    const std::string dir = folder ? std::string(g_backupPath, static_cast<size_t>(folder)) : std::string(".");
    remove_stale_temps(dir.c_str());
    const pid_t pid = getpid();
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0) {
        if (take_lock(fd) && link_temp(fd, folder, pid)) {
            g_tempFd = fd;
            return true;
        }
        ::close(fd);
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::snprintf(g_tempPath, sizeof g_tempPath, "%.*s.%s.%d-%u.part", folder, g_backupPath,
                      g_backupPath + folder, static_cast<int>(pid), g_tempSerial++);
        fd = ::open(g_tempPath, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            // A file system without locks: a clean-up cannot take the lock
            // there either and leaves the file alone.
            if (!take_lock(fd)) ODR_LOG("%s not locked: %s\n", g_tempPath, std::strerror(errno));
            g_tempFd = fd;
            return true;
        }
        if (errno != EEXIST) break;
    }
    ODR_LOG("no temporary for %s: %s\n", g_backupPath, std::strerror(errno));
    g_tempPath[0] = '\0';
    return false;
}

// Gives up the temporary's lock, once its name is gone or is the clip's.
void release_temp()
{
    if (g_tempFd >= 0) ::close(g_tempFd);
    g_tempFd = -1;
}

void remove_temp()
{
    if (g_tempPath[0] && ::unlink(g_tempPath) != 0 && errno != ENOENT)
        ODR_LOG("cannot delete %s: %s\n", g_tempPath, std::strerror(errno));
    g_tempPath[0] = '\0';
    release_temp();
}

// Closes and forgets the writer. keep: the clip is complete, its temporary
// replaces the file at g_backupPath; otherwise the temporary is deleted.
// false when a kept clip could not be completed (then nothing replaced).
bool close_writer(bool keep)
{
    bool ok = true;
    if (g_backupWriter) {
        // Only a clip that is kept is worth waiting for the disk.
        const int rc = keep ? mp4_close_synced(g_backupWriter) : mp4_multi_stream_close(g_backupWriter);
        g_backupWriter = nullptr;
        if (rc != 0) ODR_LOG("close failed: %d\n", rc);
        ok = rc == 0;
    }
    // The temporary reached the disk before it was closed; the folder is
    // flushed after the rename, so the new name lasts too.
    if (keep && ok && g_tempPath[0]) {
        if (std::rename(g_tempPath, g_backupPath) == 0) {
            g_tempPath[0] = '\0';
            release_temp();
            if (!file_sync_folder_of(g_backupPath))
                ODR_LOG("cannot flush the folder of %s: %s\n", g_backupPath, std::strerror(errno));
            return true;
        }
        ODR_LOG("cannot rename to %s: %s\n", g_backupPath, std::strerror(errno));
        ok = false;
    }
    remove_temp();
    return ok;
}

// Write failures after which the file cannot be whole: a short write (disk
// full) or a table that could not grow. A key frame whose parameter sets are
// not found (-6) is only skipped.
bool write_failure_is_fatal(int rc) { return rc == -3 || rc == -4 || rc == -5 || rc == -7; }

int open_writer(const tCFS_FRAME* frame)
{
    MP4_STREAM_DESC desc[2] = {};
    desc[0].type = MP4_TRACK_VIDEO;
    desc[0].width = static_cast<uint32_t>(frame->width);
    desc[0].height = static_cast<uint32_t>(frame->height);
    desc[0].rate.fps = 10.0;
    const bool audio = g_player_ctx.backup_audio.load() == 1;
    if (audio) {
        desc[1].type = MP4_TRACK_SOUND;
        desc[1].width = 1;
        desc[1].height = 8000;
        desc[1].rate.bits = 16;
    }
    g_backupLastTs = 0;
    g_dayOffset = 0;
    g_timed = false;
    g_videoWritten = false;
    if (!make_temp()) return -1;
    int rc = mp4_multi_stream_open(g_tempPath, audio ? 2 : 1, desc, &g_backupWriter);
    if (rc != 0) {
        g_backupWriter = nullptr;
        ODR_LOG("open failed: %d %s\n", rc, g_tempPath);
        remove_temp();
        return -1;
    }
    g_opened = true;
    ODR_LOG("========================BACKUP START========================\n");
    return 0;
}

}  // namespace

bool backup_lock_temp(int fd) { return take_lock(fd); }

bool backup_set_path(const char* path)
{
    size_t n = std::strlen(path);
    if (n >= sizeof(g_backupPath)) return false;
    std::memcpy(g_backupPath, path, n + 1);
    return true;
}

int mp4_write(tCFS_FRAME* frame, int32_t position, int32_t total)
{
    Locked lock;
    if (g_player_ctx.backup_mode.load() != 1) return 0;
    // A failed export takes no more frames; the dialog reports it.
    if (g_failed) return 0;

    // A code ends the clip, whatever the frame record still holds.
    if (position < 0) {
        const bool was_open = g_backupWriter != nullptr;
        bool complete = position == PB_NOTIFY_END;
        if (was_open && !g_videoWritten) {
            // Not one picture could be written (no parameter sets): no clip.
            ODR_LOG("no picture written\n");
            complete = false;
        }
        g_finishing.store(was_open && complete);
        if (!close_writer(complete) || !complete) g_failed = true;
        g_finishing.store(false);
        g_ended = true;
        if (was_open) ODR_LOG("========================BACKUP END========================\n");
        return total;
    }
    if (!frame) return 0;

    if (!g_backupWriter) {
        if (frame->kind != CFS_FRAME_I) return 0;
        if (frame->channel != g_backupCam) return -1;
        if (open_writer(frame) != 0) return -1;
    }

    const bool video = frame->kind == CFS_FRAME_I || frame->kind == CFS_FRAME_P;
    if (video && frame->channel != g_player_ctx.cur_channel.load()) return -2;
    if (frame->kind > CFS_FRAME_AUDIO) return 0;

    uint32_t t = static_cast<uint32_t>(frame->time_ms) + g_dayOffset;
    if (g_timed && g_backupLastTs > t && g_backupLastTs - t > kHalfDayMs) {
        g_dayOffset += kDayMs;
        t += kDayMs;
    } else if (g_timed && t > g_backupLastTs && t - g_backupLastTs > kHalfDayMs) {
        // Late from the previous day: it lies before the last frame.
        t = g_backupLastTs + 12;
    }
    if (g_backupLastTs > t) t = g_backupLastTs + 12;
    g_timed = true;
    frame->time_ms = static_cast<int32_t>(t);

    ODR_LOG("CH_%d ID_%d IDX_%d SEC : %d SIZE : %d\n", frame->channel, frame->kind, static_cast<int>(frame->index),
            frame->time_ms, frame->length);

    int rc = 0;
    const uint32_t len = static_cast<uint32_t>(frame->length);
    if (frame->kind == CFS_FRAME_AUDIO) {
        if (g_player_ctx.backup_audio.load() == 1) rc = mp4_multi_stream_write(g_backupWriter, 2, frame->data, len, t, 0);
    } else {
        rc = mp4_multi_stream_write(g_backupWriter, 1, frame->data, len, t, frame->kind == CFS_FRAME_I ? 1 : 0);
    }
    g_backupLastTs = t;
    ODR_LOG("%d\n", rc);
    if (rc == 0 && video) g_videoWritten = true;
    if (rc < 0 && write_failure_is_fatal(rc)) {
        close_writer(false);
        g_failed = true;
    }
    return rc < 0 ? -3 : 0;
}

void backup_sink_reset()
{
    Locked lock;
    close_writer(false);
    g_opened = g_failed = g_ended = g_videoWritten = g_timed = false;
    g_backupLastTs = 0;
    g_dayOffset = 0;
}

bool backup_sink_abort()
{
    Locked lock;
    g_player_ctx.backup_mode.store(0);
    const bool was_open = g_backupWriter != nullptr;
    close_writer(false);
    return was_open;
}

BackupSinkState backup_sink_state()
{
    Locked lock;
    return BackupSinkState{g_backupWriter != nullptr, g_opened, g_failed, g_ended};
}

bool backup_sink_try_state(BackupSinkState* out)
{
    if (g_finishing.load()) return false;
    *out = backup_sink_state();
    return true;
}
