// SPDX-License-Identifier: GPL-3.0-or-later
#include "webengine.h"

#include <QCoreApplication>

#include <unistd.h>

namespace platform {

namespace {
// Tells whether starting Chromium would end this process: the overload without arguments gathers
// user ids, environment and command line into a WebEngineEnv, and the other one judges it.
bool g_fakeRoot = false;
}  // namespace

bool web_engine_can_start(const WebEngineEnv& env)
{
    if (!env.root) return true;
    const QString d = env.disableSandbox.trimmed();
    // Blank text or 0 leaves the sandbox on, so the flags below still decide.
    if (!d.isEmpty() && d != QLatin1String("0")) return true;
    const QString noSandbox = QStringLiteral("--no-sandbox");
    return env.chromiumFlags.split(QLatin1Char(' '), Qt::SkipEmptyParts).contains(noSandbox) ||
           env.arguments.contains(noSandbox);
}

bool web_engine_can_start()
{
    WebEngineEnv env;
    env.root = g_fakeRoot || getuid() == 0 || geteuid() == 0;
    env.disableSandbox = qEnvironmentVariable("QTWEBENGINE_DISABLE_SANDBOX");
    env.chromiumFlags = qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS");
    // Without an application object the arguments stay empty, and --no-sandbox counts only from
    // the environment.
    if (QCoreApplication::instance()) env.arguments = QCoreApplication::arguments();
    return web_engine_can_start(env);
}

void web_engine_set_fake_root(bool on) { g_fakeRoot = on; }

}  // namespace platform
