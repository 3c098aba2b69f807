// SPDX-License-Identifier: GPL-3.0-or-later
#include "fsync_dir.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <unistd.h>

int fsync_dir_of(const char* path)
{
    if (!path || !*path) {
        errno = EINVAL;
        return -1;
    }
    const std::string file(path);
    const size_t slash = file.rfind('/');
    // "a/b.ini" gives "a", "/b.ini" gives "/" and "b.ini" gives ".".
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : file.substr(0, slash));
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int res = ::fsync(fd);
    // A signal can interrupt the flush, so EINTR alone is tried again.
    while (res != 0 && errno == EINTR)
        res = ::fsync(fd);
    // close may overwrite errno, so the flush's own error is kept for the caller.
    const int err = errno;
    ::close(fd);
    errno = err;
    return res == 0 ? 0 : -1;
}
