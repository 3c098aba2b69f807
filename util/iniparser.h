// SPDX-License-Identifier: GPL-3.0-or-later
// Reads INI files into an ITEM_STORE and writes a store back in the camera's
// dialect (CR LF lines, "key=value", no blanks, no comments), with typed
// accessors: text, decimal integer, and a byte field kept as upper-case
// hexadecimal digits followed by a two-digit byte sum.
#pragma once

#include <cstddef>
#include <cstdint>

#include "item.h"

// Longest line read at a time; the rest of a longer line reads as a line of
// its own. No value loaded from a file is longer than INI_LINE_MAX - 1.
constexpr int INI_LINE_MAX = 1024;

// Largest file INI_Load reads: the camera's files hold a few kilobytes.
constexpr long INI_MAX_FILE_SIZE = 1024L * 1024L;

// INI_Save's result for a store marked incomplete (see ITEM_STORE).
constexpr int INI_SAVE_INCOMPLETE = -2;
// INI_Save's result for a file whose own mode keeps this process from
// writing it, in a folder that would let it be replaced (errno EACCES).
constexpr int INI_SAVE_READ_ONLY = -3;

// Loads a file. A missing file is created empty (the store is then empty).
// A line ends at LF, CR LF or a lone CR. A UTF-8 byte-order mark at the start
// is passed over (store->utf8_bom), and a header opens its section even when
// no key follows it. Null when the file exists but cannot be read (it is left
// as it is), when it is no regular file (errno EISDIR or EINVAL), when it is
// larger than INI_MAX_FILE_SIZE (one log line; errno EFBIG), when it cannot
// be created, or when memory runs out. A file with more sections than the
// store holds, a line longer than INI_LINE_MAX - 1 characters or a line
// holding a NUL byte gives a store marked incomplete (read as the dialect
// reads it, never saved).
ITEM_STORE* INI_Load(const char* path);

// INI_LoadAt's flags.
enum {
    INI_LOAD_CREATE = 1,    // a missing file is made empty (never through a link)
    INI_LOAD_NOFOLLOW = 2,  // a link in the file's place is refused (errno ELOOP)
};

// INI_Load for the file name in the folder open at dir_fd (any descriptor of
// it, O_PATH too; AT_FDCWD takes name as a path), with the missing file made
// only with INI_LOAD_CREATE: null with errno ENOENT otherwise.
ITEM_STORE* INI_LoadAt(int dir_fd, const char* name, int flags);

// Writes the store to the file. The text goes to a new file beside it, which
// is flushed, synced and then renamed over the old one, and the folder is
// flushed, so that a failed save leaves the old file whole. Keys of the
// unnamed section come first, under no header; sections without keys keep
// their header; a byte-order mark the file had is written again. Every line
// is written so that it reads back as the store holds it (a value in quotes
// where it needs them), but for what the reader takes from any value:
// trailing white space, and a value of just two quotes, which reads back
// empty; such a value (set with ITEM_Write) is written as it reads back. A
// key "[" (a stray last line) is left out. So loading and saving a saved file
// gives the same file.
// Returns 1 when written. INI_SAVE_INCOMPLETE (nothing written) for a store
// marked incomplete, or one holding a name or value that no line reads back
// as. INI_SAVE_READ_ONLY for an existing file that this process may not
// write, though its folder would let the rename replace it. -1 otherwise,
// errno holding the cause: among others EACCES (or EROFS) for a file that
// neither it nor its folder lets this process replace, and EIO when the
// folder flush fails.
int INI_Save(const ITEM_STORE* store, const char* path);

// INI_Save for the file name (one name, no "/") in the folder open at dir_fd
// (any descriptor of it, O_PATH too): the temporary is made, written, flushed
// and renamed over name, and removed on failure, all relative to dir_fd, so a
// link swapped in for a folder on the way meanwhile changes nothing. A link
// at name itself is not followed: the rename replaces it (the caller resolves
// it first when the file it leads to is meant). Same results.
int INI_SaveAt(const ITEM_STORE* store, int dir_fd, const char* name);

// Releases a store made by INI_Load or ITEM_Create.
void INI_Free(ITEM_STORE* store);

// Copies the key's value into pszDefault, which holds the default text on
// entry: the whole value when the key has one, the empty text when it has
// none, nothing when the key or section is missing. Returns pszDefault. The
// buffer must hold INI_LINE_MAX bytes for values that came from a file;
// otherwise use INI_ReadStringN.
char* INI_ReadString(const ITEM_STORE* store, const char* section, const char* key, char* pszDefault);

// As INI_ReadString, but copies at most size - 1 bytes: a longer value is cut
// to fit, before a character that would not fit whole (UTF-8), and the text
// is always terminated. Returns buf.
char* INI_ReadStringN(const ITEM_STORE* store, const char* section, const char* key, char* buf,
                      size_t size);

// The value read as atoi reads it (leading blanks, a sign, decimal digits up
// to the first other character; no digits give 0), held to the 32-bit range;
// the default when the key or section is missing or the value is empty.
int32_t INI_ReadInt(const ITEM_STORE* store, const char* section, const char* key, int32_t nDefault);

// Decodes a byte field into buf. 1 when it decodes and its checksum matches.
// -1 when the key is missing or empty, the value is shorter than two
// characters, or it would decode to more than size bytes (buf untouched in
// these cases), or when the checksum differs ("checksum" is logged and the
// decoded bytes stay in buf). No terminating NUL is added.
int INI_ReadStruct(const ITEM_STORE* store, const char* section, const char* key, void* buf,
                   int32_t size);

// Sets a text value as a read of its saved line gives it back: without
// trailing white space, and empty for a value of just two quotes ("" or '').
// A null value deletes the key. ITEM_Write's result, or ITEM_Delete's for a
// deletion.
int INI_WriteString(ITEM_STORE* store, const char* section, const char* key, const char* value);

// Whether INI_Save can write the key with this text value (as INI_WriteString
// keeps it) on a line that reads back as the same key and value. False, for
// instance, for a value that holds both kinds of quotes and also ";", "#",
// white space at its start or (mostly) a quote at its start: no line of the
// dialect reads back as it. Also false for a line too long for a read.
bool INI_PairWritable(const char* key, const char* value);

// Sets a decimal value (with "-" for negatives). ITEM_Write's result.
int INI_WriteInt(ITEM_STORE* store, const char* section, const char* key, int32_t value);

// Sets a byte field: two digits per byte, high half first, then two digits of
// the byte sum modulo 256. 1 when stored, -1 when not.
int INI_WriteStruct(ITEM_STORE* store, const char* section, const char* key, const void* bytes,
                    int32_t length);

// Copies src into dst of size bytes, cut to fit as INI_ReadStringN cuts;
// dst is always terminated (size > 0). Returns dst.
char* ini_copy_cut(char* dst, const char* src, size_t size);

// First character of s that is not white space (isspace).
char* ini_skip_space(char* s);
const char* ini_skip_space(const char* s);

// Cuts trailing white space in place; returns s.
char* ini_rtrim(char* s);

// Reverses the bytes from first to last, both included.
void ini_reverse(char* first, char* last);

// Writes value's digits in the given base (2 to 35; any other base gives the
// empty text) into buf, lowest digits from "0123456789abcdefghijklmnopqrstuvwxyz",
// "-" in front of a negative value. buf must hold 34 bytes. Returns buf.
char* ini_itoa(int32_t value, char* buf, int base);
