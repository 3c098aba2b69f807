// SPDX-License-Identifier: GPL-3.0-or-later
#include "fwdl.h"

#include "http.h"
#include "md5.h"
#include "os_thread.h"
#include "path_within.h"
#define ODR_LOG_MODULE "update"
#include "odr_log.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

FIRMWARE_VERSION g_FIRMWARE_VERSION;
VIEWER_VERSION g_VIEWER_VERSION[2];

namespace {

constexpr int kFetchTimeoutMs = 5000;

std::mutex g_url_mutex;
std::string g_server_url;
std::string g_record_file;  // guarded by g_url_mutex

std::atomic_ref<int32_t> shared(int32_t& v) { return std::atomic_ref<int32_t>(v); }


// Removes a regular file only; a directory of that name is left alone.
void remove_file(const char* path)
{
    struct stat st;
    if (lstat(path, &st) == 0 && !S_ISDIR(st.st_mode))
        unlink(path);
}

// ---- Files in the download folder ----
//
// Every file of a context is looked at, made, renamed and removed by its name
// relative to the folder's descriptor, never through the folder's path: a
// link swapped in for the folder meanwhile changes nothing.

bool exists_in(const FWDL_CTX* ctx, const char* name)
{
    struct stat st;
    return fstatat(ctx->folder_fd, name, &st, 0) == 0;
}

bool name_taken(const FWDL_CTX* ctx, const char* name)
{
    struct stat st;
    return fstatat(ctx->folder_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Removes a file (or a link) only; a directory of that name is left alone.
void remove_in(const FWDL_CTX* ctx, const char* name)
{
    struct stat st;
    if (fstatat(ctx->folder_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
        unlinkat(ctx->folder_fd, name, 0);
}

// The file name in the folder for reading (not through a link), or null.
FILE* open_in(const FWDL_CTX* ctx, const char* name)
{
    const int fd = openat(ctx->folder_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    FILE* f = fd < 0 ? nullptr : fdopen(fd, "rb");
    if (f == nullptr && fd >= 0)
        close(fd);
    return f;
}

// Longest file name the folder takes.
size_t folder_name_max(const FWDL_CTX* ctx)
{
    const long n = fpathconf(ctx->folder_fd, _PC_NAME_MAX);
    return n > 0 ? static_cast<size_t>(n) : 255;
}

// The k-th candidate for name: name itself for k 1, else "base (k).ext"
// (the extension after the last dot that does not start the name).
void candidate_name(char* out, size_t size, const char* name, int k)
{
    if (k == 1) {
        snprintf(out, size, "%s", name);
        return;
    }
    const char* dot = strrchr(name, '.');
    if (dot == nullptr || dot == name)
        dot = name + strlen(name);
    snprintf(out, size, "%.*s (%d)%s", static_cast<int>(dot - name), name, k, dot);
}

// A name in folder that no file holds yet: name, or "base (2).ext" and so on.
// With companion (e.g. ".txt"), the name with it appended must be free and
// fit as well, so that a file and its companion keep one name. Writes the
// name and the joined path; -1 when no candidate fits the folder's name limit
// or the path buffer (an over-long name is refused, never cut), -2 when
// every candidate is taken.
int free_name(const FWDL_CTX* ctx, const char* name, char* out_name, size_t name_size, char* out_path,
              size_t path_size, int first_k = 1, const char* companion = "")
{
    const char* folder = ctx->folder;
    const size_t name_max = folder_name_max(ctx);
    const size_t extra = strlen(companion);
    for (int k = first_k; k < 1000; ++k) {
        char cand[FWDL_FIELD_MAX + 16];
        candidate_name(cand, sizeof cand, name, k);
        if (strlen(cand) + extra > name_max || strlen(cand) + extra >= name_size) {
            ODR_LOG("file name too long: \"%s\"\n", cand);
            return -1;
        }
        char with_companion[FWDL_PATH_MAX];
        char companion_name[FWDL_FIELD_MAX + 16];
        if (make_path(out_path, path_size, folder, cand) != 0 ||
            snprintf(with_companion, sizeof with_companion, "%s%s", out_path, companion) >=
                static_cast<int>(sizeof with_companion))
            return -1;
        snprintf(companion_name, sizeof companion_name, "%s%s", cand, companion);
        if (!name_taken(ctx, cand) && (extra == 0 || !name_taken(ctx, companion_name))) {
            snprintf(out_name, name_size, "%s", cand);
            return 0;
        }
    }
    ODR_LOG("no free name for \"%s\" in %s\n", name, folder);
    return -2;
}

// The check's result when the list fetched into folder can take no name
// there: FWDL_CHECK_PATH_TOO_LONG or FWDL_CHECK_NO_FREE_NAME; 0 when it has one.
int list_name(const FWDL_CTX* ctx, const char* name, char* out_name, size_t name_size, char* out_path,
              size_t path_size)
{
    const int r = free_name(ctx, name, out_name, name_size, out_path, path_size);
    if (r == 0)
        return 0;
    return r == -2 ? FWDL_CHECK_NO_FREE_NAME : FWDL_CHECK_PATH_TOO_LONG;
}

// Moves the file named from to a free name based on name in the folder
// without ever replacing a file: the rename itself refuses a taken name, so a
// file that appears meanwhile is not lost either. 0 with the name and path
// written, or -1.
int move_to_free_name(const FWDL_CTX* ctx, const char* from, const char* name, char* out_name, size_t name_size,
                      char* out_path, size_t path_size, const char* companion = "")
{
    int k = 1;
    for (int tries = 0; tries < 1000; ++tries) {
        if (free_name(ctx, name, out_name, name_size, out_path, path_size, k, companion) != 0)
            return -1;
        if (renameat2(ctx->folder_fd, from, ctx->folder_fd, out_name, RENAME_NOREPLACE) == 0)
            return 0;
        if (errno == EEXIST) {
            ++k;
            continue;
        }
        if (errno != EINVAL && errno != ENOSYS)
            return -1;
        // A file system without no-replace renames: the check just made has to do.
        return renameat(ctx->folder_fd, from, ctx->folder_fd, out_name) == 0 ? 0 : -1;
    }
    return -1;
}

// ---- The viewer's record of its last firmware download ----
//
// Lines "key=value" under a first line of its own: the download folder, the
// file's and the companion's names there, version, date and the file's MD5.

constexpr const char* kRecordHead = "odrview firmware download record 1";

bool has_line_break(const char* s) { return strpbrk(s, "\r\n") != nullptr; }

// Writes the record of a complete firmware run through a temporary, creating
// its folder. Nothing is written without a record file set.
void write_record(const char* folder, const FWDL_ENTRY& e, const char* file, const char* companion,
                  const char* digest)
{
    const std::string path = FWDL_get_record_file();
    if (path.empty())
        return;
    if (has_line_break(folder) || has_line_break(e.ver) || has_line_break(e.date)) {
        ODR_LOG("no record for %s\n", file);
        return;
    }
    for (size_t i = path.find('/', 1); i != std::string::npos; i = path.find('/', i + 1))
        mkdir(path.substr(0, i).c_str(), 0700);
    const std::string tmp = path + ".new";
    FILE* f = fopen(tmp.c_str(), "w");
    if (f == nullptr) {
        ODR_LOG("cannot write %s: %s\n", tmp.c_str(), strerror(errno));
        return;
    }
    fprintf(f, "%s\nfolder=%s\nfile=%s\ncompanion=%s\nver=%s\ndate=%s\nmd5=%s\n", kRecordHead, folder, file,
            companion, e.ver, e.date, digest);
    if (fclose(f) != 0 || rename(tmp.c_str(), path.c_str()) != 0) {
        ODR_LOG("cannot write %s\n", path.c_str());
        remove_file(tmp.c_str());
    }
}

// Reads the record into entry 0 and the digest when it was made for this
// folder. 1 read, 0 none (missing, another folder's, or not a whole record).
int read_record(FWDL_CTX* ctx)
{
    const std::string path = FWDL_get_record_file();
    FILE* f = path.empty() ? nullptr : fopen(path.c_str(), "r");
    if (f == nullptr)
        return 0;
    char line[FWDL_PATH_MAX + 16];
    std::string folder, file, companion, ver, date, md5;
    bool head = false, whole = true;
    while (fgets(line, sizeof line, f) != nullptr) {
        const size_t n = strlen(line);
        if (n == 0 || line[n - 1] != '\n') {
            whole = false;  // longer than any field: not a record of ours
            break;
        }
        line[n - 1] = '\0';
        if (!head) {
            head = strcmp(line, kRecordHead) == 0;
            if (!head)
                break;
            continue;
        }
        const char* eq = strchr(line, '=');
        if (eq == nullptr)
            continue;
        const std::string key(line, static_cast<size_t>(eq - line)), value(eq + 1);
        if (key == "folder") folder = value;
        else if (key == "file") file = value;
        else if (key == "companion") companion = value;
        else if (key == "ver") ver = value;
        else if (key == "date") date = value;
        else if (key == "md5") md5 = value;
    }
    fclose(f);
    if (!head || !whole || folder != ctx->folder || !fwdl_is_safe_file_name(file.c_str()) ||
        !fwdl_is_safe_file_name(companion.c_str()) || md5.size() != 32 ||
        md5.find_first_not_of("0123456789abcdef") != std::string::npos)
        return 0;
    FWDL_ENTRY& e = ctx->entries[0];
    fwdl_copy_field(e.file, sizeof e.file, file.c_str());
    fwdl_copy_field(e.md5_file, sizeof e.md5_file, companion.c_str());
    fwdl_copy_field(e.ver, sizeof e.ver, ver.c_str());
    fwdl_copy_field(e.date, sizeof e.date, date.c_str());
    fwdl_copy_field(ctx->record_md5, sizeof ctx->record_md5, md5.c_str());
    return 1;
}

// MD5 of a file in the folder as lower-case hex; false when it cannot be read.
bool file_md5(const FWDL_CTX* ctx, const char* name, char* hex, size_t size)
{
    FILE* f = open_in(ctx, name);
    if (f == nullptr)
        return false;
    MD5_CTX md5;
    MD5Init(&md5);
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        MD5Update(&md5, buf, static_cast<uint32_t>(n));
    const bool ok = !ferror(f);
    fclose(f);
    MD5Final(&md5);
    return ok && MD5HexDigest(&md5, hex, size) == 0;
}

// Removes a file the record names only while it still holds what the viewer
// downloaded (the file with the recorded MD5, or the companion giving it): a
// user's file that has taken the name stays.
void remove_downloaded(const FWDL_CTX* ctx, const char* name, bool companion)
{
    char got[65] = "";
    bool read = false;
    if (ctx->local_list && ctx->record_md5[0]) {
        if (companion) {
            FILE* f = open_in(ctx, name);
            read = read_md5_from(f, got, sizeof got) == 0;
            if (f != nullptr)
                fclose(f);
        } else {
            read = file_md5(ctx, name, got, sizeof got);
        }
    }
    if (read && strcasecmp(got, ctx->record_md5) == 0)
        remove_in(ctx, name);
    else
        ODR_LOG("kept %s/%s: not the file downloaded\n", ctx->folder, name);
}

// Reads a fetched list in the folder with reader (one of the *_from readers).
template <typename Reader>
int read_list(const FWDL_CTX* ctx, const char* name, Reader reader)
{
    FILE* f = open_in(ctx, name);
    const int n = reader(f);
    if (f != nullptr)
        fclose(f);
    return n;
}

int find_new_firmware(FWDL_CTX* ctx, int rows, const FW_DESC* table, FIRMWARE_VERSION* fw)
{
    char local[FWDL_PATH_MAX];
    char local_name[FWDL_FIELD_MAX];
    char rel[FWDL_PATH_MAX];
    char url[FWDL_PATH_MAX];
    if (const int r = list_name(ctx, FWDL_NEW_VERSION_FILE, local_name, sizeof local_name, local, sizeof local))
        return r;
    const std::string base = FWDL_get_server_url();
    const int n = snprintf(rel, sizeof rel, "%s/version.txt", fw->name);
    if (n < 0 || n >= static_cast<int>(sizeof rel) || make_path(url, sizeof url, base.c_str(), rel) != 0)
        return -2;
    if (base.empty()) {
        ODR_LOG("no update server set\n");
        return FWDL_CHECK_NO_SERVER;
    }
    const int got = http_get_at(url, ctx->folder_fd, local_name, nullptr, kFetchTimeoutMs, nullptr, nullptr,
                                &ctx->checking, FWDL_LIST_MAX_BYTES);
    ODR_LOG("fname : %s\n", local);
    ctx->fetch_error = got;
    if (got != 0)
        return -3;

    FWDL_ENTRY* list = static_cast<FWDL_ENTRY*>(calloc(FWDL_MAX_ENTRIES, sizeof(FWDL_ENTRY)));
    if (list == nullptr) {
        remove_in(ctx, local_name);
        return -4;
    }
    int result = 0;
    const int keys = read_list(ctx, local_name, [&](FILE* f) {
        return read_version_info_from(f, FWDL_MAX_ENTRIES, list, rows, table);
    });
    int list_count = keys < FWDL_MAX_ENTRIES ? keys : FWDL_MAX_ENTRIES;
    int flagged = 0;
    if (keys < 1) {
        result = -4;
        goto drop_list;
    }
    // A list without a version that can be compared answers nothing.
    if (!fwdl_is_readable_version(list[0].ver)) {
        ODR_LOG("no readable version: \"%s\"\n", list[0].ver);
        result = -4;
        goto drop_list;
    }
    // The record shows the file's name; one that does not fit it is refused
    // rather than shown cut.
    if (strlen(list[0].file) >= sizeof fw->file) {
        ODR_LOG("file name too long: \"%s\"\n", list[0].file);
        result = -4;
        goto drop_list;
    }

    fwdl_copy_field(fw->version, sizeof fw->version, list[0].ver);
    fwdl_copy_field(fw->file, sizeof fw->file, list[0].file);
    fwdl_copy_field(fw->date, sizeof fw->date, list[0].date);
    ODR_LOG("%s %s %s\n", fw->version, fw->file, fw->date);

    if (FWDL_compare_fw_version(list[0].ver, table[0].ver) != -1) {
        result = 0;
        goto drop_list;
    }

    for (int i = 0; i < list_count; ++i) {
        const FWDL_ENTRY& have = ctx->entries[i];
        FWDL_ENTRY& want = list[i];
        char md5_path[FWDL_PATH_MAX];
        char file_path[FWDL_PATH_MAX];
        const bool has_md5 = have.md5_file[0] != '\0';
        const bool has_file = have.file[0] != '\0';
        if (has_md5 && make_path(md5_path, sizeof md5_path, ctx->folder, have.md5_file) != 0) {
            result = -5;
            goto drop_list;
        }
        if (has_file && make_path(file_path, sizeof file_path, ctx->folder, have.file) != 0) {
            result = -6;
            goto drop_list;
        }
        bool flag = true;
        if (has_md5 && !exists_in(ctx, have.md5_file)) {
        } else if (has_file && !exists_in(ctx, have.file)) {
            if (has_md5)
                remove_downloaded(ctx, have.md5_file, true);
        } else if (strcmp(have.name, want.name) == 0 && FWDL_compare_fw_version(have.ver, want.ver) <= 0) {
            flag = false;
        } else {
            if (has_file)
                remove_downloaded(ctx, have.file, false);
            if (has_md5)
                remove_downloaded(ctx, have.md5_file, true);
        }
        if (flag) {
            want.need_download = 1;
            ++flagged;
        }
    }
    if (flagged == 0) {
        result = 0;
        goto drop_list;
    }
    remove_in(ctx, local_name);
    // The viewer's record has been dealt with. A "version.txt" in the folder
    // is the user's: the engine never writes one and never reads one.
    if (ctx->local_list) {
        const std::string record = FWDL_get_record_file();
        if (!record.empty())
            remove_file(record.c_str());
        ctx->local_list = 0;
    }
    memcpy(ctx->entries, list, sizeof(FWDL_ENTRY) * FWDL_MAX_ENTRIES);
    ctx->count = list_count;
    // Only entry 0 is fetched by a run, so only it counts towards the run.
    ctx->total = ctx->entries[0].need_download ? 1 : 0;
    ctx->isFirmwareMode = 1;
    ODR_LOG("o->isFirmwareMode : %d\n", ctx->isFirmwareMode);
    free(list);
    return flagged;

drop_list:
    remove_in(ctx, local_name);
    free(list);
    return result;
}

int find_new_viewer(FWDL_CTX* ctx, const char* current, VIEWER_VERSION* rec)
{
    char local[FWDL_PATH_MAX];
    char local_name[FWDL_FIELD_MAX];
    char url[FWDL_PATH_MAX];
    // Without a name for the list the server is not asked: a failure, never
    // the -1 of an older version there.
    if (const int r =
            list_name(ctx, FWDL_NEW_VIEWER_VERSION_FILE, local_name, sizeof local_name, local, sizeof local))
        return r;
    const std::string base = FWDL_get_server_url();
    if (make_path(url, sizeof url, base.c_str(), FWDL_VIEWER_VERSION_PATH) != 0)
        return -2;
    if (base.empty()) {
        ODR_LOG("no update server set\n");
        return FWDL_CHECK_NO_SERVER;
    }
    ctx->fetch_error = http_get_at(url, ctx->folder_fd, local_name, nullptr, kFetchTimeoutMs, nullptr, nullptr,
                                   &ctx->checking, FWDL_LIST_MAX_BYTES);
    if (ctx->fetch_error != 0)
        return -3;
    // A refused list fills nothing: read into a copy, kept only when whole
    // and when it names a version of its own that can be compared.
    VIEWER_VERSION got = *rec;
    got.version[0] = '\0';
    if (read_list(ctx, local_name, [&](FILE* f) { return read_viewer_version_info_from(f, &got); }) < 0 ||
        !fwdl_is_readable_version(got.version)) {
        ODR_LOG("no readable viewer version: \"%s\"\n", got.version);
        remove_in(ctx, local_name);
        return -4;
    }
    *rec = got;
    const int result = FWDL_compare_viewer_version(current ? current : "", rec->version);
    ODR_LOG("%s\t%s\t%s\n", rec->file, rec->date, rec->version);

    // The list is done with: it goes at once (no rename to a fixed name
    // that might be the user's).
    remove_in(ctx, local_name);
    FWDL_ENTRY& e = ctx->entries[1];
    fwdl_copy_field(e.file, sizeof e.file, rec->file);
    fwdl_copy_field(e.ver, sizeof e.ver, rec->version);
    fwdl_copy_field(e.date, sizeof e.date, rec->date);
    snprintf(e.md5_file, sizeof e.md5_file, "%s.txt", rec->file);
    ctx->isFirmwareMode = 0;
    ODR_LOG("o->isFirmwareMode : %d\n", ctx->isFirmwareMode);
    return result;
}

int download_firmware(FWDL_CTX* ctx)
{
    const std::string base = FWDL_get_server_url();
    FWDL_ENTRY* e;
    char folder_url[FWDL_PATH_MAX];
    const char* tmp_name;
    if (ctx->isFirmwareMode) {
        e = &ctx->entries[0];
        tmp_name = FWDL_TMP_FIRMWARE_FILE;
        if (make_path(folder_url, sizeof folder_url, base.c_str(), e->name) != 0)
            return -2;
        ODR_LOG("!!!! %s\n", folder_url);
    } else {
        e = &ctx->entries[1];
        tmp_name = FWDL_TMP_VIEWER_FILE;
        if (make_path(folder_url, sizeof folder_url, base.c_str(), FWDL_VIEWER_FOLDER) != 0)
            return -2;
        fwdl_copy_field(e->name, sizeof e->name, FWDL_VIEWER_FOLDER);
        ODR_LOG("!!!!\n");
    }
    ODR_LOG("%s / %s / %s\n", e->name, e->file, e->md5_file);

    if (shared(ctx->running).load(std::memory_order_acquire) == 0)
        return -1;

    // The names become local file names: they must stay inside the folder.
    if (!fwdl_is_safe_file_name(e->file) || !fwdl_is_safe_file_name(e->md5_file)) {
        ODR_LOG("refused file name \"%s\"\n", e->file);
        return -3;
    }

    // Everything this run creates in the folder (names); a failure removes
    // it again.
    struct Created {
        const FWDL_CTX* ctx;
        char md5[FWDL_FIELD_MAX] = "";
        char tmp[FWDL_FIELD_MAX] = "";
        ~Created()
        {
            if (md5[0])
                remove_in(ctx, md5);
            if (tmp[0])
                remove_in(ctx, tmp);
        }
    } created{ctx};

    // The companion waits under its temporary name until the file has its
    // name: it then takes the file's name with ".txt".
    char url[FWDL_PATH_MAX];
    char tmp_md5[FWDL_PATH_MAX];
    char tmp_md5_name[FWDL_FIELD_MAX];
    char md5_path[FWDL_PATH_MAX];
    char md5_name[FWDL_FIELD_MAX];
    if (make_path(url, sizeof url, folder_url, e->md5_file) != 0)
        return -2;
    if (free_name(ctx, FWDL_TMP_MD5_FILE, tmp_md5_name, sizeof tmp_md5_name, tmp_md5, sizeof tmp_md5) != 0)
        return -3;
    const int got_md5 = http_get_at(url, ctx->folder_fd, tmp_md5_name, nullptr, kFetchTimeoutMs, nullptr, nullptr,
                                    &ctx->running, FWDL_LIST_MAX_BYTES);
    ODR_LOG("######\n");
    ODR_LOG("%s / %s\n", e->name, e->md5_file);
    ODR_LOG("%s\n%s\n", url, tmp_md5);
    if (got_md5 != 0) {
        ctx->run_fetch_error = got_md5;
        return -4;
    }
    snprintf(created.md5, sizeof created.md5, "%s", tmp_md5_name);
    char digest[65];
    const int read = read_list(ctx, tmp_md5_name, [&](FILE* f) { return read_md5_from(f, digest, sizeof digest); });
    ODR_LOG("read %d\n", read);
    if (read != 0)
        return -5;

    char tmp_path[FWDL_PATH_MAX];
    char tmp_name_used[FWDL_FIELD_MAX];
    char file_path[FWDL_PATH_MAX];
    char file_name[FWDL_FIELD_MAX];
    if (make_path(url, sizeof url, folder_url, e->file) != 0)
        return -6;
    if (free_name(ctx, tmp_name, tmp_name_used, sizeof tmp_name_used, tmp_path, sizeof tmp_path) != 0 ||
        free_name(ctx, e->file, file_name, sizeof file_name, file_path, sizeof file_path, 1, ".txt") != 0)
        return -7;
    ODR_LOG("%s / %s\n", url, tmp_path);
    snprintf(created.tmp, sizeof created.tmp, "%s", tmp_name_used);
    const int got = http_get_at(url, ctx->folder_fd, tmp_name_used, digest, kFetchTimeoutMs, &ctx->bytes_received,
                                &ctx->bytes_total, &ctx->running, INT32_MAX);
    if (got != 0) {
        ctx->run_fetch_error = got;
        return -8;
    }
    if (shared(ctx->running).load(std::memory_order_acquire) == 0)
        return -8;
    if (move_to_free_name(ctx, tmp_name_used, e->file, file_name, sizeof file_name, file_path, sizeof file_path,
                          ".txt") != 0)
        return -8;
    created.tmp[0] = '\0';
    // file_name.txt was free a moment ago; should it be taken meanwhile, the
    // companion still takes a free name rather than replace anything.
    char wanted_md5_name[FWDL_FIELD_MAX + 8];
    snprintf(wanted_md5_name, sizeof wanted_md5_name, "%s.txt", file_name);
    if (move_to_free_name(ctx, tmp_md5_name, wanted_md5_name, md5_name, sizeof md5_name, md5_path,
                          sizeof md5_path) == 0)
        created.md5[0] = '\0';
    else
        md5_name[0] = '\0';  // the companion goes; the file stays
    fwdl_copy_field(ctx->saved_file, sizeof ctx->saved_file, file_name);
    if (ctx->isFirmwareMode)
        write_record(ctx->folder, *e, file_name, md5_name, digest);
    if (strcmp(file_name, e->file) != 0)
        ODR_LOG("saved as %s\n", file_path);
    e->need_download = 0;
    shared(ctx->done).fetch_add(1, std::memory_order_acq_rel);
    return 0;
}

void* download_thread(void* arg)
{
    FWDL_CTX* ctx = static_cast<FWDL_CTX*>(arg);
    const int ret = download_firmware(ctx);
    shared(ctx->result).store(ret, std::memory_order_release);
    ODR_LOG("download ret : %d\n", ret);
    return nullptr;
}

// Joins a worker of an earlier run, which has ended or been told to end.
void reap_worker(FWDL_CTX* ctx)
{
    if (ctx->thread_started) {
        os_thread_join(ctx->thread);
        ctx->thread_started = 0;
    }
}

int start_run(FWDL_CTX* ctx, uint8_t firmware)
{
    shared(ctx->done).store(0, std::memory_order_relaxed);
    shared(ctx->bytes_received).store(0, std::memory_order_relaxed);
    shared(ctx->bytes_total).store(0, std::memory_order_relaxed);
    shared(ctx->result).store(0, std::memory_order_relaxed);
    shared(ctx->total).store(1, std::memory_order_relaxed);
    ctx->run_fetch_error = 0;
    ctx->isFirmwareMode = firmware;
    ctx->saved_file[0] = '\0';
    ODR_LOG("o->isFirmwareMode : %d\n", ctx->isFirmwareMode);
    shared(ctx->running).store(1, std::memory_order_release);
    if (os_thread_create(&ctx->thread, download_thread, ctx) != 0) {
        shared(ctx->running).store(0, std::memory_order_release);
        return -3;
    }
    ctx->thread_started = 1;
    return 0;
}

} // namespace

void FWDL_set_server_url(const char* url)
{
    std::lock_guard<std::mutex> lock(g_url_mutex);
    g_server_url = url ? url : "";
}

std::string FWDL_get_server_url()
{
    std::lock_guard<std::mutex> lock(g_url_mutex);
    return g_server_url;
}

void FWDL_set_record_file(const char* path)
{
    std::lock_guard<std::mutex> lock(g_url_mutex);
    g_record_file = path ? path : "";
}

std::string FWDL_get_record_file()
{
    std::lock_guard<std::mutex> lock(g_url_mutex);
    return g_record_file;
}

int FWDL_init(FWDL_CTX** place, const char* folder, int read_local)
{
    return FWDL_init_within(place, folder, folder, read_local);
}

int FWDL_init_within(FWDL_CTX** place, const char* root, const char* folder, int read_local)
{
    if (place == nullptr || folder == nullptr || folder[0] == '\0' || root == nullptr || root[0] == '\0')
        return -1;
    // The folder below root: root itself, or a path that starts with it.
    const size_t root_len = strlen(root);
    const char* below = folder + root_len;
    if (strncmp(folder, root, root_len) != 0 || (*below != '\0' && *below != '/' && root[root_len - 1] != '/'))
        return -1;
    while (*below == '/')
        ++below;
    ODR_LOG("%s\n", folder);
    // Opened once: every file of the context is reached through it. A folder
    // that is not there (yet) is no failure here; its files then cannot be
    // made, as through its path.
    const int root_fd = within_open_root(root);
    const int folder_fd = root_fd < 0 ? -1 : within_open_folder(root_fd, below);
    const int err = errno;
    if (root_fd >= 0)
        close(root_fd);
    if (folder_fd < 0 && err == EXDEV) {
        ODR_LOG("%s leads outside %s; nothing fetched\n", folder, root);
        return FWDL_INIT_OUTSIDE;
    }
    FWDL_CTX* ctx = static_cast<FWDL_CTX*>(calloc(1, sizeof(FWDL_CTX)));
    if (ctx == nullptr) {
        if (folder_fd >= 0)
            close(folder_fd);
        return -2;
    }
    ctx->folder_fd = folder_fd;
    ctx->checking = 1;
    ctx->folder = strdup(folder);
    if (ctx->folder == nullptr) {
        FWDL_deinit(ctx);
        return -2;
    }
    if (read_local) {
        char path[FWDL_PATH_MAX];
        if (make_path(path, sizeof path, ctx->folder, FWDL_VERSION_FILE) != 0) {
            FWDL_deinit(ctx);
            return -3;
        }
        // The list of what was downloaded into this folder is the viewer's
        // own record, never a file found in the (user's) folder.
        const int n = read_record(ctx);
        ctx->count = n;
        ctx->local_list = n > 0 ? 1 : 0;
        ctx->total = ctx->count;
    }
    *place = ctx;
    return ctx->total;
}

int FWDL_find_update_from_server(FWDL_CTX* ctx, int rows, const FW_DESC* table, FIRMWARE_VERSION* fw)
{
    if (ctx == nullptr || fw == nullptr || table == nullptr || rows < 1)
        return -1;
    ctx->fetch_error = 0;  // a check that fails before its fetch keeps no earlier check's error
    const int r = find_new_firmware(ctx, rows, table, fw);
    ODR_LOG("find_new_firmware : %d\n", r);
    return r;
}

int FWDL_find_viewer_update_from_server(FWDL_CTX* ctx, const char* current_version, VIEWER_VERSION* rec)
{
    if (ctx == nullptr || rec == nullptr)
        return -1;
    ctx->fetch_error = 0;
    return find_new_viewer(ctx, current_version, rec);
}

int FWDL_download(FWDL_CTX* ctx)
{
    if (ctx == nullptr)
        return -1;
    if (shared(ctx->running).load(std::memory_order_acquire) != 0)
        return 1;
    reap_worker(ctx);
    const int count = ctx->count < FWDL_MAX_ENTRIES ? ctx->count : FWDL_MAX_ENTRIES;
    int flagged = 0;
    for (int i = 0; i < count; ++i) {
        const FWDL_ENTRY& e = ctx->entries[i];
        if (e.need_download) {
            ODR_LOG("%s / %s / %s\n", e.name, e.file, e.ver);
            ++flagged;
        }
    }
    // A run fetches entry 0; with it not flagged there is nothing to fetch.
    if (flagged == 0 || count < 1 || !ctx->entries[0].need_download)
        return -100;
    return start_run(ctx, 1);
}

int FWDL_download_viewer(FWDL_CTX* ctx, const char* name, const char* file)
{
    if (ctx == nullptr)
        return -1;
    if (shared(ctx->running).load(std::memory_order_acquire) != 0)
        return 1;
    reap_worker(ctx);
    if (name)
        fwdl_copy_field(ctx->entries[0].name, sizeof ctx->entries[0].name, name);
    if (file) {
        fwdl_copy_field(ctx->entries[0].file, sizeof ctx->entries[0].file, file);
        ctx->count = 1;
        ctx->entries[0].need_download = 1;
    }
    const int count = ctx->count < FWDL_MAX_ENTRIES ? ctx->count : FWDL_MAX_ENTRIES;
    int flagged = 0;
    for (int i = 0; i < count; ++i)
        if (ctx->entries[i].need_download)
            ++flagged;
    if (flagged == 0)
        return -100;
    return start_run(ctx, 0);
}

int FWDL_get_progress(FWDL_CTX* ctx)
{
    if (ctx == nullptr)
        return 0;
    const int32_t result = shared(ctx->result).load(std::memory_order_acquire);
    if (result < 0)
        return result;
    const int32_t total = shared(ctx->total).load(std::memory_order_acquire);
    const int32_t done = shared(ctx->done).load(std::memory_order_acquire);
    if (total <= 0 || done >= total)
        return 100;
    if (shared(ctx->running).load(std::memory_order_acquire) != 1)
        return -1;
    const int64_t got = shared(ctx->bytes_received).load(std::memory_order_relaxed);
    const int64_t all = shared(ctx->bytes_total).load(std::memory_order_relaxed);
    int64_t share = 0;
    if (all > 0) {
        share = 100 * got / all;
        if (share < 0)
            share = 0;
        if (share > 100)
            share = 100;
    }
    int64_t p = (100 * static_cast<int64_t>(done) + share) / total;
    if (p > 99)
        p = 99;
    if (p < 0)
        p = 0;
    return static_cast<int>(p);
}

int FWDL_stop(FWDL_CTX* ctx)
{
    if (ctx != nullptr)
        shared(ctx->running).store(0, std::memory_order_release);
    return 0;
}

void FWDL_cancel_checks(FWDL_CTX* ctx)
{
    if (ctx != nullptr)
        shared(ctx->checking).store(0, std::memory_order_release);
}

const char* FWDL_saved_file(const FWDL_CTX* ctx) { return ctx ? ctx->saved_file : ""; }

int FWDL_deinit(FWDL_CTX* ctx)
{
    if (ctx == nullptr)
        return -1;
    shared(ctx->running).store(0, std::memory_order_release);
    reap_worker(ctx);
    if (ctx->folder_fd >= 0)
        close(ctx->folder_fd);
    free(ctx->folder);
    free(ctx);
    return 0;
}
