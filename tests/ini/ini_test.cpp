// SPDX-License-Identifier: GPL-3.0-or-later
// The INI store, the file dialect (load and save), the typed accessors and
// the text helpers, on real files in a temporary folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "file_sync.h"
#include "iniparser.h"
#include "item.h"

namespace fs = std::filesystem;

// Every fsync of this program passes through here, so that a test sees what
// a save flushes: whether each descriptor is a folder, its inode, and for a
// folder the names it holds at that moment.
struct Flush {
    bool folder;
    ino_t ino;
    std::vector<std::string> names;
};
// Null turns the recording off. A test points this at a vector on its own stack and must set it
// back to null before that vector goes away.
static std::vector<Flush>* g_flushes = nullptr;

// A definition in the program itself is taken before the C library's, so calls made by the saving
// code arrive here too. The recording only watches; the real flush still happens at the end.
extern "C" int fsync(int fd)
{
    struct stat st;
    if (g_flushes && ::fstat(fd, &st) == 0) {
        Flush f{S_ISDIR(st.st_mode), st.st_ino, {}};
        if (f.folder) {
            std::error_code ec;
            // The link under /proc/self/fd turns the descriptor back into a path that can be
            // listed. If the folder cannot be opened for listing, the error goes to ec and the
            // list stays empty.
            for (const auto& e : fs::directory_iterator(fs::read_symlink("/proc/self/fd/" + std::to_string(fd)), ec))
                f.names.push_back(e.path().filename().string());
            std::sort(f.names.begin(), f.names.end());
        }
        // The entry is added before the flush runs, so the list shows the order of the calls and
        // not whether they succeeded.
        g_flushes->push_back(f);
    }
    // The system call is made directly, because calling fsync here would call this function again
    // without end. It returns -1 and sets errno just as the library function does.
    return int(::syscall(SYS_fsync, fd));
}

