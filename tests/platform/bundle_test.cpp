// SPDX-License-Identifier: GPL-3.0-or-later
#include "bundle.h"

#include <QLocale>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <set>

using namespace platform;

namespace {

// Every key the viewer looks up.
const char* const kKeys[] = {
    "POPUP_TITLE_WARNING", "BUTTON_OK", "BUTTON_CANCEL", "POPUP_MESSAGE_FORMAT", "FAILED_TO_PLAY",
    "POPUP_TITLE_BACKUP", "POPUP_MESSAGE_BACKUP_FAILED", "POPUP_MESSAGE_BACKUP_SUCCESS",
    "EVENTNAME_UNKNOWN", "EVENTNAME_NORMAL", "EVENTNAME_EMERGENCY", "EVENTNAME_IMPACT",
    "EVENTNAME_OVERSPEED", "EVENTNAME_SUDDENSTOP", "EVENTNAME_SUDDENFAST", "EVENTNAME_PARKING_ENTER",
    "EVENTNAME_PARKING_LEAVE", "EVENTNAME_MOTION", "EVENTNAME_PARKING", "EVENTNAME_WIFISTART",
    "EVENTNAME_WIFICONNECTION", "EVENTNAME_WIFIEND", "POPUP_MESSAGE_INVALID_PASSWORD", "MAP_WAIT_DATA",
    "MAP_DISABLED", "SETTING_CHAGE_ALERT", "INVALID_CONFIG_FILE", "TEXT_FILTER_ALERT",
    "CAMERA_NORMAL_FPS_WARNING_MESSAGE", "SETUP_SYSTEM_BRIGHTNESS0", "SETUP_SYSTEM_BRIGHTNESS1",
    "SETUP_SYSTEM_BRIGHTNESS2", "SETUP_EVENT_SENSIVITY0", "SETUP_EVENT_SENSIVITY1",
    "SETUP_EVENT_SENSIVITY2", "VERSION_UPDATECHECK_TEXT", "UNKNOWN_FIRMWARE", "VERSION_LATEST",
    "DOWNLOAD_PROGRESS", "DOWNLOADING", "DOWNLOAD_COMPLETE", "BUTTON_DONE",
    "POPUP_MESSAGE_DOWNLOAD_FAILED"};

// The locale set by bundle_set_locale outlives the test that set it, so the tests share it and
// this fixture puts it back after each one.
class Bundle : public ::testing::Test {
protected:
    // A null QString returns to the system locale, which LocaleChoosesTheTable checks against
    // QLocale. TearDown also runs when an ASSERT has ended the test body early.
    void TearDown() override { bundle_set_locale(QString()); }
};

}  // namespace

TEST_F(Bundle, EveryKeyHasEnglishAndKoreanText) {
    for (const char* lang : {"en", "ko"}) {
        // Read each table on its own, so a missing Korean text cannot hide
        // behind the English fallback.
        auto table = parse_strings(QString::fromUtf8(bundle_resource(QStringLiteral("strings/%1.strings").arg(lang))));
        for (const char* key : kKeys) {
            auto it = table.find(QString::fromLatin1(key));
            // ASSERT stops here because the next line dereferences the iterator, which must not be
            // end().
            ASSERT_NE(it, table.end()) << lang << " lacks " << key;
            // Trimming first makes a text of nothing but spaces count as empty.
            EXPECT_FALSE(it->second.trimmed().isEmpty()) << lang << " " << key;
        }
    }
}

