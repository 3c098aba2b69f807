// SPDX-License-Identifier: GPL-3.0-or-later
// Localized texts of the window by key (empty text when the key is unknown).
#pragma once

#include <QString>

QString app_text(const char* key);
