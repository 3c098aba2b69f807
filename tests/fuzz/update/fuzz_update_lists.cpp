// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds arbitrary bytes to the readers of the update server's files and to
// the version comparisons; every reader must stay inside its buffers and
// hand out only names that are safe in the download folder.
#include "fwdl_files.h"
#include "odr_log.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string temp_path()
{
    static std::string path = [] {
        char tmpl[] = "/tmp/odr_fuzz_update.XXXXXX";
        const int fd = mkstemp(tmpl);
        if (fd >= 0)
            close(fd);
        return std::string(tmpl);
    }();
    return path;
}

bool terminated(const char* s, size_t size) { return memchr(s, '\0', size) != nullptr; }

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The readers log every key line; keep the fuzzer's output readable.
    if (!freopen("/dev/null", "w", stdout))
        return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = temp_path();
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);

    FWDL_ENTRY entries[FWDL_MAX_ENTRIES];
    memset(entries, 0, sizeof entries);
    const FW_DESC table[1] = {{"KV770", "1.0.0.0"}};
    for (int with_table = 0; with_table < 2; ++with_table) {
        memset(entries, 0, sizeof entries);
        const int r = read_version_info(path.c_str(), FWDL_MAX_ENTRIES, entries, with_table ? 1 : -1,
                                        with_table ? table : nullptr);
        for (const auto& e : entries) {
            if (!terminated(e.name, sizeof e.name) || !terminated(e.file, sizeof e.file) ||
                !terminated(e.md5_file, sizeof e.md5_file) || !terminated(e.ver, sizeof e.ver) ||
                !terminated(e.date, sizeof e.date))
                abort();
            if (r > 0 && e.file[0] && !fwdl_is_safe_file_name(e.file))
                abort();
        }
        if (r > 0)
            FWDL_compare_fw_version(entries[0].ver, entries[1].ver);
    }

    VIEWER_VERSION rec;
    memset(&rec, 0, sizeof rec);
    if (read_viewer_version_info(path.c_str(), &rec) >= 0 && rec.file[0] && !fwdl_is_safe_file_name(rec.file))
        abort();
    if (!terminated(rec.version, sizeof rec.version) || !terminated(rec.file, sizeof rec.file))
        abort();
    FWDL_compare_viewer_version(rec.version, rec.date);

    char digest[65];
    if (read_md5_file(path.c_str(), digest, sizeof digest) == 0 && strlen(digest) != 32)
        abort();
    return 0;
}
