// SPDX-License-Identifier: GPL-3.0-or-later
// The camera settings record against system.cfg and the version record
// against version.ini, on card folders made in a temporary folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "configManager.h"
#include "iniparser.h"
#include "path_within.h"
#include "../swap_names.h"

namespace fs = std::filesystem;

namespace {

// Binary mode and truncation put exactly the given bytes in the file, so a test chooses its own
// line ends and no earlier text survives. Failure is silent: if the parent folder does not exist,
// nothing is written.
void write_file(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Gives an empty string both for an empty file and for one that cannot be opened, so tests that
// must tell the two apart also check that the file exists.
std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The last line gets its CR LF too, which matters where the result is compared byte for byte with
// a saved file.
std::string crlf(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& l : lines)
        out += l + "\r\n";
    return out;
}

// Builds the text form of a fixed-size field: the text padded with zero bytes to size (or cut to
// it), two upper-case hex digits per byte, then two digits of checksum. For "abc" and size 3 the
// bytes are 61 62 63, their sum is 294 or 0x126, and the result is "61626326".
std::string hex_field(const std::string& text, size_t size)
{
    std::string bytes = text;
    bytes.resize(size, '\0');
    static const char d[] = "0123456789ABCDEF";
    std::string out;
    unsigned sum = 0;
    for (unsigned char c : bytes) {
        out += d[c >> 4];
        out += d[c & 15];
        sum += c;
    }
    // Only the low eight bits of the sum are kept, high digit first. The zero padding adds
    // nothing, so the same text has the same checksum at whatever size it is padded to.
    out += d[(sum >> 4) & 15];
    out += d[sum & 15];
    return out;
}

// A card root in a temporary folder that SDINFO points at.
class Card : public ::testing::Test {
protected:
    // Gives each test its own card holding an empty config folder, so a test starts with neither
    // system.cfg nor version.ini. A throw here counts as a fatal failure in gtest, and the test
    // body is then skipped.
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, so the template has to be a writable
        // string that outlives the call.
        std::string tmpl = (fs::temp_directory_path() / "odr_card_XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            throw std::runtime_error("mkdtemp failed");
        root = tmpl;
        fs::create_directory(root / "config");
        set_root(root.string());
    }
    void TearDown() override
    {
        // SDINFO is a global shared by the tests in the program. Clearing it keeps a later test
        // from working on the folder that is about to be removed.
        std::memset(&SDINFO, 0, sizeof(tSDINFO));
        // With an error code remove_all does not throw, so a failed clean-up cannot turn a passing
        // test into a failing one.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // Makes the library see a card at path. A test can call it again after SetUp to move the card
    // or to point at a single file.
    static void set_root(const std::string& path)
    {
        std::memset(&SDINFO, 0, sizeof(tSDINFO));
        SDINFO.valid = 1;
        // At most one byte less than the array is copied, and the memset above left the last byte
        // zero, so the path is terminated even when it had to be cut.
        std::strncpy(SDINFO.path, path.c_str(), sizeof SDINFO.path - 1);
    }
    fs::path cfg() const { return root / "config" / "system.cfg"; }
    fs::path ver() const { return root / "config" / "version.ini"; }

    // The record is zeroed first because configManager_InitConfig leaves some fields as they were.
    // Without that, the tests that compare whole records with memcmp would compare stack garbage.
    static BB_SETTING factory()
    {
        BB_SETTING r;
        std::memset(&r, 0, sizeof r);
        configManager_InitConfig(&r);
        return r;
    }

    // Reads the card's file into a fresh record.
    static BB_SETTING read_back(int expected = 0)
    {
        BB_SETTING r;
        // A pattern that is neither zero nor a plausible setting makes a field the read forgot
        // stand out, where a zeroed record could hide it.
        std::memset(&r, 0x5A, sizeof r);
        // EXPECT is used because gtest's ASSERT macros need a function that returns void. The
        // record is therefore returned even when the result is not the expected one.
        EXPECT_EQ(configManager_readAll(&r), expected);
        return r;
    }

    // Empty until SetUp has run. cfg() and ver() are built from it at each call, and set_root does
    // not change it.
    fs::path root;
};

// ---------------------------------------------------------------------------
// Factory values.

TEST_F(Card, InitConfigSetsFactoryValuesAndLeavesTheRest)
{
    BB_SETTING r;
    // The 0x5A pattern serves both halves of the test: the fields below must have lost it, and the
    // ones compared with a second patterned record at the end must still have it.
    std::memset(&r, 0x5A, sizeof r);
    configManager_InitConfig(&r);
    EXPECT_EQ(r.max_ch, 2);
    for (const BB_CHANNEL_SETTING& c : r.ch) {
        EXPECT_EQ(c.resolution, 10);
        EXPECT_EQ(c.normal_frame, 30);
        EXPECT_EQ(c.event_frame, 30);
        EXPECT_EQ(c.adjust_brightness, 1);
        EXPECT_EQ(c.post_alarm, 20);
        EXPECT_EQ(c.pre_alarm, 2);
    }
    EXPECT_EQ(r.event_filter_impact + r.event_filter_parking, 2);
    // One sum covers the five filters that start switched off. A filter still holding the pattern
    // or switched on would lift it above zero.
    EXPECT_EQ(r.event_filter_emergency + r.event_filter_motion + r.event_filter_overspeed +
                  r.event_filter_sudden_stop + r.event_filter_sudden_fast,
              0);
    EXPECT_EQ(r.overspeed, 120);
    EXPECT_EQ(r.auto_reboot, 1);
    EXPECT_EQ(r.auto_reboot_time.hour, 3);
    EXPECT_EQ(r.sleep_voltage, 2);
    EXPECT_EQ(r.wakeup_voltage, 2);
    EXPECT_EQ(r.gmt, 9);
    EXPECT_EQ(r.upload_time, 1200);
    EXPECT_STREQ(r.car_info, "");
    EXPECT_STREQ(r.ftp_server, CONFIG_DEFAULT_FTP_SERVER);
    // Untouched: ver, user_id, user_password, user_time, available.
    BB_SETTING pattern;
    std::memset(&pattern, 0x5A, sizeof pattern);
    EXPECT_EQ(std::memcmp(r.ver, pattern.ver, sizeof r.ver), 0);
    EXPECT_EQ(std::memcmp(r.user_id, pattern.user_id, 64), 0);
    EXPECT_EQ(std::memcmp(&r.user_time, &pattern.user_time, sizeof r.user_time), 0);
    // Comparing with 0x5A works because available is a single byte, the last of the 913 in the
    // record.
    EXPECT_EQ(r.available, 0x5A);
}

// ---------------------------------------------------------------------------
// Reading.

TEST_F(Card, NoCardClearsSettingsAndKeepsVersion)
{
    // The path stays filled in, so the refusal has to come from the valid flag alone.
    SDINFO.valid = 0;
    // Starts from non-zero settings, so that the clearing checked by the memcmp below is a visible
    // change.
    BB_SETTING r = factory();
    testing::internal::CaptureStdout();
    EXPECT_EQ(configManager_readAll(&r), -2);
    std::string out = testing::internal::GetCapturedStdout();
    // A search from the end that is limited to position 0 succeeds only when the text starts with
    // the prefix.
    EXPECT_EQ(out.rfind("[configManager_readAll ", 0), 0u) << out;
    EXPECT_NE(out.find("] sdcard is not available\n"), std::string::npos) << out;
    BB_SETTING zero;
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(std::memcmp(&r, &zero, sizeof r), 0);

    tBB_VERSION v;
    // The version record behaves the opposite way to the settings: without a card it keeps every
    // byte. Filling it with 'x' makes either a clearing or a partial write show up.
    std::memset(&v, 'x', sizeof v);
    tBB_VERSION before = v;
    testing::internal::CaptureStdout();
    EXPECT_EQ(configManager_readAllVersion(&v), -2);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("sdcard is not available"), std::string::npos);
    EXPECT_EQ(std::memcmp(&v, &before, sizeof v), 0);
    // Without a card, reading must not make the empty files that it makes when the card is there.
    EXPECT_FALSE(fs::exists(cfg()));
    EXPECT_FALSE(fs::exists(ver()));
}

TEST_F(Card, NoConfigFolderFailsAndKeepsRecords)
{
    // fs::remove takes only an empty folder, which config still is at this point.
    fs::remove(root / "config");
    BB_SETTING r = factory();
    // Set to 1 so that the drop to 0 can be seen. A failed load clears only this mark; the other
    // settings stay, unlike the case without a card, where the whole record is zeroed.
    r.available = 1;
    BB_SETTING before = r;
    testing::internal::CaptureStdout();
    EXPECT_EQ(configManager_readAll(&r), -3);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(cfg().string() + " load failed\n"), std::string::npos) << out;
    EXPECT_EQ(r.available, 0);
    // The one allowed change is applied to the copy, after which the two records must agree in
    // every byte.
    before.available = 0;
    EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);

    tBB_VERSION v;
    configManager_InitVersion(&v);
    std::strcpy(v.os, "kept");
    testing::internal::CaptureStdout();
    EXPECT_EQ(configManager_readAllVersion(&v), -3);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(ver().string() + " load failed\n"), std::string::npos);
    EXPECT_STREQ(v.os, "kept");
    // A read makes a file that is not there, but not the folder that should hold it.
    EXPECT_FALSE(fs::exists(root / "config"));
}

