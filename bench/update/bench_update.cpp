// SPDX-License-Identifier: GPL-3.0-or-later
// Throughput of the MD5 digest and of a download through http_get from a
// server on 127.0.0.1, with and without the on-the-fly digest check. Prints
// the rates in MB/s.
#include "http.h"
#include "md5.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Answers every GET with the same body until stopped.
struct BodyServer {
    // The initial -1 lets the destructor tell that no socket was ever opened.
    int fd = -1;
    int port = 0;
    std::atomic<bool> stop{false};
    std::thread thread;
    // Borrowed, not copied: the vector must outlive the server. In main it is declared first and
    // so destroyed last.
    const std::vector<char>* body = nullptr;

    // Port 0 in the zeroed address lets the kernel pick a free port, and getsockname reads it back
    // for the URL. The socket listens before the thread starts, so a client may connect as soon as
    // this returns.
    void start(const std::vector<char>& b)
    {
        body = &b;
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd, 4);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        thread = std::thread([this] { run(); });
    }

    void run()
    {
        while (!stop) {
            pollfd p{fd, POLLIN, 0};
            // Waiting at most 50 ms at a time lets an idle thread notice stop; a blocking accept
            // would leave the destructor's join hanging. Timeouts and poll errors both just go
            // round again.
            if (poll(&p, 1, 50) != 1)
                continue;
            const int c = accept(fd, nullptr, nullptr);
            if (c < 0)
                continue;
            std::string req;
            char buf[1024];
            // The request may arrive in pieces, so reading goes on until the blank line that ends
            // its headers. What it asks for is not looked at.
            while (req.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                req.append(buf, static_cast<size_t>(n));
            }
            const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body->size()) + "\r\n\r\n";
            // MSG_NOSIGNAL turns a client that hung up into a failed send; otherwise SIGPIPE would
            // end the whole benchmark.
            send(c, head.data(), head.size(), MSG_NOSIGNAL);
            size_t off = 0;
            while (off < body->size()) {
                // send may take only part of what is left, so off advances by what was accepted.
                const ssize_t n = send(c, body->data() + off, body->size() - off, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                off += static_cast<size_t>(n);
            }
            close(c);
        }
    }

    ~BodyServer()
    {
        // The order matters: the thread uses fd until it is joined, so the socket is closed only
        // afterwards. This also covers main's early returns.
        stop = true;
        if (thread.joinable())
            thread.join();
        if (fd >= 0)
            close(fd);
    }
};

} // namespace

int main()
{
    constexpr size_t kSize = 64u << 20;
    std::vector<char> body(kSize);
    uint32_t x = 1;
    for (auto& ch : body) {
        // Repeatable filler: unsigned arithmetic wraps at 32 bits and the top byte is kept. The
        // first step gives 1015568748, whose top byte is 60.
        x = x * 1664525u + 1013904223u;
        ch = static_cast<char>(x >> 24);
    }

    MD5_CTX ctx;
    MD5Init(&ctx);
    auto t0 = Clock::now();
    // 64 MiB is exactly 16,384 pieces of 4,096 bytes, so the last piece ends at the end of the
    // body.
    for (size_t off = 0; off < kSize; off += 4096)
        MD5Update(&ctx, body.data() + off, 4096);
    MD5Final(&ctx);
    const double md5_s = seconds_since(t0);
    char digest[33];
    MD5HexDigest(&ctx, digest, sizeof digest);
    // Rates are in decimal megabytes: the body counts as 67.1 MB, so 0.1 s would print 671.1.
    printf("md5:                 %8.1f MB/s\n", kSize / md5_s / 1e6);

    BodyServer server;
    server.start(body);
    char tmpl[] = "/tmp/odr_bench_update.XXXXXX";
    const int tfd = mkstemp(tmpl);
    if (tfd < 0)
        return 1;
    // Only the unique name is needed from here on, since http_get is given a path.
    close(tfd);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/f.bin";

    for (int with_md5 = 0; with_md5 < 2; ++with_md5) {
        char expected[33];
        // The digest was computed from the same bytes the server sends. It is copied afresh for
        // each pass, and the first pass hands over nullptr instead.
        snprintf(expected, sizeof expected, "%s", digest);
        int32_t recv = 0, total = 0, run = 1;
        t0 = Clock::now();
        const int r = http_get(url.c_str(), tmpl, with_md5 ? expected : nullptr, 5000, &recv, &total, &run);
        const double s = seconds_since(t0);
        if (r != 0) {
            fprintf(stderr, "http_get failed: %d\n", r);
            unlink(tmpl);
            return 1;
        }
        printf("http_get%s %8.1f MB/s\n", with_md5 ? " with md5:   " : " to file:    ", kSize / s / 1e6);
    }
    unlink(tmpl);
    return 0;
}