namespace {

// Makes a private folder for one test and removes it with all its contents at the end of the
// scope, also when an ASSERT leaves the test early.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp replaces the X characters in place, so the template must be a writable string of
        // its own.
        std::string tmpl = (fs::temp_directory_path() / "odr_ini_XXXXXX").string();
        char* made = ::mkdtemp(tmpl.data());
        if (!made)
            throw std::runtime_error("mkdtemp failed");
        path_ = made;
    }
    ~TempDir()
    {
        std::error_code ec;
        // A test may have taken the write permission from the folder, and its entries could then
        // not be removed by an ordinary user. Errors go to ec because a destructor must not throw.
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

void write_file(const std::string& path, const std::string& bytes)
{
    // Binary mode keeps CR, LF and NUL bytes as given. The stream closes on return, so the bytes
    // are in the file before the caller loads it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string read_file(const std::string& path)
{
    // A file that is missing or cannot be opened gives an empty string too. A test that expects ""
    // therefore has to check separately that the file exists.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Lists the names in a folder.
std::vector<std::string> names_in(const fs::path& dir)
{
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    // A folder is listed in no particular order, so the names are sorted before tests compare them
    // with a fixed list.
    std::sort(out.begin(), out.end());
    return out;
}

// Lets a unique_ptr release a store through INI_Free. The pointer skips the deleter when it is
// null, so the result of a failed load can be wrapped as it is.
struct StoreDeleter {
    void operator()(ITEM_STORE* s) const { INI_Free(s); }
};
using Store = std::unique_ptr<ITEM_STORE, StoreDeleter>;

Store load_text(const TempDir& dir, const std::string& text)
{
    // The name is the same on each call, so a second load_text in one folder replaces the first
    // file. The result is null when the load fails, which callers check before using it.
    std::string path = dir.file("t.ini");
    write_file(path, text);
    return Store(INI_Load(path.c_str()));
}

// Keys of a section in store order.
std::vector<std::string> keys_of(const ITEM_STORE* s, const std::string& section)
{
    std::vector<std::string> out;
    // names and sections are parallel arrays of count entries. A name that is not there gives an
    // empty list, and a section stored twice would show up as its keys in a row, so the order
    // tests would notice it.
    for (int i = 0; i < s->count; i++) {
        if (section != s->names[i])
            continue;
        for (int k = 0; k < s->sections[i]->count; k++)
            out.push_back(s->sections[i]->keys[k]);
    }
    return out;
}

std::vector<std::string> sections_of(const ITEM_STORE* s)
{
    // Copies the C strings into std::string, so the result stays valid after the store is freed.
    // The unnamed section of loose keys appears as "".
    return std::vector<std::string>(s->names, s->names + s->count);
}

// ---------------------------------------------------------------------------
// Line forms, quotes, comments and headers.

struct Expect {
    const char* section;
    const char* key;
    const char* value;  // nullptr: the key exists with an empty value
};

struct LineCase {
    const char* name;
    const char* text;
    std::vector<Expect> present;
    std::vector<std::pair<const char*, const char*>> absent;  // section, key
};

// GoogleTest finds this overload by the argument's type and prints the case name instead of the
// bytes of the struct.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class LineForms : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineForms, LoadsAsTheDialectSays)
{
    TempDir dir;
    const LineCase& c = GetParam();
    Store s = load_text(dir, c.text);
    ASSERT_TRUE(s);
    for (const Expect& e : c.present) {
        // found starts at the opposite of the expected answer, here 0 and in the loop for absent
        // keys 1, so a call that leaves it alone fails the test.
        int found = 0;
        // A null value alone does not say that a key is missing: a key with an empty value also
        // reads as null, and only found tells the two apart.
        const char* v = ITEM_Read(s.get(), e.section, e.key, &found);
        EXPECT_EQ(found, 1) << "[" << e.section << "] " << e.key;
        if (e.value)
            EXPECT_STREQ(v, e.value) << "[" << e.section << "] " << e.key;
        else
            EXPECT_EQ(v, nullptr) << "[" << e.section << "] " << e.key;
    }
    for (auto [sec, key] : c.absent) {
        int found = 1;
        ITEM_Read(s.get(), sec, key, &found);
        EXPECT_EQ(found, 0) << "[" << sec << "] " << key;
    }
}

// Each text is a whole file. In KEY = "a;b" ; note the first semicolon is inside quotes and kept,
// while the second begins a comment, which leaves a;b. Without quotes, a;b is cut to a. Blanks
// after the text are cut even inside quotes, while blanks before it stay: "  ab  " gives two
// blanks and ab.
const LineCase kLineCases[] = {
    {"PlainCrLf", "[GLOBAL]\r\nA=1\r\nB=two words\r\n", {{"GLOBAL", "A", "1"}, {"GLOBAL", "B", "two words"}}, {}},
    {"LfOnly", "[S]\nA=1\n", {{"S", "A", "1"}}, {}},
    {"SpacingAroundEquals", "[S]\r\n   KEY   =   val ue   \r\n", {{"S", "KEY", "val ue"}}, {}},
    {"UnquotedCommentSemicolon", "[S]\r\nKEY = a;b\r\n", {{"S", "KEY", "a"}}, {}},
    {"UnquotedCommentHash", "[S]\r\nKEY = a#b\r\n", {{"S", "KEY", "a"}}, {}},
    {"DoubleQuotedKeepsSemicolon", "[S]\r\nKEY = \"a;b\" ; note\r\n", {{"S", "KEY", "a;b"}}, {}},
    {"SingleQuotedKeepsHash", "[S]\r\nKEY = 'x#y' # note\r\n", {{"S", "KEY", "x#y"}}, {}},
    {"ClosingQuoteMissing", "[S]\r\nKEY = \"abc\r\n", {{"S", "KEY", "abc"}}, {}},
    {"TwoDoubleQuotesEmpty", "[S]\r\nKEY = \"\"\r\n", {{"S", "KEY", nullptr}}, {}},
    {"TwoSingleQuotesEmpty", "[S]\r\nKEY = ''\r\n", {{"S", "KEY", nullptr}}, {}},
    {"QuotedBlanksLeadKeptTrailCut", "[S]\r\nKEY = \"  ab  \"\r\n", {{"S", "KEY", "  ab"}}, {}},
    {"NameOnly", "[S]\r\nNAME\r\n", {{"S", "NAME", nullptr}}, {}},
    {"EqualsNothing", "[S]\r\nK1 =\r\nK2 =   \r\n", {{"S", "K1", nullptr}, {"S", "K2", nullptr}}, {}},
    {"EqualsOnlyComment", "[S]\r\nK1 = ; c\r\nK2 = #c\r\n", {{"S", "K1", nullptr}, {"S", "K2", nullptr}}, {}},
    {"LeadingEqualsIgnored", "[S]\r\n=v\r\n = w\r\n", {}, {{"S", ""}, {"S", "="}}},
    {"CommentLines", "[S]\r\n;A=1\r\n#B=2\r\n   ; C=3\r\n\r\n   \r\n", {}, {{"S", ";A"}, {"S", "A"}, {"S", "B"}, {"S", "C"}}},
    {"KeysBeforeHeaderUnnamed", "A=1\r\n[S]\r\nB=2\r\n", {{"", "A", "1"}, {"S", "B", "2"}}, {{"S", "A"}}},
    {"EmptyBracketsIsKey", "[]\r\n", {{"", "[]", nullptr}}, {}},
    {"BlanksInHeaderKept", "[ A B ]\r\nK=1\r\n", {{" A B ", "K", "1"}}, {{"A B", "K"}}},
    {"HeaderIsCaseSensitive", "[global]\r\nK=1\r\n", {{"global", "K", "1"}}, {{"GLOBAL", "K"}}},
    {"KeyIsCaseSensitive", "[S]\r\nkey=1\r\n", {{"S", "key", "1"}}, {{"S", "KEY"}}},
    {"TextAfterHeaderIgnored", "[S] ; note\r\nK=1\r\n", {{"S", "K", "1"}}, {}},
    {"RepeatedKeySecondValue", "[S]\r\nA=1\r\nA=3\r\n", {{"S", "A", "3"}}, {}},
    {"SectionReopened", "[S]\r\nA=1\r\n[T]\r\nB=2\r\n[S]\r\nC=3\r\n", {{"S", "A", "1"}, {"S", "C", "3"}, {"T", "B", "2"}}, {}},
};

// The last argument makes the test names from the name field, so each name must be unique in its
// table and use only letters and digits.
INSTANTIATE_TEST_SUITE_P(Ini, LineForms, ::testing::ValuesIn(kLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IniLoad, OrderOfSectionsAndKeysAndRepeatedKeyPosition)
{
    TempDir dir;
    Store s = load_text(dir, "[B]\r\nx=1\r\ny=2\r\nx=9\r\n[A]\r\nz=3\r\n[B]\r\nw=4\r\n");
    ASSERT_TRUE(s);
    // The second [B] continues the first one instead of making a third section, so w lands behind
    // y. The repeated x keeps its first place and takes the later value, 9.
    EXPECT_EQ(sections_of(s.get()), (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(keys_of(s.get(), "B"), (std::vector<std::string>{"x", "y", "w"}));
    EXPECT_STREQ(ITEM_Read(s.get(), "B", "x", nullptr), "9");
}

TEST(IniLoad, HeaderWithoutCloseRunsToLineEnd)
{
    TempDir dir;
    Store s = load_text(dir, "[S\r\nK=1\r\n");
    ASSERT_TRUE(s);
    // With no closing bracket the name takes in everything up to the end of the read, the CR and
    // LF as well. A lookup of plain "S" would not match it.
    EXPECT_EQ(sections_of(s.get()), (std::vector<std::string>{"S\r\n"}));
}

TEST(IniLoad, LongLineContinuesAsLineOfItsOwn)
{
    TempDir dir;
    std::string value(1100, 'x');
    Store s = load_text(dir, "[S]\r\nK=" + value + "\r\nN=1\r\n");
    ASSERT_TRUE(s);
    // 1023 characters per read: "K=" and 1021 x, then 79 x as a name.
    EXPECT_EQ(std::string(ITEM_Read(s.get(), "S", "K", nullptr)), std::string(1021, 'x'));
    // The rest of the split line is 1100 - 1021 = 79 characters without an equals sign, so it
    // becomes a name with an empty value. The section stays open, and N still belongs to S.
    int found = 0;
    ITEM_Read(s.get(), "S", std::string(79, 'x').c_str(), &found);
    EXPECT_EQ(found, 1);
    EXPECT_STREQ(ITEM_Read(s.get(), "S", "N", nullptr), "1");
}

TEST(IniLoad, MissingFileIsCreatedEmpty)
{
    TempDir dir;
    std::string path = dir.file("new.ini");
    Store s(INI_Load(path.c_str()));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->count, 0);
    EXPECT_TRUE(fs::is_regular_file(path));
    EXPECT_EQ(fs::file_size(path), 0u);
    // INI_ReadString takes no size, so the buffer has the length of the longest line. It carries
    // the default in and the result out: what it holds beforehand remains when the key is missing.
    char buf[INI_LINE_MAX] = "default";
    EXPECT_STREQ(INI_ReadString(s.get(), "S", "K", buf), "default");
    EXPECT_EQ(INI_ReadInt(s.get(), "S", "K", 77), 77);
}

TEST(IniLoad, RefusesWhatItCannotReadAndLeavesItAlone)
{
    TempDir dir;
    // No folder to create the file in.
    EXPECT_EQ(INI_Load(dir.file("missing/x.ini").c_str()), nullptr);
    // The load creates a missing file but not the folders above it.
    EXPECT_FALSE(fs::exists(dir.file("missing")));
    // A folder under the name.
    fs::create_directory(dir.file("cfg"));
    write_file(dir.file("cfg/inner"), "keep");
    EXPECT_EQ(INI_Load(dir.file("cfg").c_str()), nullptr);
    EXPECT_EQ(read_file(dir.file("cfg/inner")), "keep");
    // A FIFO: no blocking, no reading.
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    // Nobody writes to this FIFO, so a plain blocking open for reading would wait forever and the
    // test would never end.
    EXPECT_EQ(INI_Load(dir.file("fifo").c_str()), nullptr);
    EXPECT_EQ(INI_Load(nullptr), nullptr);
}

TEST(IniLoad, UnreadableFileIsNeitherTruncatedNorReplaced)
{
    TempDir dir;
    std::string path = dir.file("locked.ini");
    write_file(path, "[S]\r\nK=1\r\n");
    ::chmod(path.c_str(), 0);
    // Root reads a file of mode 0, so for root the load would succeed and show nothing about the
    // refusal.
    if (::geteuid() == 0) {
        // Permissions do not bind root: try the load in a child that gives up root.
        ::chmod(std::filesystem::path(path).parent_path().c_str(), 0755);
        // The IDs are given up in a child because setuid by root cannot be undone: the parent
        // needs its rights for the other tests and to remove the folder.
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The group goes first, since after setuid the process would no longer have the right
            // to change it. _exit skips the exit handlers and buffered output that the child
            // inherited from the test program.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(2);
            ::_exit(INI_Load(path.c_str()) == nullptr ? 0 : 1);
        }
        int status = 0;
        // The child reports through its exit status: 0 when the load was refused, 1 when it
        // succeeded, 2 when the IDs could not be changed.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the load must fail (1) / could not drop root (2)";
    } else {
        EXPECT_EQ(INI_Load(path.c_str()), nullptr);
    }
    ::chmod(path.c_str(), 0600);
    // A missing file is created by a load, so the danger here is that a file which merely cannot
    // be opened is treated the same way and emptied.
    EXPECT_EQ(read_file(path), "[S]\r\nK=1\r\n");
}

// ---------------------------------------------------------------------------
// Saving.

TEST(IniSave, WritesCrLfDialectByteForByte)
{
    TempDir dir;
    std::string path = dir.file("t.ini");
    write_file(path,
               "; top comment\n"
               "LOOSE = 1\n"
               "\n"
               "[GLOBAL]   ; section comment\n"
               "  A  =  \"quoted\"  \n"
               "B = 'single'\n"
               "NAME_ONLY\n"
               "EMPTY =\n"
               "# gone\n"
               "[ spaced ]\n"
               "C=3\n");
    // The text mixes forms on purpose: LF ends, blanks around names, both kinds of quotes,
    // comments, and a name without an equals sign. The store keeps only sections, keys and values,
    // so comments and blank lines do not come back from a save.
    Store s(INI_Load(path.c_str()));
    ASSERT_TRUE(s);
    ASSERT_EQ(INI_Save(s.get(), path.c_str()), 1);
    // The keys before the first header stay before it, under no header of
    // their own ("[]" would read back as a key).
    const std::string expected =
        "LOOSE=1\r\n"
        "[GLOBAL]\r\nA=quoted\r\nB=single\r\nNAME_ONLY=\r\nEMPTY=\r\n"
        "[ spaced ]\r\nC=3\r\n";
    EXPECT_EQ(read_file(path), expected);

    // The saved text must be a fixed point: loading and saving it once more gives the same bytes,
    // or a file would change with every save.
    Store again(INI_Load(path.c_str()));
    ASSERT_TRUE(again);
    EXPECT_EQ(keys_of(again.get(), ""), (std::vector<std::string>{"LOOSE"}));
    EXPECT_EQ(sections_of(again.get()), (std::vector<std::string>{"", "GLOBAL", " spaced "}));
    ASSERT_EQ(INI_Save(again.get(), path.c_str()), 1);
    EXPECT_EQ(read_file(path), expected);
}

// Files as a save writes them (and as older saves wrote them) are written
// again byte for byte: loose keys, sections without keys, headers without
// their closing bracket, the "[]" line older saves put before loose keys, a
// UTF-8 byte-order mark in front (as Windows Notepad saves a file), which is
// passed over so that the first header is one.
TEST(IniSave, SavedFilesAreSavedAgainAsTheyAre)
{
    const std::string bom = "\xEF\xBB\xBF";
    // The bracket and 1022 letters make 1023 characters, one full read. The line end comes with
    // the next read, so here the name does not include it, unlike the name in the
    // HeaderWithoutClose case.
    const std::string long_name(INI_LINE_MAX - 2, 'n');  // "[" and the name fill one read
    using Names = std::vector<std::string>;
    // Names are listed as the load sees them, with "" for loose keys. The line [] is a key of that
    // name and must come back without an equals sign. A key of 1023 letters has no room for one
    // either, since the longer line would be split at the next load.
    const struct {
        const char* name;
        std::string text;
        Names sections;
    } cases[] = {
        {"LooseKeys", "LOOSE=1\r\nNAME=\r\n[GLOBAL]\r\nK=1\r\n", {"", "GLOBAL"}},
        {"EmptySections", "[A]\r\n[GLOBAL]\r\nK=1\r\n[B]\r\n[C]\r\nX=2\r\n[D]\r\n", {"A", "GLOBAL", "B", "C", "D"}},
        {"EmptySectionsOnly", "[A]\r\n[B]\r\n", {"A", "B"}},
        {"OlderSaveHeader", "[]\r\nLOOSE=1\r\n[GLOBAL]\r\nK=1\r\n", {"", "GLOBAL"}},
        {"HeaderWithoutClose", "[S\r\nK=1\r\n[T\nL=2\r\n[U\rM=3\r\n", {"S\r\n", "T\n", "U\r"}},
        {"HeaderFillingARead", "[" + long_name + "\r\nK=1\r\n", {long_name}},
        {"KeyFillingARead", "[S]\r\n" + std::string(INI_LINE_MAX - 1, 'k') + "\r\n", {"S"}},
        {"MarkThenHeader", bom + "[GLOBAL]\r\nOVERSPEED=100\r\n", {"GLOBAL"}},
        {"MarkThenLooseKey", bom + "OVERSPEED=100\r\n[GLOBAL]\r\nOVERSPEED=100\r\n", {"", "GLOBAL"}},
        {"MarkAlone", bom, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("system.cfg");
        write_file(path, c.text);
        Store s(INI_Load(path.c_str()));
        ASSERT_TRUE(s);
        // A store marked incomplete is refused by INI_Save, so this check keeps a wrong mark from
        // looking like a failed write further down.
        ASSERT_EQ(s->incomplete, 0);
        EXPECT_EQ(sections_of(s.get()), c.sections);
        // rfind with position 0 can match only at the very start, which makes it a test for a
        // prefix.
        EXPECT_EQ(s->utf8_bom, c.text.rfind(bom, 0) == 0 ? 1 : 0);
        // If the mark stuck to the first header, GLOBAL would not be found and the default of 40
        // would come back. In MarkThenLooseKey the same key also stands outside the section, so
        // the value must come from the right one.
        if (c.text.find("OVERSPEED") != std::string::npos) {
            EXPECT_EQ(INI_ReadInt(s.get(), "GLOBAL", "OVERSPEED", 40), 100);
        }
        ASSERT_EQ(INI_Save(s.get(), path.c_str()), 1);
        EXPECT_EQ(read_file(path), c.text);
        Store back(INI_Load(path.c_str()));
        ASSERT_TRUE(back);
        EXPECT_EQ(sections_of(back.get()), c.sections);
    }
    // A file in another form settles after one save.
    TempDir dir;
    const std::string path = dir.file("system.cfg");
    // The last [] stands under [C], so it is a key of C and opens no section. After the save the
    // comments and spare blanks are gone, but the quotes around x;y remain, because the semicolon
    // needs them.
    write_file(path, "; c\nLOOSE = 1\n[A]\n\n[B] ; b\nK = \"x;y\"\n[C]\n[]\n");
    Store s(INI_Load(path.c_str()));
    ASSERT_TRUE(s);
    EXPECT_EQ(sections_of(s.get()), (Names{"", "A", "B", "C"}));
    ASSERT_EQ(INI_Save(s.get(), path.c_str()), 1);
    const std::string once = read_file(path);
    EXPECT_EQ(once, "LOOSE=1\r\n[A]\r\n[B]\r\nK=\"x;y\"\r\n[C]\r\n[]\r\n");
    Store again(INI_Load(path.c_str()));
    ASSERT_EQ(INI_Save(again.get(), path.c_str()), 1);
    // The first save may change the form of the file. A second one may not, so the text has
    // settled.
    EXPECT_EQ(read_file(path), once);
}

// Only a mark at the very start is one: a line elsewhere that begins with
// those bytes keeps them, also when a save puts that line first.
TEST(IniLoad, ByteOrderMarkOnlyAtTheStart)
{
    const std::string bom = "\xEF\xBB\xBF";
    TempDir dir;
    const std::string path = dir.file("system.cfg");
    write_file(path, "; comment\r\n" + bom + "K=1\r\n");
    Store s(INI_Load(path.c_str()));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->utf8_bom, 0);
    EXPECT_STREQ(ITEM_Read(s.get(), "", (bom + "K").c_str(), nullptr), "1");
    // The comment line is not written, so the key whose name starts with the three bytes now leads
    // the file. The reload must still find them in the name and not take them for a mark.
    ASSERT_EQ(INI_Save(s.get(), path.c_str()), 1);
    Store back(INI_Load(path.c_str()));
    ASSERT_TRUE(back);
    EXPECT_STREQ(ITEM_Read(back.get(), "", (bom + "K").c_str(), nullptr), "1");
}

// line is the text a save must write for value, and readback is what a load of that line must
// give. The two texts differ only where the dialect cannot keep a value, as with blanks at its
// end.
struct QuoteCase {
    const char* name;
    const char* value;
    const char* line;     // as saved
    const char* readback; // as loaded again
};

void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.name; }

class SaveQuoting : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(SaveQuoting, ValuesComeBackWhole)
{
    TempDir dir;
    const QuoteCase& c = GetParam();
    std::string path = dir.file("q.ini");
    Store s(ITEM_Create());
    // The value is set directly in a new store, so the quoting is decided by the save and not
    // carried over from a line that was read.
    ASSERT_EQ(INI_WriteString(s.get(), "S", "K", c.value), 1);
    ASSERT_EQ(INI_Save(s.get(), path.c_str()), 1);
    EXPECT_EQ(read_file(path), std::string("[S]\r\n") + c.line + "\r\n");
    Store back(INI_Load(path.c_str()));
    ASSERT_TRUE(back);
    // An empty value reads as null, which must not reach the string comparison.
    const char* v = ITEM_Read(back.get(), "S", "K", nullptr);
    EXPECT_STREQ(v ? v : "", c.readback);
}

// Quotes appear only where a bare line would read back differently: around a semicolon, a hash,
// leading blanks or a first quote character. Double quotes are the usual choice, and single ones
// are taken when the value holds a double quote, as in 'say "hi";'. The apostrophe in it's does no
// harm in the middle, so that line stays bare.
const QuoteCase kQuoteCases[] = {
    {"Plain", "abc", "K=abc", "abc"},
    {"InnerBlank", "a b", "K=a b", "a b"},
    {"Semicolon", "pa;ss", "K=\"pa;ss\"", "pa;ss"},
    {"Hash", "pa#ss", "K=\"pa#ss\"", "pa#ss"},
    {"LeadingBlanks", "  lead", "K=\"  lead\"", "  lead"},
    // The reader cuts trailing blanks inside quotes too: they are not kept.
    {"TrailingBlanks", "trail  ", "K=trail", "trail"},
    {"DoubleQuoteInside", "say \"hi\";", "K='say \"hi\";'", "say \"hi\";"},
    {"StartsWithDoubleQuote", "\"open", "K='\"open'", "\"open"},
    {"StartsWithSingleQuote", "'open", "K=\"'open\"", "'open"},
    {"QuoteInsideNoSpecial", "it's", "K=it's", "it's"},
};

INSTANTIATE_TEST_SUITE_P(Ini, SaveQuoting, ::testing::ValuesIn(kQuoteCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A value set with blanks at its end, or as just two quotes, is kept as a
// read of its saved line gives it back: the store holds the value that a load
// of the saved file holds, and saving that file again changes no byte.
TEST(IniSave, WrittenValuesAreKeptAsTheirLineReadsBack)
{
    // "CAR=" and the longest value fill a read; the line end comes next.
    const std::string fill(size_t(INI_LINE_MAX - 1) - 4, 'v');
    // kept is what the store must hold right after the write. The value "" in its two quotes reads
    // back as empty, so it is kept as empty. A quoted blank begins with a quote and is no empty
    // pair, so it is kept and saved inside single quotes.
    const struct {
        const char* name;
        std::string value;
        std::string kept;  // in the store, and in a load of the saved file
        std::string line;  // as saved, without its end; empty: not saved
    } cases[] = {
        {"TrailingBlanks", "My car ", "My car", "CAR=My car"},
        {"TrailingTabAndBlanks", "car\t  ", "car", "CAR=car"},
        {"LeadingBlanks", "  lead", "  lead", "CAR=\"  lead\""},
        {"BlanksOnBothSides", "  both  ", "  both", "CAR=\"  both\""},
        {"OnlyBlanks", "   ", "", "CAR="},
        {"TwoDoubleQuotes", "\"\"", "", "CAR="},
        {"TwoSingleQuotes", "''", "", "CAR="},
        {"TwoQuotesThenBlanks", "\"\"  ", "", "CAR="},
        {"QuotedBlank", "\" \"", "\" \"", "CAR='\" \"'"},
        {"DoubleQuotesInside", "Joe \"Ford\" ", "Joe \"Ford\"", "CAR=Joe \"Ford\""},
        {"BothQuotesInside", "O'Neil \"Jr\"  ", "O'Neil \"Jr\"", "CAR=O'Neil \"Jr\""},
        {"SemicolonThenBlank", "a;b ", "a;b", "CAR=\"a;b\""},
        {"SingleQuoteFirstThenBlank", "'s car ", "'s car", "CAR=\"'s car\""},
        {"FillsARead", fill, fill, "CAR=" + fill},
        {"FillsAReadWithBlanksBehind", fill + "   ", fill, "CAR=" + fill},
        {"LongerThanARead", fill + "v  ", fill + "v", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("system.cfg");
        // The file exists before the save, so the refused case can show that it was left as it
        // was, here empty.
        write_file(path, "");
        Store s(ITEM_Create());
        ASSERT_EQ(INI_WriteString(s.get(), "USER", "CAR", c.value.c_str()), 1);
        const char* kept = ITEM_Read(s.get(), "USER", "CAR", nullptr);
        // This is checked before any save: the write itself shortens the value, so a program sees
        // the same text now as after its next start.
        EXPECT_EQ(std::string(kept ? kept : ""), c.kept);
        // INI_PairWritable gets the raw value and must judge it as it will be kept. The longest
        // value with three blanks behind it is writable, since 4 + 1019 characters remain; one
        // more letter makes 1024 and is not.
        EXPECT_EQ(INI_PairWritable("CAR", c.value.c_str()), !c.line.empty());
        if (c.line.empty()) {
            // A refused save prints a message. It is captured to keep it out of the test output.
            testing::internal::CaptureStdout();
            EXPECT_EQ(INI_Save(s.get(), path.c_str()), INI_SAVE_INCOMPLETE);
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(read_file(path), "");
            continue;
        }
        ASSERT_EQ(INI_Save(s.get(), path.c_str()), 1);
        const std::string once = read_file(path);
        EXPECT_EQ(once, "[USER]\r\n" + c.line + "\r\n");
        Store back(INI_Load(path.c_str()));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->incomplete, 0);
        const char* read = ITEM_Read(back.get(), "USER", "CAR", nullptr);
        EXPECT_EQ(std::string(read ? read : ""), c.kept);
        // This saves the store that was loaded, not the first one, so a difference between the two
        // would show in the bytes.
        ASSERT_EQ(INI_Save(back.get(), path.c_str()), 1);
        EXPECT_EQ(read_file(path), once);
    }
}

// Values that hold both kinds of quotes fit no line of the dialect once they
// also hold ";" or "#", or begin with a blank or a quote: such a store is
// not saved, and the file stays as it was. Close ones are saved.
TEST(IniSave, ValuesNoLineHoldsAreRefusedAndTheFileKept)
{
    // A semicolon, a hash, a leading blank or a leading quote forces quotes, and a value with both
    // kinds inside would end either kind too early. Joe's "Ford" blue needs no quotes and is fine,
    // and a blank at the end is cut first. With only one kind inside, the other kind can go around
    // the value.
    const struct {
        const char* value;
        bool writable;
    } cases[] = {
        {"Joe's \"Ford\"; blue", false},
        {"O'Neil \"Jr\" #2", false},
        {" O'Neil \"Jr\"", false},
        {"\"quoted\" car's", false},
        {"'quoted' \"car\"", false},
        {"Joe's \"Ford\" blue", true},
        {"O'Neil \"Jr\" ", true},
        {"Joe's Ford; blue", true},
        {" \"Jr\" #2", true},
        {"'s car #2", true},
    };
    const std::string old = "[USER]\r\nCAR=old\r\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        TempDir dir;
        const std::string path = dir.file("system.cfg");
        write_file(path, old);
        Store s(INI_Load(path.c_str()));
        ASSERT_TRUE(s);
        ASSERT_EQ(INI_WriteString(s.get(), "USER", "CAR", c.value), 1);
        EXPECT_EQ(INI_PairWritable("CAR", c.value), c.writable);
        testing::internal::CaptureStdout();
        // The result is stored and the capture ended before anything is checked, since an ASSERT
        // that left the test in between would keep the output captured.
        const int res = INI_Save(s.get(), path.c_str());
        testing::internal::GetCapturedStdout();
        if (!c.writable) {
            EXPECT_EQ(res, INI_SAVE_INCOMPLETE);
            EXPECT_EQ(read_file(path), old);
            // Only the old file may be in the folder: a refused save leaves no half-made file next
            // to it.
            EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"system.cfg"}));
            continue;
        }
        ASSERT_EQ(res, 1);
        Store back(INI_Load(path.c_str()));
        ASSERT_TRUE(back);
        // The reload is compared with the store and not with the value in the table, because
        // blanks at the end were already cut when it was written.
        EXPECT_STREQ(ITEM_Read(back.get(), "USER", "CAR", nullptr), ITEM_Read(s.get(), "USER", "CAR", nullptr));
    }
}

// A read takes 1023 characters, and a line that fills it is whole when its
// end comes next. Values whose quoted line fits are quoted; one that fits
// only without its closing quote is written so (the line end closes it); one
// that fits in no form is not written at all.
TEST(IniSave, QuotesOnlyWhereTheLineStillReadsWhole)
{
    TempDir dir;
    std::string path = dir.file("q.ini");
    // "K=" and two quotes: 4 characters besides the value.
    const std::string fits = ";" + std::string(size_t(INI_LINE_MAX - 1) - 5, 'v');
    const std::string open = fits + "v";
    Store s(ITEM_Create());
    INI_WriteString(s.get(), "S", "K", fits.c_str());
    INI_WriteString(s.get(), "S", "L", open.c_str());
    ASSERT_EQ(INI_Save(s.get(), path.c_str()), 1);
    EXPECT_EQ(read_file(path), "[S]\r\nK=\"" + fits + "\"\r\nL=\"" + open + "\r\n");
    Store back(INI_Load(path.c_str()));
    EXPECT_EQ(back->incomplete, 0);
    EXPECT_EQ(std::string(ITEM_Read(back.get(), "S", "K", nullptr)), fits);
    EXPECT_EQ(std::string(ITEM_Read(back.get(), "S", "L", nullptr)), open);

    const std::string before = read_file(path);
    // The first value has 1021 characters and misses by one even without its closing quote. The
    // second holds nothing that needs quotes and is simply too long.
    for (const std::string& value : {open + "v", std::string(5 * INI_LINE_MAX, 'v')}) {
        SCOPED_TRACE(value.size());
        Store longer(ITEM_Create());
        INI_WriteString(longer.get(), "S", "K", fits.c_str());
        INI_WriteString(longer.get(), "S", "M", value.c_str());
        testing::internal::CaptureStdout();
        // One pair that cannot be written stops the whole save, although K would fit. A file
        // without M would lose the value with no sign of it.
        EXPECT_EQ(INI_Save(longer.get(), path.c_str()), INI_SAVE_INCOMPLETE);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("\"M\""), std::string::npos) << log;
        EXPECT_EQ(log.find("vvv"), std::string::npos) << log;  // names only, never values
        EXPECT_EQ(read_file(path), before);
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"q.ini"}));
    }
}

