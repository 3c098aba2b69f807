// SPDX-License-Identifier: GPL-3.0-or-later
#include "configManager.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "iniparser.h"
#include "path_within.h"
#define ODR_LOG_MODULE "settings"
#include "odr_log.h"

BB_SETTING SETTINGS;
struct BB_VERSION BB_VERSION;

namespace {
int g_write_errno = 0;
int g_read_errno = 0;
}

namespace {

// Where an integer key takes its value from when the file lacks it.
enum class Fallback { Fixed, Year, Month, Day, Hour, Minute };

enum class Kind { Int, Text, Bytes, EventFlag };

struct Field {
    const char* section;
    const char* key;
    Kind kind;
    size_t offset;
    size_t size;
    int32_t fallback;  // value when the key is missing or empty (Fallback::Fixed)
    Fallback from;
};

#define INT_FIELD(sec, key, member, dflt) \
    { sec, key, Kind::Int, offsetof(BB_SETTING, member), 4, dflt, Fallback::Fixed }
#define NOW_FIELD(sec, key, member, from) \
    { sec, key, Kind::Int, offsetof(BB_SETTING, member), 4, 0, from }
#define TEXT_FIELD(sec, key, member) \
    { sec, key, Kind::Text, offsetof(BB_SETTING, member), sizeof(BB_SETTING::member), 0, Fallback::Fixed }
#define BYTES_FIELD(sec, key, member) \
    { sec, key, Kind::Bytes, offsetof(BB_SETTING, member), sizeof(BB_SETTING::member), 0, Fallback::Fixed }
#define CHANNEL_FIELDS(sec, i)                                  \
    INT_FIELD(sec, "PRE_ALARM", ch[i].pre_alarm, 2),            \
    INT_FIELD(sec, "POST_ALARM", ch[i].post_alarm, 20),         \
    INT_FIELD(sec, "RESOLUTION", ch[i].resolution, 10),         \
    INT_FIELD(sec, "EVENT_FRAME", ch[i].event_frame, 30),       \
    INT_FIELD(sec, "NORMAL_FRAME", ch[i].normal_frame, 30),     \
    INT_FIELD(sec, "BRIGHT", ch[i].adjust_brightness, 1)

// Every key of the record, in the order the file is written.
const Field kFields[] = {
    INT_FIELD("GLOBAL", "RECYCLE", recycle, 1),
    INT_FIELD("GLOBAL", "TIME_ZONE_INDEX", gmt, 9),
    INT_FIELD("GLOBAL", "SUMMER_TIME_INDEX", summertime_idx, 0),
    INT_FIELD("GLOBAL", "SUMMER_TIME_USE", use_summertime, 0),
    INT_FIELD("GLOBAL", "OVERSPEED", overspeed, 40),
    INT_FIELD("GLOBAL", "PARKING_LEVEL", parking_sensitivity, 1),
    INT_FIELD("GLOBAL", "GSEN_LEVEL", gsensor_sensitivity, 1),
    INT_FIELD("GLOBAL", "AUDIO", audio_input, 1),
    INT_FIELD("GLOBAL", "BUZZER", buzzer, 1),
    INT_FIELD("GLOBAL", "EVENT_RATIO", event_capacity, 0),
    INT_FIELD("GLOBAL", "SPEAKER", speaker, 1),
    INT_FIELD("GLOBAL", "USE_LBP", use_lbp, 1),
    INT_FIELD("GLOBAL", "SLEEP_VOLTAGE", sleep_voltage, 0),
    INT_FIELD("GLOBAL", "WAKE_VOLTAGE", wakeup_voltage, 0),
    INT_FIELD("GLOBAL", "USE_MILE", use_mile, 0),
    INT_FIELD("GLOBAL", "USE_SECURITY_LED", security_led, 1),

    INT_FIELD("AUTOREBOOT", "USE", auto_reboot, 0),
    NOW_FIELD("AUTOREBOOT", "HOUR", auto_reboot_time.hour, Fallback::Hour),
    NOW_FIELD("AUTOREBOOT", "MINUTE", auto_reboot_time.minute, Fallback::Minute),

    BYTES_FIELD("USER", "ID", user_id),
    BYTES_FIELD("USER", "PASSWD", user_password),
    TEXT_FIELD("USER", "CAR", car_info),
    TEXT_FIELD("USER", "DRIVER", driver_info),
    TEXT_FIELD("USER", "SERIAL", serial_info),
    INT_FIELD("USER", "TIME_CHECK", user_time_set, 0),
    NOW_FIELD("USER", "TIME_YEAR", user_time.year, Fallback::Year),
    NOW_FIELD("USER", "TIME_MONTH", user_time.month, Fallback::Month),
    NOW_FIELD("USER", "TIME_DAY", user_time.day, Fallback::Day),
    NOW_FIELD("USER", "TIME_HOUR", user_time.hour, Fallback::Hour),
    NOW_FIELD("USER", "TIME_MINUTE", user_time.minute, Fallback::Minute),

    CHANNEL_FIELDS("CH0", 0),
    CHANNEL_FIELDS("CH1", 1),

    INT_FIELD("WLAN", "AUTHMODE", wlan_authmode, 0),
    INT_FIELD("WLAN", "ENCRYPTYPE", wlan_encrypt, 0),
    TEXT_FIELD("WLAN", "ESSID", wlan_ssid),
    TEXT_FIELD("WLAN", "KEY", wlan_key),

    TEXT_FIELD("FTP", "SERVER", ftp_server),
    TEXT_FIELD("FTP", "ID", ftp_id),
    TEXT_FIELD("FTP", "PASSWORD", ftp_password),

    INT_FIELD("GLOBAL", "UPLOAD_ALL", upload_all, 0),
    INT_FIELD("GLOBAL", "UPLOAD_TIME", upload_time, 1200),

    { "CH0", "EVENT_FLAG", Kind::EventFlag, 0, 0, EVENT_FLAG_IMPACT | EVENT_FLAG_PARKING, Fallback::Fixed },
};

struct FlagBit {
    int32_t bit;
    size_t offset;
};

const FlagBit kEventFlags[] = {
    { EVENT_FLAG_EMERGENCY, offsetof(BB_SETTING, event_filter_emergency) },
    { EVENT_FLAG_IMPACT, offsetof(BB_SETTING, event_filter_impact) },
    { EVENT_FLAG_OVERSPEED, offsetof(BB_SETTING, event_filter_overspeed) },
    { EVENT_FLAG_SUDDEN_STOP, offsetof(BB_SETTING, event_filter_sudden_stop) },
    { EVENT_FLAG_SUDDEN_FAST, offsetof(BB_SETTING, event_filter_sudden_fast) },
    { EVENT_FLAG_PARKING, offsetof(BB_SETTING, event_filter_parking) },
    { EVENT_FLAG_MOTION, offsetof(BB_SETTING, event_filter_motion) },
};

// The record is packed: its members are reached through byte copies.
int32_t get_int(const BB_SETTING* r, size_t offset)
{
    int32_t v;
    std::memcpy(&v, reinterpret_cast<const char*>(r) + offset, sizeof v);
    return v;
}

void set_int(BB_SETTING* r, size_t offset, int32_t v)
{
    std::memcpy(reinterpret_cast<char*>(r) + offset, &v, sizeof v);
}

char* field_ptr(BB_SETTING* r, size_t offset)
{
    return reinterpret_cast<char*>(r) + offset;
}

int32_t now_value(const std::tm& now, Fallback from, int32_t fixed)
{
    switch (from) {
    case Fallback::Year: return now.tm_year + 1900;
    case Fallback::Month: return now.tm_mon + 1;
    case Fallback::Day: return now.tm_mday;
    case Fallback::Hour: return now.tm_hour;
    case Fallback::Minute: return now.tm_min;
    case Fallback::Fixed: break;
    }
    return fixed;
}

// The settings file named by a root: the root itself when it already names
// system.cfg, else root/config/system.cfg. False when it would be too long.
bool settings_path(const char* root, std::string& out)
{
    out = root;
    if (!sdinfo_names_settings_file(root))
        out += "/config/system.cfg";
    return out.size() < PATH_MAX - 16;
}

// The folder the viewer opened for a root: the root itself, or the folder
// of the settings file that it names.
std::string opened_folder(const char* root)
{
    if (!sdinfo_names_settings_file(root))
        return root;
    const char* slash = std::strrchr(root, '/');
    return !slash ? std::string(".") : slash == root ? std::string("/") : std::string(root, slash);
}

// The folder the viewer opened, held open: every file made, replaced or
// removed below it is reached from this descriptor without leaving it. A
// link on the card is no leave to change a file elsewhere: a write that
// would leave the folder is logged and not done.
class Opened {
public:
    explicit Opened(const std::string& folder)
        : folder_(folder), fd_(within_open_root(folder.c_str())), err_(fd_ < 0 ? errno : 0)
    {
    }
    ~Opened()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;

