// SPDX-License-Identifier: GPL-3.0-or-later
#include "process.h"

#include <signal.h>

#include <cerrno>
#include <cstring>

#define ODR_LOG_MODULE "platform"
#include "odr_log.h"

namespace platform {

void process_prepare()
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // A failure is only logged and the viewer starts anyway. Programs it launches inherit the
    // ignored signal, since exec keeps that disposition.
    if (sigaction(SIGXFSZ, &ignore, nullptr) != 0) ODR_PLOG("SIGXFSZ not ignored: %s", std::strerror(errno));
}

}  // namespace platform