// Values that need their quotes (a ";" or "#" in them, leading blanks), on
// lines of 1021 to 1023 characters with each line end: a save that changes
// another key writes them so that they read back the same.
TEST(IniSave, QuotedValuesNearTheLineLimitKeepTheirQuotes)
{
    const struct {
        const char* name;
        std::string pattern;
    } kinds[] = {{"Semicolons", "a;"}, {"LeadingBlanks", "  a"}, {"Hash", "#a"}};
    for (const char* nl : {"\n", "\r", "\r\n"}) {
        for (size_t length : {size_t(INI_LINE_MAX - 3), size_t(INI_LINE_MAX - 2), size_t(INI_LINE_MAX - 1)}) {
            for (const auto& kind : kinds) {
                SCOPED_TRACE(std::string(kind.name) + " " + std::to_string(length) +
                             (nl[0] == '\n' ? " LF" : nl[1] ? " CRLF" : " CR"));
                std::string value;
                // Q= and the two quotes take 4 characters, so the value fills the rest and the
                // finished line has exactly the wanted length: 1017 characters of value for a line
                // of 1021.
                while (value.size() < length - 4)  // Q="..."
                    value += kind.pattern;
                value.resize(length - 4);
                // Cutting the repeated pattern can leave a blank at the end, which the reader
                // would drop. With blank, blank, a and 1018 characters the last one is a blank, so
                // it is replaced by a letter.
                value.back() = 'a';
                const std::string line = "Q=\"" + value + "\"";
                ASSERT_EQ(line.size(), length);
                TempDir dir;
                const std::string path = dir.file("system.cfg");
                write_file(path, std::string("[GLOBAL]") + nl + "OVERSPEED=100" + nl + "[EXTRA]" + nl + line + nl);
                Store s(INI_Load(path.c_str()));
                ASSERT_TRUE(s);
                ASSERT_EQ(s->incomplete, 0);
                ASSERT_EQ(std::string(ITEM_Read(s.get(), "EXTRA", "Q", nullptr)), value);
                // The change is made to another key, so the long line has to pass through the load
                // and the save without being touched by the test.
                INI_WriteInt(s.get(), "GLOBAL", "OVERSPEED", 120);
                ASSERT_EQ(INI_Save(s.get(), path.c_str()), 1);
                // Whatever line end the file had before, the save writes CR LF on every line.
                EXPECT_EQ(read_file(path), "[GLOBAL]\r\nOVERSPEED=120\r\n[EXTRA]\r\n" + line + "\r\n");
                Store back(INI_Load(path.c_str()));
                ASSERT_TRUE(back);
                const char* q = ITEM_Read(back.get(), "EXTRA", "Q", nullptr);
                EXPECT_EQ(std::string(q ? q : ""), value);
            }
        }
    }
}

