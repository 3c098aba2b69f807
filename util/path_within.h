// SPDX-License-Identifier: GPL-3.0-or-later
// Where a write through a path ends up. A card is not trusted: a symbolic
// link on it (the file itself, or a folder on the way to it) may lead to any
// file of the user's, and the viewer never writes, replaces or removes a file
// outside the folder it opened because of such a link. No Qt; any thread.
// The answer holds for the moment of the call: the folders are not expected
// to change under the viewer.
#pragma once

#include <string>

// The absolute path, free of links, "." and "..", of the file that a write
// to path reaches: every folder's links followed, and the last name's link
// too when follow_last (as open() and a rename onto a resolved name do; an
// unlink or a rename onto the name itself does not follow it). Names that do
// not exist yet stay as they are, so a dangling link leads to the file it
// would create. Empty when it cannot be told (a loop of links, an unreadable
// link, a "." or ".." below a missing folder).
std::string path_write_target(const char* path, bool follow_last);

// Whether a write to path (as path_write_target resolves it) stays in the
// folder root or below it; root's own links are followed (the folder the
// user opened is where they lead). False when either cannot be told.
bool path_within(const char* root, const char* path, bool follow_last);
