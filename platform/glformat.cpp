// SPDX-License-Identifier: GPL-3.0-or-later
#include "glformat.h"

#include <QCoreApplication>

#include <dlfcn.h>
#include <link.h>

#include <cstring>

namespace platform {

// Describes the OpenGL format, makes it the default for later surfaces, and pins driver libraries
// in memory at application teardown.
QSurfaceFormat gl_legacy_format() {
    QSurfaceFormat f;
    f.setRenderableType(QSurfaceFormat::OpenGL);
    f.setProfile(QSurfaceFormat::CompatibilityProfile);
    f.setVersion(2, 1);
    f.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    f.setSwapInterval(1);
    f.setRedBufferSize(8);
    f.setGreenBufferSize(8);
    f.setBlueBufferSize(8);
    return f;
}

void gl_prepare_application() {
    QSurfaceFormat::setDefaultFormat(gl_legacy_format());
    // Qt needs this attribute set before the application object is constructed, so it is skipped
    // once one exists.
    if (!QCoreApplication::instance()) QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // Runs while the application object is being destroyed, before the display
    // connection closes and Mesa would unload its driver.
    static bool registered = false;
    // Guards against adding the routine again on a repeated call.
    if (!registered) {
        registered = true;
        qAddPostRoutine(gl_keep_driver_loaded);
    }
}

void gl_keep_driver_loaded() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            const char* name = info->dlpi_name;
            // RTLD_NOLOAD matches only libraries already loaded, and RTLD_NODELETE then marks them
            // as never to be unloaded, so the handle can be dropped.
            if (name && (std::strstr(name, "_dri") || std::strstr(name, "GLX_mesa") || std::strstr(name, "LLVM")))
                dlopen(name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}

}  // namespace platform