// The defaults for absent keys are not the factory values: overspeed is 40 here against 120 from
// configManager_InitConfig, and auto_reboot and both voltages are 0 instead of 1, 2 and 2. Keep
// the two sets apart when changing either.
TEST_F(Card, MissingSystemCfgIsCreatedAndGivesReadDefaults)
{
    // The reboot and user times default to the current local time, so the clock is taken on both
    // sides of the read.
    std::time_t t0 = std::time(nullptr);
    BB_SETTING r = read_back();
    std::time_t t1 = std::time(nullptr);
    EXPECT_TRUE(fs::is_regular_file(cfg()));
    EXPECT_EQ(fs::file_size(cfg()), 0u);

    EXPECT_EQ(r.available, 1);
    EXPECT_EQ(r.overspeed, 40);
    EXPECT_EQ(r.sleep_voltage, 0);
    EXPECT_EQ(r.wakeup_voltage, 0);
    EXPECT_EQ(r.auto_reboot, 0);
    EXPECT_EQ(r.event_filter_impact, 1);
    EXPECT_EQ(r.event_filter_parking, 1);
    EXPECT_EQ(r.event_filter_emergency + r.event_filter_motion + r.event_filter_overspeed +
                  r.event_filter_sudden_stop + r.event_filter_sudden_fast,
              0);
    EXPECT_EQ(r.max_ch, 0);
    EXPECT_STREQ(r.ver, "");
    EXPECT_EQ(r.ch[1].resolution, 10);
    EXPECT_EQ(r.ch[1].post_alarm, 20);
    EXPECT_EQ(r.ch[0].pre_alarm, 2);
    EXPECT_EQ(r.recycle, 1);
    EXPECT_EQ(r.security_led, 1);
    EXPECT_EQ(r.use_lbp, 1);
    EXPECT_EQ(r.gmt, 9);
    EXPECT_EQ(r.upload_time, 1200);
    EXPECT_STREQ(r.ftp_server, "");
    EXPECT_STREQ(r.user_id, "");
    EXPECT_STREQ(r.user_password, "");

    // The minute may roll over during the read. A record that matches the time just before or just
    // after it is accepted, so the test does not fail at a minute boundary.
    bool matched = false;
    for (std::time_t t : {t0, t1}) {
        std::tm tm{};
        localtime_r(&t, &tm);
        // struct tm counts years from 1900 and months from 0, while the record holds the calendar
        // numbers.
        matched |= r.auto_reboot_time.hour == tm.tm_hour && r.auto_reboot_time.minute == tm.tm_min &&
                   r.user_time.year == tm.tm_year + 1900 && r.user_time.month == tm.tm_mon + 1 &&
                   r.user_time.day == tm.tm_mday && r.user_time.hour == tm.tm_hour &&
                   r.user_time.minute == tm.tm_min;
    }
    EXPECT_TRUE(matched);
}

TEST_F(Card, UnreadableFileIsRefusedAndLeftAlone)
{
    // A folder stands where the file should be.
    fs::create_directory(cfg());
    // The file inside shows at the end that neither call emptied, removed or replaced the folder.
    write_file(cfg() / "inside", "x");
    BB_SETTING r = factory();
    testing::internal::CaptureStdout();
    EXPECT_EQ(configManager_readAll(&r), -3);
    EXPECT_EQ(configManager_writeAll(&r, root.c_str()), -3);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(read_file(cfg() / "inside"), "x");
}

// One EVENT_FLAG line and the filters it should give. The int members stand in bit order, from
// emergency for 1 to motion for 64, so a row in the table reads as the number's bits from the
// lowest up.
struct FlagCase {
    const char* name;
    std::optional<std::string> line;  // nullopt: no EVENT_FLAG key
    int emergency, impact, overspeed, stop, fast, parking, motion;
    // The number a save should write for those filters. It differs from the number read when that
    // had unknown bits, or when the defaults were used.
    const char* rewritten;
};

// gtest finds this by argument-dependent lookup and prints the case's name. Without it a failing
// case would be shown as raw bytes of the struct.
void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.name; }

// Card is already a gtest fixture, so only the parameter interface is added; deriving from
// TestWithParam would bring in the gtest base class a second time.
class EventFlag : public Card, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(EventFlag, BitsMapToFiltersAndBack)
{
    const FlagCase& c = GetParam();
    std::string text = "[CH0]\r\n";
    if (c.line)
        text += *c.line + "\r\n";
    write_file(cfg(), text);
    BB_SETTING r = read_back();
    EXPECT_EQ(r.event_filter_emergency, c.emergency);
    EXPECT_EQ(r.event_filter_impact, c.impact);
    EXPECT_EQ(r.event_filter_overspeed, c.overspeed);
    EXPECT_EQ(r.event_filter_sudden_stop, c.stop);
    EXPECT_EQ(r.event_filter_sudden_fast, c.fast);
    EXPECT_EQ(r.event_filter_parking, c.parking);
    EXPECT_EQ(r.event_filter_motion, c.motion);

    testing::internal::CaptureStdout();
    ASSERT_EQ(configManager_writeAll(&r, root.c_str()), 0);
    testing::internal::GetCapturedStdout();
    std::string out = read_file(cfg());
    // The line ends on both sides make it a match of the whole line: expecting "1" must not be
    // satisfied by EVENT_FLAG=127.
    EXPECT_NE(out.find(std::string("\r\nEVENT_FLAG=") + c.rewritten + "\r\n"), std::string::npos) << out;
}

// An absent or empty value takes the default 34, which is 2 for impact plus 32 for parking.
// Letters count as a value of 0, so they switch every filter off instead of giving the default.
// Bits above 64 are dropped: 255 comes back as 127 and 128 as 0.
const FlagCase kFlagCases[] = {
    {"All", "EVENT_FLAG=127", 1, 1, 1, 1, 1, 1, 1, "127"},
    {"OnlyUnknownBit", "EVENT_FLAG=128", 0, 0, 0, 0, 0, 0, 0, "0"},
    {"UnknownBitsDropped", "EVENT_FLAG=255", 1, 1, 1, 1, 1, 1, 1, "127"},
    {"Missing", std::nullopt, 0, 1, 0, 0, 0, 1, 0, "34"},
    {"Empty", "EVENT_FLAG=", 0, 1, 0, 0, 0, 1, 0, "34"},
    {"Letters", "EVENT_FLAG=abc", 0, 0, 0, 0, 0, 0, 0, "0"},
    {"Emergency", "EVENT_FLAG=1", 1, 0, 0, 0, 0, 0, 0, "1"},
    {"Impact", "EVENT_FLAG=2", 0, 1, 0, 0, 0, 0, 0, "2"},
    {"Overspeed", "EVENT_FLAG=4", 0, 0, 1, 0, 0, 0, 0, "4"},
    {"SuddenStop", "EVENT_FLAG=8", 0, 0, 0, 1, 0, 0, 0, "8"},
    {"SuddenStart", "EVENT_FLAG=16", 0, 0, 0, 0, 1, 0, 0, "16"},
    {"Parking", "EVENT_FLAG=32", 0, 0, 0, 0, 0, 1, 0, "32"},
    {"Motion", "EVENT_FLAG=64", 0, 0, 0, 0, 0, 0, 1, "64"},
};

// The case's name becomes part of the test's name, so it must be unique in the table and hold only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Settings, EventFlag, ::testing::ValuesIn(kFlagCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With 127 under CH1 and no CH0 section, motion stays off and impact on. That is the default of
// 34, so the value under CH1 had no effect.
TEST_F(Card, EventFlagIsReadFromCh0Only)
{
    write_file(cfg(), "[CH1]\r\nEVENT_FLAG=127\r\n");
    BB_SETTING r = read_back();
    EXPECT_EQ(r.event_filter_motion, 0);
    EXPECT_EQ(r.event_filter_impact, 1);
}

// One pair of stored login fields with the texts they should decode to. An absent key and an
// undecodable value both end as an empty text, so the table covers them separately.
struct IdCase {
    const char* name;
    std::optional<std::string> id;      // USER ID value; nullopt: no key
    std::optional<std::string> passwd;  // USER PASSWD value; nullopt: no key
    const char* user_id;
    const char* user_password;
    // Whether the read should log a checksum complaint. The test compares both ways, so a
    // complaint about a good field fails as well.
    bool logs_checksum;
};

