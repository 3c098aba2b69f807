#include "volume_source.h"

#include <sys/statvfs.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "sdcard.h"

namespace {

std::mutex g_lock;
std::unique_ptr<std::vector<SdVolume>> g_fake;

std::string unescape(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size()) {
            out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 3), nullptr, 8)));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

bool removable_dev(const std::string& majmin)
{
    std::ifstream in("/sys/dev/block/" + majmin + "/removable");
    if (!in) {
        // a partition: its disk is the parent folder
        std::ifstream part("/sys/dev/block/" + majmin + "/../removable");
        int v = 0;
        return part >> v && v == 1;
    }
    int v = 0;
    return in >> v && v == 1;
}

std::vector<SdVolume> system_volumes()
{
    std::vector<SdVolume> out;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string id, parent, majmin, root, mnt;
        ls >> id >> parent >> majmin >> root >> mnt;
        SdVolume v;
        v.path = unescape(mnt);
        if (v.path.size() > 1 && v.path.back() == '/') v.path.pop_back();
        v.name = v.path.substr(v.path.find_last_of('/') + 1);
        v.removable = removable_dev(majmin);
        struct statvfs sv;
        if (statvfs(v.path.c_str(), &sv) == 0) v.capacity = static_cast<uint64_t>(sv.f_blocks) * sv.f_frsize;
        out.push_back(v);
    }
    return out;
}

}  // namespace

std::vector<SdVolume> volume_source_list()
{
    {
        std::lock_guard<std::mutex> lk(g_lock);
        if (g_fake) return *g_fake;
    }
    return system_volumes();
}

void volume_source_set_fake(const std::vector<SdVolume>* fake)
{
    std::lock_guard<std::mutex> lk(g_lock);
    if (fake) g_fake = std::make_unique<std::vector<SdVolume>>(*fake);
    else g_fake.reset();
}
