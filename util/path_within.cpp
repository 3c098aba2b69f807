// SPDX-License-Identifier: GPL-3.0-or-later
#include "path_within.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif

#include <atomic>
#include <cerrno>
#include <climits>
#include <deque>
#include <vector>

namespace {

// As many links as the system follows in one path.
constexpr int kMaxLinks = 40;
// openat2 gives EAGAIN when a rename elsewhere kept it from telling whether a
// ".." stayed below the root; it is asked again a few times.
constexpr int kBeneathTries = 8;

std::atomic<bool> g_use_openat2{true};

// Closes the descriptors it holds when it goes.
struct Fds {
    std::vector<int> fds;
    ~Fds()
    {
        for (int fd : fds)
            ::close(fd);
    }
    void pop()
    {
        ::close(fds.back());
        fds.pop_back();
    }
};

void close_keeping_errno(int fd)
{
    const int err = errno;
    ::close(fd);
    errno = err;
}

std::vector<std::string> split(const std::string& path)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        if (slash > start)
            out.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return out;
}

// The kernel's walk below dir_fd. -1 with errno ENOSYS where there is none.
int open_beneath(int dir_fd, const char* rel, int flags)
{
#if defined(SYS_openat2) && defined(RESOLVE_BENEATH)
    struct open_how how = {};
    how.flags = static_cast<unsigned long long>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (int i = 0; i < kBeneathTries; i++) {
        const long fd = ::syscall(SYS_openat2, dir_fd, rel, &how, sizeof how);
        if (fd >= 0)
            return static_cast<int>(fd);
        if (errno != EAGAIN && errno != EINTR)
            return -1;
    }
    return -1;
#else
    (void)dir_fd, (void)rel, (void)flags;
    errno = ENOSYS;
    return -1;
#endif
}

bool same_file(int fd, const struct stat& root)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 && st.st_dev == root.st_dev && st.st_ino == root.st_ino;
}

// Where an absolute link's target enters the root: the first of its leading
// folders that is the root itself (the system resolves each), and the names
// after it. False when none is.
bool enters_root(const struct stat& root, const std::string& target, std::vector<std::string>* rest)
{
    const std::vector<std::string> names = split(target);
    int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (size_t i = 0; fd >= 0; i++) {
        if (same_file(fd, root)) {
            ::close(fd);
            rest->assign(names.begin() + static_cast<std::ptrdiff_t>(i), names.end());
            return true;
        }
        if (i == names.size())
            break;
        const int next = ::openat(fd, names[i].c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    if (fd >= 0)
        ::close(fd);
    return false;
}

// The walk one name at a time: every name is opened with O_NOFOLLOW from the
// folder reached so far; a link's target takes its place in the names still
// to go (an absolute one only where it enters the root, and then from the
// root); ".." goes back to the folder the walk came from, never above the
// root.
int walk(int root_fd, const std::string& rel)
{
    struct stat root;
    if (::fstat(root_fd, &root) != 0)
        return -1;
    Fds stack;
    const int top = ::openat(root_fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (top < 0)
        return -1;
    stack.fds.push_back(top);
    const std::vector<std::string> first = split(rel);
    std::deque<std::string> names(first.begin(), first.end());
    int links = 0;
    while (!names.empty()) {
        const std::string name = names.front();
        names.pop_front();
        if (name == ".")
            continue;
        if (name == "..") {
            if (stack.fds.size() == 1) {
                errno = EXDEV;
                return -1;
            }
            stack.pop();
            continue;
        }
        const int fd = ::openat(stack.fds.back(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return -1;
        struct stat st;
        if (::fstat(fd, &st) != 0) {
            close_keeping_errno(fd);
            return -1;
        }
        if (S_ISDIR(st.st_mode)) {
            stack.fds.push_back(fd);
            continue;
        }
        if (!S_ISLNK(st.st_mode)) {
            ::close(fd);
            errno = ENOTDIR;
            return -1;
        }
        char target[PATH_MAX];
        const ssize_t n = ++links > kMaxLinks ? -1 : ::readlinkat(fd, "", target, sizeof target - 1);
        const int err = links > kMaxLinks ? ELOOP : n == 0 ? ENOENT : errno;
        ::close(fd);
        if (n <= 0) {
            errno = err;
            return -1;
        }
        target[n] = '\0';
        std::vector<std::string> more;
        if (target[0] == '/') {
            if (!enters_root(root, target, &more)) {
                errno = EXDEV;
                return -1;
            }
            while (stack.fds.size() > 1)
                stack.pop();
        } else {
            more = split(target);
        }
        names.insert(names.begin(), more.begin(), more.end());
    }
    const int out = stack.fds.back();
    stack.fds.pop_back();
    return out;
}

}  // namespace

int within_open_root(const char* root)
{
    if (!root || !*root) {
        errno = ENOENT;
        return -1;
    }
    return ::open(root, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

int within_open_folder(int root_fd, const char* rel)
{
    const std::string path = rel && *rel ? rel : ".";
    if (path[0] == '/') {
        errno = EXDEV;
        return -1;
    }
    if (g_use_openat2.load(std::memory_order_relaxed)) {
        const int fd = open_beneath(root_fd, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        // EXDEV may be an absolute link that leads into the root, which the
        // kernel's walk refuses; EPERM a sandbox that forbids openat2.
        if (fd >= 0 || (errno != ENOSYS && errno != EXDEV && errno != EPERM && errno != EAGAIN))
            return fd;
    }
    return walk(root_fd, path);
}

int within_open_parent(int root_fd, const char* rel, bool follow_last, std::string* name)
{
    std::string path = rel ? rel : "";
    struct stat root;
    if (::fstat(root_fd, &root) != 0)
        return -1;
    for (int links = 0;; links++) {
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        const size_t slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
        const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
        if (last.empty() || last == "." || last == "..") {
            errno = EINVAL;
            return -1;
        }
        const int dir = within_open_folder(root_fd, folder.c_str());
        if (dir < 0)
            return -1;
        struct stat st;
        if (!follow_last || ::fstatat(dir, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
            *name = last;
            return dir;
        }
        char target[PATH_MAX];
        const ssize_t n = links >= kMaxLinks ? -1 : ::readlinkat(dir, last.c_str(), target, sizeof target - 1);
        const int err = links >= kMaxLinks ? ELOOP : n == 0 ? ENOENT : errno;
        ::close(dir);
        if (n < 0 && err == EINVAL)
            continue;  // no link any more: the name was swapped meanwhile; looked at again
        if (n <= 0) {
            errno = err;
            return -1;
        }
        target[n] = '\0';
        if (target[0] == '/') {
            std::vector<std::string> rest;
            if (!enters_root(root, target, &rest)) {
                errno = EXDEV;
                return -1;
            }
            path.clear();
            for (const std::string& r : rest)
                path += (path.empty() ? "" : "/") + r;
        } else {
            path = folder.empty() ? std::string(target) : folder + "/" + target;
        }
        if (path.size() >= PATH_MAX) {
            errno = ENAMETOOLONG;
            return -1;
        }
    }
}

void within_use_openat2(bool use)
{
    g_use_openat2.store(use, std::memory_order_relaxed);
}