// Tries a language with and without its territory, then locales that have no table of their own:
// de_DE and C both end up with the English texts.
TEST_F(Bundle, LocaleChoosesTheTable) {
    struct Case { const char* locale; const char* lang; const char* ok; const char* impact; };
    const Case cases[] = {
        {"ko_KR", "ko", "확인", "충격"},
        {"ko", "ko", "확인", "충격"},
        {"en_US", "en", "OK", "Impact"},
        {"de_DE", "en", "OK", "Impact"},
        {"C", "en", "OK", "Impact"},
    };
    for (const Case& c : cases) {
        bundle_set_locale(QString::fromLatin1(c.locale));
        EXPECT_EQ(bundle_language(), QString::fromLatin1(c.lang)) << c.locale;
        EXPECT_EQ(localized("BUTTON_OK"), QString::fromUtf8(c.ok)) << c.locale;
        // The same lookup as UTF-8 bytes, so the Korean text is compared byte for byte with the
        // literal.
        EXPECT_EQ(localized_utf8("EVENTNAME_IMPACT"), std::string(c.impact)) << c.locale;
        // An unknown key gives an empty text rather than the key's own name, whichever table is in
        // use.
        EXPECT_EQ(localized("NO_SUCH_KEY"), QString()) << c.locale;
        EXPECT_EQ(localized(static_cast<const char*>(nullptr)), QString());
    }
    // The identifier keeps the territory although the texts are chosen by language alone: en_GB is
    // reported as en_GB, not shortened to en.
    bundle_set_locale(QStringLiteral("ko_KR"));
    EXPECT_EQ(bundle_locale_identifier(), QStringLiteral("ko_KR"));
    bundle_set_locale(QStringLiteral("en_GB"));
    EXPECT_EQ(bundle_locale_identifier(), QStringLiteral("en_GB"));
    bundle_set_locale(QString());
    EXPECT_EQ(bundle_locale_identifier(), QLocale::system().name());
}

TEST_F(Bundle, StringsParser) {
    struct Case { const char* line; const char* key; const char* value; };  // value nullptr: skipped
    const Case cases[] = {
        {"A = \"x\"", "A", "x"},
        {"  B=\"two words\" ;", "B", "two words"},
        {"\"C\" = \"q\\\"uote\\\\ nl\\n tab\\t\"", "C", "q\"uote\\ nl\n tab\t"},
        {"D = \"\"", "D", ""},
        {"# E = \"comment\"", "E", nullptr},
        {"// F = \"comment\"", "F", nullptr},
        {"G = unquoted", "G", nullptr},
        {"H = \"unterminated", "H", nullptr},
        {"I = \"x\" trailing", "I", nullptr},
        {"= \"no key\"", "", nullptr},
        {"J = \"한국어\"", "J", "한국어"},
    };
    for (const Case& c : cases) {
        // Each line is parsed on its own, so the table can hold nothing but what this line
        // produced.
        auto table = parse_strings(QString::fromUtf8(c.line));
        auto it = table.find(QString::fromUtf8(c.key));
        // A nullptr value differs from an empty one: case D must be found with an empty text,
        // while a skipped line such as G must leave the whole table empty, under whatever key.
        if (c.value == nullptr) {
            EXPECT_TRUE(table.empty()) << c.line;
        } else {
            ASSERT_NE(it, table.end()) << c.line;
            EXPECT_EQ(it->second, QString::fromUtf8(c.value)) << c.line;
        }
    }
    // Several lines, CRLF ends, a later duplicate wins.
    auto t = parse_strings(QStringLiteral("K = \"1\"\r\nL = \"2\"\r\nK = \"3\"\r\n"));
    // Three lines give two entries because K appears twice. The size is checked before the
    // subscripts below, which would add an entry for a key that is absent.
    EXPECT_EQ(t.size(), 2u);
    EXPECT_EQ(t[QStringLiteral("K")], QStringLiteral("3"));
    EXPECT_EQ(t[QStringLiteral("L")], QStringLiteral("2"));
}

namespace {
// The whole-hour offset carried at characters 4..6 of a time-zone title.
bool title_offset(const QString& title, int* out) {
    // Characters 4 to 6 are read below, so a title needs at least seven.
    if (title.size() < 7) return false;
    bool ok = false;
    int v = title.mid(4, 3).toInt(&ok);
    // toInt alone would also accept three plain digits, so the sign is required as well. A title
    // starting "(GMT+09:00)" has "+09" at these positions and gives 9; minutes are not read, so
    // +09:30 would give 9 too. On failure *out is left as it was.
    if (!ok || (title[4] != QLatin1Char('+') && title[4] != QLatin1Char('-'))) return false;
    *out = v;
    return true;
}
}  // namespace

