// SPDX-License-Identifier: GPL-3.0-or-later
#include "http.h"

#include "md5.h"
#define ODR_LOG_MODULE "update"
#include "odr_log.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

std::atomic<int> g_wait_limit_ms{10000};

int32_t load_flag(int32_t* p) { return std::atomic_ref<int32_t>(*p).load(std::memory_order_acquire); }

void store_counter(int32_t* p, int32_t v)
{
    if (p)
        std::atomic_ref<int32_t>(*p).store(v, std::memory_order_release);
}

int64_t now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// One poll for the given events; retried on EINTR within the same limit.
int poll_once(int fd, short events, int timeout_ms)
{
    if (timeout_ms < 0)
        timeout_ms = 0;
    const int64_t deadline = now_ms() + timeout_ms;
    for (;;) {
        pollfd p{fd, events, 0};
        int left = static_cast<int>(deadline - now_ms());
        if (left < 0)
            left = 0;
        const int rc = poll(&p, 1, left);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc < 0)
            return -1;
        return rc == 0 ? 0 : 1;
    }
}

// Deadlines of one request (tests shorten them).
std::atomic<int> g_header_total_ms{HTTP_HEADER_DEADLINE_MS};
std::atomic<int> g_body_base_ms{HTTP_BODY_BASE_MS};
std::atomic<int> g_body_per_64k_ms{HTTP_BODY_PER_64K_MS};

// Longest stretch a request waits without looking at its run flag.
constexpr int kRunCheckMs = 50;

enum { WAIT_READY = 1, WAIT_TIMEOUT = 0, WAIT_ERROR = -1, WAIT_CANCELLED = -2 };

bool cancelled(int32_t* run) { return run != nullptr && load_flag(run) == 0; }
int read_line_cancellable(int fd, char* buf, int capacity, int64_t deadline, int32_t* run);

// Waits until fd is ready for events, at most until the earlier of now +
// timeout_ms and the absolute deadline, in slices short enough that a
// cleared run flag is noticed within kRunCheckMs.
int wait_fd(int fd, short events, int timeout_ms, int64_t deadline, int32_t* run)
{
    const int64_t start = now_ms();
    int64_t end = start + (timeout_ms > 0 ? timeout_ms : 0);
    if (deadline < end)
        end = deadline;
    for (;;) {
        if (cancelled(run))
            return WAIT_CANCELLED;
        // Past the end the descriptor is still looked at once, without waiting.
        const int64_t left = end - now_ms();
        pollfd p{fd, events, 0};
        const int rc = poll(&p, 1, left <= 0 ? 0 : static_cast<int>(left < kRunCheckMs ? left : kRunCheckMs));
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc < 0)
            return WAIT_ERROR;
        if (rc > 0)
            return WAIT_READY;
        if (left <= 0)
            return WAIT_TIMEOUT;
    }
}

// The longest wait for one piece of a send or receive: two attempts of the
// wait limit, as sock_wait(fd, .., 2000) makes them.
int piece_wait_ms() { return 2 * g_wait_limit_ms.load(); }

constexpr int64_t kNoDeadline = INT64_MAX / 2;

bool has_control_chars(const char* s)
{
    for (; *s; ++s) {
        const unsigned char c = static_cast<unsigned char>(*s);
        if (c < 0x20 || c == 0x7f)
            return true;
    }
    return false;
}

// Decimal value after leading blanks, digits up to the first other
// character; 0 without digits, -1 when it does not fit a signed 32-bit int.
int32_t parse_length(const char* s)
{
    while (*s == ' ' || *s == '\t')
        ++s;
    int64_t v = 0;
    for (; *s >= '0' && *s <= '9'; ++s) {
        v = v * 10 + (*s - '0');
        if (v > INT32_MAX)
            return -1;
    }
    return static_cast<int32_t>(v);
}

