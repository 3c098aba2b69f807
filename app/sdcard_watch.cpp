// Disk appear/disappear callbacks on the main thread.
#include "sdcard.h"

void sdcard_register_disk_callbacks() {}

void sdcard_unregister_disk_callbacks() {}
