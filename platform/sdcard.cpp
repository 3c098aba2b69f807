// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdcard.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "catalog.h"

#define ODR_LOG_MODULE "platform"
#include "odr_log.h"
#include "diskwatch.h"
#include "volumes.h"

namespace {

// Mount point that held the root when it was taken, and the root it was
// taken for. The removal check clears the root only when that volume is gone.
std::string g_root_mount;
std::string g_root_path;

bool exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }

bool ends_with(const char* s, size_t n, const char* tail)
{
    size_t t = std::strlen(tail);
    return n >= t && std::memcmp(s + n - t, tail, t) == 0;
}

bool under(const std::string& path, const std::string& mount)
{
    if (mount == "/") return !path.empty() && path[0] == '/';
    if (path.compare(0, mount.size(), mount) != 0) return false;
    return path.size() == mount.size() || path[mount.size()] == '/';
}

// Mount point of the mounted volume that holds path (longest match).
std::string mount_of(const std::string& path, const std::vector<SdVolume>& vols)
{
    std::string p = path;
    char real[PATH_MAX];
    if (realpath(path.c_str(), real)) p = real;
    std::string best;
    for (const auto& v : vols) {
        if (under(p, v.path) && v.path.size() >= best.size()) best = v.path;
    }
    return best;
}

// The root that a recording in folder opens: its card, as the card's root
// followed by "/", when folder is a whole folder named "data" or "event" of a
// card (beside both "config" and "data"); any other folder is a root itself.
std::string card_of_recording(const std::string& folder)
{
    const size_t slash = folder.rfind('/');
    if (slash == std::string::npos) return folder;
    const std::string name = folder.substr(slash + 1);
    if (name != "data" && name != "event") return folder;
    const std::string card = folder.substr(0, slash + 1);  // with its "/"
    if (!exists(card + "config/") || !exists(card + "data/")) return folder;
    return card;
}

// Mount watcher of the disk callbacks (main thread).
platform::DiskWatch* g_watch = nullptr;

void remember_root(const std::string& mount)
{
    g_root_mount = mount;
    g_root_path = SDINFO.path;
}

}  // namespace

int sdcard_is_writable(const char* path)
{
    if (!path || !*path) return 0;
    if (access(path, F_OK) != 0) return 0;
    return access(path, W_OK) == 0 ? 1 : 0;
}

uint8_t sdcard_scan(uint8_t removal_check)
{
    std::vector<SdVolume> vols = sdcard_list_volumes();
    if (!removal_check) {
        for (const auto& v : vols) {
            if (!v.removable) continue;
            if (!exists(v.path + "/config/") || !exists(v.path + "/data/")) continue;
            if (v.path.size() >= sizeof(SDINFO.path)) {
                ODR_LOG("card root too long, skipped: %zu bytes\n", v.path.size());
                continue;
            }
            SDINFO.hasEvent = exists(v.path + "/event/") ? 1 : 0;
            ODR_PLOG("BLACKBOX SDCARD DETECTED %s\tSIZE(BYTE) : %llu", v.path.c_str(),
                             static_cast<unsigned long long>(v.capacity));
            SDINFO.valid = 1;
            std::memset(SDINFO.path, 0, sizeof(SDINFO.path));
            std::memcpy(SDINFO.path, v.path.data(), v.path.size());
            SDINFO.notWritable = sdcard_is_writable(SDINFO.path) == 0 ? 1 : 0;
            SDINFO.flatFolder = 0;
            remember_root(v.path);
            return 1;
        }
        return 0;
    }

    if (!SDINFO.valid) return 0;
    bool present = false;
    if (g_root_path == SDINFO.path && !g_root_mount.empty()) {
        // The root is gone only when the volume that held it went away (or the
        // folder itself disappeared); other disks coming and going don't count.
        for (const auto& v : vols) {
            if (v.path == g_root_mount) { present = true; break; }
        }
        if (present && !exists(SDINFO.path)) present = false;
    } else {
        // A root we did not place (e.g. another system.cfg loaded by the
        // settings window): keep it while it exists.
        present = exists(SDINFO.path);
    }
    if (present) return 1;
    ODR_PLOG("Blackbox SD CARD removed!!!!");
    SDINFO.valid = 0;
    SDINFO.hasEvent = 0;
    std::memset(SDINFO.path, 0, sizeof(SDINFO.path));
    g_root_mount.clear();
    g_root_path.clear();
    return 0;
}

void sdcard_disk_appeared(const char*) {}

void sdcard_disk_disappeared(const char*) { (void)sdcard_scan(1); }

int count_odr_files(const char* folder)
{
    int count = catalog_count_files(folder);
    ODR_LOG("%s : %d\n", folder, count);
    return count;
}

int sdcard_check_new_path(const char* path)
{
    if (!path) return 0;
    size_t n = std::strlen(path);
    bool up = ends_with(path, n, "ODR");
    bool low = ends_with(path, n, "odr");
    ODR_LOG("%d %d\n", up ? 1 : 0, low ? 1 : 0);

    // A recording file stands for its folder; a folder whose name merely ends
    // in "odr" is a root of its own.
    struct stat st;
    const bool file = stat(path, &st) == 0 && S_ISREG(st.st_mode);
    std::string root;
    if ((up || low) && file) {
        const char* slash = std::strrchr(path, '/');
        const long L = slash ? static_cast<long>(slash - path) : -1;
        root = L >= 1 ? card_of_recording(std::string(path, static_cast<size_t>(L))) : std::string(path);
    } else {
        root = path;
    }
    if (root.size() >= sizeof(SDINFO.path)) {
        ODR_LOG("root path too long (%zu bytes), refused\n", root.size());
        return 0;
    }

    tSDINFO local;
    std::memset(&local, 0, sizeof(local));
    int count = 0;
    std::string config = root + "/config/";
    if (exists(config)) {
        ODR_LOG("scan dir : %s\n", config.c_str());
        local.notWritable = access(config.c_str(), W_OK) != 0 ? 1 : 0;
        std::string data = root + "/data/";
        if (exists(data)) {
            count = count_odr_files(data.c_str());
            std::string event = root + "/event/";
            if (exists(event)) {
                int ev = count_odr_files(event.c_str());
                count += ev;
                if (ev >= 1) local.hasEvent = 1;
            }
        }
    } else {
        ODR_LOG("scan dir : %s\n", root.c_str());
        count = count_odr_files(root.c_str());
        if (count >= 1) local.flatFolder = 1;
    }
    if (count >= 1) {
        local.valid = 1;
        std::memcpy(local.path, root.data(), root.size());
        SDINFO = local;
        remember_root(mount_of(root, sdcard_list_volumes()));
    }
    return count;
}

std::vector<SdVolume> sdcard_list_volumes()
{
    std::vector<SdVolume> out;
    for (const platform::Volume& v : platform::volumes_list()) {
        SdVolume s;
        s.path = v.path;
        s.name = v.name;
        s.removable = v.removable;
        s.capacity = v.capacity;
        out.push_back(s);
    }
    return out;
}

void sdcard_register_disk_callbacks()
{
    if (g_watch) return;
    g_watch = new platform::DiskWatch([](const platform::Volume& v) { sdcard_disk_appeared(v.path.c_str()); },
                                      [](const platform::Volume& v) { sdcard_disk_disappeared(v.path.c_str()); });
    g_watch->start();
}

void sdcard_unregister_disk_callbacks()
{
    delete g_watch;
    g_watch = nullptr;
}
