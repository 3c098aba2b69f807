// SPDX-License-Identifier: GPL-3.0-or-later
// odrview: the dash-camera recording viewer.
#include <QApplication>

#include <memory>

#include "AppDelegate.h"
#include "ViewController.h"
#include "app_main.h"
#include "audioqueue.h"

// The process ends once the viewer's own teardown is done (see audio_exit).
int main(int argc, char** argv) { platform::audio_exit(odrview_main(argc, argv)); }

#if defined(__SANITIZE_ADDRESS__)
// Sanitizer builds: Chromium inside QtWebEngine (the map) frees some of its own
// objects through a base type with sized delete, which AddressSanitizer cannot
// be told to ignore for that library alone.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
#endif
