// SPDX-License-Identifier: GPL-3.0-or-later
// Mounted volumes: what the card scan looks through.
//
//   for (const platform::Volume& v : platform::volumes_list()) {
//       if (!v.removable) continue;
//       ... v.path ("/media/me/CARD", never a trailing '/'), v.name ("CARD"),
//       ... v.capacity (bytes, 0 when unknown)
//   }
//
// The list comes from <proc>/self/mountinfo in its order; only mounts of block
// devices (source under /dev/) are volumes, pseudo file systems are not. A
// volume is removable when /sys/class/block/<disk>/removable reads 1, where a
// partition (sdb1, mmcblk0p1) is resolved to its disk (sdb, mmcblk0); an SD card
// in a built-in reader (mmcblk* whose device/type is "SD") counts as removable
// too, since such readers report 0. Soldered eMMC ("MMC") does not.
//
// Test seams:
//   volumes_set_roots("/tmp/fake/proc", "/tmp/fake/sys");  // "" = real /proc, /sys
//   volumes_set_fake({{"/tmp/card", "CARD", true, 1 << 30}});  // replace the listing
//   volumes_clear_fake();
// The environment variables ODRVIEW_PROC_ROOT and ODRVIEW_SYS_ROOT set the roots
// when the process starts (for tests that run the viewer as a child process).
// Changing the fake list also makes every running DiskWatch re-check (queued on
// the main thread), so a test can "insert" or "remove" a card.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

struct Volume {
    std::string path;      // mount point, no trailing '/' (except "/" itself)
    std::string name;      // last component of the mount point ("/" for the root)
    bool removable = false;
    uint64_t capacity = 0; // total bytes (statvfs), 0 when unknown
    std::string device;    // mount source ("/dev/sdb1"), empty for fakes
    std::string fstype;    // file system type ("vfat")
};

// One parsed line of a mountinfo file.
struct MountEntry {
    unsigned major = 0, minor = 0;
    std::string mount_point;  // unescaped (\040 -> ' ')
    std::string fstype;
    std::string source;
};

std::vector<MountEntry> parse_mountinfo(const std::string& text);
// Text of <proc>/self/mountinfo, empty when unreadable.
std::string read_mountinfo();

std::vector<Volume> volumes_list();

void volumes_set_roots(const std::string& proc_root, const std::string& sys_root);
std::string volumes_proc_root();  // "/proc" unless set
std::string volumes_sys_root();   // "/sys" unless set

void volumes_set_fake(const std::vector<Volume>& volumes);
void volumes_clear_fake();
bool volumes_have_fake();

// Removable flag of a block device by kernel name ("sdb1" or "sdb") under the
// current sys root. Exposed for tests.
bool block_device_removable(const std::string& kernel_name, unsigned major, unsigned minor);

// Internal: DiskWatch registers here to hear about fake list changes.
int volumes_add_change_listener(std::function<void()> fn);
void volumes_remove_change_listener(int id);

}  // namespace platform
