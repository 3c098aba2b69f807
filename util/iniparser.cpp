// SPDX-License-Identifier: GPL-3.0-or-later
#define ODR_LOG_MODULE "iniparser"
#include "odr_log.h"
#include "iniparser.h"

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

// One line of a file (already without its leading blanks) into the store.
// `section` holds the current section name and is updated by headers.
void parse_line(ITEM_STORE* store, char* section, char* line)
{
    char* p = ini_skip_space(line);
    if (*p == '\0' || *p == ';' || *p == '#')
        return;

    if (p[0] == '[' && p[1] != '\0' && p[1] != ']') {
        const char* name = p + 1;
        const char* close = std::strchr(name, ']');
        copy_span(section, name, close ? size_t(close - name) : std::strlen(name));
        return;
    }

    char* eq = std::strchr(p, '=');
    if (eq == p)
        return;

    char key[INI_LINE_MAX];
    char value[INI_LINE_MAX];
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
    ITEM_Write(store, section, key, value);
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

void sync_folder(const std::string& file)
{
    size_t slash = file.rfind('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : file.substr(0, slash));
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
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

// Reads one line into buf (INI_LINE_MAX bytes) as fgets does, its end kept
// in the text, except that a lone CR ends a line as LF and CR LF do. A longer
// line comes back in pieces of INI_LINE_MAX - 1 characters. False at the end
// of the file. *lost is set when the text read is not the line as the file
// has it: the line was split, or it holds a NUL byte (its text ends there).
bool read_line(FILE* f, char* buf, bool* lost)
{
    size_t n = 0;
    int c = EOF;
    bool ended = false;
    while (n < size_t(INI_LINE_MAX - 1) && (c = getc_unlocked(f)) != EOF) {
        buf[n++] = char(c);
        if (c == '\0')
            *lost = true;
        if (c == '\n') {
            ended = true;
            break;
        }
        if (c == '\r') {
            ended = true;
            int next = getc_unlocked(f);
            if (next == '\n' && n < size_t(INI_LINE_MAX - 1))
                buf[n++] = '\n';
            else if (next != EOF)
                ungetc(next, f);
            break;
        }
    }
    if (!ended && n == size_t(INI_LINE_MAX - 1)) {
        // A full buffer: the line is whole only when its end comes next.
        int next = getc_unlocked(f);
        if (next != EOF) {
            ungetc(next, f);
            if (next != '\n' && next != '\r')
                *lost = true;
        }
    }
    buf[n] = '\0';
    return n > 0;
}

}  // namespace

ITEM_STORE* INI_Load(const char* path)
{
    if (!path || !*path)
        return nullptr;

    // Non-blocking so that a FIFO cannot hold the open; it is refused below.
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            return nullptr;
        fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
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
    FILE* f = ::fdopen(fd, "r");
    if (!f) {
        ::close(fd);
        return nullptr;
    }
    ITEM_STORE* store = ITEM_Create();
    if (!store) {
        std::fclose(f);
        return nullptr;
    }

    if (st.st_size > INI_MAX_FILE_SIZE) {
        ODR_LOG("%s: %lld bytes, more than a settings file can hold; not read\n", path,
                static_cast<long long>(st.st_size));
        std::fclose(f);
        ITEM_Destroy(store);
        errno = EFBIG;
        return nullptr;
    }

    char section[INI_LINE_MAX] = "";
    char line[INI_LINE_MAX];
    bool lost = false;
    while (read_line(f, line, &lost))
        parse_line(store, section, line);
    // A line read in pieces or cut at a NUL byte is not in the store as the
    // file has it: a save would change it.
    if (lost) {
        ODR_LOG("%s: a line too long or holding a NUL byte; the file cannot be saved\n", path);
        store->incomplete = 1;
    }

    bool failed = std::ferror(f) != 0;
    const int err = errno;
    std::fclose(f);
    if (failed) {
        ITEM_Destroy(store);
        errno = err != 0 ? err : EIO;
        return nullptr;
    }
    return store;
}

int INI_Save(const ITEM_STORE* store, const char* path)
{
    if (!store || !path || !*path)
        return -1;
    if (store->incomplete) {
        ODR_LOG("%s: the settings read were incomplete; not saved\n", path);
        return INI_SAVE_INCOMPLETE;
    }

    std::string text;
    for (int32_t s = 0; s < store->count; s++) {
        text += '[';
        text += store->names[s];
        text += "]\r\n";
        const ITEM_SECTION* sec = store->sections[s];
        for (int32_t k = 0; k < sec->count; k++) {
            // A lone "[" (a stray line at the end of a file) would come back
            // as a section header and take the following keys with it.
            if (sec->keys[k][0] == '[' && sec->keys[k][1] != ']')
                continue;
            text += sec->keys[k];
            text += '=';
            if (const char* v = sec->values[k]) {
                // A line longer than a read takes would come back split.
                char q = quote_for(v);
                if (std::strlen(sec->keys[k]) + std::strlen(v) + 5 > size_t(INI_LINE_MAX - 1))
                    q = 0;
                if (q)
                    text += q;
                text += v;
                if (q)
                    text += q;
            }
            text += "\r\n";
        }
    }

    std::string target = save_target(path);
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
        temp = target + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(attempt);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return -1;
    }
    if (fd < 0)
        return -1;

    struct stat old;
    if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        ::fchmod(fd, old.st_mode & 07777);

    bool ok = write_all(fd, text) && ::fsync(fd) == 0;
    int err = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        errno = err;  // the caller tells the user why
        return -1;
    }
    sync_folder(target);
    return 1;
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
    return ITEM_Write(store, section, key, value);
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
