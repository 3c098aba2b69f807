// SPDX-License-Identifier: GPL-3.0-or-later
// Flushing to the disk, for writers that replace a file by renaming a complete
// temporary over it: flush the temporary before the rename, and the folder
// after it, so that after a power loss the name holds either the earlier file
// or the whole new one. No Qt; callable from any thread; blocks until the
// disk has the data.
#pragma once

// fsync of an open file. A file that cannot be flushed at all (a device, a
// file system without fsync) counts as flushed. false with errno on failure.
bool file_sync_fd(int fd);

// Flushes the folder that holds path (its names: a rename or a new file made
// there). A path without a slash is in the current folder. false with errno
// on failure (EINVAL for an empty path).
bool file_sync_folder_of(const char* path);

// Flushes the folder open at dir_fd (any descriptor of it, O_PATH too).
// false with errno on failure.
bool file_sync_folder_at(int dir_fd);
