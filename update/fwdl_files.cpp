// SPDX-License-Identifier: GPL-3.0-or-later
#include "fwdl_files.h"

// Turns the update server's section and key lists, the viewer list and MD5 companion files into
// fixed-size records, and compares dotted version strings. Each reader that takes a path opens the
// file and hands it to its "_from" twin, which parses the stream and leaves closing it to the
// caller. File names from a list pass one check before they are stored. Failures come back as
// negative numbers, and no state is kept between calls.
#define ODR_LOG_MODULE "update"
#include "odr_log.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace {


bool starts_with(const char* s, const char* prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

// After fgets: true when the piece just read is not the whole line (no LF,
// and more of the file follows), so a value in it would be cut.
bool piece_is_cut(const char* piece, FILE* f)
{
    if (strchr(piece, '\n') != nullptr)
        return false;
    // A full buffer may end exactly at the end of the file, so one character is peeked: EOF means
    // the line was whole after all. It is pushed back, or the next fgets would lose it.
    const int c = fgetc(f);
    if (c == EOF)
        return false;
    ungetc(c, f);
    return true;
}

// Cuts the last LF and then the last CR of a line.
void cut_line_end(char* line)
{
    if (char* lf = strrchr(line, '\n'))
        *lf = '\0';
    if (char* cr = strrchr(line, '\r'))
        *cr = '\0';
}

// Reads up to parts integers separated by dots, like "%d.%d.%d.%d": parts
// not read stay 0; a value that overflows is clamped.
void parse_version(const char* s, int* out, int parts)
{
    for (int i = 0; i < parts; ++i)
        out[i] = 0;
    if (s == nullptr)
        return;
    for (int i = 0; i < parts; ++i) {
        // Parts after the first need a dot before them; other text ends the parse and leaves the
        // rest 0. "2.05b" read as four parts gives 2, 5, 0, 0.
        if (i > 0) {
            if (*s != '.')
                return;
            ++s;
        }
        while (*s == ' ' || (*s >= '\t' && *s <= '\r'))
            ++s;
        bool neg = false;
        if (*s == '+' || *s == '-') {
            neg = *s == '-';
            ++s;
        }
        if (*s < '0' || *s > '9')
            return;
        long long v = 0;
        for (; *s >= '0' && *s <= '9'; ++s) {
            // Growth stops once v has passed INT_MAX, so v stays far inside long long however many
            // digits follow. The loop still consumes them, leaving s at the next dot.
            // "99999999999" ends as 2147483647.
            if (v <= INT_MAX)
                v = v * 10 + (*s - '0');
        }
        if (neg)
            v = -v;
        if (v > INT_MAX)
            v = INT_MAX;
        if (v < INT_MIN)
            v = INT_MIN;
        out[i] = static_cast<int>(v);
    }
}

// The sign is the reverse of strcmp's: 1 when b is the higher version, -1 when a is. The first
// part that differs decides, as a number, so 1.9 against 1.10 gives 1.
int compare_parts(const int* a, const int* b, int parts)
{
    for (int i = 0; i < parts; ++i) {
        if (a[i] < b[i])
            return 1;
        if (a[i] > b[i])
            return -1;
    }
    return 0;
}

// A file key's value: checked, then stored with its companion name.
bool set_file(FWDL_ENTRY* e, const char* value)
{
    // A refused name leaves the entry's earlier file and companion names as they were.
    if (!fwdl_is_safe_file_name(value)) {
        ODR_LOG("refused file name \"%s\"\n", value);
        return false;
    }
    fwdl_copy_field(e->file, sizeof e->file, value);
    snprintf(e->md5_file, sizeof e->md5_file, "%s.txt", value);
    return true;
}

} // namespace

// Cuts src to size - 1 characters and ends it with a NUL; a null src gives an empty field. With
// size 0 nothing is written.
void fwdl_copy_field(char* dst, size_t size, const char* src)
{
    if (size == 0)
        return;
    size_t n = 0;
    if (src != nullptr)
        for (; n + 1 < size && src[n] != '\0'; ++n)
            dst[n] = src[n];
    dst[n] = '\0';
}

// Accepts a single path component only: both kinds of slash, "." and "..", control characters and
// the empty name are refused, so a name from a list cannot point to another folder.
bool fwdl_is_safe_file_name(const char* name)
{
    if (name == nullptr || name[0] == '\0')
        return false;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return false;
    size_t n = 0;
    for (const char* p = name; *p; ++p, ++n) {
        // Without the cast, a signed char would make UTF-8 bytes negative, and the test below
        // would refuse them as control characters.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\')
            return false;
    }
    // The companion name (name + ".txt") must fit its field.
    return n + 4 < FWDL_FIELD_MAX;
}

// A negative rows gives 100, which callers testing for >= 0 take as a match; an unlisted tag gives
// -1.
int find_model_index(const char* tag, int rows, const FW_DESC* table)
{
    if (rows < 0)
        return 100;
    if (tag == nullptr || table == nullptr)
        return -1;
    for (int i = 0; i < rows; ++i)
        if (table[i].name != nullptr && strcmp(table[i].name, tag) == 0)
            return i;
    return -1;
}