// A (lower-cased) header line of the field Transfer-Encoding; blanks before
// the colon, which no sender may write, count too.
bool is_transfer_encoding(const char* line)
{
    constexpr const char kName[] = "transfer-encoding";
    if (strncmp(line, kName, sizeof kName - 1) != 0)
        return false;
    const char* s = line + sizeof kName - 1;
    while (*s == ' ' || *s == '\t')
        ++s;
    return *s == ':';
}

// Three-digit status after leading blanks; -1 when there is none.
int parse_status(const char* s)
{
    while (*s == ' ' || *s == '\t')
        ++s;
    int v = 0, digits = 0;
    for (; *s >= '0' && *s <= '9'; ++s) {
        if (++digits > 3)
            return -1;
        v = v * 10 + (*s - '0');
    }
    if (digits != 3 || v < 100)
        return -1;
    return v;
}

} // namespace

void sock_set_wait_limit_ms(int ms) { g_wait_limit_ms.store(ms > 0 ? ms : 1); }

char* str_tolower(char* text)
{
    if (text == nullptr)
        return nullptr;
    for (char* p = text; *p; ++p)
        if (*p >= 'A' && *p <= 'Z')
            *p = static_cast<char>(*p - 'A' + 'a');
    return text;
}

int http_parse_url(char* url, char** host, int* port, const char** path)
{
    if (url == nullptr || host == nullptr || port == nullptr || path == nullptr)
        return -2;
    char* sep = strstr(url, ":/");
    if (sep == nullptr)
        return -1;
    *sep = '\0';
    if (strcmp(str_tolower(url), "http") != 0)
        return -2;

    char* h = sep + 2;
    if (*h == '/')
        ++h;
    char* slash = strchr(h, '/');
    size_t host_len = slash ? static_cast<size_t>(slash - h) : strlen(h);
    // The host moves to the front of the copy so that its terminating NUL
    // does not overwrite the slash that starts the path.
    memmove(url, h, host_len);
    url[host_len] = '\0';
    *path = (slash && slash[0] == '/') ? slash : "/";
    *host = url;

    *port = 80;
    char* colon = strrchr(url, ':');
    if (colon) {
        *colon = '\0';
        const char* digits = colon + 1;
        if (*digits != '\0') {
            long v = 0;
            for (const char* d = digits; *d; ++d) {
                if (*d < '0' || *d > '9')
                    return -2;
                v = v * 10 + (*d - '0');
                if (v > 65535)
                    return -2;
            }
            if (v < 1)
                return -2;
            *port = static_cast<int>(v);
        }
    }
    return 0;
}

int http_read_line(int fd, char* buf, int capacity, int timeout_ms)
{
    if (buf == nullptr || capacity <= 0)
        return -1;
    return read_line_cancellable(fd, buf, capacity, now_ms() + (timeout_ms > 0 ? timeout_ms : 0), nullptr);
}

int sock_create() { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

uint16_t sock_htons(uint16_t port) { return htons(port); }

int sock_set_nonblocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return -1;
    return 0;
}

int sock_set_blocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0)
        return -1;
    return 0;
}

// The IPv4 address of host (a name or a dotted quad) and port: 0, or -2.
static int resolve_ipv4(const char* host, int port, sockaddr_in* addr)
{
    *addr = sockaddr_in{};
    addr->sin_family = AF_INET;
    addr->sin_port = sock_htons(static_cast<uint16_t>(port));
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &res) == 0 && res != nullptr) {
        addr->sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
        freeaddrinfo(res);
        return 0;
    }
    if (res)
        freeaddrinfo(res);
    return inet_pton(AF_INET, host, &addr->sin_addr) == 1 ? 0 : -2;
}

int sock_connect(int fd, const char* host, int port, int timeout_ms)
{
    if (host == nullptr || port < 1 || port > 65535)
        return -2;
    sockaddr_in addr{};
    if (resolve_ipv4(host, port, &addr) != 0)
        return -2;
    if (sock_set_nonblocking(fd) != 0)
        return -2;
    int result = 0;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno == EINPROGRESS) {
            const int rc = poll_once(fd, POLLOUT, timeout_ms);
            result = rc == 1 ? 0 : (rc == 0 ? -3 : -1);
        } else {
            result = -1;
        }
    }
    if (sock_set_blocking(fd) != 0)
        return -2;
    return result;
}

