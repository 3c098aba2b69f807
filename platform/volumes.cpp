// SPDX-License-Identifier: GPL-3.0-or-later
#include "volumes.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

namespace platform {
namespace fs = std::filesystem;
namespace {

// The mutex guards all other fields. It is not recursive, so no function here may call another one
// that locks it while holding it.
struct State {
    std::mutex mutex;
    std::string proc_root;
    std::string sys_root;
    bool roots_from_env = false;
    std::optional<std::vector<Volume>> fake;
    std::map<int, std::function<void()>> listeners;
    int next_listener = 1;
};

State& state() {
    static State s;
    return s;
}

// The caller holds the mutex. The environment is read once; a variable that is unset or empty
// leaves its root empty, which the getters turn into the default.
void roots_from_env_locked(State& s) {
    if (s.roots_from_env) return;
    s.roots_from_env = true;
    if (const char* p = std::getenv("ODRVIEW_PROC_ROOT"); p && *p) s.proc_root = p;
    if (const char* p = std::getenv("ODRVIEW_SYS_ROOT"); p && *p) s.sys_root = p;
}

// The kernel writes blanks and backslashes in mount paths as three octal digits, which keeps each
// path a single field. "\040" gives 0*64 + 4*8 + 0 = 32, a space. So this must run after the line
// is split, never before.
std::string unescape_octal(const std::string& in) {
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        // A first digit of at most 3 keeps the value within one byte (\377 = 255). A backslash
        // without three such digits after it is copied as it stands.
        if (in[i] == '\\' && i + 3 < in.size() && in[i + 1] >= '0' && in[i + 1] <= '3' && in[i + 2] >= '0' && in[i + 2] <= '7' &&
            in[i + 3] >= '0' && in[i + 3] <= '7') {
            out.push_back(static_cast<char>((in[i + 1] - '0') * 64 + (in[i + 2] - '0') * 8 + (in[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(in[i]);
        }
    }
    return out;
}

// Reads to the end of the stream rather than by file size, because proc files report a size of 0.
// On failure *out is left untouched.
bool read_small_file(const fs::path& p, std::string* out) {
    std::ifstream f(p);
    if (!f) return false;
    std::ostringstream ss;
    ss << f.rdbuf();
    *out = ss.str();
    return true;
}

bool is_pseudo_fs(const std::string& type) {
    static const char* const kPseudo[] = {
        "proc", "sysfs", "tmpfs", "devtmpfs", "devpts", "cgroup", "cgroup2", "securityfs", "pstore",
        "debugfs", "tracefs", "configfs", "fusectl", "mqueue", "hugetlbfs", "bpf", "autofs",
        "binfmt_misc", "overlay", "squashfs", "nsfs", "ramfs", "rpc_pipefs", "efivarfs"};
    for (const char* p : kPseudo)
        if (type == p) return true;
    return false;
}

// Expects a path without a trailing slash; "/media/card/" would give an empty name.
std::string name_of(const std::string& mount_point) {
    if (mount_point == "/") return "/";
    size_t slash = mount_point.find_last_of('/');
    return slash == std::string::npos ? mount_point : mount_point.substr(slash + 1);
}

// Strip the partition suffix of a kernel block name: sdb1 -> sdb,
// mmcblk0p1 -> mmcblk0, nvme0n1p2 -> nvme0n1.
std::string strip_partition(const std::string& name) {
    size_t end = name.size();
    while (end > 0 && name[end - 1] >= '0' && name[end - 1] <= '9') --end;
    // Without trailing digits, or with nothing but digits, there is no suffix to cut.
    if (end == name.size() || end == 0) return name;
    // The "p" goes too when a digit stands before it: in "mmcblk0p1" it separates disk 0 from
    // partition 1. Call this for partitions only, as a whole disk "mmcblk0" would be cut to
    // "mmcblk".
    if (name[end - 1] == 'p' && end >= 2 && name[end - 2] >= '0' && name[end - 2] <= '9')
        return name.substr(0, end - 1);
    return name.substr(0, end);
}

}  // namespace

std::vector<MountEntry> parse_mountinfo(const std::string& text) {
    std::vector<MountEntry> entries;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::vector<std::string> f;
        std::string tok;
        while (in >> tok) f.push_back(tok);
        // id parent maj:min root mount_point options [optional...] - type source super
        if (f.size() < 10) continue;
        // 0 means not found. The optional fields vary in number, so type and source can only be
        // located from the "-", which is at index 6 at the earliest.
        size_t dash = 0;
        for (size_t i = 6; i < f.size(); ++i)
            if (f[i] == "-") { dash = i; break; }
        if (dash == 0 || dash + 2 >= f.size()) continue;
        MountEntry e;
        unsigned maj = 0, min = 0;
        if (std::sscanf(f[2].c_str(), "%u:%u", &maj, &min) != 2) continue;
        e.major = maj;
        e.minor = min;
        e.mount_point = unescape_octal(f[4]);
        e.fstype = f[dash + 1];
        e.source = unescape_octal(f[dash + 2]);
        entries.push_back(std::move(e));
    }
    return entries;
}

std::string volumes_proc_root() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    roots_from_env_locked(s);
    return s.proc_root.empty() ? "/proc" : s.proc_root;
}

std::string volumes_sys_root() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    roots_from_env_locked(s);
    return s.sys_root.empty() ? "/sys" : s.sys_root;
}

void volumes_set_roots(const std::string& proc_root, const std::string& sys_root) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Marks the environment as already read, so that it cannot replace these roots later. An empty
    // argument selects the default root.
    s.roots_from_env = true;
    s.proc_root = proc_root;
    s.sys_root = sys_root;
}