void PrintTo(const IdCase& c, std::ostream* os) { *os << c.name; }

class UserId : public Card, public ::testing::WithParamInterface<IdCase> {};

TEST_P(UserId, DecodesHexFieldIntoText)
{
    const IdCase& c = GetParam();
    std::string text = "[USER]\r\n";
    if (c.id)
        text += "ID=" + *c.id + "\r\n";
    if (c.passwd)
        text += "PASSWD=" + *c.passwd + "\r\n";
    write_file(cfg(), text);
    testing::internal::CaptureStdout();
    BB_SETTING r = read_back();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_STREQ(r.user_id, c.user_id);
    EXPECT_STREQ(r.user_password, c.user_password);
    EXPECT_EQ(out.find("checksum\n") != std::string::npos, c.logs_checksum) << out;
}

// "driver1" in 32 bytes: its seven character codes add up to 701, or 0x2BD, so the 64 digits are
// followed by BD.
const std::string kDriver1 = "6472697665723100000000000000000000000000000000000000000000000000BD";
// "secret" in the same form: the codes add up to 646, or 0x286, which gives 86 at the end.
const std::string kSecret = "736563726574000000000000000000000000000000000000000000000000000086";

// A wrong checksum is logged but the text is still used. Of the 32-byte fields, 31 characters
// survive and 32 give an empty text. A 3-byte field is read as well, while a 300-byte field and a
// single hex digit give an empty text without a checksum message.
const IdCase kIdCases[] = {
    {"EmptyIdAsZeros", std::string(66, '0'), std::string(66, '0'), "", "", false},
    {"IdAndPassword", kDriver1, kSecret, "driver1", "secret", false},
    {"WrongChecksumStillUsed", kDriver1.substr(0, 64) + "00", kSecret, "driver1", "secret", true},
    {"NoPasswdKey", kDriver1, std::nullopt, "driver1", "", false},
    {"NoUserKeys", std::nullopt, std::nullopt, "", "", false},
    {"ThirtyOneCharacters", hex_field(std::string(31, 'a'), 32), std::nullopt, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "", false},
    {"ThirtyTwoCharactersDropped", hex_field(std::string(32, 'a'), 32), std::nullopt, "", "", false},
    {"ShorterFieldReadsToo", hex_field("abc", 3), std::nullopt, "abc", "", false},
    {"LongerThanScratchDropped", hex_field("abc", 300), std::nullopt, "", "", false},
    {"OneCharacterDropped", "5", std::nullopt, "", "", false},
};

