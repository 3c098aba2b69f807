// SPDX-License-Identifier: GPL-3.0-or-later
// Time to load and read system.cfg files that a hostile or damaged card could
// carry, each as large as the loader accepts (1 MiB): one section of many
// keys, many sections, CR-only line ends, and the camera's own small file.
// Prints the median of several runs per file in milliseconds against the
// goal of 50 ms for loading and reading any accepted file, and beside it the
// time of a plain reference on the same machine (reading the file's bytes and
// putting each line into a hash table), so that a loaded machine shows as such.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unordered_set>
#include <vector>

#include <unistd.h>

#include "configManager.h"
#include "iniparser.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Fills text with lines made by line(i) until one more would pass the limit.
template <typename F>
std::string up_to_limit(std::string text, F line)
{
    for (int i = 0;; i++) {
        std::string l = line(i);
        if (text.size() + l.size() > size_t(INI_MAX_FILE_SIZE))
            return text;
        text += l;
    }
}

double run_ms(const fs::path& root, int* result)
{
    std::memset(&SDINFO, 0, sizeof(tSDINFO));
    SDINFO.valid = 1;
    std::strncpy(SDINFO.path, root.c_str(), sizeof SDINFO.path - 1);
    BB_SETTING r;
    auto t0 = Clock::now();
    *result = configManager_readAll(&r);
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Reference: the file's lines into a hash set, nothing else.
double reference_ms(const fs::path& file)
{
    auto t0 = Clock::now();
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::unordered_set<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); i++)
        if (text[i] == '\n' || text[i] == '\r') {
            lines.insert(text.substr(start, i - start));
            start = i + 1;
        }
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count() + double(lines.size() & 0);
}

}  // namespace

int main()
{
    char tmpl[] = "/tmp/odr_bench_settings.XXXXXX";
    if (!::mkdtemp(tmpl))
        return 1;
    fs::path root = tmpl;
    fs::create_directories(root / "config");

    const std::string camera =
        "[GLOBAL]\r\nRECYCLE=1\r\nTIME_ZONE_INDEX=9\r\nOVERSPEED=120\r\n[AUTOREBOOT]\r\nUSE=1\r\n"
        "[USER]\r\nCAR=12GA3456\r\n[CH0]\r\nNORMAL_FRAME=30\r\nEVENT_FLAG=34\r\n[CH1]\r\nNORMAL_FRAME=30\r\n";
    struct File {
        const char* name;
        std::string text;
    };
    std::vector<File> files = {
        {"camera file", camera},
        {"one section, many keys", up_to_limit("[GLOBAL]\r\n", [](int i) { return "K" + std::to_string(i) + "=1\r\n"; })},
        {"many sections", up_to_limit(camera, [](int i) { return "[S" + std::to_string(i) + "]\r\nK=1\r\n"; })},
        {"many keys, CR only", up_to_limit("[GLOBAL]\r", [](int i) { return "K" + std::to_string(i) + "=1\r"; })},
        {"keys repeated", up_to_limit("[USER]\r\n", [](int i) { return "CAR=" + std::to_string(i) + "\r\n"; })},
    };

    std::printf("%-26s %10s %10s %8s %12s\n", "file", "bytes", "median ms", "goal ms", "reference ms");
    bool ok = true;
    for (const File& f : files) {
        std::ofstream(root / "config" / "system.cfg", std::ios::binary | std::ios::trunc) << f.text;
        std::vector<double> ms, ref;
        int res = 0;
        for (int i = 0; i < 7; i++) {
            ms.push_back(run_ms(root, &res));
            ref.push_back(reference_ms(root / "config" / "system.cfg"));
        }
        std::sort(ms.begin(), ms.end());
        std::sort(ref.begin(), ref.end());
        double median = ms[ms.size() / 2];
        ok = ok && res == 0 && median < 50.0;
        std::printf("%-26s %10zu %10.2f %8d %12.2f%s\n", f.name, f.text.size(), median, 50, ref[ref.size() / 2],
                    res == 0 ? "" : "  (not read)");
    }
    fs::remove_all(root);
    std::printf("%s\n", ok ? "all under the goal" : "GOAL MISSED");
    return ok ? 0 : 1;
}