TEST(IniSave, StrayBracketIsNotWrittenAsAHeader)
{
    TempDir dir;
    std::string path = dir.file("b.ini");
    // A lone "[" (a last line without its end) is a name-only key; written
    // as "[=" it would open a section.
    write_file(path, "[S]\r\nA=1\r\nB=2\r\n[");
    Store s(INI_Load(path.c_str()));
    ASSERT_TRUE(s);
    EXPECT_EQ(keys_of(s.get(), "S"), (std::vector<std::string>{"A", "B", "["}));
    ASSERT_EQ(INI_Save(s.get(), path.c_str()), 1);
    // The save reports success and leaves the lone bracket out. It carried no value, and the keys
    // around it would otherwise end up in another section at the next load.
    EXPECT_EQ(read_file(path), "[S]\r\nA=1\r\nB=2\r\n");
}

TEST(IniSave, FailedWriteLeavesOldFileWhole)
{
    TempDir dir;
    std::string path = dir.file("system.cfg");
    const std::string old = "[OLD]\r\nKEEP=1\r\n";
    write_file(path, old);

    Store s(ITEM_Create());
    // Each line takes at least 8 bytes, as KEY0=0 and its line end do, so 200 of them run far past
    // the limit of 64 set below.
    for (int i = 0; i < 200; i++)
        INI_WriteInt(s.get(), "S", ("KEY" + std::to_string(i)).c_str(), i);

    // Files may grow to 64 bytes only: the write runs out part way.
    std::signal(SIGXFSZ, SIG_IGN);
    // SIGXFSZ has to be ignored by now: its default action ends the process, while an ignored one
    // makes the write fail with an error that the save can report.
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // Only the soft limit is lowered. The hard limit stays as it was, so the process is allowed to
    // raise the soft one again afterwards.
    rlimit small = saved;
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and the limit lifted before anything is checked, because the limit holds
    // for the whole process and would also stop a test log written to a file.
    int res = INI_Save(s.get(), path.c_str());
    ::setrlimit(RLIMIT_FSIZE, &saved);

    EXPECT_EQ(res, -1);
    EXPECT_EQ(read_file(path), old);
    // The unfinished new text must not stay behind in the folder under another name.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"system.cfg"}));
}

TEST(IniSave, RefusedTargetsReportMinusOne)
{
    TempDir dir;
    Store s(ITEM_Create());
    INI_WriteInt(s.get(), "S", "K", 1);
    // Like a load, a save does not create missing folders.
    EXPECT_EQ(INI_Save(s.get(), dir.file("no/such/dir.ini").c_str()), -1);
    // A non-empty folder cannot be replaced by the file.
    fs::create_directory(dir.file("taken"));
    write_file(dir.file("taken/x"), "x");
    EXPECT_EQ(INI_Save(s.get(), dir.file("taken").c_str()), -1);
    // The folder is still there under its name, and nothing is left over from the attempt to
    // replace it.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"taken"}));
    EXPECT_EQ(INI_Save(nullptr, dir.file("a").c_str()), -1);
    EXPECT_EQ(INI_Save(s.get(), nullptr), -1);
}

