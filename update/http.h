// SPDX-License-Identifier: GPL-3.0-or-later
// A small blocking HTTP/1.1 client: one GET per call over a fresh IPv4 TCP
// connection, the body written to one local file, with an optional MD5 check,
// progress counters and a cancel flag. Plus the socket helpers it is built on.
#pragma once

#include <cstdint>

// Result codes of http_get (a non-200 status gives minus the status).
enum {
    HTTP_OK = 0,
    HTTP_ERR_NOMEM = -1,
    HTTP_ERR_URL = -2,
    HTTP_ERR_SOCKET = -3,
    HTTP_ERR_CONNECT = -4,
    HTTP_ERR_SEND = -5,
    HTTP_ERR_NO_HEADER = -6,      // no byte of a reply in time
    HTTP_ERR_HEADER_LINE = -7,    // a header block begun but cut, too long or not ended in time
    HTTP_ERR_NO_LENGTH = -8,
    HTTP_ERR_FILE_CREATE = -9,
    HTTP_ERR_RECV = -10,
    HTTP_ERR_WRITE = -11,
    HTTP_ERR_TOO_LARGE = -12,     // Content-Length above the caller's cap; nothing written
    HTTP_ERR_LOOKUP_START = -13,  // the name lookup could not start (no thread to run it)
    HTTP_ERR_TRANSFER_CODING = -14, // a reply with a Transfer-Encoding; nothing written
    HTTP_ERR_CANCELLED = -20,
    HTTP_ERR_MD5 = -1000,
    HTTP_ERR_BAD_STATUS = -9999,  // no status line, or one without a readable status number
};

constexpr int HTTP_LINE_MAX = 4096;          // header line buffer, LF included
constexpr int HTTP_REQUEST_MAX = 2048;       // formatted request
constexpr int HTTP_HEADER_TOTAL_MAX = 65536; // all header lines of one reply
constexpr int HTTP_CONNECT_TIMEOUT_MS = 5000;
// The whole header block must arrive within this time after the request.
constexpr int HTTP_HEADER_DEADLINE_MS = 10000;
// The whole body must arrive within HTTP_BODY_BASE_MS plus
// HTTP_BODY_PER_64K_MS for every started 64 KiB of its length.
constexpr int HTTP_BODY_BASE_MS = 60000;
constexpr int HTTP_BODY_PER_64K_MS = 1000;

// Fetches url into the file path. md5 (optional) is the expected digest as
// 32 hex digits in a writable buffer; it is lower-cased in place. recv_bytes,
// total_bytes and run are optional and may be shared with another thread:
// the counters are written whole, and clearing *run cancels the request.
// Blocks the calling thread; every wait inside looks at *run at least every
// 50 ms, so a cancel ends the call within 200 ms. A reply without a status
// line fails (HTTP_ERR_BAD_STATUS); headers past their overall deadline fail
// (-6 when no byte came, else -7), a body past its size-proportional
// deadline fails (-10).
// Only a body of the length its Content-Length gives is read: a reply with a
// Transfer-Encoding (chunked or any other, with or without a Content-Length)
// is refused (HTTP_ERR_TRANSFER_CODING) before the local file is created.
int http_get(const char* url, const char* path, char* md5, int timeout_ms, int32_t* recv_bytes,
             int32_t* total_bytes, int32_t* run);
// The same with a cap on the body: a Content-Length above max_body fails with
// HTTP_ERR_TOO_LARGE before the local file is created.
int http_get_capped(const char* url, const char* path, char* md5, int timeout_ms, int32_t* recv_bytes,
                    int32_t* total_bytes, int32_t* run, int32_t max_body);

// The same into the file name (one name, no "/") in the folder open at
// dir_fd (any descriptor of it, O_PATH too): the file is made new there,
// never through a link nor over a file already there (HTTP_ERR_FILE_CREATE),
// and removed through dir_fd again when the request fails.
int http_get_at(const char* url, int dir_fd, const char* name, char* md5, int timeout_ms, int32_t* recv_bytes,
                int32_t* total_bytes, int32_t* run, int32_t max_body);

// Tests: shorten the overall header deadline and the body deadline's parts.
// Pass the HTTP_* constants above to restore them.
void http_set_deadlines(int header_total_ms, int body_base_ms, int body_per_64k_ms);

// Tests: replaces the name lookup of http_get (the system resolver; nullptr
// restores it). fn gives 0 and the IPv4 address in network order, or -1. It
// runs on a helper thread that http_get stops waiting for when its run flag
// is cleared, so a lookup that never answers delays no cancel. There is at
// most one lookup per host name at a time: a request for a name whose lookup
// is still under way (e.g. a retry after a cancel) waits for that one's
// answer instead of starting another, so lookups that stall do not pile up.
// When no thread can be started for a lookup, http_get fails with
// HTTP_ERR_LOOKUP_START.
using http_resolver_fn = int (*)(const char* host, uint32_t* ipv4);
void http_set_resolver(http_resolver_fn fn);
// Name lookups under way now (each on its own helper thread), and the
// requests waiting for their answers. Any thread.
int http_lookups_running();
int http_lookup_waiters();

// Splits a writable URL copy in place. host points into the copy; path into
// the copy or at a constant "/". Returns 0, -1 (no ":/"), -2 (not "http", or
// a port that is not a number from 1 to 65535) or -3 (out of memory).
int http_parse_url(char* url, char** host, int* port, const char** path);

// Reads one header line byte by byte (nothing past the LF is consumed); CR
// and LF are stored as NUL. Returns the count of bytes before the LF, or -1
// on end of stream, an error, capacity bytes without LF, or when the line
// does not complete within timeout_ms.
int http_read_line(int fd, char* buf, int capacity, int timeout_ms = 5000);

char* str_tolower(char* text);

int sock_create();
int sock_connect(int fd, const char* host, int port, int timeout_ms);
int sock_set_nonblocking(int fd);
int sock_set_blocking(int fd);
uint16_t sock_htons(uint16_t port);
int sock_wait(int fd, int for_read, int timeout_ms);
int sock_send(int fd, const void* data, int length);
int sock_recv(int fd, void* buf, int length);
int sock_printf(int fd, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int sock_poll_readable(int fd, long timeout_us);

// Longest single wait of sock_wait's attempts (10 s by default). Tests
// shorten it so that a silent peer fails quickly.
void sock_set_wait_limit_ms(int ms);