    // The folder holding file (a path at or below the opened folder) and the
    // file's name there, as within_open_parent gives them; -1 with errno
    // (EXDEV, logged, when it lies outside the folder).
    int parent(const std::string& file, bool follow, std::string* name) const
    {
        if (fd_ < 0) {
            errno = err_;
            return -1;
        }
        const int dir = within_open_parent(fd_, relative(file).c_str(), follow, name);
        if (dir < 0 && errno == EXDEV)
            ODR_LOG("%s leads outside %s; not written\n", file.c_str(), folder_.c_str());
        return dir;
    }

private:
    // file's path below the folder.
    std::string relative(const std::string& file) const
    {
        if (folder_ == "/") {
            const size_t start = file.find_first_not_of('/');
            return start == std::string::npos ? std::string() : file.substr(start);
        }
        if (file.size() > folder_.size() && file.compare(0, folder_.size(), folder_) == 0 &&
            file[folder_.size()] == '/')
            return file.substr(folder_.size() + 1);
        return file;  // a chosen file without a folder: the working folder
    }

    std::string folder_;
    int fd_;
    int err_;  // why the folder could not be opened
};

// A descriptor closed when it goes.
struct Dir {
    int fd;
    ~Dir()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

void remove_backup(const Opened& opened, const std::string& path)
{
    std::string name;
    Dir dir{opened.parent(path + ".bak", false, &name)};
    if (dir.fd >= 0)
        ::unlinkat(dir.fd, name.c_str(), 0);
}

// INI_Load, which makes a missing file, only where that file stays in the
// folder; null with errno EXDEV otherwise. A file that is there is read
// wherever a link leads (reading changes nothing).
ITEM_STORE* load_in(const Opened& opened, const std::string& path)
{
    std::string name;
    Dir dir{opened.parent(path, false, &name)};
    if (dir.fd < 0) {
        if (errno != EXDEV)
            return nullptr;
        ITEM_STORE* store = INI_LoadAt(AT_FDCWD, path.c_str(), 0);
        if (!store && errno == ENOENT)
            errno = EXDEV;
        return store;
    }
    ITEM_STORE* store = INI_LoadAt(dir.fd, name.c_str(), INI_LOAD_CREATE);
    if (!store && errno == EEXIST) {
        // A link in the file's place that leads to no file: nothing is made
        // through it, and EXDEV tells when it leads outside the folder.
        std::string target;
        Dir to{opened.parent(path, true, &target)};
        errno = to.fd < 0 && errno == EXDEV ? EXDEV : EEXIST;
    }
    return store;
}

// The text of a field that need not be terminated in the record.
std::string field_text(const char* field, size_t size)
{
    return std::string(field, strnlen(field, size));
}

}  // namespace

BB_SETTING* configManager_AllocConfig(void)
{
    return static_cast<BB_SETTING*>(std::malloc(sizeof(BB_SETTING)));
}

void configManager_InitConfig(BB_SETTING* record)
{
    if (!record)
        return;
    record->max_ch = 2;
    for (BB_CHANNEL_SETTING& c : record->ch) {
        c.resolution = 10;
        c.normal_frame = 30;
        c.event_frame = 30;
        c.adjust_brightness = 1;
        c.post_alarm = 20;
        c.pre_alarm = 2;
    }
    record->event_filter_emergency = 0;
    record->event_filter_impact = 1;
    record->event_filter_parking = 1;
    record->event_filter_motion = 0;
    record->event_filter_overspeed = 0;
    record->event_filter_sudden_stop = 0;
    record->event_filter_sudden_fast = 0;
    record->audio_input = 1;
    record->recycle = 1;
    record->speaker = 1;
    record->parking_sensitivity = 1;
    record->gsensor_sensitivity = 1;
    record->event_capacity = 0;
    record->security_led = 1;
    std::memset(record->car_info, 0, sizeof record->car_info);
    std::memset(record->driver_info, 0, sizeof record->driver_info);
    std::memset(record->serial_info, 0, sizeof record->serial_info);
    record->gmt = 9;
    record->use_summertime = 0;
    record->summertime_idx = 0;
    record->auto_reboot = 1;
    record->auto_reboot_time.hour = 3;
    record->auto_reboot_time.minute = 0;
    record->user_time_set = 0;
    record->sleep_voltage = 2;
    record->wakeup_voltage = 2;
    record->use_lbp = 1;
    record->buzzer = 1;
    record->overspeed = 120;
    record->use_mile = 0;
    record->wlan_authmode = 0;
    record->wlan_encrypt = 0;
    std::memset(record->wlan_ssid, 0, sizeof record->wlan_ssid);
    std::memset(record->wlan_key, 0, sizeof record->wlan_key);
    std::memset(record->ftp_server, 0, sizeof record->ftp_server);
    std::strcpy(record->ftp_server, CONFIG_DEFAULT_FTP_SERVER);
    std::memset(record->ftp_id, 0, sizeof record->ftp_id);
    std::memset(record->ftp_password, 0, sizeof record->ftp_password);
    record->upload_all = 0;
    record->upload_time = 1200;
}

int configManager_readAll(BB_SETTING* record)
{
    if (!record) {
        ODR_LOG("Failed to alloc BB_SETTING\n");
        return -1;
    }
    record->available = 0;
    g_read_errno = 0;
    if (!SDINFO.valid) {
        ODR_LOG("sdcard is not available\n");
        std::memset(record, 0, sizeof *record);
        return -2;
    }

    std::string path;
    if (!settings_path(sdinfo_root(), path)) {
        g_read_errno = ENAMETOOLONG;
        ODR_LOG("%s load failed\n", path.c_str());
        return -3;
    }
    const Opened opened(opened_folder(sdinfo_root()));
    remove_backup(opened, path);
    ITEM_STORE* store = load_in(opened, path);
    if (!store) {
        g_read_errno = errno;
        ODR_LOG("%s load failed\n", path.c_str());
        return -3;
    }

    if (store->incomplete)
        ODR_LOG("%s is not read whole; it cannot be saved\n", path.c_str());

    std::time_t t = std::time(nullptr);
    std::tm now{};
    localtime_r(&t, &now);

    std::memset(record, 0, sizeof *record);
    for (const Field& f : kFields) {
        switch (f.kind) {
        case Kind::Int:
            set_int(record, f.offset,
                    INI_ReadInt(store, f.section, f.key, now_value(now, f.from, f.fallback)));
            break;
        case Kind::Text: {
            // A value cut to its field can end in blanks that stood inside
            // it. No value keeps trailing blanks through the file, so they
            // go here too (the field stays cleared behind the text) and a
            // write reads back as the same text.
            char* field = field_ptr(record, f.offset);
            INI_ReadStringN(store, f.section, f.key, field, f.size);
            size_t n = std::strlen(field);
            size_t kept = std::strlen(ini_rtrim(field));
            std::memset(field + kept, 0, n - kept);
            break;
        }
        case Kind::Bytes: {
            // The field holds the text the bytes decode to, when it fits.
            char scratch[256] = {};
            INI_ReadStruct(store, f.section, f.key, scratch, sizeof scratch);
            size_t n = strnlen(scratch, sizeof scratch);
            if (n < f.size)
                std::memcpy(field_ptr(record, f.offset), scratch, n);
            break;
        }
        case Kind::EventFlag: {
            int32_t flags = INI_ReadInt(store, f.section, f.key, f.fallback);
            for (const FlagBit& b : kEventFlags)
                set_int(record, b.offset, (flags & b.bit) ? 1 : 0);
            break;
        }
        }
    }

    record->available = 1;
    INI_Free(store);
    return 0;
}

int configManager_writeAll(BB_SETTING* record, const char* path)
{
    if (!record) {
        ODR_LOG("Failed to alloc BB_SETTING\n");
        return -1;
    }
    if (!path || !*path)
        return -2;
    ODR_LOG("%s\n", path);

    std::string file;
    if (!settings_path(path, file)) {
        ODR_LOG("%s load failed\n", file.c_str());
        return -3;
    }
    // The save replaces the file a link on it leads to: only one in the
    // folder opened. The folder that holds it is opened once, from the
    // opened folder, and the file is read, made and replaced through it.
    const Opened opened(opened_folder(path));
    std::string name;
    const Dir dir{opened.parent(file, true, &name)};
    const int dir_errno = errno;
    if (dir.fd < 0 && dir_errno == EXDEV) {
        g_write_errno = EXDEV;
        return CONFIG_WRITE_OUTSIDE;
    }
    remove_backup(opened, file);

    g_write_errno = 0;
    // A link put in the file's place since is not read through.
    ITEM_STORE* store = nullptr;
    if (dir.fd < 0)
        errno = dir_errno;
    else
        store = INI_LoadAt(dir.fd, name.c_str(), INI_LOAD_CREATE | INI_LOAD_NOFOLLOW);
    if (!store && dir.fd >= 0 && (errno == ELOOP || errno == EEXIST)) {
        std::string now;
        const Dir to{opened.parent(file, true, &now)};
        if (to.fd < 0 && errno == EXDEV) {
            g_write_errno = EXDEV;
            return CONFIG_WRITE_OUTSIDE;
        }
        errno = ELOOP;
    }
    if (!store) {
        g_write_errno = errno;
        ODR_LOG("%s load failed\n", file.c_str());
        return -3;
    }
    // A store that could not take the whole file would write back only part
    // of it.
    if (store->incomplete) {
        ODR_LOG("%s is not kept whole; not saved\n", file.c_str());
        INI_Free(store);
        return CONFIG_WRITE_INCOMPLETE;
    }

    for (const Field& f : kFields) {
        switch (f.kind) {
        case Kind::Int:
            INI_WriteInt(store, f.section, f.key, get_int(record, f.offset));
            break;
        case Kind::Text:
            INI_WriteString(store, f.section, f.key, field_text(field_ptr(record, f.offset), f.size).c_str());
            break;
        case Kind::Bytes:
            INI_WriteStruct(store, f.section, f.key, field_ptr(record, f.offset), int32_t(f.size));
            break;
        case Kind::EventFlag: {
            int32_t flags = 0;
            for (const FlagBit& b : kEventFlags)
                if (get_int(record, b.offset) != 0)
                    flags |= b.bit;
            INI_WriteInt(store, f.section, f.key, flags);
            break;
        }
        }
    }

    int saved = INI_SaveAt(store, dir.fd, name.c_str());
    g_write_errno = saved == 1 ? 0 : errno;
    INI_Free(store);
    if (saved == INI_SAVE_INCOMPLETE)
        return CONFIG_WRITE_INCOMPLETE;
    if (saved == INI_SAVE_READ_ONLY) {
        ODR_LOG("%s is read-only; not saved\n", file.c_str());
        return CONFIG_WRITE_READ_ONLY;
    }
    if (saved != 1) {
        ODR_LOG("%s save failed\n", file.c_str());
        return CONFIG_WRITE_SAVE_FAILED;
    }
    return 0;
}

bool configManager_textSavable(const char* key, const char* text)
{
    return text && INI_PairWritable(key, text);
}

int configManager_writeErrno(void)
{
    return g_write_errno;
}

int configManager_readErrno(void)
{
    return g_read_errno;
}

tBB_VERSION* configManager_AllocVersion(void)
{
    return static_cast<tBB_VERSION*>(std::malloc(sizeof(tBB_VERSION)));
}

void configManager_InitVersion(tBB_VERSION* record)
{
    if (record)
        std::memset(record, 0, sizeof *record);
}

int configManager_readAllVersion(tBB_VERSION* record)
{
    if (!record) {
        ODR_LOG("Failed to alloc BB_VERSION\n");
        return -1;
    }
    if (!SDINFO.valid) {
        ODR_LOG("sdcard is not available\n");
        return -2;
    }

    std::string path = std::string(sdinfo_root()) + "/config/version.ini";
    if (path.size() >= PATH_MAX - 16) {
        ODR_LOG("%s load failed\n", path.c_str());
        return -3;
    }
    const Opened opened(opened_folder(sdinfo_root()));
    remove_backup(opened, path);
    ITEM_STORE* store = load_in(opened, path);
    if (!store) {
        ODR_LOG("%s load failed\n", path.c_str());
        return -3;
    }

    INI_ReadStringN(store, "VERSION", "OS", record->os, sizeof record->os);
    INI_ReadStringN(store, "VERSION", "APP", record->app, sizeof record->app);

    // VERSION: firmware version (7 characters), one separator, the model tag
    // and one closing character.
    char version[INI_LINE_MAX] = {};
    INI_ReadStringN(store, "VERSION", "VERSION", version, sizeof version);
    size_t len = std::strlen(version);
    if (len >= 7) {
        std::memset(record->sw_version, 0, sizeof record->sw_version);
        std::memcpy(record->sw_version, version, 7);
    }
    if (len >= 15) {
        version[len - 1] = '\0';
        ini_copy_cut(record->update_model, version + 8, sizeof record->update_model);
    }

    INI_ReadStringN(store, "VERSION", "UPDATE", record->update_model, sizeof record->update_model);
    INI_ReadStringN(store, "VERSION", "HW_VERSION", record->hw_version, sizeof record->hw_version);
    INI_ReadStringN(store, "VERSION", "SERIAL_NUM", record->serial_num, sizeof record->serial_num);

    INI_Free(store);
    return 0;
}
