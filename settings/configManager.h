// SPDX-License-Identifier: GPL-3.0-or-later
// The camera's settings (config/system.cfg) and version (config/version.ini)
// records, read from and written to the card named by SDINFO.
// Main thread only.
#pragma once

#include <cstdint>

#include "sdinfo.h"

#pragma pack(push, 1)

// One camera's recording settings; ch[0] is the front camera (section CH0).
struct BB_CHANNEL_SETTING {
    int32_t resolution;
    int32_t normal_frame;
    int32_t event_frame;
    int32_t adjust_brightness;
    int32_t post_alarm;
    int32_t pre_alarm;
};

struct BB_REBOOT_TIME {
    int32_t hour;
    int32_t minute;
};

struct BB_USER_TIME {
    int32_t year;
    int32_t month;  // 1-12
    int32_t day;
    int32_t hour;   // 0-23
    int32_t minute;
};

struct BB_SETTING {
    char ver[32];
    int32_t max_ch;
    BB_CHANNEL_SETTING ch[2];
    int32_t event_filter_emergency;
    int32_t event_filter_impact;
    int32_t event_filter_parking;
    int32_t event_filter_motion;
    int32_t event_filter_overspeed;
    int32_t event_filter_sudden_stop;
    int32_t event_filter_sudden_fast;
    int32_t audio_input;
    int32_t recycle;
    int32_t speaker;
    int32_t parking_sensitivity;
    int32_t gsensor_sensitivity;
    int32_t event_capacity;
    int32_t security_led;
    char car_info[100];
    char driver_info[100];
    char serial_info[100];
    char user_id[32];
    char user_password[32];
    int32_t gmt;
    int32_t use_summertime;
    int32_t summertime_idx;
    int32_t auto_reboot;
    BB_REBOOT_TIME auto_reboot_time;
    int32_t user_time_set;
    BB_USER_TIME user_time;
    int32_t sleep_voltage;
    int32_t wakeup_voltage;
    int32_t use_lbp;
    int32_t buzzer;
    int32_t overspeed;
    int32_t use_mile;
    int32_t wlan_authmode;
    int32_t wlan_encrypt;
    char wlan_ssid[64];
    char wlan_key[64];
    char ftp_server[64];
    char ftp_id[64];
    char ftp_password[64];
    int32_t upload_all;
    int32_t upload_time;
    uint8_t available;  // 1 when the record was read from a file
};

#pragma pack(pop)

static_assert(sizeof(BB_SETTING) == 913, "BB_SETTING is the camera's 913-byte record");

struct BB_VERSION {
    char os[64];
    char app[64];
    char sw_version[64];    // firmware version: the first 7 characters of VERSION
    char hw_version[64];
    char serial_num[64];
    char update_model[64];  // model tag, e.g. PLOV/PX310
};

typedef struct BB_VERSION tBB_VERSION;

// EVENT_FLAG bits of section CH0.
enum {
    EVENT_FLAG_EMERGENCY = 1,
    EVENT_FLAG_IMPACT = 2,
    EVENT_FLAG_OVERSPEED = 4,
    EVENT_FLAG_SUDDEN_STOP = 8,
    EVENT_FLAG_SUDDEN_FAST = 16,
    EVENT_FLAG_PARKING = 32,
    EVENT_FLAG_MOTION = 64,
};

// Result of configManager_writeAll when the file could not be saved; the old
// file is then left whole.
constexpr int CONFIG_WRITE_SAVE_FAILED = -4;
// Result of configManager_writeAll when the file holds more than the INI
// store can keep (more than 256 sections, a line longer than a read), or a
// text that no line of the file reads back as, so that a save would drop or
// change part of it; nothing is written.
constexpr int CONFIG_WRITE_INCOMPLETE = -5;
// Result of configManager_writeAll when the settings file's own mode keeps
// this user from writing it (its folder would let it be replaced); nothing
// is written.
constexpr int CONFIG_WRITE_READ_ONLY = -6;
// Result of configManager_writeAll when the settings file, or a folder on
// the way to it, is a symbolic link that leads outside the folder the path
// names (the card, or the folder of a chosen system.cfg): nothing is
// written, replaced or removed.
constexpr int CONFIG_WRITE_OUTSIDE = -7;

// Address of the upload server in the factory settings.
constexpr const char* CONFIG_DEFAULT_FTP_SERVER = "192.168.1.100";

// A new record with undefined contents; release it with free().
BB_SETTING* configManager_AllocConfig(void);

// Factory values into the record; ver, user_id, user_password, user_time and
// available are left as they are.
void configManager_InitConfig(BB_SETTING* record);

// Reads the card's system.cfg (or the file SDINFO's root names) into the
// record. 0 read; -1 no record; -2 no card (record cleared); -3 the file
// cannot be loaded (record kept, available 0). A missing file is made empty,
// and a system.cfg.bak beside it removed, only where a link does not lead
// outside the root's folder (-3, errno EXDEV, when a missing file would be
// made there). A text longer than its field
// is cut to fit, and blanks the cut leaves at its end are dropped, so the
// record writes and reads back unchanged.
int configManager_readAll(BB_SETTING* record);

// Writes the record into the system.cfg at or below path, keeping the file's
// other sections and keys in place. The folder that holds the file is opened
// once from the folder opened (never leaving it), and the file is read, made
// and replaced through that descriptor. 0 written; -1 no record; -2 no path;
// -3 the file cannot be loaded (also a file over 1 MiB, or errno ELOOP: a
// link was put in the file's place while it was being saved);
// CONFIG_WRITE_SAVE_FAILED the file could not be saved (errno tells why:
// EACCES or EROFS for a folder or card that refuses the new file);
// CONFIG_WRITE_INCOMPLETE the file cannot be saved without losing part of it,
// or a text of the record cannot be written (see configManager_textSavable);
// CONFIG_WRITE_READ_ONLY the file is read-only (errno EACCES);
// CONFIG_WRITE_OUTSIDE a link leads outside the folder (errno EXDEV).
int configManager_writeAll(BB_SETTING* record, const char* path);

// Whether a text can be written as the value of key (a text key of the file:
// CAR, DRIVER) so that it reads back as it is, blanks at its end aside (no
// value keeps them). False for a text that holds both kinds of quotes and
// also ";", "#", or a blank or a quote at its start: no line of the file
// holds it.
bool configManager_textSavable(const char* key, const char* text);

// The system error (errno) behind the last configManager_writeAll that
// failed with -3, CONFIG_WRITE_SAVE_FAILED or CONFIG_WRITE_READ_ONLY
// (EACCES); 0 after a successful write.
int configManager_writeErrno(void);

// The system error (errno) behind the last configManager_readAll that
// failed with -3: ENOENT when the file is missing and could not be made,
// EXDEV when a link would have made it outside the root's folder,
// EFBIG for a file over 1 MiB, EISDIR or EINVAL for no regular file, EACCES
// and others as the system gave them; 0 after a read that did not fail so.
int configManager_readErrno(void);

// A new record with undefined contents; release it with free().
BB_VERSION* configManager_AllocVersion(void);

// Empties all six texts.
void configManager_InitVersion(BB_VERSION* record);

// Reads the card's config/version.ini into a record emptied by
// configManager_InitVersion (keys the file lacks leave their fields).
// 0 read; -1 no record; -2 no card (record untouched); -3 the file cannot be
// loaded (record untouched), also when it is missing and a link would make
// the empty one outside the card.
int configManager_readAllVersion(BB_VERSION* record);

// The one settings record and the one version record.
extern BB_SETTING SETTINGS;
extern struct BB_VERSION BB_VERSION;