TEST_F(Bundle, PropertyListHasFrameRatesAndTimeZones) {
    QVariantMap plist = bundle_property_list();
    for (const char* key : {"FPS_NORMAL1", "FPS_FULLHD_FRONT", "FPS_FULLHD_REAR"}) {
        // A missing key yields an invalid QVariant, whose list is empty, so the next line catches
        // both a missing and an empty list.
        QVariantList list = plist.value(QString::fromLatin1(key)).toList();
        ASSERT_FALSE(list.isEmpty()) << key;
        // Starting from 0 also requires the first rate to be positive.
        int prev = 0;
        for (const QVariant& v : list) {
            bool ok = false;
            int fps = v.toInt(&ok);
            EXPECT_TRUE(ok) << key;
            EXPECT_GT(fps, prev) << key << ": rates must rise along the list";
            prev = fps;
        }
        // Only the rear list may lack a rate of 30. Wrapping the name in std::string compares the
        // text instead of the two pointers.
        EXPECT_TRUE(list.contains(QVariant(qlonglong(30))) || key == std::string("FPS_FULLHD_REAR")) << key;
    }
    QStringList en = plist.value(QStringLiteral("GMT_EN")).toStringList();
    QStringList ko = plist.value(QStringLiteral("GMT_KO")).toStringList();
    ASSERT_GE(en.size(), 67);
    // Equal lengths are required because the loop below uses one index for both lists.
    ASSERT_EQ(en.size(), ko.size());
    // Walk the list as the settings window does: (hour offset, run position).
    std::set<std::pair<int, int>> pairs;
    // -100 lies below every offset allowed here and marks that no zone has been read yet. The run
    // of -1 makes the last check fail if no title names Seoul.
    int prev = -100, run = 0, seoul_offset = 0, seoul_run = -1;
    for (int i = 0; i < en.size(); ++i) {
        int h_en = 0, h_ko = 0;
        ASSERT_TRUE(title_offset(en[i], &h_en)) << en[i].toStdString();
        ASSERT_TRUE(title_offset(ko[i], &h_ko)) << ko[i].toStdString();
        // Both languages must describe the same zone at the same index, since the position is all
        // that links them.
        EXPECT_EQ(h_en, h_ko) << i;
        EXPECT_GE(h_en, -12);
        EXPECT_LE(h_en, 14);
        // The first zone is held to the lower limit of -12, each later one to the offset before
        // it; equal offsets may follow each other.
        EXPECT_GE(h_en, prev == -100 ? -12 : prev) << "zones are ordered by offset";
        // Counts the position among neighbours with the same hour, and must run before prev is
        // updated. Hours 8, 9, 9, 10 give the pairs (8,0), (9,0), (9,1), (10,0).
        run = h_en == prev ? run + 1 : 0;
        prev = h_en;
        // insert reports false for a pair already present. That happens when an hour comes back
        // after a different one: 9, 10, 9 would give (9,0) twice, and a pair would no longer
        // identify one zone.
        EXPECT_TRUE(pairs.insert({h_en, run}).second) << i;
        if (en[i].contains(QStringLiteral("Seoul"))) {
            seoul_offset = h_en;
            seoul_run = run;
            EXPECT_TRUE(ko[i].contains(QStringLiteral("서울")));
        }
    }
    // The camera's factory setting (offset 9, run 0) names Seoul.
    EXPECT_EQ(seoul_offset, 9);
    EXPECT_EQ(seoul_run, 0);
}