int sock_wait(int fd, int for_read, int timeout_ms)
{
    int attempts = timeout_ms / 1000;
    if (attempts < 1)
        attempts = 1;
    const short events = for_read ? POLLIN : POLLOUT;
    for (int i = 0; i < attempts; ++i) {
        const int rc = poll_once(fd, events, g_wait_limit_ms.load());
        if (rc == 1)
            return 0;
        if (rc < 0)
            return -1;
    }
    return -1;
}

int sock_send(int fd, const void* data, int length)
{
    if (length <= 0)
        return 0;
    const char* p = static_cast<const char*>(data);
    int sent = 0;
    while (sent < length) {
        if (sock_wait(fd, 0, 2000) != 0)
            return -1;
        int piece = length - sent;
        if (piece > 4096)
            piece = 4096;
        const ssize_t r = send(fd, p + sent, static_cast<size_t>(piece), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return -2;
        }
        sent += static_cast<int>(r);
    }
    return length;
}

int sock_recv(int fd, void* buf, int length)
{
    if (length <= 0)
        return 0;
    char* p = static_cast<char*>(buf);
    int got = 0;
    while (got < length) {
        if (sock_wait(fd, 1, 2000) != 0)
            return -1;
        int piece = length - got;
        if (piece > 4096)
            piece = 4096;
        const ssize_t r = recv(fd, p + got, static_cast<size_t>(piece), MSG_DONTWAIT);
        if (r < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (r <= 0)
            return -1;
        got += static_cast<int>(r);
    }
    return length;
}

int sock_printf(int fd, const char* fmt, ...)
{
    char buf[HTTP_REQUEST_MAX];
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n <= 0 || n >= static_cast<int>(sizeof buf))
        return -1;
    return sock_send(fd, buf, n);
}

int sock_poll_readable(int fd, long timeout_us)
{
    if (timeout_us < 0)
        timeout_us = 0;
    pollfd p{fd, POLLIN, 0};
    timespec ts{static_cast<time_t>(timeout_us / 1000000), (timeout_us % 1000000) * 1000};
    int rc;
    do {
        rc = ppoll(&p, 1, &ts, nullptr);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0)
        return -1;
    if (rc == 0)
        return 0;
    char c;
    const ssize_t r = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return r == 1 ? 1 : -1;
}

