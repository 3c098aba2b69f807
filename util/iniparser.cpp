// SPDX-License-Identifier: GPL-3.0-or-later
#define ODR_LOG_MODULE "iniparser"
#include "odr_log.h"
#include "iniparser.h"
#include "file_sync.h"

#include <cassert>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool is_space(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Copies at most n bytes of src into dst and terminates it.
void copy_span(char* dst, const char* src, size_t n)
{
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// What one line of a file holds.
struct Line {
    enum Kind { None, Header, Pair } kind = None;
    char name[INI_LINE_MAX];  // the section name of a header, the key of a pair
    char value[INI_LINE_MAX];
};

// Reads one line as the dialect reads it: blank lines and comments give
// None; a header its section name; anything else a key and its value.
void parse_line(const char* line, Line* out)
{
    out->kind = Line::None;
    const char* p = ini_skip_space(line);
    if (*p == '\0' || *p == ';' || *p == '#')
        return;

    if (p[0] == '[' && p[1] != '\0' && p[1] != ']') {
        const char* name = p + 1;
        const char* close = std::strchr(name, ']');
        copy_span(out->name, name, close ? size_t(close - name) : std::strlen(name));
        out->kind = Line::Header;
        return;
    }

    const char* eq = std::strchr(p, '=');
    if (eq == p)
        return;

    char* key = out->name;
    char* value = out->value;
    copy_span(key, p, eq ? size_t(eq - p) : std::strlen(p));
    value[0] = '\0';

    if (eq) {
        const char* v = ini_skip_space(eq + 1);
        bool quoted = false;
        if (*v == '"' || *v == '\'') {
            const char* start = v + 1;
            const char* end = std::strchr(start, *v);
            if (!end)
                end = start + std::strlen(start);
            if (end > start) {
                copy_span(value, start, size_t(end - start));
                quoted = true;
            }
        }
        if (!quoted)
            copy_span(value, v, std::strcspn(v, ";#"));
    }

    ini_rtrim(key);
    ini_rtrim(value);
    if (std::strcmp(value, "\"\"") == 0 || std::strcmp(value, "''") == 0)
        value[0] = '\0';
    out->kind = Line::Pair;
}

// A file's text, read line by line.
struct Text {
    const char* p;
    const char* end;
};

// Reads one line into buf (INI_LINE_MAX bytes) as fgets would, its end kept
// in the text, except that a lone CR ends a line as LF and CR LF do. A longer
// line comes back in pieces of INI_LINE_MAX - 1 characters. False at the end
// of the text. *lost is set when the text read is not the line as the file
// has it: the line was split, or it holds a NUL byte (its text ends there).
bool read_line(Text* t, char* buf, bool* lost)
{
    size_t n = 0;
    bool ended = false;
    while (n < size_t(INI_LINE_MAX - 1) && t->p < t->end) {
        const char c = *t->p++;
        buf[n++] = c;
        if (c == '\0')
            *lost = true;
        if (c == '\n') {
            ended = true;
            break;
        }
        if (c == '\r') {
            ended = true;
            if (t->p < t->end && *t->p == '\n' && n < size_t(INI_LINE_MAX - 1))
                buf[n++] = *t->p++;
            break;
        }
    }
    // A full buffer: the line is whole only when its end comes next.
    if (!ended && n == size_t(INI_LINE_MAX - 1) && t->p < t->end && *t->p != '\n' && *t->p != '\r')
        *lost = true;
    buf[n] = '\0';
    return n > 0;
}

// The bytes Windows editors put in front of a UTF-8 text.
constexpr char kBom[] = "\xEF\xBB\xBF";
constexpr size_t kBomSize = 3;

bool starts_with_bom(const char* p, size_t n)
{
    return n >= kBomSize && std::memcmp(p, kBom, kBomSize) == 0;
}

// Reads a file's text into the store; false when a line was not read whole.
bool parse_text(ITEM_STORE* store, const char* data, size_t size)
{
    Text t{data, data + size};
    char section[INI_LINE_MAX] = "";
    char buf[INI_LINE_MAX];
    Line line;
    bool lost = false;
    while (read_line(&t, buf, &lost)) {
        parse_line(buf, &line);
        if (line.kind == Line::Header) {
            std::strcpy(section, line.name);
            ITEM_AddSection(store, section);  // kept even when no key follows
        } else if (line.kind == Line::Pair) {
            ITEM_Write(store, section, line.name, line.value);
        }
    }
    return !lost;
}

// Whether text (one line as written, with the line end written after it when
// it has none) reads back as exactly one line of that kind, name and value.
bool reads_back_as(const std::string& text, Line::Kind kind, const char* name, const char* value)
{
    Text t{text.data(), text.data() + text.size()};
    char buf[INI_LINE_MAX];
    Line line;
    bool lost = false;
    int found = 0;
    while (read_line(&t, buf, &lost)) {
        parse_line(buf, &line);
        if (line.kind == Line::None)
            continue;
        if (++found > 1 || line.kind != kind || std::strcmp(line.name, name) != 0 ||
            (kind == Line::Pair && std::strcmp(line.value, value) != 0))
            return false;
    }
    return !lost && found == 1;
}

// The quote a value needs to read back unchanged: 0 for none (or when no
// quote can hold it), else '"' or '\''.
char quote_for(const char* v)
{
    size_t n = std::strlen(v);
    if (n == 0)
        return 0;
    bool needs = std::strpbrk(v, ";#") != nullptr || is_space(v[0]) || is_space(v[n - 1]) ||
                 v[0] == '"' || v[0] == '\'';
    if (!needs)
        return 0;
    if (!std::strchr(v, '"'))
        return '"';
    if (!std::strchr(v, '\''))
        return '\'';
    return 0;
}

// What a read makes of any value on its line: trailing white space cut, a
// value of just two quotes emptied.
std::string as_read_back(const char* value)
{
    std::string v(value ? value : "");
    while (!v.empty() && is_space(v.back()))
        v.pop_back();
    if (v == "\"\"" || v == "''")
        v.clear();
    return v;
}

// The line that writes a key and its value (null: empty) so that it reads
// back as that value does from any line (as_read_back). Tried in turn, the
// first that reads back whole wins: the value plain or in the quotes it
// needs, then plain, in either quote, and behind an opening quote alone (the
// line end closes it). False when none does.
bool pair_line(const char* key, const char* value, std::string* out)
{
    const std::string v = as_read_back(value);
    // No line that a read takes whole holds a longer value.
    if (v.size() >= size_t(INI_LINE_MAX))
        return false;
    Line want;
    copy_span(want.value, v.data(), v.size());

    // Reading the line back also finds one too long for a read.
    auto take = [&](std::string line) {
        line += "\r\n";
        if (!reads_back_as(line, Line::Pair, key, want.value))
            return false;
        *out = std::move(line);
        return true;
    };
    const std::string k(key);
    if (v.empty()) {
        // "[]" alone is how older saves headed the keys before any section;
        // written alone again, such a file stays as it is. A key that fills
        // a read leaves no room for the "=".
        return (k == "[]" && take(k)) || take(k + "=") || take(k);
    }
    const char q = quote_for(v.c_str());
    if (take(q ? k + "=" + q + v + q : k + "=" + v))
        return true;
    for (const char* quote : {"", "\"", "'"})
        if (take(k + "=" + quote + v + quote))
            return true;
    for (const char* quote : {"\"", "'"})
        if (take(k + "=" + quote + v))
            return true;
    return false;
}

// The header line of a section, so that it reads back as that name: in
// brackets; as it came, line end included, for a header that had no closing
// bracket; without the closing bracket when the brackets would not fit a
// read. False when none reads back.
bool header_line(const char* name, std::string* out)
{
    const std::string n(name);
    const bool own_end = !n.empty() && (n.back() == '\n' || n.back() == '\r');
    const std::string candidates[] = {"[" + n + "]\r\n", own_end ? "[" + n : std::string(), "[" + n + "\r\n"};
    for (const std::string& c : candidates) {
        if (!c.empty() && reads_back_as(c, Line::Header, name, nullptr)) {
            *out = c;
            return true;
        }
    }
    return false;
}

bool write_all(int fd, const std::string& text)
{
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= size_t(n);
    }
    return true;
}

