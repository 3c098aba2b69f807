// SPDX-License-Identifier: GPL-3.0-or-later
// OpenGL context set-up for the video view. Call once in main() BEFORE the
// QApplication is constructed:
//
//   platform::gl_prepare_application();
//   QApplication app(argc, argv);
//
// It makes every context a 2.1 compatibility-profile context (the renderer's
// shaders have no version line, upload luminance textures and draw from
// client-side arrays, which core profiles refuse) and lets contexts share
// resources (QtWebEngine, behind the map, asks for it). It also keeps the
// GL driver loaded when the application object goes away (gl_keep_driver_loaded).
#pragma once

#include <QSurfaceFormat>

namespace platform {

QSurfaceFormat gl_legacy_format();
void gl_prepare_application();

// Keeps the loaded GL driver libraries (Mesa's *_dri, libGLX_mesa, libLLVM) in
// memory until the process ends. Mesa unloads its driver when the last display
// connection closes, after which LeakSanitizer can no longer tell that leaks
// inside it belong to the system libraries. gl_prepare_application arranges a
// call at application teardown; call it yourself only without that.
void gl_keep_driver_loaded();

}  // namespace platform
