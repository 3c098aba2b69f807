#include "app_text.h"

#include "bundle.h"

QString app_text(const char* key) { return platform::localized(key); }