INSTANTIATE_TEST_SUITE_P(Settings, UserId, ::testing::ValuesIn(kIdCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct CutCase {
    const char* name;
    const char* section;
    std::string line;  // the key's line in the file
    // With an offset and a size one test body can reach text fields of different names and
    // lengths. The size includes the ending zero, so a field of 100 holds at most 99 characters.
    size_t offset;     // the text field in BB_SETTING
    size_t size;
    std::string text;  // what the field holds after the read
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class TextCut : public Card, public ::testing::WithParamInterface<CutCase> {};

// A text is cut to its field, the field is clear behind it, and a write of
// the record reads back as the same record.
TEST_P(TextCut, CutToFieldAndStableThroughWrite)
{
    const CutCase& c = GetParam();
    write_file(cfg(), crlf({std::string("[") + c.section + "]", c.line}));
    BB_SETTING first = read_back();
    const char* field = reinterpret_cast<const char*>(&first) + c.offset;
    EXPECT_EQ(std::string(field), c.text);
    // Compares the whole field and not just the text up to its first zero, so leftovers behind the
    // text are caught. The expected text must not be longer than the field, or the subtraction
    // would wrap round.
    EXPECT_EQ(std::string(field, c.size), c.text + std::string(c.size - c.text.size(), '\0'));

    testing::internal::CaptureStdout();
    ASSERT_EQ(configManager_writeAll(&first, root.c_str()), 0);
    testing::internal::GetCapturedStdout();
    // Cutting has to be stable: if the first read kept something the file cannot carry, such as
    // blanks at the end, this second read would give a different record.
    BB_SETTING second = read_back();
    for (BB_SETTING* r : {&first, &second}) {  // clock defaults may move between reads
        r->auto_reboot_time = {};
        r->user_time = {};
    }
    EXPECT_EQ(std::memcmp(&first, &second, sizeof first), 0) << read_file(cfg());
}

// Makes text that is longer in bytes than in characters: 40 characters take 120 bytes. A 100-byte
// field has room for 33 of them, which are 99 bytes, plus the ending zero.
std::string hangul_text(int characters)  // three bytes per character
{
    std::string s;
    for (int i = 0; i < characters; i++)
        s += "\xea\xb0\x80";
    return s;
}

// Blanks left at the end by a cut are removed too. The server text has 6 characters and then 70
// vertical tabs; a cut at 63 would keep 57 of those, and the result is just "192.16". Leading
// blanks inside quotes stay, as in "  sn", and so do inner ones: "a b\tc" is 5 characters, which
// with 94 more fills the 99.
const CutCase kCutCases[] = {
    {"Car", "USER", "CAR=" + std::string(150, 'c'), offsetof(BB_SETTING, car_info), 100, std::string(99, 'c')},
    {"DriverWholeCharacters", "USER", "DRIVER=" + hangul_text(40), offsetof(BB_SETTING, driver_info), 100,
     hangul_text(33)},
    {"Ssid", "WLAN", "ESSID=" + std::string(100, 's'), offsetof(BB_SETTING, wlan_ssid), 64, std::string(63, 's')},
    {"PasswordOneOver", "FTP", "PASSWORD=" + std::string(64, 'p'), offsetof(BB_SETTING, ftp_password), 64,
     std::string(63, 'p')},
    {"ExactFit", "FTP", "ID=" + std::string(63, 'i'), offsetof(BB_SETTING, ftp_id), 64, std::string(63, 'i')},
    // The cut ends inside a run of blanks: they would not survive the file.
    {"CutInBlanksDropsThem", "FTP", "SERVER=192.16" + std::string(70, '\v') + "8/1.100",
     offsetof(BB_SETTING, ftp_server), 64, "192.16"},
    {"CutInSpacesDropsThem", "USER", "SERIAL=\"  sn" + std::string(120, ' ') + "x\"",
     offsetof(BB_SETTING, serial_info), 100, "  sn"},
    {"CutAllBlanks", "WLAN", "KEY=\"" + std::string(80, '\t') + "k\"", offsetof(BB_SETTING, wlan_key), 64, ""},
    {"InnerBlanksKept", "USER", "CAR=a b\tc" + std::string(200, 'd'), offsetof(BB_SETTING, car_info), 100,
     "a b\tc" + std::string(94, 'd')},
};

INSTANTIATE_TEST_SUITE_P(Settings, TextCut, ::testing::ValuesIn(kCutCases),
                         [](const auto& info) { return std::string(info.param.name); });

// When the root's last name ends in system.cfg, the root is the settings file and no
// config/system.cfg is added to it. Both the read and the save must follow this, so each is
// checked for not making the usual file.
TEST_F(Card, RootNamingSystemCfgIsTheFileItself)
{
    fs::path other = root / "copy of system.cfg";
    write_file(other, "[GLOBAL]\r\nOVERSPEED=77\r\n");
    set_root(other.string());
    BB_SETTING r = read_back();
    EXPECT_EQ(r.overspeed, 77);
    EXPECT_FALSE(fs::exists(cfg()));

    r.overspeed = 88;
    testing::internal::CaptureStdout();
    ASSERT_EQ(configManager_writeAll(&r, other.c_str()), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_NE(read_file(other).find("OVERSPEED=88\r\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(cfg()));
}

// Each of the three calls removes the backup of the file it works on. The settings backup is put
// back before the save, because the read has already taken the first one away.
TEST_F(Card, BackupFilesAreDeleted)
{
    write_file(cfg().string() + ".bak", "old");
    write_file(ver().string() + ".bak", "old");
    read_back();
    EXPECT_FALSE(fs::exists(cfg().string() + ".bak"));

    write_file(cfg().string() + ".bak", "old");
    BB_SETTING r = factory();
    testing::internal::CaptureStdout();
    ASSERT_EQ(configManager_writeAll(&r, root.c_str()), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(fs::exists(cfg().string() + ".bak"));

    tBB_VERSION v;
    configManager_InitVersion(&v);
    ASSERT_EQ(configManager_readAllVersion(&v), 0);
    EXPECT_FALSE(fs::exists(ver().string() + ".bak"));
}

TEST_F(Card, OverlongPathIsRefused)
{
    // 5000 characters are more than Linux allows for one name or for a whole path. The call must
    // return the ordinary load failure and not work on a cut path, which could name some other
    // file.
    std::string deep(5000, 'd');
    set_root(root.string());
    BB_SETTING r = factory();
    testing::internal::CaptureStdout();
    EXPECT_EQ(configManager_writeAll(&r, (root.string() + "/" + deep).c_str()), -3);
    testing::internal::GetCapturedStdout();
}

// ---------------------------------------------------------------------------
// Writing.

const std::vector<std::string> kFactoryGlobal = {
    "RECYCLE=1", "TIME_ZONE_INDEX=9", "SUMMER_TIME_INDEX=0", "SUMMER_TIME_USE=0", "OVERSPEED=120",
    "PARKING_LEVEL=1", "GSEN_LEVEL=1", "AUDIO=1", "BUZZER=1", "EVENT_RATIO=0", "SPEAKER=1", "USE_LBP=1",
    "SLEEP_VOLTAGE=2", "WAKE_VOLTAGE=2", "USE_MILE=0", "USE_SECURITY_LED=1",
};

// Shared by CH0 and CH1. EVENT_FLAG is not in the list because only CH0 gets it, after these keys.
// The order matters, since the saved file is compared byte for byte.
const std::vector<std::string> kFactoryChannel = {
    "PRE_ALARM=2", "POST_ALARM=20", "RESOLUTION=10", "EVENT_FRAME=30", "NORMAL_FRAME=30", "BRIGHT=1",
};

// Joins lists of lines so that expected files can be put together from shared pieces. The left
// list is taken by value and grown, so the constants used as operands stay unchanged.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Pins the whole layout of a newly made file: the order of sections and keys, the line ends, and
// that empty texts are still written. A reordered or added key fails here even if it reads back
// correctly.
TEST_F(Card, FactoryRecordOnEmptyFileExactBytes)
{
    BB_SETTING r = factory();
    testing::internal::CaptureStdout();
    ASSERT_EQ(configManager_writeAll(&r, root.c_str()), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("[configManager_writeAll ", 0), 0u);
    EXPECT_NE(out.find("] " + root.string() + "\n"), std::string::npos);

    // An empty ID is still written as a full field: 32 zero bytes give 64 digits, and their
    // checksum adds two more. Other empty texts, such as CAR, have nothing after the equals sign.
    const std::string zeros(66, '0');
    std::vector<std::string> lines = std::vector<std::string>{"[GLOBAL]"} + kFactoryGlobal +
        std::vector<std::string>{"UPLOAD_ALL=0", "UPLOAD_TIME=1200",
                                 "[AUTOREBOOT]", "USE=1", "HOUR=3", "MINUTE=0",
                                 "[USER]", "ID=" + zeros, "PASSWD=" + zeros, "CAR=", "DRIVER=", "SERIAL=",
                                 "TIME_CHECK=0", "TIME_YEAR=0", "TIME_MONTH=0", "TIME_DAY=0", "TIME_HOUR=0",
                                 "TIME_MINUTE=0", "[CH0]"} +
        kFactoryChannel + std::vector<std::string>{"EVENT_FLAG=34", "[CH1]"} + kFactoryChannel +
        std::vector<std::string>{"[WLAN]", "AUTHMODE=0", "ENCRYPTYPE=0", "ESSID=", "KEY=",
                                 "[FTP]", std::string("SERVER=") + CONFIG_DEFAULT_FTP_SERVER, "ID=", "PASSWORD="};
    EXPECT_EQ(read_file(cfg()), crlf(lines));
}

TEST_F(Card, WriteKeepsForeignSectionsKeysAndOrder)
{
    // The input has comments, a blank line, spaces round the equals signs, a section and keys the
    // program does not know, and known sections in an unusual order. The save should keep the
    // unknown entries and the order, but not the comments or the spacing.
    write_file(cfg(),
               "; written by the camera\n"
               "[USER]\n"
               "CAR = \"old car\"\n"
               "FIRMWARE_NOTE = keep me\n"
               "\n"
               "[EXTRA]\n"
               "FOO = bar ; comment\n"
               "[GLOBAL]\n"
               "CUSTOM = 5\n"
               "RECYCLE = 0\n");
    BB_SETTING r = factory();
    std::strcpy(r.user_id, "driver1");
    std::strcpy(r.user_password, "secret");
    // These texts need quotes in the file: a semicolon or a leading # would start a comment, and
    // leading blanks would be trimmed.
    std::strcpy(r.car_info, "12가 3456; blue");
    std::strcpy(r.ftp_password, "#pw");
    std::strcpy(r.wlan_ssid, "  home");
    testing::internal::CaptureStdout();
    ASSERT_EQ(configManager_writeAll(&r, root.c_str()), 0);
    testing::internal::GetCapturedStdout();

    // Keys already in the file are updated where they stand: CAR stays ahead of ID, and RECYCLE
    // stays behind CUSTOM and goes from 0 to 1. New keys go to the end of their section and new
    // sections to the end of the file. RECYCLE is the first entry of the shared list, which is why
    // that list is taken from its second one.
    std::vector<std::string> lines =
        std::vector<std::string>{"[USER]", "CAR=\"12가 3456; blue\"", "FIRMWARE_NOTE=keep me", "ID=" + kDriver1,
                                 "PASSWD=" + kSecret, "DRIVER=", "SERIAL=", "TIME_CHECK=0", "TIME_YEAR=0",
                                 "TIME_MONTH=0", "TIME_DAY=0", "TIME_HOUR=0", "TIME_MINUTE=0",
                                 "[EXTRA]", "FOO=bar",
                                 "[GLOBAL]", "CUSTOM=5", "RECYCLE=1"} +
        std::vector<std::string>(kFactoryGlobal.begin() + 1, kFactoryGlobal.end()) +
        std::vector<std::string>{"UPLOAD_ALL=0", "UPLOAD_TIME=1200",
                                 "[AUTOREBOOT]", "USE=1", "HOUR=3", "MINUTE=0", "[CH0]"} +
        kFactoryChannel + std::vector<std::string>{"EVENT_FLAG=34", "[CH1]"} + kFactoryChannel +
        std::vector<std::string>{"[WLAN]", "AUTHMODE=0", "ENCRYPTYPE=0", "ESSID=\"  home\"", "KEY=",
                                 "[FTP]", std::string("SERVER=") + CONFIG_DEFAULT_FTP_SERVER, "ID=",
                                 "PASSWORD=\"#pw\""};
    EXPECT_EQ(read_file(cfg()), crlf(lines));

    BB_SETTING back = read_back();
    EXPECT_STREQ(back.car_info, "12가 3456; blue");
    EXPECT_STREQ(back.ftp_password, "#pw");
    EXPECT_STREQ(back.wlan_ssid, "  home");
    EXPECT_STREQ(back.user_id, "driver1");
    EXPECT_STREQ(back.user_password, "secret");
}

TEST_F(Card, FactoryValuesRoundTrip)
{
    BB_SETTING written = factory();
    testing::internal::CaptureStdout();
    ASSERT_EQ(configManager_writeAll(&written, root.c_str()), 0);
    testing::internal::GetCapturedStdout();
    BB_SETTING back = read_back();

    // The fields that do not come back from the file are set to what a read gives them: max_ch and
    // ver are cleared and available becomes 1. Everything else must survive bit for bit.
    BB_SETTING expected = written;
    expected.max_ch = 0;  // no key
    std::memset(expected.ver, 0, sizeof expected.ver);
    expected.available = 1;
    EXPECT_EQ(std::memcmp(&back, &expected, sizeof back), 0);
    EXPECT_EQ(back.overspeed, 120);
    EXPECT_EQ(back.auto_reboot, 1);
    EXPECT_STREQ(back.ftp_server, CONFIG_DEFAULT_FTP_SERVER);
}

TEST_F(Card, EveryKeyedFieldRoundTrips)
{
    BB_SETTING written;
    std::memset(&written, 0, sizeof written);
    // A distinct value in every integer field, texts that need quotes.
    int32_t n = -3;
    auto next = [&n] { return n += 7; };
    for (BB_CHANNEL_SETTING& c : written.ch) {
        c.resolution = next(); c.normal_frame = next(); c.event_frame = next();
        c.adjust_brightness = next(); c.post_alarm = next(); c.pre_alarm = next();
    }
    // Only three filters are on, which makes EVENT_FLAG 1 + 4 + 64 = 69. The other four must come
    // back as 0.
    written.event_filter_emergency = 1; written.event_filter_overspeed = 1; written.event_filter_motion = 1;
    written.audio_input = next(); written.recycle = next(); written.speaker = next();
    written.parking_sensitivity = next(); written.gsensor_sensitivity = next(); written.event_capacity = next();
    // The time zone is the one field given a negated value, so a sign has to survive the file as
    // well.
    written.security_led = next(); written.gmt = -next(); written.use_summertime = next();
    // Braces evaluate their entries from left to right, so the hour gets the lower value and the
    // minute the next.
    written.summertime_idx = next(); written.auto_reboot = next(); written.auto_reboot_time = {next(), next()};
    written.user_time_set = next(); written.user_time = {2031, 12, 31, 23, 59};
    written.sleep_voltage = next(); written.wakeup_voltage = next(); written.use_lbp = next();
    // The two ends of the 32-bit range show that numbers are neither cut nor overflow on their way
    // through text.
    written.buzzer = next(); written.overspeed = INT32_MAX; written.use_mile = INT32_MIN;
    written.wlan_authmode = next(); written.wlan_encrypt = next();
    written.upload_all = next(); written.upload_time = next();
    // These texts hold characters that have a meaning in the file: comment marks, blanks at the
    // start, and single and double quotes. Each must be written so that it reads back unchanged.
    std::strcpy(written.car_info, "car;with#marks");
    std::strcpy(written.driver_info, " lead blank");
    std::strcpy(written.serial_info, "'quoted start");
    std::strcpy(written.user_id, "id with spaces");
    std::strcpy(written.user_password, "p;w#d");
    std::strcpy(written.wlan_ssid, "\"ssid\"");
    std::strcpy(written.wlan_key, "k;e\"y");
    std::strcpy(written.ftp_server, "10.0.0.1");
    std::strcpy(written.ftp_id, "user");
    // 63 characters are the most this 64-byte field can hold; the ending zero comes from the
    // memset at the start.
    std::memset(written.ftp_password, 'z', 63);

    testing::internal::CaptureStdout();
    ASSERT_EQ(configManager_writeAll(&written, root.c_str()), 0);
    testing::internal::GetCapturedStdout();
    BB_SETTING back = read_back();
    // The save does not store this mark; a successful read sets it. max_ch and ver were left at
    // zero, which is also what a read gives them, so they need no adjustment.
    written.available = 1;
    EXPECT_EQ(std::memcmp(&back, &written, sizeof back), 0);
    EXPECT_STREQ(back.wlan_key, "k;e\"y");
    EXPECT_STREQ(back.serial_info, "'quoted start");
}

TEST_F(Card, WriteErrors)
{
    BB_SETTING r = factory();
    testing::internal::CaptureStdout();
    // The results keep the causes apart: -1 for no record, -2 for no root, and -3 for a file that
    // could not be loaded, here because its folder does not exist.
    EXPECT_EQ(configManager_writeAll(nullptr, root.c_str()), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("] Failed to alloc BB_SETTING\n"), std::string::npos);
    EXPECT_EQ(configManager_writeAll(&r, nullptr), -2);

    testing::internal::CaptureStdout();
    EXPECT_EQ(configManager_writeAll(&r, (root / "nowhere").c_str()), -3);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find((root / "nowhere/config/system.cfg").string() + " load failed\n"), std::string::npos);

    testing::internal::CaptureStdout();
    EXPECT_EQ(configManager_readAll(nullptr), -1);
    EXPECT_EQ(configManager_readAllVersion(nullptr), -1);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Failed to alloc BB_SETTING\n"), std::string::npos);
    EXPECT_NE(out.find("Failed to alloc BB_VERSION\n"), std::string::npos);
}

TEST_F(Card, FailedSaveIsReportedAndOldFileStaysWhole)
{
    const std::string old = "[GLOBAL]\r\nOVERSPEED=77\r\n";
    write_file(cfg(), old);
    BB_SETTING r = factory();

    // Writing past the size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored the write fails with an error instead, and that is the path under test.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // Only the soft limit is lowered. The hard limit stays, so the old value can be put back
    // without privileges.
    rlimit small = saved;
    small.rlim_cur = 400;  // room for the captured log, not for the file
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    testing::internal::CaptureStdout();
    // The result is only stored here and checked once the limit is restored, since failure
    // messages written to a file would come under the same limit.
    int res = configManager_writeAll(&r, root.c_str());
    std::string out = testing::internal::GetCapturedStdout();
    ::setrlimit(RLIMIT_FSIZE, &saved);

    EXPECT_EQ(res, CONFIG_WRITE_SAVE_FAILED);
    EXPECT_NE(res, 0);
    EXPECT_NE(out.find(" save failed\n"), std::string::npos) << out;
    // The save must not touch the old file before the new one is complete, so a failure halfway
    // leaves the earlier settings readable.
    EXPECT_EQ(read_file(cfg()), old);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root / "config"))
        names.push_back(e.path().filename().string());
    // The folder must hold just the one name: a partly written temporary file may not stay behind
    // on the card.
    EXPECT_EQ(names, (std::vector<std::string>{"system.cfg"}));
}

// ---------------------------------------------------------------------------
// Links on the card that lead outside it.

// What a folder holds: names, with each file's bytes or each link's target.
std::vector<std::string> snapshot(const fs::path& folder)
{
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        // symlink_status looks at the entry itself. Links are recorded by their target, so a link
        // replaced by a file with the same content still shows as a difference, and a dangling
        // link can be listed.
        if (fs::is_symlink(e.symlink_status()))
            out.push_back(name + " -> " + fs::read_symlink(e.path()).string());
        else
            out.push_back(name + ": " + read_file(e.path()));
    }
    // Folders are listed in no fixed order, so two snapshots can only be compared once they are
    // sorted.
    std::sort(out.begin(), out.end());
    return out;
}

// One arrangement of links with the result each call should give. The layout functions capture
// nothing, so they fit a plain function pointer and the table can stay a constant.
struct LinkCase {
    const char* name;
    // Lays out the card below root, with links into outside.
    void (*layout)(const fs::path& root, const fs::path& outside);
    bool root_is_file;  // the root names "my system.cfg" in the card's root (a chosen file)
    int read;           // configManager_readAll's result
    int read_errno;     // and configManager_readErrno
    int version;        // configManager_readAllVersion's result
    int write;          // configManager_writeAll's result
};

// Holds nothing the settings reader knows, so reading it through a link succeeds with defaults,
// while a save through the link would visibly replace it.
const char kDotfile[] = "# my own settings\nalias ll='ls -l'\nexport A=\"b\"\n";
const char kTheirs[] = "[GLOBAL]\nBUZZER=1\n";

// Reading follows a link to an existing file outside and gives 0. When the file does not exist, a
// read would have to make it out there, so it gives -3, with EXDEV for the settings. A save is
// refused in each row. With a chosen file as root, the version read gives -3 because the root is
// no folder to look in.
const LinkCase kLinkCases[] = {
    {"SystemCfgLinksToAUsersFile",
     [](const fs::path& root, const fs::path& outside) {
         write_file(outside / "dotfile", kDotfile);
         fs::create_symlink(outside / "dotfile", root / "config" / "system.cfg");
         write_file(root / "config" / "version.ini", "[VERSION]\r\nOS=x\r\n");
     },
     false, 0, 0, 0, CONFIG_WRITE_OUTSIDE},
    {"ConfigFolderLinksOutside",
     [](const fs::path& root, const fs::path& outside) {
         fs::remove(root / "config");
         fs::create_symlink(outside, root / "config");
         write_file(outside / "system.cfg", kTheirs);
         write_file(outside / "version.ini", "[VERSION]\r\nOS=x\r\n");
         // The removal of backups goes through the config folder as well, so these must survive
         // the reads although their names match.
         write_file(outside / "system.cfg.bak", "theirs");
         write_file(outside / "version.ini.bak", "theirs");
     },
     false, 0, 0, 0, CONFIG_WRITE_OUTSIDE},
    {"ConfigFolderLinksToAnEmptyFolderOutside",
     [](const fs::path& root, const fs::path& outside) {
         fs::remove(root / "config");
         fs::create_symlink(outside, root / "config");
     },
     false, -3, EXDEV, -3, CONFIG_WRITE_OUTSIDE},
    {"RelativeLinksClimbOutOfTheCard",
     [](const fs::path& root, const fs::path& outside) {
         write_file(outside / "dotfile", kDotfile);
         // A relative target starts from the folder that holds the link: one step up from config
         // is the card, and a second step is the temporary folder where outside stands.
         fs::create_symlink("../../" + outside.filename().string() + "/dotfile", root / "config" / "system.cfg");
         fs::create_symlink("../../" + outside.filename().string() + "/new.ini", root / "config" / "version.ini");
     },
     false, 0, 0, -3, CONFIG_WRITE_OUTSIDE},
    {"DanglingLinksToFilesNotMadeYet",
     [](const fs::path& root, const fs::path& outside) {
         fs::create_symlink(outside / "new.cfg", root / "config" / "system.cfg");
         fs::create_symlink(outside / "new.ini", root / "config" / "version.ini");
     },
     false, -3, EXDEV, -3, CONFIG_WRITE_OUTSIDE},
    {"ChosenFileLinksOutsideItsFolder",
     [](const fs::path& root, const fs::path& outside) {
         write_file(outside / "dotfile", kDotfile);
         fs::create_symlink(outside / "dotfile", root / "my system.cfg");
     },
     true, 0, 0, -3, CONFIG_WRITE_OUTSIDE},
};

// A card with a folder of the user's beside it.
class WithOutside : public Card {
protected:
    void SetUp() override
    {
        // Comes first because the name of the outside folder is made from root, which Card::SetUp
        // fills in.
        Card::SetUp();
        // Beside the card, as a user's own folder would be.
        outside = root.parent_path() / (root.filename().string() + "_home");
        fs::create_directory(outside);
    }
    void TearDown() override
    {
        std::error_code ec;
        // The folder lies beside the card and not in it, so Card's clean-up would leave it behind.
        fs::remove_all(outside, ec);
        Card::TearDown();
    }
    fs::path outside;
};

class OutsideLink : public WithOutside, public ::testing::WithParamInterface<LinkCase> {};

// A card is not trusted: a link on it never makes the viewer write, replace
// or remove a file outside it, neither by a save, nor by the empty file a
// read makes when there is none, nor by the removal of backups.
TEST_P(OutsideLink, NothingOutsideTheCardIsWrittenMadeOrRemoved)
{
    const LinkCase& c = GetParam();
    c.layout(root, outside);
    if (c.root_is_file)
        set_root((root / "my system.cfg").string());
    const std::vector<std::string> before = snapshot(outside);
    // When config is itself a link, this lists the folder it leads to, so that folder is compared
    // twice.
    const std::vector<std::string> card = snapshot(root / "config");

    testing::internal::CaptureStdout();
    BB_SETTING r;
    EXPECT_EQ(configManager_readAll(&r), c.read);
    EXPECT_EQ(configManager_readErrno(), c.read_errno);
    tBB_VERSION v;
    configManager_InitVersion(&v);
    EXPECT_EQ(configManager_readAllVersion(&v), c.version);
    BB_SETTING w = factory();
    // The outside settings file has BUZZER=1, so a save that got through would change its bytes
    // and not merely write the same value again.
    w.buzzer = 0;
    // SDINFO.path is passed and not root, because in the chosen-file case the two differ.
    EXPECT_EQ(configManager_writeAll(&w, SDINFO.path), c.write);
    if (c.write == CONFIG_WRITE_OUTSIDE)
        EXPECT_EQ(configManager_writeErrno(), EXDEV);
    const std::string log = testing::internal::GetCapturedStdout();

    EXPECT_EQ(snapshot(outside), before) << "every file outside the card stays as it was";
    EXPECT_EQ(snapshot(root / "config"), card) << "the card's links stay links";
    EXPECT_NE(log.find("leads outside"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Settings, OutsideLink, ::testing::ValuesIn(kLinkCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A link that stays on the card is followed as before: the save replaces
// the file it leads to and the link stays.
TEST_F(Card, LinkWithinTheCardIsSavedThrough)
{
    fs::create_directory(root / "data");
    write_file(root / "data" / "real.cfg", "[GLOBAL]\r\nBUZZER=1\r\n");
    // The target goes up and down again but stays below the card's root, so leaving the config
    // folder alone is no reason to refuse a link.
    fs::create_symlink("../data/real.cfg", cfg());
    BB_SETTING w = factory();
    w.buzzer = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(configManager_writeAll(&w, root.c_str()), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(fs::is_symlink(cfg()));
    EXPECT_NE(read_file(root / "data" / "real.cfg").find("BUZZER=0\r\n"), std::string::npos);
}

TEST(SettingsFileRoot, OnlyALastNameEndingInSystemCfgNamesAFile)
{
    // The rule looks at the end of the last name only. "mysystem.cfg" passes because no separator
    // is needed before the ending; a trailing slash makes the root a folder, and so does anything
    // after ".cfg".
    const struct {
        const char* root;
        bool file;
    } cases[] = {
        {"/home/u/system.cfg", true},
        {"/home/u/mysystem.cfg", true},
        {"/home/u/copy of system.cfg", true},
        {"system.cfg", true},
        {"/media/system.cfg-backup", false},
        {"/media/system.cfg/card", false},
        {"/media/system.cfg.d/card/", false},
        {"/media/card/", false},
        {"/home/u/system.cfg.txt", false},
        {"/home/u/system.cfg/", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(sdinfo_names_settings_file(c.root), c.file) << c.root;
}

// A root is a chosen settings file only when its last name ends in
// system.cfg. A card whose folder, or a folder above it, merely holds those
// letters is a card: its own config/system.cfg is read and written, and the
// folder it opened is the card, not the folder that holds it.
TEST_F(Card, ACardInAFolderNamedLikeSystemCfgIsACard)
{
    // The letters stand in the card's own name, in part of its parent's name, and as the whole of
    // its parent's name. A plain search for system.cfg in the path would take all three for files.
    for (const char* where : {"system.cfg-backup", "system.cfg.d/card", "system.cfg/card"}) {
        SCOPED_TRACE(where);
        const fs::path card = root / where;
        fs::create_directories(card / "config");
        write_file(card / "config" / "system.cfg", "[GLOBAL]\r\nOVERSPEED=77\r\n");
        // version.ini leads beside the card, into the folder that holds it.
        const fs::path beside = card.parent_path() / "beside";
        fs::create_directories(beside);
        // The target does not exist and lies outside the card but inside its parent. If the parent
        // were taken for the card, the link would count as staying inside and the read would make
        // the file.
        fs::create_symlink(beside / "version.ini", card / "config" / "version.ini");
        set_root(card.string());

        testing::internal::CaptureStdout();
        BB_SETTING r = read_back(0);
        EXPECT_EQ(r.overspeed, 77);
        tBB_VERSION v;
        configManager_InitVersion(&v);
        // The -3 is for refusing to make version.ini through that link; the empty folder checked
        // at the end confirms that nothing was made.
        EXPECT_EQ(configManager_readAllVersion(&v), -3);
        r.overspeed = 88;
        EXPECT_EQ(configManager_writeAll(&r, SDINFO.path), 0);
        testing::internal::GetCapturedStdout();
        EXPECT_NE(read_file(card / "config" / "system.cfg").find("OVERSPEED=88\r\n"), std::string::npos);
        EXPECT_TRUE(fs::is_empty(beside)) << "nothing is made beside the card";
    }
}

// ---------------------------------------------------------------------------
// Someone who may write the card swaps a folder or file on it for a link to
// a folder of the user's while the viewer works on it.

// The bytes of name in the folder open at dir (not through a link); nullopt
// when it is no file there.
std::optional<std::string> read_at(int dir, const char* name)
{
    // Working from an open folder is independent of what the folder's name leads to at the moment.
    // O_NOFOLLOW makes the open fail on a link, so text found this way is in a file on the card
    // itself.
    const int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        out.append(buf, size_t(n));
    ::close(fd);
    return out;
}

struct RaceCase {
    const char* name;
    bool swap_folder;  // config with a link to the user's folder; else config/system.cfg with one to a file there
    bool save;         // saves; else reads (which remove backups and make missing files)
    // The default lets the first three rows leave it out; only the rows that walk by name set it
    // to false.
    bool kernel = true;  // the kernel walks to the folder; else the walk one name at a time
};

// The file swap is tried with saves only, while the folder swap is tried with saves and reads and
// with both ways of walking to the folder.
const RaceCase kRaceCases[] = {
    {"SaveWhileConfigFolderIsSwapped", true, true},
    {"SaveWhileSystemCfgIsSwapped", false, true},
    {"ReadWhileConfigFolderIsSwapped", true, false},
    {"SaveWhileConfigFolderIsSwappedWalkingByName", true, true, false},
    {"ReadWhileConfigFolderIsSwappedWalkingByName", true, false, false},
};

class SwappedLink : public WithOutside, public ::testing::WithParamInterface<RaceCase> {
protected:
    // The swaps hit a call at a different point each time, so one round proves little; many are
    // run in each case.
    static constexpr int kRounds = 400;
};

// Whatever the card's folders are swapped for meanwhile, the user's folder
// stays byte for byte and gets no stray file, and a save reported as done
// wrote the card: the check and the write are one act.
TEST_P(SwappedLink, NothingOutsideTheCardChangesAndEverySaveSaysWhereItWent)
{
    const RaceCase& c = GetParam();
    write_file(cfg(), "[GLOBAL]\r\nBUZZER=1\r\n");
    // Reads take a file they find through a link: the user's folder has
    // none for them, only one that a made file would replace.
    if (c.save)
        write_file(outside / "system.cfg", kDotfile);
    write_file(outside / "system.cfg.bak", "theirs");
    // No call has a reason to touch this name, so a change to it would mean that the folder was
    // handled as a whole.
    write_file(outside / "notes.txt", "mine");
    // The card's config folder wherever its name goes.
    const int config = ::open((root / "config").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(config, 0);
    // The link waits under a spare name beside the entry it will be exchanged with. For the file
    // swap it is inside config, so the real file can turn up as elsewhere.cfg.
    const fs::path link = c.swap_folder ? root / "elsewhere" : root / "config" / "elsewhere.cfg";
    const fs::path target = c.swap_folder ? outside : outside / "system.cfg";
    fs::create_symlink(target, link);
    const std::vector<std::string> before = snapshot(outside);

    int done = 0, refused = 0;
    // In a function of its own, so that a failed check ends the rounds with
    // the log still captured and ended below.
    auto rounds = [&](swaptest::Swapper& swapper) {
        for (int i = 0; i < kRounds; i++) {
            if (c.save) {
                BB_SETTING w = factory();
                // A different value each round ties the file to this very save; text left by an
                // earlier round cannot pass for it.
                w.overspeed = 1000 + i;
                const int r = configManager_writeAll(&w, root.c_str());
                // Refused: a link leading outside, or one put in the file's
                // place between finding it and reading it.
                ASSERT_TRUE(r == 0 || (r == CONFIG_WRITE_OUTSIDE && configManager_writeErrno() == EXDEV) ||
                            (r == -3 && configManager_writeErrno() == ELOOP))
                    << "round " << i << ": " << r << " " << std::strerror(configManager_writeErrno());
                if (r != 0) {
                    refused++;
                    continue;
                }
                done++;
                // The card holds what was saved, under one of the names swapped.
                std::lock_guard<std::mutex> still(swapper.pause());
                const std::string saved = "OVERSPEED=" + std::to_string(1000 + i) + "\r\n";
                const char* holder = nullptr;
                // After a file swap the real file may be under either name. With a folder swap
                // elsewhere.cfg does not exist, and read_at gives nullopt for it.
                for (const char* name : {"system.cfg", "elsewhere.cfg"}) {
                    const std::optional<std::string> text = read_at(config, name);
                    if (text && text->find(saved) != std::string::npos)
                        holder = name;
                }
                // The lambda returns void, so ASSERT can be used in it. It leaves only the lambda,
                // and the swapper is still stopped and the log still closed after it.
                ASSERT_NE(holder, nullptr) << "save " << i << " was reported done but the card does not hold it";
                // The save replaced the link when it had been swapped into
                // the file's place: the other file gives way to a new link.
                const char* other = std::strcmp(holder, "system.cfg") == 0 ? "elsewhere.cfg" : "system.cfg";
                struct stat st;
                // If the other name is no link either, the save has put a regular file where the
                // link was, and further swaps would exchange two plain files and test nothing.
                if (!c.swap_folder && ::fstatat(config, other, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(st.st_mode)) {
                    // symlinkat cannot replace an existing name. The link is made under a third
                    // name and then renamed over the old file, which leaves no moment without an
                    // entry to swap.
                    ASSERT_EQ(::symlinkat(target.c_str(), config, "new-link"), 0);
                    ASSERT_EQ(::renameat(config, "new-link", config, other), 0);
                }
            } else {
                // A backup to remove, and no settings or version file yet.
                const int bak = ::openat(config, "system.cfg.bak", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
                ASSERT_GE(bak, 0);
                ::close(bak);
                ::unlinkat(config, "system.cfg", 0);
                ::unlinkat(config, "version.ini", 0);
                BB_SETTING r;
                const int read = configManager_readAll(&r);
                // A read may also fail here: with the file gone it has to make one, and while the
                // name leads outside it is refused with EXDEV. Any other error ends the rounds.
                ASSERT_TRUE(read == 0 || (read == -3 && configManager_readErrno() == EXDEV))
                    << "round " << i << ": " << read << " " << std::strerror(configManager_readErrno());
                tBB_VERSION v;
                configManager_InitVersion(&v);
                const int version = configManager_readAllVersion(&v);
                ASSERT_TRUE(version == 0 || version == -3) << "round " << i << ": " << version;
                struct stat st;
                if (read == 0) {
                    done++;
                    // The user's folder has no system.cfg in this case, so a successful read must
                    // have made one, and the open folder shows that it landed on the card.
                    EXPECT_EQ(::fstatat(config, "system.cfg", &st, AT_SYMLINK_NOFOLLOW), 0)
                        << "read " << i << " made its file off the card";
                } else {
                    refused++;
                }
                if (version == 0) {
                    EXPECT_EQ(::fstatat(config, "version.ini", &st, AT_SYMLINK_NOFOLLOW), 0)
                        << "read " << i << " made its version file off the card";
                }
            }
        }
    };
    // The choice stays in force after the call, so it is set back to true once the rounds are
    // over.
    within_use_openat2(c.kernel);
    testing::internal::CaptureStdout();
    {
        // The swapper lives only in this block. It is stopped before its count is read and before
        // the names are examined below, which would otherwise still be changing.
        swaptest::Swapper swapper(c.swap_folder ? root / "config" : cfg(), link);
        rounds(swapper);
        swapper.stop();
        RecordProperty("swaps", swapper.swaps());
    }
    const std::string log = testing::internal::GetCapturedStdout();
    within_use_openat2(true);
    if (HasFailure()) {
        // Hundreds of rounds make a long log, so only its last 4000 characters are printed, and
        // only on failure.
        std::cout << log.substr(log.size() > 4000 ? log.size() - 4000 : 0) << std::endl;
    }
    // The counts go into gtest's report, where one can see whether the swaps really got in the way
    // or nearly every round went through undisturbed.
    RecordProperty("done", done);
    RecordProperty("refused", refused);
    // The names as they were, for the checks below and the clean-up.
    const fs::path swapped = c.swap_folder ? root / "config" : cfg();
    // After an odd number of swaps the real name holds the link. One more exchange puts both back
    // in a single step, without a moment in which either name is gone.
    if (fs::is_symlink(swapped)) {
        ASSERT_EQ(::renameat2(AT_FDCWD, swapped.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE), 0);
    }
    ::close(config);

    EXPECT_EQ(snapshot(outside), before) << "every file outside the card stays as it was, and no file is added";
}

INSTANTIATE_TEST_SUITE_P(Settings, SwappedLink, ::testing::ValuesIn(kRaceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// version.ini

struct VersionCase {
    const char* name;
    std::vector<std::string> lines;
    const char* sw_version;
    const char* update_model;
};

void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

class Version : public Card, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(Version, CutsFirmwareVersionAndModelTag)
{
    const VersionCase& c = GetParam();
    // Uses the operator+ for lists defined above to put the section line in front of the case's
    // lines.
    write_file(ver(), crlf(std::vector<std::string>{"[VERSION]"} + c.lines));
    tBB_VERSION v;
    configManager_InitVersion(&v);
    ASSERT_EQ(configManager_readAllVersion(&v), 0);
    EXPECT_STREQ(v.sw_version, c.sw_version);
    EXPECT_STREQ(v.update_model, c.update_model);
}

// 80 characters are more than a 64-byte text field holds, so the tag has to be cut.
const std::string kLongTag(80, 'M');

// The first 7 characters are the version, the eighth is skipped, and the tag is the rest without
// its last character. A tag needs at least 15 characters in all: "1.02.03_ABCDEFG" gives "ABCDEF",
// one fewer gives none, and below 7 the version is empty too. An UPDATE key replaces the tag even
// when its value is empty.
const VersionCase kVersionCases[] = {
    {"FullVersion", {"VERSION=1.02.03_PLOV/PX310]"}, "1.02.03", "PLOV/PX310"},
    {"SevenCharacters", {"VERSION=1.02.03"}, "1.02.03", ""},
    {"FourteenCharacters", {"VERSION=1.02.03_ABCDEF"}, "1.02.03", ""},
    {"FifteenCharacters", {"VERSION=1.02.03_ABCDEFG"}, "1.02.03", "ABCDEF"},
    {"SixCharacters", {"VERSION=1.02.0"}, "", ""},
    {"Missing", {}, "", ""},
    {"UpdateOverrides", {"VERSION=1.02.03_PLOV/PX310]", "UPDATE=OTHER/X1"}, "1.02.03", "OTHER/X1"},
    {"UpdateAlone", {"UPDATE=OTHER/X1"}, "", "OTHER/X1"},
    {"UpdateEmptyEmpties", {"VERSION=1.02.03_PLOV/PX310]", "UPDATE="}, "1.02.03", ""},
    {"LongTagCut", {"VERSION=1.02.03_" + kLongTag + "]"}, "1.02.03", "MMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM"},
    {"VeryLongVersion", {"VERSION=1.02.03_" + std::string(900, 'V') + "]"}, "1.02.03", "VVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVV"},
};

INSTANTIATE_TEST_SUITE_P(Settings, Version, ::testing::ValuesIn(kVersionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Card, VersionReadsAllTextsAndCutsLongOnes)
{
    write_file(ver(), crlf({"; camera", "[VERSION]", "OS = linux 3.10", "APP=dvr_app 2.1",
                            "HW_VERSION=" + std::string(100, 'h'), "SERIAL_NUM=SN-0042",
                            "VERSION=2.00.01_PLOV/PX310]"}));
    tBB_VERSION v;
    configManager_InitVersion(&v);
    ASSERT_EQ(configManager_readAllVersion(&v), 0);
    EXPECT_STREQ(v.os, "linux 3.10");
    EXPECT_STREQ(v.app, "dvr_app 2.1");
    // The 100 characters are cut to 63, which leaves the last byte of the field for the ending
    // zero.
    EXPECT_EQ(std::string(v.hw_version), std::string(63, 'h'));
    EXPECT_STREQ(v.serial_num, "SN-0042");
    EXPECT_STREQ(v.sw_version, "2.00.01");
    EXPECT_STREQ(v.update_model, "PLOV/PX310");
    EXPECT_EQ(read_file(ver()).substr(0, 8), "; camera");  // only read, never written
}

TEST_F(Card, MissingVersionIniIsCreatedEmpty)
{
    tBB_VERSION v;
    configManager_InitVersion(&v);
    ASSERT_EQ(configManager_readAllVersion(&v), 0);
    EXPECT_TRUE(fs::is_regular_file(ver()));
    tBB_VERSION empty;
    std::memset(&empty, 0, sizeof empty);
    // The new file has no keys, so the read must leave all six texts empty, and the bytes behind
    // their ending zeros clear as well.
    EXPECT_EQ(std::memcmp(&v, &empty, sizeof v), 0);
}

// Unlike the settings, the version path has no special case for a root that names a file:
// config/version.ini is looked for below system.cfg, which is no folder. The card does have a good
// version.ini, so a result of 0 would mean that the rule had changed.
TEST_F(Card, VersionPathIgnoresSystemCfgRoot)
{
    write_file(ver(), "[VERSION]\r\nOS=x\r\n");
    fs::path file = cfg();
    write_file(file, "");
    set_root(file.string());
    tBB_VERSION v;
    configManager_InitVersion(&v);
    testing::internal::CaptureStdout();
    EXPECT_EQ(configManager_readAllVersion(&v), -3);
    testing::internal::GetCapturedStdout();
}

TEST(Records, GlobalsAndAllocation)
{
    // 913 is no multiple of four, so the record has no padding at its end; available at 912 is the
    // last byte. The tests that compare whole records with memcmp rely on there being no undefined
    // bytes.
    EXPECT_EQ(sizeof(BB_SETTING), 913u);
    EXPECT_EQ(offsetof(BB_SETTING, available), 912u);
    EXPECT_EQ(offsetof(BB_SETTING, car_info), 140u);
    EXPECT_EQ(offsetof(BB_SETTING, ftp_server), 712u);
    EXPECT_EQ(sizeof(tBB_VERSION), 6u * 64u);
    EXPECT_EQ(offsetof(tSDINFO, path), 4u);
    // The path starts at 4 and the next member at 1028, which leaves 1024 bytes for the path.
    EXPECT_EQ(offsetof(tSDINFO, path_tail), 1028u);
    BB_SETTING* s = configManager_AllocConfig();
    tBB_VERSION* v = configManager_AllocVersion();
    ASSERT_TRUE(s && v);
    configManager_InitVersion(v);
    EXPECT_STREQ(v->update_model, "");
    // The caller owns both records, and they are released with free, not delete.
    std::free(s);
    std::free(v);
    // The tests read into records of their own, so the global ones should still be in their
    // initial, empty state whatever ran before.
    EXPECT_EQ(SETTINGS.available, 0);
    EXPECT_STREQ(BB_VERSION.sw_version, "");
}

// ---------------------------------------------------------------------------
// Hostile files: more sections than the store keeps, CR-only line ends, size.

std::string junk_sections(int count)
{
    std::string t;
    for (int i = 0; i < count; i++)
        t += "[JUNK" + std::to_string(i) + "]\r\nK=" + std::to_string(i) + "\r\n";
    return t;
}

TEST_F(Card, FileTooBigForTheStoreIsNeitherSavedNorReportedSaved)
{
    const std::string camera = "[GLOBAL]\r\nOVERSPEED=77\r\n[CH0]\r\nNORMAL_FRAME=15\r\n";
    struct Case {
        const char* name;
        std::string text;
    };
    // Junk before the camera's sections: they are the ones that fall out.
    // Exactly full with junk: the camera's sections find no room at write.
    // Junk after them: the tail would be dropped.
    const Case cases[] = {
        {"JunkFirst", junk_sections(300) + camera},
        {"FullOfJunk", junk_sections(ITEM_MAX_SECTIONS)},
        {"JunkAfter", camera + junk_sections(300)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(cfg(), c.text);
        BB_SETTING r = factory();
        r.overspeed = 99;
        testing::internal::CaptureStdout();
        int res = configManager_writeAll(&r, root.c_str());
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(res, CONFIG_WRITE_INCOMPLETE);
        // Saving what did fit would lose the rest of the user's file, so the save has to give up
        // before it writes anything.
        EXPECT_EQ(read_file(cfg()), c.text);
        EXPECT_NE(out.find("not saved"), std::string::npos) << out;
    }
    // A file that fits is saved as before.
    write_file(cfg(), junk_sections(ITEM_MAX_SECTIONS - 7) + camera);
    BB_SETTING r = factory();
    testing::internal::CaptureStdout();
    EXPECT_EQ(configManager_writeAll(&r, root.c_str()), 0);
    testing::internal::GetCapturedStdout();
}

TEST_F(Card, CrOnlyFileReadsItsValues)
{
    // A reader that splits only at LF would see all of this as one line and fall back to the
    // defaults, so each value checked below differs from its default.
    write_file(cfg(), "[GLOBAL]\rOVERSPEED=77\rAUDIO=0\r[CH0]\rNORMAL_FRAME=15\rEVENT_FLAG=127\r[USER]\rCAR=car\r");
    BB_SETTING r = read_back();
    EXPECT_EQ(r.overspeed, 77);
    EXPECT_EQ(r.audio_input, 0);
    EXPECT_EQ(r.ch[0].normal_frame, 15);
    EXPECT_EQ(r.event_filter_motion, 1);
    EXPECT_STREQ(r.car_info, "car");

    // A save keeps the values and writes CR LF lines.
    testing::internal::CaptureStdout();
    ASSERT_EQ(configManager_writeAll(&r, root.c_str()), 0);
    testing::internal::GetCapturedStdout();
    std::string text = read_file(cfg());
    EXPECT_NE(text.find("OVERSPEED=77\r\n"), std::string::npos);
    EXPECT_NE(text.find("NORMAL_FRAME=15\r\n"), std::string::npos);
    EXPECT_NE(text.find("CAR=car\r\n"), std::string::npos);
}

TEST_F(Card, OversizedFileIsRefusedWithoutChange)
{
    std::string text = "[GLOBAL]\r\nOVERSPEED=77\r\n";
    // Adds distinct keys until the text is just past the limit, so the refusal is due to the size
    // and not to broken content.
    for (int i = 0; text.size() <= size_t(INI_MAX_FILE_SIZE); i++)
        text += "K" + std::to_string(i) + "=1\r\n";
    write_file(cfg(), text);
    testing::internal::CaptureStdout();
    BB_SETTING r = read_back(-3);
    BB_SETTING w = factory();
    EXPECT_EQ(configManager_writeAll(&w, root.c_str()), -3);
    testing::internal::GetCapturedStdout();
    // The record came in filled with 0x5A, so a 0 here means that the refused read cleared the
    // mark itself.
    EXPECT_EQ(r.available, 0);
    EXPECT_EQ(read_file(cfg()), text);
}

TEST_F(Card, WriteErrnoTellsWhyAWriteFailed)
{
    BB_SETTING r = factory();
    testing::internal::CaptureStdout();
    EXPECT_EQ(configManager_writeAll(&r, (root / "gone").c_str()), -3);
    EXPECT_EQ(configManager_writeErrno(), ENOENT);
    EXPECT_EQ(configManager_writeAll(&r, root.c_str()), 0);
    // A successful save resets the reason, so an error from an earlier call cannot be taken for
    // one from this call.
    EXPECT_EQ(configManager_writeErrno(), 0);
    testing::internal::GetCapturedStdout();
}

}  // namespace
