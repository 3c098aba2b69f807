// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdinfo.h"

#include <cstddef>
#include <cstring>

// Keeps the one root record, hands its path out as text and tells a settings-file root from a
// folder.
struct SDINFO SDINFO = {};

const char* sdinfo_root(void)
{
    // Shared by all calls: the next call overwrites the text an earlier one returned.
    static char root[sizeof SDINFO.path + sizeof SDINFO.path_tail];
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&SDINFO) + offsetof(tSDINFO, path);
    size_t n = strnlen(reinterpret_cast<const char*>(bytes), sizeof root - 1);
    std::memcpy(root, bytes, n);
    root[n] = '\0';
    return root;
}

bool sdinfo_names_settings_file(const char* root)
{
    static const char kName[] = "system.cfg";
    const size_t k = sizeof kName - 1;
    const char* slash = std::strrchr(root, '/');
    const char* last = slash ? slash + 1 : root;
    const size_t n = std::strlen(last);
    // "mysystem.cfg" has n 12 and k 10, so comparing starts at 2; n >= k keeps that offset from
    // wrapping.
    return n >= k && std::memcmp(last + n - k, kName, k) == 0;
}
