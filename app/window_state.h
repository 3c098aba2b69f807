// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's own state (main thread only): the row opened last. The
// ID and password accepted last belong to PasswordController.
#pragma once

#include <cstdint>

extern int32_t g_lastSelectedRow;       // row opened last, -1 none
