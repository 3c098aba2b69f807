// Disk appear/disappear callbacks on the main thread, from the mount watcher.
#include "sdcard.h"

#include "diskwatch.h"

namespace {
platform::DiskWatch* g_watch = nullptr;
}

void sdcard_register_disk_callbacks()
{
    if (g_watch) return;
    g_watch = new platform::DiskWatch([](const platform::Volume& v) { sdcard_disk_appeared(v.path.c_str()); },
                                      [](const platform::Volume& v) { sdcard_disk_disappeared(v.path.c_str()); });
    g_watch->start();
}

void sdcard_unregister_disk_callbacks()
{
    delete g_watch;
    g_watch = nullptr;
}
