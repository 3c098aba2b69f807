// SPDX-License-Identifier: GPL-3.0-or-later
// Makes the creation, rename or removal of a file last: flushes the folder
// that holds it to the storage device. Any thread; no Qt.
#pragma once

// Opens the folder of path (the text before its last "/"; "." when there is
// none) read-only and fsyncs it. 0 when flushed; -1 with errno when the
// folder cannot be opened or the flush fails (EINVAL: the file system keeps
// no folder flush).
int fsync_dir_of(const char* path);
