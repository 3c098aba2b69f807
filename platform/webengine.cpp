#include "webengine.h"

#include <QCoreApplication>

#include <unistd.h>

namespace platform {

namespace {
bool g_fakeRoot = false;

bool hasNoSandbox(const QStringList& words)
{
    for (const QString& w : words)
        if (w == QLatin1String("--no-sandbox")) return true;
    return false;
}
}  // namespace

bool web_engine_can_start(const WebEngineEnv& env)
{
    if (!env.root) return true;
    const QString d = env.disableSandbox.trimmed();
    if (!d.isEmpty() && d != QLatin1String("0")) return true;
    return hasNoSandbox(env.chromiumFlags.split(QLatin1Char(' '), Qt::SkipEmptyParts)) ||
           hasNoSandbox(env.arguments);
}

bool web_engine_can_start()
{
    WebEngineEnv env;
    env.root = g_fakeRoot || getuid() == 0 || geteuid() == 0;
    env.disableSandbox = qEnvironmentVariable("QTWEBENGINE_DISABLE_SANDBOX");
    env.chromiumFlags = qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS");
    if (QCoreApplication::instance()) env.arguments = QCoreApplication::arguments();
    return web_engine_can_start(env);
}

void web_engine_set_fake_root(bool on) { g_fakeRoot = on; }

}  // namespace platform
