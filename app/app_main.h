// SPDX-License-Identifier: GPL-3.0-or-later
// The application's main routine: builds the application, the delegate and
// the main window, routes open-file requests and runs the event loop.
#pragma once

int odrview_main(int argc, char** argv);