// Through a folder's descriptor: the name is the file itself. A link at the
// name is replaced by a save, refused by a load that asks not to follow it,
// and a missing file is made only when asked for.
TEST(IniSaveAt, WritesTheNameInTheFolderItWasGiven)
{
    TempDir dir;
    TempDir other;
    write_file(other.file("theirs.ini"), "theirs");
    fs::create_symlink(other.file("theirs.ini"), dir.file("link.ini"));
    // O_PATH gives a descriptor that stands for the folder but cannot be read or flushed itself,
    // so the load and the save must get by with it as a starting point for names.
    const int fd = ::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);

    // errno is cleared first, so that a value left by an earlier call cannot pass for the one
    // expected here.
    errno = 0;
    EXPECT_EQ(INI_LoadAt(fd, "link.ini", INI_LOAD_NOFOLLOW), nullptr);
    EXPECT_EQ(errno, ELOOP);
    errno = 0;
    // With no flags a missing file is an error and stays missing, unlike with INI_Load, which
    // creates it.
    EXPECT_EQ(INI_LoadAt(fd, "missing.ini", 0), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(fs::exists(dir.file("missing.ini")));
    Store made(INI_LoadAt(fd, "missing.ini", INI_LOAD_CREATE | INI_LOAD_NOFOLLOW));
    ASSERT_TRUE(made);
    EXPECT_EQ(read_file(dir.file("missing.ini")), "");

    Store s(ITEM_Create());
    INI_WriteInt(s.get(), "S", "K", 7);
    // The save puts a regular file in place of the link and does not write through it, so the file
    // in the other folder keeps its text. INI_Save with a path does the opposite and follows the
    // link.
    ASSERT_EQ(INI_SaveAt(s.get(), fd, "link.ini"), 1);
    EXPECT_FALSE(fs::is_symlink(dir.file("link.ini")));
    EXPECT_EQ(read_file(dir.file("link.ini")), "[S]\r\nK=7\r\n");
    EXPECT_EQ(read_file(other.file("theirs.ini")), "theirs");
    EXPECT_EQ(names_in(other.path()), (std::vector<std::string>{"theirs.ini"}));
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"link.ini", "missing.ini"}));

    errno = 0;
    // Only a plain name is accepted. A slash would lead out of the folder that the descriptor
    // stands for.
    EXPECT_EQ(INI_SaveAt(s.get(), fd, "a/b.ini"), -1);
    EXPECT_EQ(errno, EINVAL);
    ::close(fd);
}

TEST(IniSave, KeepsModeAndFollowsSymlink)
{
    TempDir dir;
    std::string real = dir.file("real.ini");
    std::string link = dir.file("link.ini");
    write_file(real, "[S]\r\nK=0\r\n");
    ::chmod(real.c_str(), 0640);
    fs::create_symlink(real, link);
    Store s(INI_Load(link.c_str()));
    ASSERT_TRUE(s);
    INI_WriteInt(s.get(), "S", "K", 5);
    // The path given is the link, but the new text must arrive in the file it points to. Replacing
    // the link itself would leave real.ini with the old value.
    ASSERT_EQ(INI_Save(s.get(), link.c_str()), 1);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(real), "[S]\r\nK=5\r\n");
    struct stat st;
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    // The save puts a new file in place of the old one, so the mode has to be carried over: 0640
    // must not turn into the mode a new file gets by default.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Takes the effective IDs of "nobody" while it lives when the test runs as
// root, who may write any file: permission checks (open, faccessat with
// AT_EACCESS) then answer as they do for the camera's ordinary user. Does
// nothing for another user, whom the checks already concern.
class AsOrdinaryUser {
public:
    AsOrdinaryUser()
    {
        if (::geteuid() != 0)
            return;
        const passwd* pw = ::getpwnam("nobody");
        // The group is changed first, while the process still has root's right to do it. Only the
        // effective IDs change, so the real ones stay root's and the destructor can go back. A
        // system without this user leaves dropped_ false, and ready() then says so.
        dropped_ = pw && ::setegid(pw->pw_gid) == 0 && ::seteuid(pw->pw_uid) == 0;
    }
    ~AsOrdinaryUser()
    {
        // The order is reversed here: the user comes back first, since only root may take the
        // group back. If that fails the program stops, because all later tests would run under the
        // wrong user.
        if (dropped_ && (::seteuid(0) != 0 || ::setegid(0) != 0))
            std::abort();
    }
    // True for any user but root, whether the IDs were changed here or the test was started that
    // way. Tests ask this before they rely on a refusal.
    bool ready() const { return ::geteuid() != 0; }

private:
    bool dropped_ = false;
};

// A file whose mode keeps the user from writing it is refused as the file
// itself refuses the user: in a folder that would let the rename replace it,
// as a read-only file; in a folder that refuses the user too, as any refused
// save.
TEST(IniSave, FileItsModeKeepsFromTheUserIsNotReplaced)
{
    // The file is read-only in both cases and only the folder differs. If the folder can be
    // written, a rename could replace the file in spite of its mode, so the save has to look at
    // the file itself and gives a result of its own.
    const struct {
        const char* name;
        fs::perms folder;
        int result;
    } cases[] = {
        {"WritableFolder", fs::perms::all, INI_SAVE_READ_ONLY},
        {"ReadOnlyFolder", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                               fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec,
         -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("system.cfg");
        const std::string old = "[S]\r\nK=0\r\n";
        write_file(path, old);
        ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
        // The folder's mode is changed last, because the file has to be created in it first. The
        // destructor of TempDir gives the owner's rights back.
        fs::permissions(dir.path(), c.folder);
        Store s(INI_Load(path.c_str()));
        ASSERT_TRUE(s);
        INI_WriteInt(s.get(), "S", "K", 5);
        int res = 0;
        int err = 0;
        {
            // The changed IDs hold only inside this block. The checks and mode changes after it
            // need the rights the test started with.
            AsOrdinaryUser user;
            ASSERT_TRUE(user.ready());
            // Whether the folder lets this user replace the file.
            EXPECT_EQ(::faccessat(AT_FDCWD, dir.path().c_str(), W_OK | X_OK, AT_EACCESS) == 0,
                      c.result == INI_SAVE_READ_ONLY);
            testing::internal::CaptureStdout();
            res = INI_Save(s.get(), path.c_str());
            // errno is copied at once, since ending the capture works with files and may change
            // it.
            err = errno;
            testing::internal::GetCapturedStdout();
        }
        EXPECT_EQ(res, c.result);
        // Both refusals give the same errno, so a caller tells a read-only file from a refused
        // folder by the result and not by errno.
        EXPECT_EQ(err, EACCES);
        EXPECT_EQ(read_file(path), old);
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0444u);
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"system.cfg"}));

        // Its owner, once the file's and the folder's modes let the owner
        // write, saves it.
        fs::permissions(dir.path(), fs::perms::owner_all, fs::perm_options::add);
        ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
        // The same store is saved again, so the refusals did not harm it and the changed value was
        // not lost.
        EXPECT_EQ(INI_Save(s.get(), path.c_str()), 1);
        EXPECT_EQ(read_file(path), "[S]\r\nK=5\r\n");
    }
}

TEST(IniSave, FlushesTheFileThenItsFolderAfterTheRename)
{
    TempDir dir;
    const std::string path = dir.file("system.cfg");
    write_file(path, "[S]\r\nK=0\r\n");
    Store s(INI_Load(path.c_str()));
    ASSERT_TRUE(s);
    INI_WriteInt(s.get(), "S", "K", 5);
    std::vector<Flush> seen;
    // Recording covers this one save and ends before the first ASSERT. An early return with it
    // still on would leave the pointer aimed at a vector that is gone.
    g_flushes = &seen;
    const int res = INI_Save(s.get(), path.c_str());
    g_flushes = nullptr;
    ASSERT_EQ(res, 1);
    // Two flushes in this order. The text must be on the disk before the new name points to it, or
    // a power cut could leave an empty file under the old name. The folder's flush then makes the
    // rename itself last.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[0].folder);
    EXPECT_TRUE(seen[1].folder);
    struct stat st;
    ASSERT_EQ(::stat(dir.path().c_str(), &st), 0);
    EXPECT_EQ(seen[1].ino, st.st_ino);
    // The folder's names were taken at the moment of its flush. A single name shows that the
    // rename was already done; before it, the new file would have been listed beside the old one.
    EXPECT_EQ(seen[1].names, (std::vector<std::string>{"system.cfg"}));  // renamed by then
}

TEST(FileSync, FlushesTheFolderOfAPath)
{
    TempDir dir;
    std::vector<Flush> seen;
    g_flushes = &seen;
    // Only the folder part of the path is used, so the file itself does not have to exist.
    EXPECT_TRUE(file_sync_folder_of(dir.file("not-yet-there").c_str()));
    errno = 0;
    EXPECT_FALSE(file_sync_folder_of(dir.file("no/such/file").c_str()));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_TRUE(file_sync_folder_of("bare-name"));  // the working folder
    EXPECT_FALSE(file_sync_folder_of(""));
    g_flushes = nullptr;
    struct stat st;
    ASSERT_EQ(::stat(dir.path().c_str(), &st), 0);
    // Four calls but two flushes: the missing folder and the empty path fail without flushing
    // anything.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].folder);
    EXPECT_EQ(seen[0].ino, st.st_ino);
    ASSERT_EQ(::stat(".", &st), 0);
    EXPECT_EQ(seen[1].ino, st.st_ino);
}

// ---------------------------------------------------------------------------
// Typed accessors.

