// SPDX-License-Identifier: GPL-3.0-or-later
#include "window_state.h"

int32_t g_lastSelectedRow = -1;
