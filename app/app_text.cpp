// SPDX-License-Identifier: GPL-3.0-or-later
#include "app_text.h"

#include "bundle.h"

// Each call looks the key up again; nothing is cached here.
QString app_text(const char* key) { return platform::localized(key); }
