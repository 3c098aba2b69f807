#include "window_state.h"

int32_t g_lastSelectedRow = -1;