int read_version_info(const char* path, int limit, FWDL_ENTRY* entries, int rows, const FW_DESC* table)
{
    FILE* f = path == nullptr ? nullptr : fopen(path, "r");
    const int n = read_version_info_from(f, limit, entries, rows, table);
    if (f != nullptr)
        fclose(f);
    return n;
}

// Gives the number of file name keys seen, not of entries; -1 without a stream or entries, -2 if
// any name was refused. Parsing goes on after a refusal, so the other fields are still filled.
// Entries are not cleared first: a field whose key is absent keeps what the caller had there.
int read_version_info_from(FILE* f, int limit, FWDL_ENTRY* entries, int rows, const FW_DESC* table)
{
    if (f == nullptr || entries == nullptr)
        return -1;
    if (limit > FWDL_MAX_ENTRIES)
        limit = FWDL_MAX_ENTRIES;

    const char* kv_tag = "kv770";
    char kv_ver_key[64];
    char kv_name_key[64];
    snprintf(kv_ver_key, sizeof kv_ver_key, "%s%s", kv_tag, "_ver=");
    snprintf(kv_name_key, sizeof kv_name_key, "%s%s", kv_tag, "_name=");

    char line[FWDL_LINE_PIECE + 1];
    int n_entries = 0;
    int keys = 0;
    bool refused = false;
    FWDL_ENTRY* cur = nullptr;
    bool cur_is_kv = false;

    while (fgets(line, sizeof line, f) != nullptr) {
        const bool cut = piece_is_cut(line, f);
        cut_line_end(line);
        if (line[0] == '[') {
            // Dropping the current entry at every header keeps the keys of a skipped section from
            // landing in the entry before it.
            cur = nullptr;
            cur_is_kv = false;
            if (starts_with(line, "[SMARTPHONE]") || starts_with(line, "[VIEWER]") || starts_with(line, "[MANUAL]"))
                continue;
            if (n_entries >= limit)
                continue;
            if (starts_with(line, "[FW_KV770]")) {
                // Without a table the section is always taken; with one, only if the table lists
                // the model. Otherwise cur stays null and the section's keys are ignored.
                if (table == nullptr || find_model_index("KV770", rows, table) >= 0) {
                    cur = &entries[n_entries++];
                    fwdl_copy_field(cur->name, sizeof cur->name, "KV770");
                    cur_is_kv = true;
                }
                continue;
            }
            // A header lacking its closing bracket opens no entry.
            if (strchr(line + 1, ']') != nullptr)
                cur = &entries[n_entries++];
            continue;
        }
        // Reached for keys before the first header, in skipped sections and past the limit.
        if (cur == nullptr)
            continue;

        // A file name longer than a line piece would be fetched and stored
        // under a cut name: refused instead.
        const bool file_key = starts_with(line, "name=") || starts_with(line, "file=") ||
                              (cur_is_kv && starts_with(line, kv_name_key));
        if (file_key && cut) {
            ODR_LOG("refused over-long file name \"%s...\"\n", line);
            ++keys;
            refused = true;
            continue;
        }
        bool handled = true;
        if (starts_with(line, "ver=")) {
            fwdl_copy_field(cur->ver, sizeof cur->ver, line + 4);
        } else if (starts_with(line, "version=")) {
            fwdl_copy_field(cur->ver, sizeof cur->ver, line + 8);
        } else if (starts_with(line, "name=")) {
            ++keys;
            // "name=" and "file=" fill the same field, so the later accepted one in a section
            // wins. The |= keeps an earlier refusal.
            refused |= !set_file(cur, line + 5);
        } else if (starts_with(line, "file=")) {
            ++keys;
            refused |= !set_file(cur, line + 5);
        } else if (starts_with(line, "date=")) {
            fwdl_copy_field(cur->date, sizeof cur->date, line + 5);
        } else if (cur_is_kv && starts_with(line, kv_ver_key)) {
            fwdl_copy_field(cur->ver, sizeof cur->ver, line + strlen(kv_ver_key));
        } else if (cur_is_kv && starts_with(line, kv_name_key)) {
            ++keys;
            refused |= !set_file(cur, line + strlen(kv_name_key));
        } else {
            handled = false;
        }
        if (handled)
            ODR_LOG("%s / %s / %s / %s\n", cur->name, cur->file, cur->date, cur->md5_file);
    }

    // Entry 0 takes the table's first name whatever its section was called, replacing even the
    // "KV770" set above.
    if (n_entries > 0 && table != nullptr && rows > 0 && table[0].name != nullptr)
        fwdl_copy_field(entries[0].name, sizeof entries[0].name, table[0].name);
    return refused ? -2 : keys;
}

int read_viewer_version_info(const char* path, VIEWER_VERSION* rec)
{
    FILE* f = path == nullptr ? nullptr : fopen(path, "r");
    const int n = read_viewer_version_info_from(f, rec);
    if (f != nullptr)
        fclose(f);
    return n;
}

