// SPDX-License-Identifier: GPL-3.0-or-later
#include "fwdl_files.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace updtest;

namespace {

// Checks the parsers and small helpers of the update code without a server: the firmware list, the
// viewer's list, the digest companion, path joining and version strings. The file parsers are
// driven alike: a case's text is written into a temporary folder, the parser reads it back by
// path, and both the return code and the filled fields are compared. Want and ListCase hold the
// expectations for the firmware list only; the other tests bring their own tables or literals. The
// return codes matter as much as the fields, since they tell a missing file, a refused name and a
// usable list apart.
struct Want {
    const char* name;
    const char* ver;
    const char* file;
    const char* date;
};

// result is the expected return value, which counts accepted file lines and not entries: "name
// then file" has one section yet returns 2, the later line having replaced the first name. entries
// may list fewer rows than the parser fills, and only the listed ones are compared.
struct ListCase {
    const char* title;
    std::string text;
    int rows;               // -1: no model table
    const char* model;      // the table's one tag
    int result;
    std::vector<Want> entries;
};

// Puts a CR before each LF, so the input must use bare LFs; text already in CRLF form would end up
// with two CRs.
std::string crlf(std::string s)
{
    std::string out;
    for (char c : s) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

TEST(ReadVersionInfo, ListsTable)
{
    const std::string smartphone_then_fw =
        "[SMARTPHONE]\nver=9.9.9.9\nfile=phone.apk\n[FW_PX310]\nver=1.2.3.4\nname=fw.bin\ndate=2024-01-02\n";
    // The last line does reach the entry, whatever its value says: ver= follows kv770_ver= in the
    // same section, so it replaces 2.0.0.1.
    const std::string kv = "[FW_KV770]\nkv770_ver=2.0.0.1\nkv770_name=kv.bin\ndate=d1\nver=ignored?\n";
    std::string eleven;
    // Sections S0 to S10, one file each: one more than the limit of 10 passed to the parser.
    for (int i = 0; i < 11; ++i)
        eleven += "[S" + std::to_string(i) + "]\nfile=f" + std::to_string(i) + ".bin\n";
    // "date=" and 249 characters make 254, the longest piece the parser takes at once. With no LF
    // between them, the name= that follows must still be read as a line of its own.
    const std::string long_date(249, 'd');
    const std::string long_value = "date=" + long_date + "name=cont.bin\n";

    const ListCase cases[] = {
        {"smartphone then firmware", smartphone_then_fw, 1, "PLOV/PX310", 1,
         {{"PLOV/PX310", "1.2.3.4", "fw.bin", "2024-01-02"}}},
        {"same with CRLF", crlf(smartphone_then_fw), 1, "PLOV/PX310", 1,
         {{"PLOV/PX310", "1.2.3.4", "fw.bin", "2024-01-02"}}},
        {"KV770 for another model", kv, 1, "PX310", 0, {{"", "", "", ""}}},
        {"KV770 without model table", kv, -1, nullptr, 1, {{"KV770", "ignored?", "kv.bin", "d1"}}},
        {"KV770 for a KV770", kv, 1, "KV770", 1, {{"KV770", "ignored?", "kv.bin", "d1"}}},
        {"kv770 keys outside their section", "[FW]\nkv770_ver=5\nkv770_name=x.bin\nver=1\n", -1, nullptr, 0,
         {{"", "1", "", ""}}},
        {"name then file", "[FW]\nname=first.bin\nfile=second.bin\n", -1, nullptr, 2, {{"", "", "second.bin", ""}}},
        {"version= and ver=, later wins", "[FW]\nversion=1.0\nver=2.0\nfile=a\n", -1, nullptr, 1,
         {{"", "2.0", "a", ""}}},
        {"value kept unchanged", "[FW]\nfile= spaced name.bin \n", -1, nullptr, 1,
         {{"", "", " spaced name.bin ", ""}}},
        {"lines before a section and skipped sections", "file=early.bin\n[VIEWER]\nfile=v.bin\n[MANUAL]\nfile=m\n"
                                                        "[BROKEN\nfile=b.bin\n[FW]\nfile=ok.bin\n",
         -1, nullptr, 1, {{"", "", "ok.bin", ""}}},
        {"eleventh section skipped", eleven, -1, nullptr, 10, {{"", "", "f0.bin", ""}}},
        {"long line continues as a line", "[FW]\n" + long_value, -1, nullptr, 1,
         {{"", "", "cont.bin", long_date.c_str()}}},
        {"no file key", "[FW]\nver=1.0.0.0\n", 1, "M", 0, {{"M", "1.0.0.0", "", ""}}},
        {"empty list", "", 1, "M", 0, {}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        write_file(dir / "version.txt", c.text);
        FWDL_ENTRY entries[FWDL_MAX_ENTRIES];
        // Fields the parser leaves alone must compare equal to "", so the array is cleared for
        // each case.
        memset(entries, 0, sizeof entries);
        FW_DESC table[1] = {{c.model, "1.0.0.0"}};
        const int r = read_version_info((dir / "version.txt").c_str(), 10, entries, c.rows,
                                        c.rows < 0 ? nullptr : table);
        // A wrong count ends the whole test here, so later cases do not run.
        ASSERT_EQ(r, c.result);
        for (size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_STREQ(entries[i].name, c.entries[i].name);
            EXPECT_STREQ(entries[i].ver, c.entries[i].ver);
            EXPECT_STREQ(entries[i].file, c.entries[i].file);
            EXPECT_STREQ(entries[i].date, c.entries[i].date);
            // The companion's name is derived from the file's, as fw.bin gives fw.bin.txt; it is
            // compared only where a file name was accepted.
            if (entries[i].file[0]) {
                EXPECT_EQ(std::string(entries[i].md5_file), std::string(entries[i].file) + ".txt");
            }
        }
    }
    // The eleventh section left no trace past the tenth entry.
    write_file(dir / "version.txt", eleven);
    FWDL_ENTRY entries[FWDL_MAX_ENTRIES];
    memset(entries, 0, sizeof entries);
    ASSERT_EQ(read_version_info((dir / "version.txt").c_str(), 10, entries, -1, nullptr), 10);
    EXPECT_STREQ(entries[9].file, "f9.bin");
    // A list that cannot be opened gives -1, distinct from 0 for an empty one.
    EXPECT_EQ(read_version_info((dir / "missing.txt").c_str(), 10, entries, -1, nullptr), -1);
}

TEST(ReadVersionInfo, RefusesFileNamesThatLeaveTheFolder)
{
    const char* bad[] = {"../x", "..", ".", "a/b", "/abs", "a\\b", "tab\tname", "del\x7f"};
    TempDir dir;
    std::vector<std::string> values(std::begin(bad), std::end(bad));
    // An empty value is refused as well, not treated as an absent key.
    values.push_back("");
    for (const auto& key : {"name=", "file=", "kv770_name="}) {
        for (const auto& v : values) {
            SCOPED_TRACE(std::string(key) + v);
            // The section has to be the KV770 one, because kv770_name= is ignored elsewhere and
            // would then return 0 instead of -2.
            write_file(dir / "l.txt", "[FW_KV770]\n" + std::string(key) + v + "\n");
            FWDL_ENTRY entries[FWDL_MAX_ENTRIES];
            memset(entries, 0, sizeof entries);
            EXPECT_EQ(read_version_info((dir / "l.txt").c_str(), 10, entries, -1, nullptr), -2);
            EXPECT_STREQ(entries[0].file, "");
        }
    }
    // A file name longer than a line piece would be cut: refused. One that
    // just fits the piece, at the end of a file without a last LF, is kept.
    write_file(dir / "l.txt", "[FW]\nfile=" + std::string(300, 'n') + "\n");
    FWDL_ENTRY entries[FWDL_MAX_ENTRIES];
    memset(entries, 0, sizeof entries);
    EXPECT_EQ(read_version_info((dir / "l.txt").c_str(), 10, entries, -1, nullptr), -2);
    EXPECT_STREQ(entries[0].file, "");
    // 5 + 249 = 254 characters, exactly one piece, with the end of the file in place of the LF.
    write_file(dir / "l.txt", "[FW]\nfile=" + std::string(249, 'n'));
    memset(entries, 0, sizeof entries);
    EXPECT_EQ(read_version_info((dir / "l.txt").c_str(), 10, entries, -1, nullptr), 1);
    EXPECT_EQ(std::string(entries[0].md5_file), std::string(249, 'n') + ".txt");
}

TEST(FindModelIndex, Rows)
{
    const FW_DESC table[] = {{"A", "1"}, {"B", "2"}, {"B", "3"}};
    // The first of two equal tags wins, row 1 and not row 2.
    EXPECT_EQ(find_model_index("B", 3, table), 1);
    EXPECT_EQ(find_model_index("C", 3, table), -1);
    // The row count bounds the search: "B" is in the array, but past the one row given.
    EXPECT_EQ(find_model_index("B", 1, table), -1);
    // Without a table any tag is accepted; 100 keeps that answer apart from a row number here and
    // from the -1 of no match.
    EXPECT_EQ(find_model_index("anything", -1, nullptr), 100);
}

TEST(ReadViewerVersionInfo, FieldsCountsAndRefusals)
{
    TempDir dir;
    const std::string path = dir / "v.txt";
    VIEWER_VERSION rec;
    memset(&rec, 0, sizeof rec);
    // Set beforehand to show that a list without a date line leaves the field as it was.
    snprintf(rec.date, sizeof rec.date, "kept");

    write_file(path, crlf("# comment\nversion=1.10\nfile=viewer.zip\nversion=1.11\nother=x\n"));
    // Counts recognised lines, repeats included: version, file, version. The comment and other=
    // add nothing.
    EXPECT_EQ(read_viewer_version_info(path.c_str(), &rec), 3);
    EXPECT_STREQ(rec.version, "1.11");
    EXPECT_STREQ(rec.file, "viewer.zip");
    EXPECT_STREQ(rec.date, "kept");

    // Version and date are cut to their fields; a file name that does not
    // fit is refused (a cut one would fetch another file), one that fits is kept.
    write_file(path, "version=" + std::string(40, '9') + "\ndate=" + std::string(40, 'd') + "\nfile=" +
                         std::string(63, 'f') + "\n");
    EXPECT_EQ(read_viewer_version_info(path.c_str(), &rec), 3);
    EXPECT_EQ(std::string(rec.version), std::string(31, '9'));
    EXPECT_EQ(std::string(rec.date), std::string(31, 'd'));
    EXPECT_EQ(std::string(rec.file), std::string(63, 'f'));
    write_file(path, "file=" + std::string(64, 'g') + "\n");
    EXPECT_EQ(read_viewer_version_info(path.c_str(), &rec), -2);
    // The record was not cleared, so the name from the previous list must survive the refusal.
    EXPECT_EQ(std::string(rec.file), std::string(63, 'f'));

    write_file(path, "");
    EXPECT_EQ(read_viewer_version_info(path.c_str(), &rec), 0);

    for (const char* bad : {"../x", "a/b", "..", ""}) {
        memset(&rec, 0, sizeof rec);
        write_file(path, std::string("version=2.0\nfile=") + bad + "\n");
        EXPECT_EQ(read_viewer_version_info(path.c_str(), &rec), -2) << bad;
        EXPECT_STREQ(rec.file, "");
    }
    EXPECT_EQ(read_viewer_version_info((dir / "missing").c_str(), &rec), -1);
}

TEST(ReadMd5File, CompanionForms)
{
    // 32 digits in mixed case; the digest must come back with its case unchanged.
    const std::string d = "0123456789ABCDEFabcdef0123456789";
    struct Case {
        const char* title;
        std::string text;
        int result;
    };
    // -2 means fewer than 32 bytes in the file; -3 means enough bytes but no clean digest. The
    // last case has 30 digits and three LFs, 33 bytes, so it passes the length check and fails on
    // the content.
    const Case cases[] = {
        {"bare digest", d, 0},
        {"digest and LF", d + "\n", 0},
        {"digest and CRLF", d + "\r\n", 0},
        {"md5sum line", d + "  fw.bin\n", 0},
        {"md5sum line, long name", d + "  " + std::string(80, 'n') + "\n", 0},
        {"31 bytes", d.substr(0, 31), -2},
        {"33 digits", d + "0", -3},
        {"digest glued to a name", d + "fw.bin", -3},
        {"short digest then line end", d.substr(0, 30) + "\n\n\n", -3},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        write_file(dir / "c.txt", c.text);
        // Smaller than the 115 bytes of the long md5sum line, which must still yield its digest.
        char text[65];
        EXPECT_EQ(read_md5_file((dir / "c.txt").c_str(), text, sizeof text), c.result);
        if (c.result == 0) {
            EXPECT_EQ(std::string(text), d);
        }
    }
    char text[65];
    EXPECT_EQ(read_md5_file((dir / "none.txt").c_str(), text, sizeof text), -1);
}

TEST(MakePath, JoinsAndRefusesWhatDoesNotFit)
{
    char buf[16];
    EXPECT_EQ(make_path(buf, sizeof buf, "/dl", "a.txt"), 0);
    EXPECT_STREQ(buf, "/dl/a.txt");
    EXPECT_EQ(make_path(buf, sizeof buf, "/dl/", "a.txt"), 0);
    EXPECT_STREQ(buf, "/dl/a.txt");
    // "/dl/" + 11 characters + NUL = 16 bytes: fits exactly; one more does not.
    EXPECT_EQ(make_path(buf, sizeof buf, "/dl", "abcdefghijk"), 0);
    EXPECT_STREQ(buf, "/dl/abcdefghijk");
    // The filler shows whether a refused join has begun writing to the buffer.
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(make_path(buf, sizeof buf, "/dl", "abcdefghijkl"), -1);
    EXPECT_EQ(buf[0], 'x');
}

TEST(ReadableVersion, NumbersAndDotsOnly)
{
    // A trailing space, more than four groups and a group of nine digits are accepted.
    for (const char* ok : {"1", "1.02.04", "1.3.0.0", "10.9", "1.2 ", "1.2.3.4.5", "000000001"})
        EXPECT_TRUE(fwdl_is_readable_version(ok)) << ok;
    // A leading space, a sign, an empty group and a group of ten digits are refused.
    for (const char* bad : {"", " 1.2", "banana", "v1.2", "1.2-beta", "1..2", "1.", ".1", "1.2 x", "<html>",
                            "1234567890", "-1.0", "+1"})
        EXPECT_FALSE(fwdl_is_readable_version(bad)) << bad;
    EXPECT_FALSE(fwdl_is_readable_version(nullptr));
}

// The sign is the reverse of strcmp: -1 when the first version is newer, 1 when the second is.
TEST(CompareVersions, FirmwareAndViewer)
{
    struct Case {
        const char* a;
        const char* b;
        int result;
    };
    // Groups compare as numbers, so 1.9 is older than 1.10; missing ones count as 0 and a fifth is
    // ignored. In the last case the oversized group must count as equal to 2147483647, leaving the
    // second group, 0 against 1, to decide.
    const Case fw[] = {
        {"1.0.0.1", "1.0.0.0", -1},
        {"1.0.0.0", "1.0.0.1", 1},
        {"1.2", "1.2.0.0", 0},
        {"", "0.0.0.1", 1},
        {"1.9.0.0", "1.10.0.0", 1},
        {"abc", "0.0.0.0", 0},
        {"1.2.3.4.5", "1.2.3.4", 0},
        {"2", "1.9.9.9", -1},
        {"1.2x.3", "1.2", 0},
        {"99999999999999999999.0", "2147483647.1", 1},
    };
    for (const auto& c : fw)
        EXPECT_EQ(FWDL_compare_fw_version(c.a, c.b), c.result) << c.a << " vs " << c.b;
    // Only two groups count for the viewer, so 1.0 equals 1.0.5.
    const Case viewer[] = {
        {"1.9", "1.10", 1},
        {"1.10", "1.9", -1},
        {"1.0", "1.0.5", 0},
        {"", "0.1", 1},
        {"2.0", "1.99", -1},
    };
    for (const auto& c : viewer)
        EXPECT_EQ(FWDL_compare_viewer_version(c.a, c.b), c.result) << c.a << " vs " << c.b;
}

} // namespace