// The file a save replaces: a symbolic link is followed so that the link
// itself stays.
std::string save_target(const char* path)
{
    struct stat st;
    if (::lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        char* real = ::realpath(path, nullptr);
        if (real) {
            std::string target(real);
            std::free(real);
            return target;
        }
    }
    return path;
}

// Whether this process may make and rename files in the folder open at
// dir_fd (effective IDs, as open() takes them).
bool folder_writable(int dir_fd)
{
    return ::faccessat(dir_fd, ".", W_OK | X_OK, AT_EACCESS) == 0;
}

int hex_digit(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    return u <= '9' ? int(u) - '0' : int(u) - 'A' + 10;
}

uint8_t hex_byte(char hi, char lo)
{
    return uint8_t(((unsigned(hex_digit(hi)) << 4) | unsigned(hex_digit(lo))) & 0xFFu);
}

// Reads the file open at fd (a regular file) into text; false with errno
// on a read error, or EFBIG when it holds more than INI_MAX_FILE_SIZE.
bool read_file(int fd, std::string* text)
{
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (text->size() + size_t(n) > size_t(INI_MAX_FILE_SIZE)) {
            errno = EFBIG;  // grew since it was measured
            return false;
        }
        text->append(buf, size_t(n));
    }
}

}  // namespace

