// SPDX-License-Identifier: GPL-3.0-or-later
#include "catalog.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cfs.h"

namespace {

bool is_regular(const std::string& folder, const struct dirent* e)
{
    // The directory entry usually settles the type without a stat call. Only file systems that
    // report no type, and symbolic links, need one.
    if (e->d_type == DT_REG)
        return true;
    if (e->d_type != DT_UNKNOWN && e->d_type != DT_LNK)
        return false;
    struct stat st;
    // stat follows links, so a link to a regular file counts and a dangling one does not. The
    // folder must already end in "/".
    return stat((folder + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Names of the matching regular files of folder (ending in "/"), in byte order.
std::vector<std::string> matching_files(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* d = opendir(folder.c_str());
    // A folder that cannot be opened looks the same as an empty one.
    if (!d)
        return names;
    while (const struct dirent* e = readdir(d)) {
        if (catalog_name_matches(e->d_name) && is_regular(folder, e))
            names.emplace_back(e->d_name);
    }
    closedir(d);
    // readdir promises no order. Sorting here fixes the walk order that catalog_scan keeps for
    // equal times; "B.odr" comes before "a.odr".
    std::sort(names.begin(), names.end());
    return names;
}

// Appends to out, so it can be called once per folder. A missing folder still gets its entry, with
// zero counts.
void walk(const std::string& folder, bool event_folder, size_t max_path, CatalogResult* out)
{
    CatalogFolder f;
    f.folder = folder;
    for (const std::string& name : matching_files(folder)) {
        // Counted before any check, so files that end up in too_long or failed are included.
        f.files++;
        std::string path = folder + name;
        // The size leaves out the terminating zero: with max_path 260, a path of 259 bytes passes
        // and one of 260 does not.
        if (max_path != 0 && path.size() >= max_path) {
            out->too_long.push_back(path);
            continue;
        }
        tCFS_HANDLE* h = cfs_load_event(path.c_str());
        if (!h) {
            out->failed.push_back(path);
            continue;
        }
        // The bound keeps the loop inside the events table. A recording with no events gives no
        // rows but is not a failure.
        const uint32_t n = std::min<uint32_t>(h->event_hdr.count, ORBEK_MAX_EVENTS);
        for (uint32_t i = 0; i < n; ++i) {
            const EVENT& ev = h->event_hdr.events[i];
            CatalogRow r;
            r.path = path;
            r.time = ev.time;
            r.event_id = static_cast<int>(ev.type);
            r.filepos = static_cast<uint32_t>(ev.filepos);
            r.event_idx = static_cast<int>(i);
            r.cam_count = static_cast<int>(h->main_hdr.cam_count);
            r.event_folder = event_folder;
            out->rows.push_back(std::move(r));
            f.rows++;
        }
        // The rows hold copies by now, so nothing refers to the handle once it is freed.
        cfs_close(h);
    }
    (event_folder ? out->event_files : out->normal_files) += f.files;
    out->folders.push_back(std::move(f));
}

}  // namespace

std::string CatalogRow::date_time() const
{
    char buf[64];
    // Zero padding gives usual dates a fixed width, which makes text order equal time order:
    // "2024-03-07" sorts before "2024-11-02".
    snprintf(buf, sizeof(buf), "%04d-%02d-%02d %02d:%02d:%02d", time.year, time.month, time.day, time.hour,
             time.minute, time.second);
    return buf;
}

bool catalog_name_matches(const char* name)
{
    // Mixed case such as "Odr" does not match, and a null name is simply no match.
    return name && (strstr(name, "odr") || strstr(name, "ODR"));
}

int catalog_count_files(const char* folder)
{
    if (!folder)
        return 0;
    std::string f = folder;
    if (f.empty() || f.back() != '/')
        f += '/';
    // No file is opened here, so the count includes files that catalog_scan would report as
    // failed.
    return static_cast<int>(matching_files(f).size());
}

CatalogResult catalog_scan(const std::string& root, bool flat, bool with_event, size_t max_path)
{
    CatalogResult out;
    std::string base = root;
    if (base.empty() || base.back() != '/')
        base += '/';
    // A flat root ignores with_event, and its files count as normal ones.
    if (flat) {
        walk(base, false, max_path, &out);
    } else {
        walk(base + "data/", false, max_path, &out);
        if (with_event)
            walk(base + "event/", true, max_path, &out);
    }
    // Collected in walk order; one stable sort by time keeps it for equal times.
    // The key is the row's date-and-time text, compared as text.
    std::vector<std::pair<std::string, size_t>> keys(out.rows.size());
    // Each text is built once here instead of in every comparison, paired with the row's index.
    for (size_t i = 0; i < keys.size(); ++i)
        keys[i] = {out.rows[i].date_time(), i};
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<CatalogRow> sorted;
    sorted.reserve(out.rows.size());
    for (const auto& k : keys)
        sorted.push_back(std::move(out.rows[k.second]));
    out.rows = std::move(sorted);
    return out;
}
