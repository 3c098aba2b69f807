// SPDX-License-Identifier: GPL-3.0-or-later
// Reaching a file below the folder the user opened without ever leaving it.
// A card is not trusted: a symbolic link on it (the file itself, or a folder
// on the way to it) may lead to any file of the user's, and whoever may write
// the card may swap a folder for such a link at any moment. So a write never
// goes through a path resolved twice: the folder that receives the file is
// opened here, from the opened root's descriptor, in one walk that refuses to
// leave the root, and the caller then makes, renames and removes names
// relative to that descriptor (openat, renameat, unlinkat).
// No Qt; any thread. Every descriptor returned is the caller's to close.
#pragma once

#include <string>

// Opens the folder the user opened, its own links followed (the folder the
// user opened is where they lead): O_PATH | O_DIRECTORY. -1 with errno.
int within_open_root(const char* root);

// Opens the folder rel (relative; empty or "." for the root itself) below the
// root open at root_fd as O_PATH | O_DIRECTORY, a base for openat and its
// kin. Links on the way are followed where they stay below the root: relative
// ones, and absolute ones that lead into it. A ".." or a link that leaves the
// root gives -1 with errno EXDEV. The kernel does the walk (openat2 with
// RESOLVE_BENEATH); where it cannot (no openat2, an absolute link into the
// root), one name at a time with O_NOFOLLOW.
int within_open_folder(int root_fd, const char* rel);

// The folder that holds the file rel names below the root (opened as
// within_open_folder opens it) and the file's name there. With follow_last,
// rel's own last link is followed too, as a write through it would (so the
// folder and name are those of the file it leads to; a dangling link gives
// the file it would make); without, the name is rel's last name (a rename
// onto it or a removal replaces or removes the link itself). -1 with errno:
// EXDEV when the file lies outside the root, ELOOP for a loop of links,
// EINVAL when rel ends in "." or "..".
int within_open_parent(int root_fd, const char* rel, bool follow_last, std::string* name);

// Tests: false makes every walk go one name at a time, as on a kernel without
// openat2. True by default.
void within_use_openat2(bool use);
