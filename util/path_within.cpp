// SPDX-License-Identifier: GPL-3.0-or-later
#include "path_within.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

// As many links as the system follows in one path.
constexpr int kMaxLinks = 40;

std::string real_path(const std::string& path)
{
    char* r = ::realpath(path.c_str(), nullptr);
    if (!r) return {};
    std::string out(r);
    std::free(r);
    return out;
}

std::string resolve(std::string path, bool follow_last, int links)
{
    if (path.empty() || links > kMaxLinks) return {};
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path == "/") return path;
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name == "." || name == "..") return real_path(path);

    std::string dir = real_path(folder);
    if (dir.empty()) {
        // A folder that does not exist (yet) may still be a dangling link.
        if (errno != ENOENT && errno != ENOTDIR) return {};
        dir = resolve(folder, true, links + 1);
        if (dir.empty()) return {};
    }
    const std::string full = (dir == "/" ? dir : dir + "/") + name;
    struct stat st;
    if (::lstat(full.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? full : std::string();
    if (!follow_last || !S_ISLNK(st.st_mode)) return full;
    char target[PATH_MAX];
    const ssize_t n = ::readlink(full.c_str(), target, sizeof target - 1);
    if (n <= 0) return {};
    target[n] = '\0';
    return resolve(target[0] == '/' ? std::string(target) : dir + "/" + target, true, links + 1);
}

}  // namespace

std::string path_write_target(const char* path, bool follow_last)
{
    return path ? resolve(path, follow_last, 0) : std::string();
}

bool path_within(const char* root, const char* path, bool follow_last)
{
    const std::string top = path_write_target(root, true);
    const std::string target = path_write_target(path, follow_last);
    if (top.empty() || target.empty()) return false;
    if (top == "/") return true;
    return target == top || (target.size() > top.size() && target.compare(0, top.size(), top) == 0 &&
                             target[top.size()] == '/');
}