// Section headers are not looked at: matching keys count wherever they stand, and the last
// accepted value wins. Gives the number of keys found, or -2 if any file name was refused; fields
// without a key keep their former value.
int read_viewer_version_info_from(FILE* f, VIEWER_VERSION* rec)
{
    if (f == nullptr || rec == nullptr)
        return -1;
    char line[FWDL_LINE_PIECE + 1];
    int count = 0;
    bool refused = false;
    while (fgets(line, sizeof line, f) != nullptr) {
        const bool cut = piece_is_cut(line, f);
        cut_line_end(line);
        if (starts_with(line, "version=")) {
            fwdl_copy_field(rec->version, sizeof rec->version, line + 8);
            ++count;
        } else if (starts_with(line, "date=")) {
            fwdl_copy_field(rec->date, sizeof rec->date, line + 5);
            ++count;
        } else if (starts_with(line, "file=")) {
            const char* v = line + 5;
            // A name that does not fit the field is refused, never cut: the
            // cut name would fetch and store another file.
            if (!cut && strlen(v) < sizeof rec->file && fwdl_is_safe_file_name(v)) {
                fwdl_copy_field(rec->file, sizeof rec->file, v);
            } else {
                ODR_LOG("refused file name \"%s\"\n", v);
                refused = true;
            }
            ++count;
        }
    }
    return refused ? -2 : count;
}

int read_md5_file(const char* path, char* text, int size)
{
    FILE* f = path == nullptr ? nullptr : fopen(path, "rb");
    const int r = read_md5_from(f, text, size);
    if (f != nullptr)
        fclose(f);
    return r;
}

// Gives 0 when the text before the first space or line end is exactly 32 characters, -2 when fewer
// than 32 bytes could be read, else -3. The buffer therefore needs a size of at least 33.
int read_md5_from(FILE* f, char* text, int size)
{
    if (f == nullptr || text == nullptr || size < 1)
        return -1;
    size_t want = static_cast<size_t>(size - 1);
    if (want > 64)
        want = 64;
    const size_t n = fread(text, 1, want, f);
    text[n] = '\0';
    if (n < 32)
        return -2;
    if (char* p = strchr(text, ' '))
        *p = '\0';
    if (char* p = strchr(text, '\r'))
        *p = '\0';
    if (char* p = strchr(text, '\n'))
        *p = '\0';
    return strlen(text) == 32 ? 0 : -3;
}

// Leaves buf untouched when it gives -1. "/a" and "/a/" both join with "b" to "/a/b", which needs
// 5 bytes with the NUL.
int make_path(char* buf, size_t size, const char* folder, const char* name)
{
    if (buf == nullptr || folder == nullptr || name == nullptr)
        return -1;
    const size_t flen = strlen(folder);
    const size_t nlen = strlen(name);
    const size_t sep = (flen > 0 && folder[flen - 1] == '/') ? 0 : 1;
    const size_t need = flen + sep + nlen + 1;
    if (need > size) {
        ODR_LOG("!!!!! %lu > %d\n", static_cast<unsigned long>(need), static_cast<int>(size));
        return -1;
    }
    memcpy(buf, folder, flen);
    if (sep)
        buf[flen] = '/';
    memcpy(buf + flen + sep, name, nlen + 1);
    return 0;
}

// Stricter than parse_version, which reads bad text as zeros: every part needs digits, and only
// blanks may follow the last. "1.2 " passes; "", "1." and "1.2b" do not.
bool fwdl_is_readable_version(const char* text)
{
    if (text == nullptr)
        return false;
    const char* s = text;
    for (;;) {
        int digits = 0;
        for (; *s >= '0' && *s <= '9'; ++s)
            ++digits;
        // Nine digits at most stay below INT_MAX, so parse_version never clamps a part that passed
        // here.
        if (digits == 0 || digits > 9)
            return false;
        if (*s != '.')
            break;
        ++s;
    }
    while (*s == ' ' || *s == '\t')
        ++s;
    return *s == '\0';
}

int FWDL_compare_fw_version(const char* a, const char* b)
{
    int va[4], vb[4];
    parse_version(a, va, 4);
    parse_version(b, vb, 4);
    const int r = compare_parts(va, vb, 4);
    const char* op = r > 0 ? "<" : (r < 0 ? ">" : "==");
    ODR_LOG("(%d.%d.%d.%d) %s (%d.%d.%d.%d)\n", va[0], va[1], va[2], va[3], op, vb[0], vb[1], vb[2], vb[3]);
    return r;
}

// Same signs as the firmware comparison, but only the first two parts count: "1.2.3" and "1.2.9"
// are equal.
int FWDL_compare_viewer_version(const char* a, const char* b)
{
    int va[2], vb[2];
    parse_version(a, va, 2);
    parse_version(b, vb, 2);
    const int r = compare_parts(va, vb, 2);
    const char* op = r > 0 ? "<" : (r < 0 ? ">" : "==");
    ODR_LOG("(%d.%d) %s (%d.%d)\n", va[0], va[1], op, vb[0], vb[1]);
    return r;
}