TEST(IniReadString, DefaultEmptyAndValue)
{
    Store s(ITEM_Create());
    ITEM_Write(s.get(), "S", "V", "value");
    ITEM_Write(s.get(), "S", "E", "");
    char buf[INI_LINE_MAX];
    std::strcpy(buf, "dflt");
    // The buffer already holds dflt, and a missing key or section leaves it alone. The first calls
    // rely on this, as none of them changes the default for the next.
    EXPECT_STREQ(INI_ReadString(s.get(), "S", "MISSING", buf), "dflt");
    EXPECT_STREQ(INI_ReadString(s.get(), "NOSECTION", "V", buf), "dflt");
    // A key that exists with an empty value overwrites the default with an empty text. INI_ReadInt
    // treats the same value as missing and returns its default.
    EXPECT_STREQ(INI_ReadString(s.get(), "S", "E", buf), "");
    EXPECT_STREQ(INI_ReadString(s.get(), "S", "V", buf), "value");
}

struct CutCase {
    const char* name;
    const char* value;
    size_t size;
    const char* expected;
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class ReadStringN : public ::testing::TestWithParam<CutCase> {};

TEST_P(ReadStringN, CutsToFitWithoutSplittingCharacters)
{
    const CutCase& c = GetParam();
    Store s(ITEM_Create());
    ITEM_Write(s.get(), "S", "K", c.value);
    // Four bytes more than the size passed in, all set to a hash, so a write past the end changes
    // a byte the test can look at.
    std::vector<char> buf(c.size + 4, '#');
    INI_ReadStringN(s.get(), "S", "K", buf.data(), c.size);
    EXPECT_STREQ(buf.data(), c.expected);
    EXPECT_EQ(buf[c.size], '#');  // nothing written past the buffer
}

// Size counts the closing NUL. The text ab and a two-byte letter need 5 bytes; with size 4 only 3
// are free, which would split the letter, so ab remains. With size 6 there are 5 free bytes for a
// letter of one byte and two of three, and the cut falls back to 4. Bytes that are no UTF-8 are
// cut at the plain limit.
const CutCase kCutCases[] = {
    {"Fits", "abc", 4, "abc"},
    {"CutAscii", "abcdef", 4, "abc"},
    {"TwoByteNotSplit", "ab\xc3\xa9", 4, "ab"},
    {"ThreeByteNotSplit", "a\xea\xb0\x80\xea\xb0\x80", 6, "a\xea\xb0\x80"},
    {"ThreeByteFits", "\xea\xb0\x80", 4, "\xea\xb0\x80"},
    {"NotUtf8PlainCut", "\x80\x80\x80\x80\x80\x80", 5, "\x80\x80\x80\x80"},
};

INSTANTIATE_TEST_SUITE_P(Ini, ReadStringN, ::testing::ValuesIn(kCutCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct IntCase {
    const char* name;
    const char* value;  // nullptr: key missing
    int32_t expected;
};

void PrintTo(const IntCase& c, std::ostream* os) { *os << c.name; }

class ReadInt : public ::testing::TestWithParam<IntCase> {};

TEST_P(ReadInt, ReadsAsAtoi)
{
    const IntCase& c = GetParam();
    Store s(ITEM_Create());
    if (c.value)
        ITEM_Write(s.get(), "S", "K", c.value);
    // The default of -99 is no expected number of any case with digits, so it shows when the
    // default was used. Letters alone give 0 and not the default: the key has a value, only no
    // number.
    EXPECT_EQ(INI_ReadInt(s.get(), "S", "K", -99), c.expected);
}

// Numbers outside the range stop at its ends, where the C library's atoi promises nothing:
// 99999999999 gives 2147483647.
const IntCase kIntCases[] = {
    {"Digits", "12", 12},
    {"DigitsThenLetters", "12ab", 12},
    {"LettersOnly", "ab", 0},
    {"Negative", "-7", -7},
    {"Plus", "+5", 5},
    {"LeadingBlanks", "  42", 42},
    {"Empty", "", -99},
    {"Missing", nullptr, -99},
    {"Max", "2147483647", INT32_MAX},
    {"Min", "-2147483648", INT32_MIN},
    {"AboveRangeHeld", "99999999999", INT32_MAX},
    {"BelowRangeHeld", "-99999999999", INT32_MIN},
    {"SignAlone", "-", 0},
};

INSTANTIATE_TEST_SUITE_P(Ini, ReadInt, ::testing::ValuesIn(kIntCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IniWriteInt, EveryValueRoundTrips)
{
    Store s(ITEM_Create());
    // INT32_MIN is the hard one, since its positive counterpart 2147483648 does not fit in 32 bits
    // and a plain change of sign would overflow.
    for (int32_t v : {0, 1, -1, 45, -45, 1200, INT32_MAX, INT32_MIN}) {
        ASSERT_EQ(INI_WriteInt(s.get(), "S", "K", v), 1);
        // The default 3 is not in the list, so a value that was not stored cannot pass by chance.
        EXPECT_EQ(INI_ReadInt(s.get(), "S", "K", 3), v);
    }
    INI_WriteInt(s.get(), "S", "K", INT32_MIN);
    EXPECT_STREQ(ITEM_Read(s.get(), "S", "K", nullptr), "-2147483648");
}

struct ItoaCase {
    int32_t value;
    int base;
    const char* text;
};

TEST(IniItoa, BasesAndSigns)
{
    // Bases from 2 to 35 give digits, with y as the last one for 34. Base 36 and anything below 2
    // give an empty text.
    const ItoaCase cases[] = {
        {-45, 10, "-45"}, {255, 16, "ff"},  {0, 10, "0"},   {5, 2, "101"},    {-255, 16, "-ff"},
        {34, 35, "y"},    {35, 35, "10"},   {7, 36, ""},    {7, 1, ""},       {7, 0, ""},
        {7, -2, ""},      {INT32_MIN, 10, "-2147483648"},   {INT32_MAX, 10, "2147483647"},
        {INT32_MIN, 2, "-10000000000000000000000000000000"},
    };
    for (const ItoaCase& c : cases) {
        // The longest text is INT32_MIN in base 2: a sign, 32 digits and the closing NUL make 34
        // bytes.
        char buf[40];
        std::memset(buf, '#', sizeof buf);
        EXPECT_STREQ(ini_itoa(c.value, buf, c.base), c.text) << c.value << " base " << c.base;
    }
}

TEST(IniHelpers, SkipTrimReverse)
{
    char text[] = " \t\r\n abc \t\r\n";
    // ini_skip_space only returns a pointer into the text and changes nothing, while ini_rtrim
    // cuts the same array in place. This order matters, because the first check expects the
    // trailing blanks to be there still.
    EXPECT_STREQ(ini_skip_space(text), "abc \t\r\n");
    EXPECT_STREQ(ini_rtrim(text), " \t\r\n abc");
    char blank[] = "   ";
    EXPECT_STREQ(ini_rtrim(blank), "");
    char word[] = "abcde";
    // Both pointers are included in the reversed part, so b, c and d turn around while a and e
    // stay.
    ini_reverse(word + 1, word + 3);
    EXPECT_STREQ(word, "adcbe");
}

// ---------------------------------------------------------------------------
// Byte field: hexadecimal digits and a byte-sum checksum.

TEST(IniStruct, KnownTextAndRoundTripOfAllByteValues)
{
    Store s(ITEM_Create());
    ASSERT_EQ(INI_WriteStruct(s.get(), "S", "ABC", "abc", 3), 1);
    // The three bytes are 61, 62 and 63 in hexadecimal. Their sum is 0x126, and its low byte 26 is
    // added at the end as the checksum.
    EXPECT_STREQ(ITEM_Read(s.get(), "S", "ABC", nullptr), "61626326");

    uint8_t all[256];
    for (int i = 0; i < 256; i++)
        all[i] = uint8_t(i);
    ASSERT_EQ(INI_WriteStruct(s.get(), "S", "ALL", all, 256), 1);
    const char* text = ITEM_Read(s.get(), "S", "ALL", nullptr);
    // Two digits for each of the 256 bytes and two for the checksum make 514 characters. The last
    // data byte therefore starts at 510, with the checksum right behind it.
    ASSERT_EQ(std::strlen(text), 514u);
    EXPECT_EQ(std::string(text).substr(0, 8), "00010203");
    EXPECT_EQ(std::string(text).substr(510), "FF80");  // sum of 0..255 is 32640, 0x80
    uint8_t back[256] = {};
    testing::internal::CaptureStdout();
    EXPECT_EQ(INI_ReadStruct(s.get(), "S", "ALL", back, 256), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(std::memcmp(all, back, 256), 0);

    ASSERT_EQ(INI_WriteStruct(s.get(), "S", "NONE", "", 0), 1);
    EXPECT_STREQ(ITEM_Read(s.get(), "S", "NONE", nullptr), "00");
    // An empty field still has its checksum, 00, which sets it apart from a key with no value:
    // that one is refused by the read.
    EXPECT_EQ(INI_ReadStruct(s.get(), "S", "NONE", back, 0), 1);
}

struct StructCase {
    const char* name;
    const char* value;    // nullptr: key missing
    int32_t size;
    int result;
    bool logs;
    std::vector<uint8_t> buffer;  // the first bytes of the buffer afterwards (0xEE = untouched)
};

void PrintTo(const StructCase& c, std::ostream* os) { *os << c.name; }

class ReadStruct : public ::testing::TestWithParam<StructCase> {};

TEST_P(ReadStruct, DecodesChecksAndStaysInBounds)
{
    const StructCase& c = GetParam();
    Store s(ITEM_Create());
    if (c.value)
        ITEM_Write(s.get(), "S", "K", c.value);
    // Eight bytes beyond the size, all 0xEE, show both a write past the end and a byte that was
    // left alone inside it.
    std::vector<uint8_t> buf(c.size + 8, 0xEE);
    testing::internal::CaptureStdout();
    int res = INI_ReadStruct(s.get(), "S", "K", buf.data(), c.size);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(res, c.result);
    // The whole output is compared, so a refusal for another reason, such as a missing key, must
    // stay silent.
    EXPECT_EQ(out, c.logs ? "checksum\n" : "");
    for (size_t i = 0; i < c.buffer.size(); i++)
        EXPECT_EQ(buf[i], c.buffer[i]) << "byte " << i;
    for (size_t i = size_t(c.size); i < buf.size(); i++)
        EXPECT_EQ(buf[i], 0xEE) << "written past the buffer at " << i;
}

// In 61636326 the bytes add up to 0x127, but the text says 26. The read reports that and still
// leaves the bytes in the buffer. In 12346 the last two digits are the checksum 46, the sum of
// 0x12 and 0x34, and the 4 is used twice. The small a counts as 'a' - 'A' + 10 = 42, which is
// 0x2A.
const StructCase kStructCases[] = {
    {"Good", "61626326", 8, 1, false, {0x61, 0x62, 0x63, 0xEE}},
    {"ChangedDigitKeepsBytes", "61636326", 8, -1, true, {0x61, 0x63, 0x63}},
    {"WrongChecksum", "61626300", 8, -1, true, {0x61, 0x62, 0x63}},
    {"Missing", nullptr, 8, -1, false, {0xEE, 0xEE}},
    {"Empty", "", 8, -1, false, {0xEE, 0xEE}},
    {"OneCharacterRefused", "5", 8, -1, false, {0xEE, 0xEE}},
    {"OnlyChecksum", "00", 8, 1, false, {0xEE}},
    {"ExactFit", "61626326", 3, 1, false, {0x61, 0x62, 0x63}},
    {"TooLongForBufferRefused", "6162632E", 2, -1, false, {0xEE, 0xEE}},
    // Odd data length: the last pair borrows the first checksum digit.
    {"OddLength", "12346", 4, 1, false, {0x12, 0x34, 0xEE}},
    {"LowerCaseIsNotHex", "0a0A", 4, -1, true, {0x2A}},
};

INSTANTIATE_TEST_SUITE_P(Ini, ReadStruct, ::testing::ValuesIn(kStructCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The store.

TEST(ItemStore, WriteReplacesInPlaceAndEmptyIsNull)
{
    Store s(ITEM_Create());
    EXPECT_EQ(ITEM_Write(s.get(), "S", "A", "1"), 1);
    EXPECT_EQ(ITEM_Write(s.get(), "S", "B", "2"), 1);
    EXPECT_EQ(ITEM_Write(s.get(), "S", "A", "3"), 1);
    // The second write to A changes its value and leaves its place, so a save does not reorder the
    // file.
    EXPECT_EQ(keys_of(s.get(), "S"), (std::vector<std::string>{"A", "B"}));
    EXPECT_STREQ(ITEM_Read(s.get(), "S", "A", nullptr), "3");
    EXPECT_EQ(ITEM_Write(s.get(), "S", "E", ""), 1);
    int found = 0;
    EXPECT_EQ(ITEM_Read(s.get(), "S", "E", &found), nullptr);
    EXPECT_EQ(found, 1);
    // Writing copies the texts.
    char value[] = "mutable";
    ITEM_Write(s.get(), "S", "C", value);
    // The caller's array is changed after the write. A store that kept the pointer would now read
    // Xutable.
    value[0] = 'X';
    EXPECT_STREQ(ITEM_Read(s.get(), "S", "C", nullptr), "mutable");
}

TEST(ItemStore, DeleteMovesLastPairIntoTheGap)
{
    Store s(ITEM_Create());
    ITEM_Write(s.get(), "S", "first", "1");
    ITEM_Write(s.get(), "S", "second", "2");
    ITEM_Write(s.get(), "S", "third", "3");
    EXPECT_EQ(ITEM_Delete(s.get(), "S", "first"), 1);
    // The last key fills the gap, so a delete changes the order of the rest: first, second, third
    // becomes third, second. A position noted before a delete may mean another key afterwards.
    EXPECT_EQ(keys_of(s.get(), "S"), (std::vector<std::string>{"third", "second"}));
    EXPECT_EQ(ITEM_Delete(s.get(), "S", "first"), -1);
    EXPECT_EQ(ITEM_Delete(s.get(), "NONE", "x"), -1);
    EXPECT_EQ(ITEM_Delete(s.get(), "S", "third"), 1);
    EXPECT_EQ(ITEM_Delete(s.get(), "S", "second"), 1);
    EXPECT_EQ(sections_of(s.get()), (std::vector<std::string>{"S"}));  // stays, empty
    // INI_WriteString with no value deletes.
    ITEM_Write(s.get(), "S", "K", "v");
    EXPECT_EQ(INI_WriteString(s.get(), "S", "K", nullptr), 1);
    // The key is already gone, so the second delete reports -1, just as ITEM_Delete does.
    EXPECT_EQ(INI_WriteString(s.get(), "S", "K", nullptr), -1);
}

TEST(ItemStore, HoldsAtMost256SectionsAndAnyNumberOfKeys)
{
    Store s(ITEM_Create());
    // Each write names a new section, which takes one of the fixed slots. ITEM_Write creates a
    // section when it is needed, and the write after this loop is refused because none is free.
    for (int i = 0; i < ITEM_MAX_SECTIONS; i++)
        ASSERT_EQ(ITEM_Write(s.get(), ("S" + std::to_string(i)).c_str(), "K", "v"), 1);
    EXPECT_EQ(ITEM_Write(s.get(), "ONE_TOO_MANY", "K", "v"), -1);
    EXPECT_EQ(s->count, ITEM_MAX_SECTIONS);
    // Existing sections still take keys.
    EXPECT_EQ(ITEM_Write(s.get(), "S0", "K2", "v"), 1);

    Store big(ITEM_Create());
    // Several times the slot unit and a bit more, so the key array has to grow more than once and
    // ends partly filled. The order and the lookups must survive each growth.
    const int n = 3 * ITEM_KEY_SLOTS + 17;
    for (int i = 0; i < n; i++)
        ASSERT_EQ(ITEM_Write(big.get(), "S", ("K" + std::to_string(i)).c_str(), std::to_string(i).c_str()), 1);
    auto keys = keys_of(big.get(), "S");
    ASSERT_EQ(keys.size(), size_t(n));
    for (int i = 0; i < n; i++)
        ASSERT_EQ(keys[i], "K" + std::to_string(i));
    EXPECT_STREQ(ITEM_Read(big.get(), "S", "K700", nullptr), "700");
}

TEST(ItemStore, AddSectionKeepsOrderAndFindsNoRoomPastTheLast)
{
    Store s(ITEM_Create());
    EXPECT_EQ(ITEM_AddSection(s.get(), "A"), 1);
    EXPECT_EQ(ITEM_Write(s.get(), "B", "K", "v"), 1);
    // Adding a section that exists is a success and moves nothing, so A stays before B even though
    // B got its first key earlier.
    EXPECT_EQ(ITEM_AddSection(s.get(), "A"), 1);  // stays first
    EXPECT_EQ(ITEM_Write(s.get(), "A", "K", "w"), 1);
    EXPECT_EQ(sections_of(s.get()), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(keys_of(s.get(), "A"), (std::vector<std::string>{"K"}));
    EXPECT_EQ(ITEM_AddSection(s.get(), nullptr), -1);
    EXPECT_EQ(s->incomplete, 0);
    // Starts at 2 because A and B already hold two of the slots.
    for (int i = 2; i < ITEM_MAX_SECTIONS; i++)
        ASSERT_EQ(ITEM_AddSection(s.get(), ("S" + std::to_string(i)).c_str()), 1);
    // With all slots in use a name that exists is still found, and only a new one fails. That
    // failure marks the store, because a section was lost.
    EXPECT_EQ(ITEM_AddSection(s.get(), "S2"), 1);
    EXPECT_EQ(s->incomplete, 0);
    EXPECT_EQ(ITEM_AddSection(s.get(), "ONE_TOO_MANY"), -1);
    EXPECT_EQ(s->count, ITEM_MAX_SECTIONS);
    EXPECT_EQ(s->incomplete, 1);
}

TEST(ItemStore, MissingNamesAreRefused)
{
    Store s(ITEM_Create());
    EXPECT_EQ(ITEM_Write(s.get(), nullptr, "K", "v"), -1);
    EXPECT_EQ(ITEM_Write(s.get(), "S", nullptr, "v"), -1);
    EXPECT_EQ(ITEM_Write(s.get(), "S", "K", nullptr), 1);
    // Only the write with a null value was accepted and counts as an empty value. The two refused
    // ones made no section.
    EXPECT_EQ(s->count, 1);
    EXPECT_EQ(ITEM_Read(nullptr, "S", "K", nullptr), nullptr);
}

// ---------------------------------------------------------------------------
// Line ends: LF, CR LF and a lone CR all end a line.

struct LineEndCase {
    const char* name;
    const char* nl;
};

class LineEnds : public ::testing::TestWithParam<LineEndCase> {};

TEST_P(LineEnds, EveryFormGivesTheSameStore)
{
    TempDir dir;
    const std::string nl = GetParam().nl;
    // The two line ends after OVERSPEED make an empty line, and the last line has no end at all.
    // With CR CR LF every line is followed by an empty one, which must not add keys.
    Store s = load_text(dir, "; comment" + nl + "[GLOBAL]" + nl + "OVERSPEED=80" + nl + nl + "AUDIO = 0" + nl +
                                 "[CH0]" + nl + "NORMAL_FRAME=15" + nl + "LAST=\"q;v\"");
    ASSERT_TRUE(s);
    EXPECT_EQ(sections_of(s.get()), (std::vector<std::string>{"GLOBAL", "CH0"}));
    EXPECT_EQ(keys_of(s.get(), "GLOBAL"), (std::vector<std::string>{"OVERSPEED", "AUDIO"}));
    EXPECT_EQ(INI_ReadInt(s.get(), "GLOBAL", "OVERSPEED", -1), 80);
    // The default is -1, so a 0 here was read from the file and does not stand for a missing key.
    EXPECT_EQ(INI_ReadInt(s.get(), "GLOBAL", "AUDIO", -1), 0);
    EXPECT_EQ(INI_ReadInt(s.get(), "CH0", "NORMAL_FRAME", -1), 15);
    EXPECT_STREQ(ITEM_Read(s.get(), "CH0", "LAST", nullptr), "q;v");
}

const LineEndCase kLineEnds[] = {
    {"Lf", "\n"}, {"CrLf", "\r\n"}, {"LoneCr", "\r"}, {"CrCrLf", "\r\r\n"},
};

INSTANTIATE_TEST_SUITE_P(Ini, LineEnds, ::testing::ValuesIn(kLineEnds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IniLoad, LoneCrEndsAHeaderWithoutClose)
{
    TempDir dir;
    Store s = load_text(dir, "[S\rK=1\r");
    ASSERT_TRUE(s);
    // The name runs to the end of the text read, its line end included, and
    // the next line is a key of that section rather than part of the name.
    EXPECT_EQ(sections_of(s.get()), (std::vector<std::string>{"S\r"}));
    EXPECT_STREQ(ITEM_Read(s.get(), "S\r", "K", nullptr), "1");
}

// ---------------------------------------------------------------------------
// A file the store cannot hold whole is marked incomplete; saving refuses it.

std::string sections_text(int first, int count)
{
    // Makes small sections in the form a save writes, for example [J0] with K=0, so that a test
    // can fill the store up to a chosen count.
    std::string t;
    for (int i = first; i < first + count; i++)
        t += "[J" + std::to_string(i) + "]\r\nK=" + std::to_string(i) + "\r\n";
    return t;
}

TEST(IniIncomplete, MoreSectionsThanSlotsMarksTheStoreAndSaveRefusesIt)
{
    TempDir dir;
    struct Case {
        int junk;
        bool incomplete;
    };
    // With 255 sections in front, GLOBAL takes the last of the 256 slots and the store is whole.
    // With 256 it finds none, and with 300 another 44 are lost as well. Saving either of these
    // would erase GLOBAL from the file.
    for (Case c : {Case{ITEM_MAX_SECTIONS - 1, false}, Case{ITEM_MAX_SECTIONS, true}, Case{300, true}}) {
        SCOPED_TRACE(c.junk);
        std::string path = dir.file("s.cfg");
        const std::string text = sections_text(0, c.junk) + "[GLOBAL]\r\nOVERSPEED=80\r\n";
        write_file(path, text);
        Store s(INI_Load(path.c_str()));
        ASSERT_TRUE(s);
        // The count is the same in all three cases, so only the mark tells a full store from one
        // that lost something.
        EXPECT_EQ(s->count, ITEM_MAX_SECTIONS);
        EXPECT_EQ(s->incomplete, c.incomplete ? 1 : 0);
        if (c.incomplete) {
            EXPECT_EQ(INI_Save(s.get(), path.c_str()), INI_SAVE_INCOMPLETE);
            EXPECT_EQ(read_file(path), text);
            EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"s.cfg"}));
        }
    }
}

TEST(IniIncomplete, AWriteThatFindsNoRoomMarksTheStore)
{
    Store s(ITEM_Create());
    for (int i = 0; i < ITEM_MAX_SECTIONS; i++)
        ASSERT_EQ(ITEM_Write(s.get(), ("S" + std::to_string(i)).c_str(), "K", "v"), 1);
    EXPECT_EQ(s->incomplete, 0);
    // A full section table does not limit keys, so this write loses nothing and must not set the
    // mark.
    EXPECT_EQ(ITEM_Write(s.get(), "S0", "NEW", "v"), 1);  // existing sections take keys
    EXPECT_EQ(s->incomplete, 0);
    EXPECT_EQ(ITEM_Write(s.get(), nullptr, "K", "v"), -1);  // a caller's slip loses nothing
    EXPECT_EQ(s->incomplete, 0);
    EXPECT_EQ(ITEM_Write(s.get(), "GLOBAL", "K", "v"), -1);
    EXPECT_EQ(s->incomplete, 1);
    TempDir dir;
    EXPECT_EQ(INI_Save(s.get(), dir.file("x.cfg").c_str()), INI_SAVE_INCOMPLETE);
    // The refusal comes before anything is created: there is no new file under the name either.
    EXPECT_FALSE(fs::exists(dir.file("x.cfg")));
}

// A line that the reader cannot take whole (split across reads, or cut at a
// NUL byte) is read as the dialect reads it, but the store is marked
// incomplete so that a save cannot write the changed text back.
TEST(IniIncomplete, LinesNotReadWholeMarkTheStoreAndSaveLeavesTheFile)
{
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string line;
        bool incomplete;
    };
    // With K= these 1021 letters give a line of 1023 characters. It fills the read but is whole,
    // because the line end comes next, so it must not be marked.
    const std::string at_limit(size_t(INI_LINE_MAX - 1) - 2, 'v');  // "K=" and the value fill one read
    // The s suffix builds a std::string of the full length. A plain C string would end at the NUL
    // byte and the case would lose the part it is about. The long comment counts as well, since
    // what follows its first read is taken as a line of its own.
    const Case cases[] = {
        {"LongValue", "K=" + std::string(5000, 'v'), true},
        {"LongKey", std::string(2000, 'k') + "=1", true},
        {"LongComment", ";" + std::string(3000, 'c'), true},
        {"NulInValue", "A=ab\0cd"s, true},
        {"NulFirst", "\0B=1"s, true},
        {"NulInHeader", "[SE\0C]"s, true},
        {"LineFillingOneRead", "K=" + at_limit, false},
        {"LineOneShort", "K=" + at_limit.substr(1), false},
    };
    for (const char* end : {"\r\n", "\n", "\r"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (end[0] == '\n' ? " LF" : end[1] ? " CRLF" : " CR"));
            TempDir dir;
            const std::string path = dir.file("system.cfg");
            const std::string text = "[S]" + std::string(end) + "N=1" + end + c.line + end;
            write_file(path, text);
            Store s(INI_Load(path.c_str()));
            ASSERT_TRUE(s);
            EXPECT_EQ(s->incomplete, c.incomplete ? 1 : 0);
            // Reading goes on as usual in spite of the mark, so the settings in the file can still
            // be used; only saving is blocked.
            EXPECT_STREQ(ITEM_Read(s.get(), "S", "N", nullptr), "1");
            // Gives the save a real change to write, so an unchanged file below means that it was
            // refused and not that there was nothing to do.
            ASSERT_EQ(ITEM_Write(s.get(), "S", "N", "2"), 1);
            EXPECT_EQ(INI_Save(s.get(), path.c_str()), c.incomplete ? INI_SAVE_INCOMPLETE : 1);
            if (c.incomplete) {
                EXPECT_EQ(read_file(path), text);
                EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"system.cfg"}));
            } else {
                EXPECT_EQ(read_file(path), "[S]\r\nN=2\r\n" + c.line + "\r\n");
            }
        }
    }
}

TEST(IniLoad, FileOverTheSizeLimitIsRefusedAndLeftAlone)
{
    TempDir dir;
    std::string path = dir.file("big.cfg");
    // Exactly at the limit: read. One byte more: refused, file untouched.
    std::string text = "[S]\r\nK=1\r\n;";
    // Fills the comment line at the end with x until the file is exactly as long as allowed, so
    // the key before it stays readable.
    text.resize(size_t(INI_MAX_FILE_SIZE), 'x');
    write_file(path, text);
    Store at(INI_Load(path.c_str()));
    ASSERT_TRUE(at);
    EXPECT_STREQ(ITEM_Read(at.get(), "S", "K", nullptr), "1");

    text += 'x';
    write_file(path, text);
    testing::internal::CaptureStdout();
    EXPECT_EQ(INI_Load(path.c_str()), nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("not read"), std::string::npos) << out;
    // Only the size is compared, which is enough to show that the refused file was neither emptied
    // nor cut to the limit.
    EXPECT_EQ(fs::file_size(path), size_t(INI_MAX_FILE_SIZE) + 1);
}

// The key index against a plain model through many writes and deletes.
TEST(ItemStore, IndexAgreesWithTheKeysThroughWritesAndDeletes)
{
    Store s(ITEM_Create());
    std::map<std::string, std::string> model;
    // A fixed seed gives the same steps in every run, so a failure at a certain step can be
    // repeated.
    uint32_t seed = 12345;
    // The multiplication wraps at 32 bits, which is well defined for unsigned numbers. The upper
    // half is used because the low bits of such a generator repeat after a few steps. With only
    // 700 keys, 20000 steps hit the same ones many times over.
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) % 700; };
    for (int step = 0; step < 20000; step++) {
        std::string key = "K" + std::to_string(next());
        if (next() % 3 == 0) {
            // erase returns how many entries it removed, 0 or 1, which maps to the -1 and 1 of
            // ITEM_Delete. Deletes of absent keys are thus checked too.
            int expected = model.erase(key) ? 1 : -1;
            ASSERT_EQ(ITEM_Delete(s.get(), "S", key.c_str()), expected) << step;
        } else {
            std::string v = std::to_string(step);
            ASSERT_EQ(ITEM_Write(s.get(), "S", key.c_str(), v.c_str()), 1);
            model[key] = v;
        }
    }
    auto keys = keys_of(s.get(), "S");
    // Only the number and the contents are compared, not the order, because each delete moves the
    // last key into the gap while the map is sorted.
    ASSERT_EQ(keys.size(), model.size());
    for (const std::string& k : keys) {
        int found = 0;
        const char* v = ITEM_Read(s.get(), "S", k.c_str(), &found);
        ASSERT_EQ(found, 1) << k;
        EXPECT_EQ(std::string(v), model.at(k)) << k;
    }
    // Goes through every possible key, also those that were deleted or never written. An index
    // entry left behind by a delete would show up here as a key that is found but not in the
    // model.
    for (int i = 0; i < 700; i++) {
        std::string k = "K" + std::to_string(i);
        int found = -1;
        ITEM_Read(s.get(), "S", k.c_str(), &found);
        EXPECT_EQ(found, model.count(k) ? 1 : 0) << k;
    }
}

}  // namespace
