// The description of the current recording root shared by the window, the
// settings and the update modules.
#pragma once

#include <cstdint>

#pragma pack(push, 1)
struct tSDINFO {
    uint8_t valid;
    uint8_t hasEvent;
    uint8_t notWritable;
    uint8_t flatFolder;
    char path[1024];
    char path_tail[1024];
};
#pragma pack(pop)

extern tSDINFO SDINFO;