TEST_F(Bundle, PlistParser) {
    const char* good =
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
        "<key>n</key><integer>-5</integer><key>r</key><real>2.5</real>"
        "<key>s</key><string>a &amp; b</string><key>t</key><true/><key>f</key><false/>"
        "<key>a</key><array><integer>1</integer><array><string>x</string></array></array>"
        "<key>d</key><dict><key>k</key><string>v</string></dict>"
        "<key>b</key><data>AQI=</data></dict></plist>";
    QString err;
    QVariant v = parse_plist(good, &err);
    // The type is checked first because toMap on another type gives an empty map, and the parser's
    // own message would then be lost.
    ASSERT_EQ(v.typeId(), QMetaType::QVariantMap) << err.toStdString();
    QVariantMap m = v.toMap();
    EXPECT_EQ(m[QStringLiteral("n")].toInt(), -5);
    EXPECT_DOUBLE_EQ(m[QStringLiteral("r")].toDouble(), 2.5);
    // The entity in the source must arrive as a plain ampersand.
    EXPECT_EQ(m[QStringLiteral("s")].toString(), QStringLiteral("a & b"));
    EXPECT_TRUE(m[QStringLiteral("t")].toBool());
    EXPECT_FALSE(m[QStringLiteral("f")].toBool());
    // The nested array counts as one element, so the size is 2, not a flattened list.
    EXPECT_EQ(m[QStringLiteral("a")].toList().size(), 2);
    EXPECT_EQ(m[QStringLiteral("a")].toList()[1].toList()[0].toString(), QStringLiteral("x"));
    EXPECT_EQ(m[QStringLiteral("d")].toMap()[QStringLiteral("k")].toString(), QStringLiteral("v"));
    EXPECT_EQ(m[QStringLiteral("b")].toByteArray(), QByteArray("\x01\x02", 2));

    const char* bad[] = {
        "", "not xml", "<dict></dict>", "<plist></plist>",
        "<plist><dict><key>a</key></dict></plist>",
        "<plist><dict><string>x</string></dict></plist>",
        "<plist><dict><key>a</key><integer>x1</integer></dict></plist>",
        "<plist><dict><key>a</key><unknown/></dict></plist>",
        "<plist><array><integer>1</integer>",
    };
    // Any of these errors must make the whole result invalid, not a partly filled map: a key
    // without a value, a value without a key, a malformed integer, an unknown element or an
    // unclosed document. The error text is optional and left out here.
    for (const char* b : bad) EXPECT_FALSE(parse_plist(b).isValid()) << b;
}

TEST_F(Bundle, VersionAndInfoDictionary) {
    QString v = bundle_info_value(QStringLiteral("CFBundleShortVersionString"));
    EXPECT_EQ(v, QStringLiteral(ODR_EXPECTED_VERSION));
    // Exactly two groups of digits pass: 1.2 does, 1.2.3 does not.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+$")).match(v).hasMatch()) << v.toStdString();
    EXPECT_EQ(bundle_info_value(QStringLiteral("CFBundleName")), QStringLiteral("odrview"));
    EXPECT_TRUE(bundle_info_value(QStringLiteral("Nope")).isEmpty());
    bundle_set_short_version_for_test(QStringLiteral(""));
    EXPECT_TRUE(bundle_short_version().isEmpty());
    // A null string drops the override and brings back the version read at the start. It has to be
    // done here because TearDown resets only the locale, and later tests would still see the
    // override.
    bundle_set_short_version_for_test(QString());
    EXPECT_EQ(bundle_short_version(), v);
}

TEST_F(Bundle, ButtonImages) {
    QPixmap play = bundle_image(QStringLiteral("player_play.png"));
    QPixmap pause = bundle_image(QStringLiteral("player_pause.png"));
    ASSERT_FALSE(play.isNull());
    ASSERT_FALSE(pause.isNull());
    EXPECT_EQ(play.size(), QSize(48, 48));
    // Two different names must not yield the same picture.
    EXPECT_NE(play.toImage(), pause.toImage());
    // Play is a triangle: the centre is drawn, a corner is transparent.
    QImage img = play.toImage();
    // Alpha runs from 0 to 255, and the middle of the 48 by 48 image need only be nearly opaque.
    EXPECT_GT(qAlpha(img.pixel(24, 24)), 200);
    EXPECT_EQ(qAlpha(img.pixel(2, 2)), 0);
    EXPECT_EQ(bundle_image(QStringLiteral("odrview.png")).size(), QSize(64, 64));
    // Unknown names give a null image or empty data, which callers can test for.
    EXPECT_TRUE(bundle_image(QStringLiteral("missing.png")).isNull());
    EXPECT_TRUE(bundle_resource(QStringLiteral("nothing/here")).isEmpty());
}
