// SPDX-License-Identifier: GPL-3.0-or-later
// Process-wide settings of the viewer. main calls process_prepare once, first,
// before the application object and any thread exist (the window tests' main
// does the same).
#pragma once

namespace platform {

// SIGXFSZ ignored: a write beyond the file-size limit (ulimit -f) fails with
// EFBIG like a write to a full disk, and the writer reports it, instead of
// the signal ending the viewer in the middle of an export.
void process_prepare();

}  // namespace platform
