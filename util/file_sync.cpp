// SPDX-License-Identifier: GPL-3.0-or-later
#include "file_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

bool file_sync_fd(int fd)
{
    int rc;
    do
        rc = ::fsync(fd);
    while (rc != 0 && errno == EINTR);
    // EINVAL, ENOTSUP, ENOSYS: this kind of file has nothing to flush.
    return rc == 0 || errno == EINVAL || errno == ENOTSUP || errno == ENOSYS;
}

bool file_sync_folder_of(const char* path)
{
    if (!path || !*path) {
        errno = EINVAL;
        return false;
    }
    const char* slash = std::strrchr(path, '/');
    const std::string folder = !slash ? std::string(".") : slash == path ? std::string("/")
                                                                          : std::string(path, slash);
    const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = file_sync_folder_at(fd);
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}

bool file_sync_folder_at(int dir_fd)
{
    // An O_PATH descriptor cannot be flushed: the folder is opened for it.
    const int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = file_sync_fd(fd);
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}
