// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds arbitrary bytes as system.cfg and version.ini of a card: the INI load,
// save and second load, the settings read, a write and a second read, and the
// version read. A store read whole saves, and reads back as the same store;
// saving that gives the same bytes again. Every text field must stay
// terminated inside its field, and the settings read back after a write must
// equal the settings first read. A file the store cannot hold whole is
// refused by the write and stays byte for byte. The first lines, each set as
// a value with INI_WriteString, are kept as their saved line reads back: a
// value that a line holds saves, loads as the value kept and saves again as
// the same bytes; one that no line holds is refused.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "configManager.h"
#include "iniparser.h"

namespace {

std::string g_root;

void put_file(const std::string& path, const uint8_t* data, size_t size)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        std::abort();
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0)
            std::abort();
        done += size_t(n);
    }
    ::close(fd);
}

std::string get_file(const std::string& path)
{
    std::string out;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        std::abort();
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        out.append(buf, size_t(n));
    ::close(fd);
    return out;
}

void check_text(const char* field, size_t size)
{
    if (strnlen(field, size) >= size)
        std::abort();
}

void check_settings(const BB_SETTING& r)
{
    check_text(r.car_info, sizeof r.car_info);
    check_text(r.driver_info, sizeof r.driver_info);
    check_text(r.serial_info, sizeof r.serial_info);
    check_text(r.user_id, sizeof r.user_id);
    check_text(r.user_password, sizeof r.user_password);
    check_text(r.wlan_ssid, sizeof r.wlan_ssid);
    check_text(r.wlan_key, sizeof r.wlan_key);
    check_text(r.ftp_server, sizeof r.ftp_server);
    check_text(r.ftp_id, sizeof r.ftp_id);
    check_text(r.ftp_password, sizeof r.ftp_password);
    for (int32_t flag : {r.event_filter_emergency, r.event_filter_impact, r.event_filter_parking,
                         r.event_filter_motion, r.event_filter_overspeed, r.event_filter_sudden_stop,
                         r.event_filter_sudden_fast})
        if (flag != 0 && flag != 1)
            std::abort();
}

// A store as its sections, keys and values, without what a save leaves out:
// a key "[" (a stray last line), and the unnamed section once it holds
// nothing else.
using Pairs = std::vector<std::pair<std::string, std::string>>;
std::vector<std::pair<std::string, Pairs>> saved_form(const ITEM_STORE* s)
{
    std::vector<std::pair<std::string, Pairs>> out;
    for (int32_t i = 0; i < s->count; i++) {
        Pairs pairs;
        const ITEM_SECTION* sec = s->sections[i];
        for (int32_t k = 0; k < sec->count; k++)
            if (sec->keys[k][0] != '[' || sec->keys[k][1] == ']')
                pairs.emplace_back(sec->keys[k], sec->values[k] ? sec->values[k] : "");
        if (s->names[i][0] != '\0' || !pairs.empty())
            out.emplace_back(s->names[i], std::move(pairs));
    }
    return out;
}

// A value set as the text of one line of the input: kept as its saved line
// reads back, saved so, or refused when no line holds it.
void check_written_value(const std::string& value)
{
    ITEM_STORE* store = ITEM_Create();
    if (!store)
        std::abort();
    if (INI_WriteString(store, "USER", "CAR", value.c_str()) != 1)
        std::abort();
    const char* kept = ITEM_Read(store, "USER", "CAR", nullptr);
    const std::string k = kept ? kept : "";
    if (!k.empty() && (std::isspace(static_cast<unsigned char>(k.back())) || k == "\"\"" || k == "''"))
        std::abort();
    const std::string saved = g_root + "/config/saved.cfg";
    const int res = INI_Save(store, saved.c_str());
    if (res != (INI_PairWritable("CAR", value.c_str()) ? 1 : INI_SAVE_INCOMPLETE))
        std::abort();
    if (res == 1) {
        const std::string once = get_file(saved);
        ITEM_STORE* back = INI_Load(saved.c_str());
        const char* read = back ? ITEM_Read(back, "USER", "CAR", nullptr) : nullptr;
        if (!back || back->incomplete || k != (read ? read : "") || INI_Save(back, saved.c_str()) != 1 ||
            get_file(saved) != once)
            std::abort();
        INI_Free(back);
    }
    INI_Free(store);
}

