// SPDX-License-Identifier: GPL-3.0-or-later
// The view modes of the main window and its video view (g_ChannelMode,
// openGLView::setChannelMode): which camera pictures are shown, and how.
#pragma once

enum ViewMode : int {
    kViewChannel0 = 0,  // channel 0 alone, over the whole view
    kViewChannel1 = 1,  // channel 1 alone, over the whole view
    kViewBoth = 2,      // both side by side (any other value is laid out so)
};
