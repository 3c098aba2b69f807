#include "fwdl.h"

#include "http.h"
#include "os_thread.h"
#define ODR_LOG_MODULE "update"
#include "odr_log.h"

#include <sys/stat.h>
#include <unistd.h>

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

std::atomic_ref<int32_t> shared(int32_t& v) { return std::atomic_ref<int32_t>(v); }


bool file_exists(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

// Removes a regular file only; a directory of that name is left alone.
void remove_file(const char* path)
{
    struct stat st;
    if (lstat(path, &st) == 0 && !S_ISDIR(st.st_mode))
        unlink(path);
}

int find_new_firmware(FWDL_CTX* ctx, int rows, const FW_DESC* table, FIRMWARE_VERSION* fw)
{
    char local[FWDL_PATH_MAX];
    char rel[FWDL_PATH_MAX];
    char url[FWDL_PATH_MAX];
    if (make_path(local, sizeof local, ctx->folder, FWDL_NEW_VERSION_FILE) != 0)
        return -1;
    const std::string base = FWDL_get_server_url();
    const int n = snprintf(rel, sizeof rel, "%s/version.txt", fw->name);
    if (n < 0 || n >= static_cast<int>(sizeof rel) || make_path(url, sizeof url, base.c_str(), rel) != 0)
        return -2;
    if (base.empty()) {
        ODR_LOG("no update server set\n");
        return -3;
    }
    const int got = http_get(url, local, nullptr, kFetchTimeoutMs, nullptr, nullptr, nullptr);
    ODR_LOG("fname : %s\n", local);
    if (got != 0)
        return -3;

    FWDL_ENTRY* list = static_cast<FWDL_ENTRY*>(calloc(FWDL_MAX_ENTRIES, sizeof(FWDL_ENTRY)));
    if (list == nullptr) {
        remove_file(local);
        return -4;
    }
    int result = 0;
    const int keys = read_version_info(local, FWDL_MAX_ENTRIES, list, rows, table);
    int list_count = keys < FWDL_MAX_ENTRIES ? keys : FWDL_MAX_ENTRIES;
    int flagged = 0;
    char version_path[FWDL_PATH_MAX];
    if (keys < 1) {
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
        if (has_md5 && !file_exists(md5_path)) {
        } else if (has_file && !file_exists(file_path)) {
            if (has_md5)
                remove_file(md5_path);
        } else if (strcmp(have.name, want.name) == 0 && FWDL_compare_fw_version(have.ver, want.ver) <= 0) {
            flag = false;
        } else {
            if (has_file)
                remove_file(file_path);
            if (has_md5)
                remove_file(md5_path);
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
    if (make_path(version_path, sizeof version_path, ctx->folder, FWDL_VERSION_FILE) != 0) {
        result = -7;
        goto drop_list;
    }
    remove_file(local);
    remove_file(version_path);
    memcpy(ctx->entries, list, sizeof(FWDL_ENTRY) * FWDL_MAX_ENTRIES);
    ctx->count = list_count;
    // Only entry 0 is fetched by a run, so only it counts towards the run.
    ctx->total = ctx->entries[0].need_download ? 1 : 0;
    ctx->isFirmwareMode = 1;
    ODR_LOG("o->isFirmwareMode : %d\n", ctx->isFirmwareMode);
    free(list);
    return flagged;

drop_list:
    remove_file(local);
    free(list);
    return result;
}

int find_new_viewer(FWDL_CTX* ctx, const char* current, VIEWER_VERSION* rec)
{
    char local[FWDL_PATH_MAX];
    char kept[FWDL_PATH_MAX];
    char url[FWDL_PATH_MAX];
    if (make_path(local, sizeof local, ctx->folder, FWDL_NEW_VIEWER_VERSION_FILE) != 0)
        return -1;
    const std::string base = FWDL_get_server_url();
    if (make_path(url, sizeof url, base.c_str(), FWDL_VIEWER_VERSION_PATH) != 0)
        return -2;
    if (base.empty()) {
        ODR_LOG("no update server set\n");
        return -3;
    }
    if (http_get(url, local, nullptr, kFetchTimeoutMs, nullptr, nullptr, nullptr) != 0)
        return -3;
    if (read_viewer_version_info(local, rec) < 0) {
        remove_file(local);
        return -4;
    }
    const int result = FWDL_compare_viewer_version(current ? current : "", rec->version);
    ODR_LOG("%s\t%s\t%s\n", rec->file, rec->date, rec->version);

    if (make_path(kept, sizeof kept, ctx->folder, FWDL_VIEWER_VERSION_FILE) != 0) {
        remove_file(local);
        return -1;
    }
    rename(local, kept);
    FWDL_ENTRY& e = ctx->entries[1];
    fwdl_copy_field(e.file, sizeof e.file, rec->file);
    fwdl_copy_field(e.ver, sizeof e.ver, rec->version);
    fwdl_copy_field(e.date, sizeof e.date, rec->date);
    snprintf(e.md5_file, sizeof e.md5_file, "%s.txt", rec->file);
    ctx->isFirmwareMode = 0;
    ODR_LOG("o->isFirmwareMode : %d\n", ctx->isFirmwareMode);
    remove_file(kept);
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

    char url[FWDL_PATH_MAX];
    char tmp_md5[FWDL_PATH_MAX];
    char md5_path[FWDL_PATH_MAX];
    if (make_path(url, sizeof url, folder_url, e->md5_file) != 0)
        return -2;
    if (make_path(tmp_md5, sizeof tmp_md5, ctx->folder, FWDL_TMP_MD5_FILE) != 0 ||
        make_path(md5_path, sizeof md5_path, ctx->folder, e->md5_file) != 0)
        return -3;
    const int got_md5 = http_get(url, tmp_md5, nullptr, kFetchTimeoutMs, nullptr, nullptr, &ctx->running);
    ODR_LOG("######\n");
    ODR_LOG("%s / %s\n", e->name, e->md5_file);
    ODR_LOG("%s\n%s\n", url, tmp_md5);
    if (got_md5 != 0)
        return -4;

    rename(tmp_md5, md5_path);
    char digest[65];
    const int read = read_md5_file(md5_path, digest, sizeof digest);
    ODR_LOG("read %d\n", read);
    if (read != 0)
        return -5;

    char tmp_path[FWDL_PATH_MAX];
    char file_path[FWDL_PATH_MAX];
    if (make_path(url, sizeof url, folder_url, e->file) != 0)
        return -6;
    if (make_path(tmp_path, sizeof tmp_path, ctx->folder, tmp_name) != 0 ||
        make_path(file_path, sizeof file_path, ctx->folder, e->file) != 0)
        return -7;
    ODR_LOG("%s / %s\n", url, tmp_path);
    if (http_get(url, tmp_path, digest, kFetchTimeoutMs, &ctx->bytes_received, &ctx->bytes_total, &ctx->running) != 0)
        return -8;
    if (rename(tmp_path, file_path) != 0) {
        remove_file(tmp_path);
        return -8;
    }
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
    ctx->isFirmwareMode = firmware;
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

int FWDL_init(FWDL_CTX** place, const char* folder, int read_local)
{
    if (place == nullptr || folder == nullptr || folder[0] == '\0')
        return -1;
    ODR_LOG("%s\n", folder);
    FWDL_CTX* ctx = static_cast<FWDL_CTX*>(calloc(1, sizeof(FWDL_CTX)));
    if (ctx == nullptr)
        return -2;
    ctx->folder = strdup(folder);
    if (ctx->folder == nullptr) {
        free(ctx);
        return -2;
    }
    if (read_local) {
        char path[FWDL_PATH_MAX];
        if (make_path(path, sizeof path, ctx->folder, FWDL_VERSION_FILE) != 0) {
            free(ctx->folder);
            free(ctx);
            return -3;
        }
        const int n = read_version_info(path, FWDL_MAX_ENTRIES, ctx->entries, -1, nullptr);
        if (n < 0)
            memset(ctx->entries, 0, sizeof ctx->entries);
        ctx->count = n > 0 ? (n < FWDL_MAX_ENTRIES ? n : FWDL_MAX_ENTRIES) : 0;
        ctx->total = ctx->count;
    }
    *place = ctx;
    return ctx->total;
}

int FWDL_find_update_from_server(FWDL_CTX* ctx, int rows, const FW_DESC* table, FIRMWARE_VERSION* fw)
{
    if (ctx == nullptr || fw == nullptr || table == nullptr || rows < 1)
        return -1;
    const int r = find_new_firmware(ctx, rows, table, fw);
    ODR_LOG("find_new_firmware : %d\n", r);
    return r;
}

int FWDL_find_viewer_update_from_server(FWDL_CTX* ctx, const char* current_version, VIEWER_VERSION* rec)
{
    if (ctx == nullptr || rec == nullptr)
        return -1;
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

int FWDL_deinit(FWDL_CTX* ctx)
{
    if (ctx == nullptr)
        return -1;
    shared(ctx->running).store(0, std::memory_order_release);
    reap_worker(ctx);
    free(ctx->folder);
    free(ctx);
    return 0;
}