// The defaults taken from the clock may differ between two reads.
void clear_clock_fields(BB_SETTING& r)
{
    r.auto_reboot_time = {};
    r.user_time = {};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Diagnostics ("checksum", load failures) would flood the run.
    if (!std::freopen("/dev/null", "w", stdout))
        return 0;
    const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string tmpl = std::string(base) + "/odr_fuzz_ini_XXXXXX";
    if (!::mkdtemp(tmpl.data()))
        std::abort();
    g_root = tmpl;
    ::mkdir((g_root + "/config").c_str(), 0700);
    std::atexit([] {
        ::unlink((g_root + "/config/system.cfg").c_str());
        ::unlink((g_root + "/config/version.ini").c_str());
        ::unlink((g_root + "/config/saved.cfg").c_str());
        ::rmdir((g_root + "/config").c_str());
        ::rmdir(g_root.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string cfg = g_root + "/config/system.cfg";
    const std::string ver = g_root + "/config/version.ini";
    put_file(cfg, data, size);
    put_file(ver, data, size);

    bool incomplete = false;
    if (ITEM_STORE* store = INI_Load(cfg.c_str())) {
        if (store->count > ITEM_MAX_SECTIONS)
            std::abort();
        incomplete = store->incomplete != 0;
        if (!incomplete) {
            const std::string saved = g_root + "/config/saved.cfg";
            if (INI_Save(store, saved.c_str()) != 1)
                std::abort();
            ITEM_STORE* back = INI_Load(saved.c_str());
            if (!back || back->incomplete || saved_form(back) != saved_form(store) ||
                (store->utf8_bom && !back->utf8_bom))
                std::abort();
            const std::string once = get_file(saved);
            if (INI_Save(back, saved.c_str()) != 1 || get_file(saved) != once)
                std::abort();
            INI_Free(back);
        }
        INI_Free(store);
    } else {
        std::abort();  // a regular readable file always loads
    }

    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t from = 0;
    for (int line = 0; line < 4 && from <= text.size(); line++) {
        const size_t end = std::min(text.find('\n', from), text.size());
        check_written_value(text.substr(from, end - from));
        from = end + 1;
    }

    std::memset(&SDINFO, 0, sizeof(tSDINFO));
    SDINFO.valid = 1;
    std::strcpy(SDINFO.path, g_root.c_str());

    BB_SETTING first;
    std::memset(&first, 0xA5, sizeof first);
    if (configManager_readAll(&first) != 0)
        std::abort();
    check_settings(first);

    const int written = configManager_writeAll(&first, g_root.c_str());
    if (written != (incomplete ? CONFIG_WRITE_INCOMPLETE : 0))
        std::abort();
    if (incomplete) {
        if (get_file(cfg) != std::string(reinterpret_cast<const char*>(data), size))
            std::abort();
    } else {
        BB_SETTING second;
        std::memset(&second, 0x5A, sizeof second);
        if (configManager_readAll(&second) != 0)
            std::abort();
        clear_clock_fields(first);
        clear_clock_fields(second);
        if (std::memcmp(&first, &second, sizeof first) != 0)
            std::abort();
    }

    tBB_VERSION v;
    configManager_InitVersion(&v);
    if (configManager_readAllVersion(&v) != 0)
        std::abort();
    for (const char* f : {v.os, v.app, v.sw_version, v.hw_version, v.serial_num, v.update_model})
        check_text(f, 64);
    return 0;
}