ITEM_STORE* INI_Load(const char* path)
{
    return INI_LoadAt(AT_FDCWD, path, INI_LOAD_CREATE);
}

ITEM_STORE* INI_LoadAt(int dir_fd, const char* name, int flags)
{
    const char* path = name;  // for the log
    if (!path || !*path)
        return nullptr;

    // Non-blocking so that a FIFO cannot hold the open; it is refused below.
    const int nofollow = (flags & INI_LOAD_NOFOLLOW) ? O_NOFOLLOW : 0;
    int fd = ::openat(dir_fd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | nofollow);
    if (fd < 0) {
        if (errno != ENOENT || !(flags & INI_LOAD_CREATE))
            return nullptr;
        fd = ::openat(dir_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0)
            return nullptr;
        ::close(fd);
        return ITEM_Create();
    }

    // errno tells the caller why a file is not read.
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (st.st_size > INI_MAX_FILE_SIZE) {
        ODR_LOG("%s: %lld bytes, more than a settings file can hold; not read\n", path,
                static_cast<long long>(st.st_size));
        ::close(fd);
        errno = EFBIG;
        return nullptr;
    }
    std::string text;
    if (!read_file(fd, &text)) {
        const int err = errno;
        ::close(fd);
        errno = err != 0 ? err : EIO;
        return nullptr;
    }
    ::close(fd);

    ITEM_STORE* store = ITEM_Create();
    if (!store)
        return nullptr;
    size_t skip = 0;
    if (starts_with_bom(text.data(), text.size())) {
        store->utf8_bom = 1;
        skip = kBomSize;
    }
    // A line read in pieces or cut at a NUL byte is not in the store as the
    // file has it: a save would change it.
    if (!parse_text(store, text.data() + skip, text.size() - skip)) {
        ODR_LOG("%s: a line too long or holding a NUL byte; the file cannot be saved\n", path);
        store->incomplete = 1;
    }
    return store;
}