namespace {

// The system resolver's IPv4 answer for a name, in network order: 0 or -1.
int system_resolver(const char* host, uint32_t* ipv4)
{
    sockaddr_in addr{};
    if (resolve_ipv4(host, 80, &addr) != 0)
        return -1;
    *ipv4 = addr.sin_addr.s_addr;
    return 0;
}

std::atomic<http_resolver_fn> g_resolver{system_resolver};

// A name lookup that the run flag can abandon. The resolver cannot be
// interrupted, so it runs on a detached helper thread that nobody waits for;
// the state it reports into is kept alive by whichever side ends last.
struct Lookup {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;  // guarded by mutex
    int waiters = 0;    // requests waiting for the answer; guarded by mutex
    int rc = -1;
    uint32_t ipv4 = 0;
};

// The lookups under way, one per host name. A lookup leaves the table when
// its answer is in, before it tells its waiters: a later request then starts
// a fresh one.
// Never destroyed: a helper thread may still end after the program's exit
// has begun.
struct LookupTable {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Lookup>> running;  // guarded by mutex
};

LookupTable& lookups()
{
    static LookupTable* table = new LookupTable;
    return *table;
}

// The lookup under way for host, or a new one started for it; nullptr when
// no thread could be started.
std::shared_ptr<Lookup> join_or_start_lookup(const char* host)
{
    LookupTable& t = lookups();
    std::lock_guard<std::mutex> table(t.mutex);
    const std::string name(host);
    if (auto it = t.running.find(name); it != t.running.end())
        return it->second;
    auto lookup = std::make_shared<Lookup>();
    const http_resolver_fn resolver = g_resolver.load();
    try {
        std::thread([lookup, resolver, name] {
            uint32_t ip = 0;
            const int rc = resolver(name.c_str(), &ip);
            {
                LookupTable& t = lookups();
                std::lock_guard<std::mutex> table(t.mutex);
                if (auto it = t.running.find(name); it != t.running.end() && it->second == lookup)
                    t.running.erase(it);
            }
            std::lock_guard<std::mutex> lock(lookup->mutex);
            lookup->rc = rc;
            lookup->ipv4 = ip;
            lookup->done = true;
            lookup->cv.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        ODR_LOG("cannot start a name lookup: %s\n", e.what());
        return nullptr;
    }
    t.running.emplace(name, lookup);
    return lookup;
}

// 0 with addr filled, -2 no such host, -20 cancelled, HTTP_ERR_LOOKUP_START.
int resolve_cancellable(const char* host, int port, sockaddr_in* addr, int32_t* run)
{
    *addr = sockaddr_in{};
    addr->sin_family = AF_INET;
    addr->sin_port = sock_htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host, &addr->sin_addr) == 1)
        return 0;  // a dotted quad needs no lookup
    const std::shared_ptr<Lookup> lookup = join_or_start_lookup(host);
    if (!lookup)
        return HTTP_ERR_LOOKUP_START;
    std::unique_lock<std::mutex> lock(lookup->mutex);
    ++lookup->waiters;
    while (!lookup->done) {
        if (cancelled(run)) {
            --lookup->waiters;
            return HTTP_ERR_CANCELLED;
        }
        lookup->cv.wait_for(lock, std::chrono::milliseconds(kRunCheckMs));
    }
    --lookup->waiters;
    if (lookup->rc != 0)
        return -2;
    addr->sin_addr.s_addr = lookup->ipv4;
    return 0;
}

// Connects like sock_connect, but gives up at once when *run is cleared
// (also during the name lookup): 0, -1 failed, -2 no such host, -3 time-out,
// -20 cancelled, HTTP_ERR_LOOKUP_START.
int connect_cancellable(int fd, const char* host, int port, int32_t* run)
{
    sockaddr_in addr{};
    const int looked_up = resolve_cancellable(host, port, &addr, run);
    if (looked_up != 0)
        return looked_up;
    if (sock_set_nonblocking(fd) != 0)
        return -2;
    int result = 0;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS)
            return -1;
        const int rc = wait_fd(fd, POLLOUT, HTTP_CONNECT_TIMEOUT_MS, kNoDeadline, run);
        if (rc == WAIT_CANCELLED)
            return HTTP_ERR_CANCELLED;
        result = rc == WAIT_READY ? 0 : (rc == WAIT_TIMEOUT ? -3 : -1);
    }
    // The socket stays non-blocking: every later read and write waits in
    // wait_fd first.
    return result;
}

// Sends all bytes; 0, -1 failed or timed out, -20 cancelled.
int send_all(int fd, const char* p, int length, int32_t* run)
{
    int sent = 0;
    while (sent < length) {
        const int rc = wait_fd(fd, POLLOUT, piece_wait_ms(), kNoDeadline, run);
        if (rc == WAIT_CANCELLED)
            return HTTP_ERR_CANCELLED;
        if (rc != WAIT_READY)
            return -1;
        const ssize_t r = send(fd, p + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return -1;
        }
        sent += static_cast<int>(r);
    }
    return 0;
}