// An unreadable file gives an empty text, and with it an empty volume list.
std::string read_mountinfo() {
    std::string text;
    read_small_file(fs::path(volumes_proc_root()) / "self" / "mountinfo", &text);
    return text;
}

bool block_device_removable(const std::string& kernel_name, unsigned major, unsigned minor) {
    const fs::path sys = volumes_sys_root();
    std::error_code ec;
    fs::path dev = sys / "class" / "block" / kernel_name;
    // An empty name has to be tested by itself: the path would then be the class folder, which
    // exists.
    if (kernel_name.empty() || !fs::exists(dev, ec)) {
        // Sources like /dev/mapper/x or /dev/disk/by-label/x: go by device number.
        dev = sys / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor));
        if (!fs::exists(dev, ec)) return false;
    }
    // Entries under class/block are links. Resolving one gives the real device folder, where the
    // parent of sdb1 is sdb.
    fs::path real = fs::canonical(dev, ec);
    if (ec) real = dev;
    std::string disk = real.filename().string();
    if (fs::exists(real / "partition", ec)) {
        // A partition's directory sits inside its disk's directory.
        fs::path parent = real.parent_path();
        if (fs::exists(parent / "removable", ec)) disk = parent.filename().string();
        else disk = strip_partition(disk);
    }
    std::string value;
    if (disk.rfind("mmcblk", 0) == 0 &&
        read_small_file(sys / "class" / "block" / disk / "device" / "type", &value) && value.rfind("SD", 0) == 0)
        return true;  // an SD card; built-in readers report it as fixed
    if (!read_small_file(sys / "class" / "block" / disk / "removable", &value)) return false;
    return !value.empty() && value[0] == '1';
}

std::vector<Volume> volumes_list() {
    {
        // The lock ends with this block, because block_device_removable below takes the same mutex
        // through volumes_sys_root.
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.fake) return *s.fake;
    }
    std::vector<Volume> out;
    for (const MountEntry& e : parse_mountinfo(read_mountinfo())) {
        // The type is tested besides the source since a squashfs image is mounted from a /dev/loop
        // device and would pass the next test.
        if (is_pseudo_fs(e.fstype)) continue;
        if (e.source.rfind("/dev/", 0) != 0) continue;
        Volume v;
        v.path = e.mount_point;
        while (v.path.size() > 1 && v.path.back() == '/') v.path.pop_back();
        v.name = name_of(v.path);
        v.device = e.source;
        v.fstype = e.fstype;
        // Drops "/dev/". A rest such as "mapper/x" is no kernel name; clearing it makes the lookup
        // go by device number.
        std::string kernel_name = e.source.substr(5);
        if (kernel_name.find('/') != std::string::npos) kernel_name.clear();
        v.removable = block_device_removable(kernel_name, e.major, e.minor);
        struct statvfs st{};
        if (statvfs(v.path.c_str(), &st) == 0)
            v.capacity = static_cast<uint64_t>(st.f_blocks) * static_cast<uint64_t>(st.f_frsize);
        out.push_back(std::move(v));
    }
    return out;
}

namespace {
void notify_listeners() {
    // The listeners are copied and called without the lock, so they may list volumes or add and
    // remove listeners. One removed during the round is still called if it was in the copy.
    std::vector<std::function<void()>> fns;
    {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        for (auto& [id, fn] : s.listeners) fns.push_back(fn);
    }
    for (auto& fn : fns) fn();
}
}  // namespace

void volumes_set_fake(const std::vector<Volume>& volumes) {
    {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        // An empty list is a fake as well: volumes_list then reports no volumes instead of reading
        // the real mounts.
        s.fake = volumes;
    }
    notify_listeners();
}

void volumes_clear_fake() {
    {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.fake.reset();
    }
    notify_listeners();
}

bool volumes_have_fake() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.fake.has_value();
}

int volumes_add_change_listener(std::function<void()> fn) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Ids are not reused after removal, so a stale id cannot remove a newer listener.
    int id = s.next_listener++;
    s.listeners[id] = std::move(fn);
    return id;
}

void volumes_remove_change_listener(int id) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.listeners.erase(id);
}

}  // namespace platform