namespace {

// The text a save writes for the store: 1, or INI_SAVE_INCOMPLETE when it
// cannot be written whole (path only names the file in the log).
int save_text_of(const ITEM_STORE* store, const char* path, std::string* out)
{
    std::string& text = *out;
    if (store->incomplete) {
        ODR_LOG("%s: the settings read were incomplete; not saved\n", path);
        return INI_SAVE_INCOMPLETE;
    }

    // Every line is written so that it reads back as the store holds it;
    // when one cannot be, nothing is written.
    const char* unwritable = nullptr;
    auto put_keys = [&](int32_t s) {
        const ITEM_SECTION* sec = store->sections[s];
        std::string line;
        for (int32_t k = 0; k < sec->count && !unwritable; k++) {
            // A lone "[" (a stray line at the end of a file) would come back
            // as a section header and take the following keys with it.
            if (sec->keys[k][0] == '[' && sec->keys[k][1] != ']')
                continue;
            if (pair_line(sec->keys[k], sec->values[k], &line))
                text += line;
            else
                unwritable = sec->keys[k];
        }
    };
    // The keys before the first header have no header of their own.
    for (int32_t s = 0; s < store->count; s++)
        if (store->names[s][0] == '\0')
            put_keys(s);
    std::string header;
    for (int32_t s = 0; s < store->count && !unwritable; s++) {
        if (store->names[s][0] == '\0')
            continue;
        if (!header_line(store->names[s], &header)) {
            unwritable = store->names[s];
            break;
        }
        text += header;
        put_keys(s);
    }
    if (unwritable) {
        // Names only: a value may be a password.
        ODR_LOG("%s: \"%s\" cannot be written so that it reads back; not saved\n", path, unwritable);
        return INI_SAVE_INCOMPLETE;
    }
    // A first line that begins as the mark does would lose those bytes to it.
    if (store->utf8_bom || starts_with_bom(text.data(), text.size()))
        text.insert(0, kBom, kBomSize);

    return 1;
}

// Writes text as the file name in the folder open at dir_fd: a new file
// beside it, flushed, renamed over it; the folder flushed. Every step is
// relative to dir_fd. shown names the file in the log.
int save_text(const std::string& text, int dir_fd, const std::string& name, const std::string& shown)
{
    // The file is replaced through a rename, which asks only the folder's
    // leave: a file that its mode keeps from this user (or that sits on a
    // read-only mount) is refused as an in-place write would be. The check
    // takes the effective IDs, as open() does.
    if (::faccessat(dir_fd, name.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT) {
        const int err = errno;
        ODR_LOG("%s: not writable (%s); not saved\n", shown.c_str(), std::strerror(err));
        errno = err;
        // A folder that would take the new file: the file itself is read-only.
        return err == EACCES && folder_writable(dir_fd) ? INI_SAVE_READ_ONLY : -1;
    }
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
        temp = name + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(attempt);
        fd = ::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return -1;
    }
    if (fd < 0)
        return -1;

    struct stat old;
    if (::fstatat(dir_fd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode))
        ::fchmod(fd, old.st_mode & 07777);

    bool ok = write_all(fd, text) && ::fsync(fd) == 0;
    int err = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::renameat(dir_fd, temp.c_str(), dir_fd, name.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlinkat(dir_fd, temp.c_str(), 0);
        errno = err;  // the caller tells the user why
        return -1;
    }
    // The rename lasts once the folder is flushed. A card that fails that
    // flush may lose the new file: the save is reported as failed. A folder
    // that cannot be opened or a file system without the flush is no fault.
    if (!file_sync_folder_at(dir_fd) && (errno == EIO || errno == ENOSPC || errno == EDQUOT)) {
        ODR_LOG("%s: folder not flushed (%s)\n", shown.c_str(), std::strerror(errno));
        return -1;
    }
    return 1;
}

}  // namespace

int INI_Save(const ITEM_STORE* store, const char* path)
{
    if (!store || !path || !*path)
        return -1;
    std::string text;
    if (const int r = save_text_of(store, path, &text); r != 1)
        return r;

    // The file a link at path leads to is replaced; the link stays.
    const std::string target = save_target(path);
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    const int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return -1;
    const int saved = save_text(text, dir, slash == std::string::npos ? target : target.substr(slash + 1), target);
    const int err = errno;
    ::close(dir);
    errno = err;
    return saved;
}

int INI_SaveAt(const ITEM_STORE* store, int dir_fd, const char* name)
{
    if (!store || !name || !*name || std::strchr(name, '/')) {
        errno = EINVAL;
        return -1;
    }
    std::string text;
    if (const int r = save_text_of(store, name, &text); r != 1)
        return r;
    return save_text(text, dir_fd, name, name);
}

void INI_Free(ITEM_STORE* store)
{
    ITEM_Destroy(store);
}

char* INI_ReadString(const ITEM_STORE* store, const char* section, const char* key, char* pszDefault)
{
    assert(pszDefault);
    if (!pszDefault)
        return nullptr;
    int found = 0;
    const char* v = ITEM_Read(store, section, key, &found);
    if (!found)
        return pszDefault;
    if (!v)
        pszDefault[0] = '\0';
    else
        std::strcpy(pszDefault, v);
    return pszDefault;
}

char* INI_ReadStringN(const ITEM_STORE* store, const char* section, const char* key, char* buf,
                      size_t size)
{
    if (!buf || size == 0)
        return buf;
    int found = 0;
    const char* v = ITEM_Read(store, section, key, &found);
    if (!found)
        return buf;
    return ini_copy_cut(buf, v ? v : "", size);
}

int32_t INI_ReadInt(const ITEM_STORE* store, const char* section, const char* key, int32_t nDefault)
{
    const char* v = ITEM_Read(store, section, key, nullptr);
    if (!v || !*v)
        return nDefault;
    const char* p = ini_skip_space(v);
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    int64_t n = 0;
    const int64_t limit = negative ? -int64_t(INT32_MIN) : int64_t(INT32_MAX);
    for (; *p >= '0' && *p <= '9'; p++) {
        n = n * 10 + (*p - '0');
        if (n > limit)
            n = limit;
    }
    return int32_t(negative ? -n : n);
}