// One header line as http_read_line reads it, each byte waited for until
// the line deadline: length, -1 failed, -20 cancelled.
int read_line_cancellable(int fd, char* buf, int capacity, int64_t deadline, int32_t* run)
{
    int n = 0;
    for (;;) {
        if (n >= capacity)
            return -1;
        const int rc = wait_fd(fd, POLLIN, INT32_MAX, deadline, run);
        if (rc == WAIT_CANCELLED)
            return HTTP_ERR_CANCELLED;
        if (rc != WAIT_READY)
            return -1;
        char c;
        const ssize_t r = recv(fd, &c, 1, MSG_DONTWAIT);
        if (r < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (r <= 0)
            return -1;
        if (c == '\r') {
            buf[n++] = '\0';
        } else if (c == '\n' || c == '\0') {
            buf[n] = '\0';
            return n;
        } else {
            buf[n++] = c;
        }
    }
}

// Receives exactly length bytes before the body deadline, each piece within
// the piece wait: 0, -1 failed, -20 cancelled.
int recv_all(int fd, char* p, int length, int64_t deadline, int32_t* run)
{
    int got = 0;
    while (got < length) {
        const int rc = wait_fd(fd, POLLIN, piece_wait_ms(), deadline, run);
        if (rc == WAIT_CANCELLED)
            return HTTP_ERR_CANCELLED;
        if (rc != WAIT_READY)
            return -1;
        const ssize_t r = recv(fd, p + got, static_cast<size_t>(length - got), MSG_DONTWAIT);
        if (r < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (r <= 0)
            return -1;
        got += static_cast<int>(r);
    }
    return 0;
}

int64_t body_deadline_ms(int32_t body_len)
{
    const int64_t blocks = (static_cast<int64_t>(body_len) + 65535) / 65536;
    return now_ms() + g_body_base_ms.load() + blocks * g_body_per_64k_ms.load();
}

} // namespace

void http_set_deadlines(int header_total_ms, int body_base_ms, int body_per_64k_ms)
{
    g_header_total_ms.store(header_total_ms);
    g_body_base_ms.store(body_base_ms);
    g_body_per_64k_ms.store(body_per_64k_ms);
}

int http_get(const char* url, const char* path, char* md5, int timeout_ms, int32_t* recv_bytes,
             int32_t* total_bytes, int32_t* run)
{
    return http_get_capped(url, path, md5, timeout_ms, recv_bytes, total_bytes, run, INT32_MAX);
}

namespace {

// The request of http_get_capped and http_get_at: the body goes to path
// relative to dir_fd, made with O_CREAT and the given flags.
int get_into(const char* url, int dir_fd, const char* path, int create_flags, char* md5, int timeout_ms,
             int32_t* recv_bytes, int32_t* total_bytes, int32_t* run, int32_t max_body)
{
    if (url == nullptr || path == nullptr)
        return HTTP_ERR_URL;
    char* copy = strdup(url);
    if (copy == nullptr)
        return HTTP_ERR_NOMEM;

    int result = HTTP_OK;
    int fd = -1;
    FILE* file = nullptr;
    bool file_made = false;
    char* host = nullptr;
    const char* req_path = nullptr;
    int port = 80;
    char host_hdr[1100];
    char buf[HTTP_LINE_MAX];
    int32_t body_len = -1;
    MD5_CTX md5ctx;

    if (has_control_chars(copy) || http_parse_url(copy, &host, &port, &req_path) != 0) {
        result = HTTP_ERR_URL;
        goto out;
    }
    if (cancelled(run)) {
        result = HTTP_ERR_CANCELLED;
        goto out;
    }
    fd = sock_create();
    if (fd < 0) {
        result = HTTP_ERR_SOCKET;
        goto out;
    }
    {
        const int rc = connect_cancellable(fd, host, port, run);
        if (rc != 0) {
            result = (rc == HTTP_ERR_CANCELLED || rc == HTTP_ERR_LOOKUP_START) ? rc : HTTP_ERR_CONNECT;
            goto out;
        }
    }
    if (port != 80)
        snprintf(host_hdr, sizeof host_hdr, "%s:%d", host, port);
    else
        snprintf(host_hdr, sizeof host_hdr, "%s", host);
    {
        char request[HTTP_REQUEST_MAX];
        const int n = snprintf(request, sizeof request,
                               "GET %s HTTP/1.1\r\nHost: %s\r\nConnection: keep-alive\r\nCache-Control: max-age=0\r\n\r\n",
                               req_path, host_hdr);
        if (n <= 0 || n >= static_cast<int>(sizeof request)) {
            result = HTTP_ERR_SEND;
            goto out;
        }
        const int rc = send_all(fd, request, n, run);
        if (rc != 0) {
            result = rc == HTTP_ERR_CANCELLED ? HTTP_ERR_CANCELLED : HTTP_ERR_SEND;
            goto out;
        }
    }

    {
        // One deadline for the whole header block; each line also has to
        // start within timeout_ms.
        const int64_t headers_end = now_ms() + g_header_total_ms.load();
        int header_total = 0;
        bool have_status = false;
        bool transfer_coded = false;
        for (;;) {
            const int rc = wait_fd(fd, POLLIN, timeout_ms, headers_end, run);
            if (rc == WAIT_CANCELLED) {
                result = HTTP_ERR_CANCELLED;
                goto out;
            }
            if (rc != WAIT_READY || sock_poll_readable(fd, 0) != 1) {
                // Nothing at all is no reply; a header block begun and not
                // ended in time is a reply that could not be read.
                result = header_total > 0 ? HTTP_ERR_HEADER_LINE : HTTP_ERR_NO_HEADER;
                goto out;
            }
            int64_t line_end = now_ms() + (timeout_ms > 0 ? timeout_ms : 0);
            if (headers_end < line_end)
                line_end = headers_end;
            const int n = read_line_cancellable(fd, buf, HTTP_LINE_MAX, line_end, run);
            if (n == HTTP_ERR_CANCELLED) {
                result = HTTP_ERR_CANCELLED;
                goto out;
            }
            if (n < 0) {
                result = HTTP_ERR_HEADER_LINE;
                goto out;
            }
            header_total += n + 1;
            if (header_total > HTTP_HEADER_TOTAL_MAX) {
                result = HTTP_ERR_HEADER_LINE;
                goto out;
            }
            if (buf[0] == '\0')
                break;
            str_tolower(buf);
            if (is_transfer_encoding(buf)) {
                // Only whole bodies of a stated length are read. A coded
                // body (chunked) would be taken for the length's bytes of
                // chunk sizes and data; one that also states a length is the
                // classic sign of a reply meant to be read two ways.
                ODR_LOG("refused reply with \"%s\"\n", buf);
                transfer_coded = true;
            } else if (strstr(buf, "content-length:") != nullptr) {
                body_len = parse_length(buf + 15);
            } else if (strncmp(buf, "http/", 5) == 0 && strchr(buf, ' ') != nullptr) {
                // Only a line that starts like a status line is one: header
                // values such as "Server: SimpleHTTP/0.6 Python/3" are not.
                const int status = parse_status(strchr(buf, ' ') + 1);
                if (status == 200) {
                    body_len = 0;
                    have_status = true;
                } else {
                    result = status < 0 ? HTTP_ERR_BAD_STATUS : -status;
                    goto out;
                }
            }
        }
        // A reply that never said "200" is no success, whatever it holds.
        if (!have_status) {
            result = HTTP_ERR_BAD_STATUS;
            goto out;
        }
        if (transfer_coded) {
            result = HTTP_ERR_TRANSFER_CODING;
            goto out;
        }
    }
    if (body_len <= 0) {
        result = HTTP_ERR_NO_LENGTH;
        goto out;
    }
    if (body_len > max_body) {
        ODR_LOG("refused body of %d bytes (at most %d)\n", body_len, max_body);
        result = HTTP_ERR_TOO_LARGE;
        goto out;
    }

    ODR_LOG("Download!!!!\n%s\n", path);
    {
        const int out_fd = openat(dir_fd, path, O_WRONLY | O_CREAT | O_CLOEXEC | create_flags, 0666);
        file = out_fd < 0 ? nullptr : fdopen(out_fd, "wb");
        if (file == nullptr) {
            if (out_fd >= 0)
                close(out_fd);
            result = HTTP_ERR_FILE_CREATE;
            goto out;
        }
    }
    file_made = true;
    store_counter(recv_bytes, 0);
    store_counter(total_bytes, body_len);
    if (md5)
        MD5Init(&md5ctx);

    {
        const int64_t body_end = body_deadline_ms(body_len);
        int32_t remaining = body_len;
        while (remaining > 0) {
            if (cancelled(run)) {
                result = HTTP_ERR_CANCELLED;
                goto out;
            }
            const int chunk = remaining < HTTP_LINE_MAX ? remaining : HTTP_LINE_MAX;
            const int rc = recv_all(fd, buf, chunk, body_end, run);
            if (rc != 0) {
                result = rc == HTTP_ERR_CANCELLED ? HTTP_ERR_CANCELLED : HTTP_ERR_RECV;
                goto out;
            }
            if (fwrite(buf, 1, static_cast<size_t>(chunk), file) != static_cast<size_t>(chunk)) {
                result = HTTP_ERR_WRITE;
                goto out;
            }
            if (md5)
                MD5Update(&md5ctx, buf, static_cast<uint32_t>(chunk));
            remaining -= chunk;
            store_counter(recv_bytes, body_len - remaining);
        }
        store_counter(recv_bytes, body_len);
    }
    if (fflush(file) != 0) {
        result = HTTP_ERR_WRITE;
        goto out;
    }

    if (md5) {
        MD5Final(&md5ctx);
        MD5HexDigest(&md5ctx, buf, sizeof buf);
        str_tolower(md5);
        ODR_LOG("md5sum %s\n buf %s\n", md5, buf);
        if (strcmp(md5, buf) != 0) {
            result = HTTP_ERR_MD5;
            goto out;
        }
    }

out:
    if (file) {
        if (fflush(file) != 0 && result == HTTP_OK)
            result = HTTP_ERR_WRITE;
        if (fclose(file) != 0 && result == HTTP_OK)
            result = HTTP_ERR_WRITE;
        if (result != HTTP_OK && file_made)
            unlinkat(dir_fd, path, 0);
    }
    if (fd >= 0) {
        shutdown(fd, SHUT_RDWR);
        close(fd);
    }
    free(copy);
    return result;
}

} // namespace

int http_get_capped(const char* url, const char* path, char* md5, int timeout_ms, int32_t* recv_bytes,
                    int32_t* total_bytes, int32_t* run, int32_t max_body)
{
    return get_into(url, AT_FDCWD, path, O_TRUNC, md5, timeout_ms, recv_bytes, total_bytes, run, max_body);
}

int http_get_at(const char* url, int dir_fd, const char* name, char* md5, int timeout_ms, int32_t* recv_bytes,
                int32_t* total_bytes, int32_t* run, int32_t max_body)
{
    if (name == nullptr || strchr(name, '/') != nullptr)
        return HTTP_ERR_FILE_CREATE;
    return get_into(url, dir_fd, name, O_EXCL | O_NOFOLLOW, md5, timeout_ms, recv_bytes, total_bytes, run,
                    max_body);
}

void http_set_resolver(http_resolver_fn fn) { g_resolver.store(fn ? fn : system_resolver); }

int http_lookups_running()
{
    LookupTable& t = lookups();
    std::lock_guard<std::mutex> table(t.mutex);
    return static_cast<int>(t.running.size());
}

int http_lookup_waiters()
{
    LookupTable& t = lookups();
    std::lock_guard<std::mutex> table(t.mutex);
    int n = 0;
    for (const auto& [name, lookup] : t.running) {
        std::lock_guard<std::mutex> lock(lookup->mutex);
        n += lookup->waiters;
    }
    return n;
}
