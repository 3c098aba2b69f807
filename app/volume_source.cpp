// The card scan's view of the mounted volumes, from the platform layer.
#include "sdcard.h"
#include "volumes.h"

std::vector<SdVolume> sdcard_list_volumes()
{
    std::vector<SdVolume> out;
    for (const platform::Volume& v : platform::volumes_list()) {
        SdVolume s;
        s.path = v.path;
        s.name = v.name;
        s.removable = v.removable;
        s.capacity = v.capacity;
        out.push_back(s);
    }
    return out;
}