int INI_ReadStruct(const ITEM_STORE* store, const char* section, const char* key, void* buf,
                   int32_t size)
{
    const char* v = ITEM_Read(store, section, key, nullptr);
    if (!v || !buf || size < 0)
        return -1;
    size_t n = std::strlen(v);
    if (n < 2)
        return -1;
    size_t count = (n - 2 + 1) / 2;
    if (count > size_t(size))
        return -1;

    auto* out = static_cast<uint8_t*>(buf);
    unsigned sum = 0;
    for (size_t i = 0; i < count; i++) {
        out[i] = hex_byte(v[2 * i], v[2 * i + 1]);
        sum += out[i];
    }
    if (hex_byte(v[n - 2], v[n - 1]) != (sum & 0xFFu)) {
        ODR_LOG_RAW("checksum\n");
        std::fflush(stdout);
        return -1;
    }
    return 1;
}

int INI_WriteString(ITEM_STORE* store, const char* section, const char* key, const char* value)
{
    if (!value)
        return ITEM_Delete(store, section, key);
    // The store holds what the saved line reads back as, so that a save of
    // the saved file writes the same line again.
    return ITEM_Write(store, section, key, as_read_back(value).c_str());
}

bool INI_PairWritable(const char* key, const char* value)
{
    std::string line;
    return key && pair_line(key, value, &line);
}

int INI_WriteInt(ITEM_STORE* store, const char* section, const char* key, int32_t value)
{
    char text[40];
    return ITEM_Write(store, section, key, ini_itoa(value, text, 10));
}

int INI_WriteStruct(ITEM_STORE* store, const char* section, const char* key, const void* bytes,
                    int32_t length)
{
    if (length < 0 || (!bytes && length > 0))
        return -1;
    static const char digits[] = "0123456789ABCDEF";
    size_t n = size_t(length);
    char* text = static_cast<char*>(std::malloc(2 * n + 3));
    if (!text)
        return -1;
    const auto* in = static_cast<const uint8_t*>(bytes);
    unsigned sum = 0;
    for (size_t i = 0; i < n; i++) {
        text[2 * i] = digits[in[i] >> 4];
        text[2 * i + 1] = digits[in[i] & 0x0F];
        sum += in[i];
    }
    text[2 * n] = digits[(sum >> 4) & 0x0F];
    text[2 * n + 1] = digits[sum & 0x0F];
    text[2 * n + 2] = '\0';
    int res = ITEM_Write(store, section, key, text);
    std::free(text);
    return res;
}

char* ini_copy_cut(char* dst, const char* src, size_t size)
{
    if (!dst || size == 0)
        return dst;
    size_t n = std::strlen(src);
    if (n > size - 1) {
        n = size - 1;
        // Step back over at most three continuation bytes so that no
        // multi-byte character is split.
        for (int i = 0; i < 3 && n > 0 && (static_cast<unsigned char>(src[n]) & 0xC0) == 0x80; i++)
            n--;
        if ((static_cast<unsigned char>(src[n]) & 0xC0) == 0x80)
            n = size - 1;  // not UTF-8: plain byte cut
    }
    std::memmove(dst, src, n);
    dst[n] = '\0';
    return dst;
}

char* ini_skip_space(char* s)
{
    while (is_space(*s))
        s++;
    return s;
}

const char* ini_skip_space(const char* s)
{
    while (is_space(*s))
        s++;
    return s;
}

char* ini_rtrim(char* s)
{
    size_t n = std::strlen(s);
    while (n > 0 && is_space(s[n - 1]))
        n--;
    s[n] = '\0';
    return s;
}

void ini_reverse(char* first, char* last)
{
    while (first < last) {
        char c = *first;
        *first++ = *last;
        *last-- = c;
    }
}

char* ini_itoa(int32_t value, char* buf, int base)
{
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    if (base < 2 || base > 35) {
        buf[0] = '\0';
        return buf;
    }
    uint32_t mag = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
    size_t i = 0;
    do {
        buf[i++] = digits[mag % unsigned(base)];
        mag /= unsigned(base);
    } while (mag);
    if (value < 0)
        buf[i++] = '-';
    buf[i] = '\0';
    ini_reverse(buf, buf + i - 1);
    return buf;
}
