// SPDX-License-Identifier: GPL-3.0-or-later
#include "fwdl.h"
#include "http.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <climits>

#include <fcntl.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "../app/wait_limit.h"

using apptest::kWaitMs;

using namespace updtest;

namespace {

struct UrlCase {
    const char* url;
    int result;
    const char* host;
    int port;
    const char* path;
};

TEST(HttpParseUrl, SplitsAndRefuses)
{
    const UrlCase cases[] = {
        {"http://example.org/BlackBox/a.txt", 0, "example.org", 80, "/BlackBox/a.txt"},
        {"http://example.org/", 0, "example.org", 80, "/"},
        {"http://example.org", 0, "example.org", 80, "/"},
        {"http:/example.org/x", 0, "example.org", 80, "/x"},
        {"HTTP://Example.ORG:8080/a", 0, "Example.ORG", 8080, "/a"},
        {"http://example.org:80/a", 0, "example.org", 80, "/a"},
        {"http://example.org:/a", 0, "example.org", 80, "/a"},
        {"https://example.org/", -2, nullptr, 0, nullptr},
        {"ftp://example.org/", -2, nullptr, 0, nullptr},
        {"example.org/no/scheme", -1, nullptr, 0, nullptr},
        {"http://example.org:99999/", -2, nullptr, 0, nullptr},
        {"http://example.org:0/", -2, nullptr, 0, nullptr},
        {"http://example.org:8o/", -2, nullptr, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        char copy[256];
        snprintf(copy, sizeof copy, "%s", c.url);
        char* host = nullptr;
        const char* path = nullptr;
        int port = -1;
        ASSERT_EQ(http_parse_url(copy, &host, &port, &path), c.result);
        if (c.result != 0)
            continue;
        EXPECT_STREQ(host, c.host);
        EXPECT_EQ(port, c.port);
        EXPECT_STREQ(path, c.path);
    }
}

// Each test against a real server runs with its own folder.
class HttpGet : public ::testing::Test {
protected:
    TempDir dir;
    std::string out = dir / "out.bin";
};

TEST_F(HttpGet, PythonServerBodiesAndDigests)
{
    TempDir root;
    const std::string exact = pattern(4096);
    const std::string big = pattern(10000);
    write_file(root / "BlackBox/exact.bin", exact);
    write_file(root / "BlackBox/big.bin", big);
    PyServer server(root.path());

    struct Case {
        const char* name;
        const std::string* body;
        std::string md5;  // empty: no digest check
        int result;
    };
    std::string upper = md5_hex(big);
    for (auto& ch : upper)
        ch = static_cast<char>(toupper(ch));
    const Case cases[] = {
        {"exact.bin", &exact, "", 0},
        {"big.bin", &big, md5_hex(big), 0},
        {"big.bin", &big, upper, 0},
        {"big.bin", &big, md5_hex(exact), HTTP_ERR_MD5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " md5=" + c.md5);
        unlink(out.c_str());
        char md5[64];
        snprintf(md5, sizeof md5, "%s", c.md5.c_str());
        int32_t recv = -1, total = -1, run = 1;
        const std::string url = server.base() + "BlackBox/" + c.name;
        EXPECT_EQ(http_get(url.c_str(), out.c_str(), c.md5.empty() ? nullptr : md5, 5000, &recv, &total, &run),
                  c.result);
        if (c.result == 0) {
            EXPECT_EQ(read_file(out), *c.body);
            EXPECT_EQ(recv, static_cast<int32_t>(c.body->size()));
            EXPECT_EQ(total, recv);
            if (!c.md5.empty()) {
                EXPECT_STREQ(md5, md5_hex(*c.body).c_str());  // lower-cased in place
            }
        } else {
            EXPECT_FALSE(exists(out));
        }
    }

    // 404: nothing made, an existing file at the path stays as it was.
    write_file(out, "old");
    const std::string missing = server.base() + "BlackBox/missing.bin";
    EXPECT_EQ(http_get(missing.c_str(), out.c_str(), nullptr, 5000, nullptr, nullptr, nullptr), -404);
    EXPECT_EQ(read_file(out), "old");

    // A local file that cannot be created.
    const std::string url = server.base() + "BlackBox/exact.bin";
    const std::string nowhere = dir / "no-such-folder/out.bin";
    EXPECT_EQ(http_get(url.c_str(), nowhere.c_str(), nullptr, 5000, nullptr, nullptr, nullptr), HTTP_ERR_FILE_CREATE);
}

// Into a folder's descriptor: the file is made new under its name, never
// over a file or through a link already there, and a failed fetch removes
// only what it made.
TEST_F(HttpGet, IntoAFolderMakesANewFileOnly)
{
    TempDir root;
    const std::string body = pattern(3000);
    write_file(root / "BlackBox/f.bin", body);
    PyServer server(root.path());
    TempDir other;
    write_file(other / "theirs", "theirs");
    write_file(dir / "taken", "mine");
    ASSERT_EQ(symlink((other / "theirs").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(symlink((other / "new").c_str(), (dir / "dangling").c_str()), 0);
    const int fd = open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string url = server.base() + "BlackBox/f.bin";
    struct Case {
        const char* name;
        int result;
    } const cases[] = {
        {"fresh", 0}, {"taken", HTTP_ERR_FILE_CREATE}, {"link", HTTP_ERR_FILE_CREATE},
        {"dangling", HTTP_ERR_FILE_CREATE}, {"sub/x", HTTP_ERR_FILE_CREATE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(http_get_at(url.c_str(), fd, c.name, nullptr, 5000, nullptr, nullptr, nullptr, INT32_MAX), c.result);
    }
    EXPECT_EQ(read_file(dir / "fresh"), body);
    EXPECT_EQ(read_file(dir / "taken"), "mine");
    EXPECT_EQ(read_file(other / "theirs"), "theirs");
    EXPECT_FALSE(exists(other / "new"));
    // A digest that does not match: the file made goes again.
    char wrong[64];
    snprintf(wrong, sizeof wrong, "%s", md5_hex("other").c_str());
    EXPECT_EQ(http_get_at(url.c_str(), fd, "checked", wrong, 5000, nullptr, nullptr, nullptr, INT32_MAX), HTTP_ERR_MD5);
    EXPECT_FALSE(exists(dir / "checked"));
    close(fd);
}

struct ReplyCase {
    const char* name;
    std::string reply;  // sent, then the connection is closed
    int result;
};

TEST_F(HttpGet, ServerRepliesTable)
{
    const std::string line4095 = "X-Pad: " + std::string(4095 - 7, 'p') + "\n";
    std::string many_headers;
    while (many_headers.size() < 70000)
        many_headers += "X-Filler: " + std::string(1000, 'f') + "\r\n";
    const ReplyCase cases[] = {
        {"plain", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 0},
        {"upper-case header, LF only", "HTTP/1.0 200 OK\nCONTENT-LENGTH:   5\n\nhello", 0},
        {"line of 4095 chars", "HTTP/1.1 200 OK\r\n" + line4095 + "Content-Length: 5\r\n\r\nhello", 0},
        {"no content-length", "HTTP/1.1 200 OK\r\n\r\nhello", HTTP_ERR_NO_LENGTH},
        {"length 0", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", HTTP_ERR_NO_LENGTH},
        {"length before status", "Content-Length: 5\r\nHTTP/1.1 200 OK\r\n\r\nhello", HTTP_ERR_NO_LENGTH},
        {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nhello", HTTP_ERR_NO_LENGTH},
        {"absurd length", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\nhello",
         HTTP_ERR_NO_LENGTH},
        {"status 500", "HTTP/1.1 500 Oops\r\nContent-Length: 5\r\n\r\nhello", -500},
        {"status unreadable", "HTTP/1.1 abc\r\n\r\n", HTTP_ERR_BAD_STATUS},
        {"status 0", "HTTP/1.1 0 Zero\r\n\r\n", HTTP_ERR_BAD_STATUS},
        {"status negative", "HTTP/1.1 -200 OK\r\n\r\n", HTTP_ERR_BAD_STATUS},
        {"line of 4096 chars", "HTTP/1.1 200 OK\r\n" + std::string(4096, 'x'), HTTP_ERR_HEADER_LINE},
        {"endless headers", "HTTP/1.1 200 OK\r\n" + many_headers, HTTP_ERR_HEADER_LINE},
        {"closed before reply", "", HTTP_ERR_NO_HEADER},
        {"closed mid-line", "HTTP/1.1 200 OK\r\nContent-Le", HTTP_ERR_HEADER_LINE},
        {"short body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly part", HTTP_ERR_RECV},
        // A body in a transfer coding is refused, whatever length the reply
        // also states: it is never read as a plain body of that length.
        {"chunked, a length that disagrees",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         HTTP_ERR_TRANSFER_CODING},
        {"length first, then chunked",
         "HTTP/1.1 200 OK\r\nContent-Length: 15\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         HTTP_ERR_TRANSFER_CODING},
        {"chunked without a length", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         HTTP_ERR_TRANSFER_CODING},
        {"upper case, blank before the colon, two codings",
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nTRANSFER-ENCODING :gzip, CHUNKED\r\n\r\nhello",
         HTTP_ERR_TRANSFER_CODING},
        {"the words in another header's value",
         "HTTP/1.1 200 OK\r\nX-Note: transfer-encoding: chunked\r\nContent-Length: 5\r\n\r\nhello", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(out.c_str());
        ScriptServer server([&](ScriptServer&, int fd, const std::string&) { ScriptServer::send_all(fd, c.reply); });
        const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/f.bin";
        EXPECT_EQ(http_get(url.c_str(), out.c_str(), nullptr, 2000, nullptr, nullptr, nullptr), c.result);
        if (c.result == 0) {
            EXPECT_EQ(read_file(out), "hello");
        } else {
            EXPECT_FALSE(exists(out));
        }
    }
}

TEST_F(HttpGet, RequestBytesOnTheWire)
{
    std::string after;
    ScriptServer server([&](ScriptServer&, int fd, const std::string&) {
        // Anything sent after the blank line would show up here.
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 200) == 1) {
            char buf[256];
            const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0)
                after.assign(buf, static_cast<size_t>(n));
        }
        ScriptServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    const std::string port = std::to_string(server.port());
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        after.clear();
        const std::string url = "http://" + host + ":" + port + "/BlackBox/PLOV/PX310/version.txt";
        ASSERT_EQ(http_get(url.c_str(), out.c_str(), nullptr, 5000, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(server.request(), "GET /BlackBox/PLOV/PX310/version.txt HTTP/1.1\r\nHost: " + host + ":" + port +
                                        "\r\nConnection: keep-alive\r\nCache-Control: max-age=0\r\n\r\n");
        EXPECT_EQ(after, "");
    }
}

TEST_F(HttpGet, CancelBeforeTheCallAndDuringTheBody)
{
    {
        ScriptServer server([](ScriptServer&, int fd, const std::string&) {
            ScriptServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
        });
        const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/f.bin";
        int32_t run = 0;
        EXPECT_EQ(http_get(url.c_str(), out.c_str(), nullptr, 5000, nullptr, nullptr, &run), HTTP_ERR_CANCELLED);
        EXPECT_FALSE(exists(out));
    }

    const std::string body = pattern(65536);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 65536\r\n\r\n";
    ScriptServer server([&](ScriptServer& s, int fd, const std::string&) {
        ScriptServer::send_all(fd, head + body.substr(0, 8192));
        s.wait_release(10000);
        ScriptServer::send_all(fd, body.substr(8192));
    });
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/f.bin";
    int32_t recv = 0, total = 0, run = 1;
    std::atomic<int> result{1};
    std::thread t([&] { result = http_get(url.c_str(), out.c_str(), nullptr, 5000, &recv, &total, &run); });
    const bool half = wait_until([&] { return std::atomic_ref<int32_t>(recv).load() >= 8192; }, 10000);
    const bool partial_file = exists(out);
    std::atomic_ref<int32_t>(run).store(0);
    server.release();
    t.join();
    EXPECT_TRUE(half);
    EXPECT_TRUE(partial_file);
    EXPECT_EQ(std::atomic_ref<int32_t>(total).load(), 65536);
    EXPECT_EQ(result.load(), HTTP_ERR_CANCELLED);
    EXPECT_FALSE(exists(out));
}

// A host name is looked up on a helper thread: its answer is used, and a
// lookup that never answers delays no cancel (the resolver cannot be
// interrupted; the call stops waiting for it).
TEST_F(HttpGet, NameLookupAnswersAndACancelDoesNotWaitForIt)
{
    ScriptServer server([](ScriptServer&, int fd, const std::string&) {
        ScriptServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
    });
    const std::string url = "http://update.invalid:" + std::to_string(server.port()) + "/f.bin";
    http_set_resolver(&LoopbackResolver::resolve);
    EXPECT_EQ(http_get(url.c_str(), out.c_str(), nullptr, 5000, nullptr, nullptr, nullptr), HTTP_OK);
    EXPECT_EQ(read_file(out), "hello");
    std::filesystem::remove(out);

    StalledResolver::begin();
    http_set_resolver(&StalledResolver::resolve);
    int32_t run = 1;
    std::atomic<int> result{1};
    std::atomic<bool> returned{false};
    std::thread t([&] {
        result = http_get(url.c_str(), out.c_str(), nullptr, 5000, nullptr, nullptr, &run);
        returned = true;
    });
    ASSERT_TRUE(wait_until([] { return StalledResolver::waiting() == 1; }, kWaitMs));
    const auto start = std::chrono::steady_clock::now();
    std::atomic_ref<int32_t>(run).store(0);
    // The lookup never answers until let go: a cancel that waited for it
    // returns only after the bound.
    const bool quick = wait_until([&] { return returned.load(); }, kWaitMs);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    StalledResolver::release();  // lets the abandoned lookup end either way
    t.join();
    EXPECT_TRUE(quick) << "the cancel waited " << ms.count() << " ms for the resolver";
    EXPECT_EQ(result.load(), HTTP_ERR_CANCELLED);
    EXPECT_FALSE(exists(out));
    http_set_resolver(nullptr);
    EXPECT_TRUE(wait_until([] { return StalledResolver::waiting() == 0 && http_lookups_running() == 0; }, kWaitMs));
}

// Name lookups through the system resolver (getaddrinfo) whose name server,
// on 127.0.0.1 in namespaces of their own, holds its answers: requests
// cancelled during the lookup and retried wait for the one lookup of the
// name under way instead of starting one each; once the server answers,
// requests still waiting go on with that answer.
TEST_F(HttpGet, RetriesDuringAStalledLookupShareOneLookup)
{
    RUN_ISOLATED_OR_GO_ON("stalled-dns");
    StalledDns dns;
    ASSERT_TRUE(dns.ok()) << dns.error();
    if (!dns.lookups_reach_it(30000)) {
        isolated_skip("lookups do not reach the private name server (a name service cache answers them?)");
        GTEST_SKIP();
    }
    ScriptServer server([](ScriptServer&, int fd, const std::string&) {
        ScriptServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
    });
    const std::string name = "update.odrview.test";
    const std::string url = "http://" + name + ":" + std::to_string(server.port()) + "/f.bin";
    const int threads = thread_count();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        int32_t run = 1;
        std::atomic<int> result{1};
        std::thread t([&] { result = http_get(url.c_str(), out.c_str(), nullptr, 5000, nullptr, nullptr, &run); });
        ASSERT_TRUE(wait_until([] { return http_lookup_waiters() == 1; }, kWaitMs));
        ASSERT_TRUE(wait_until([&] { return dns.queries_for(name) >= 1; }, kWaitMs));
        std::atomic_ref<int32_t>(run).store(0);
        t.join();
        EXPECT_EQ(result.load(), HTTP_ERR_CANCELLED);
    }
    EXPECT_EQ(dns.queries_for(name), 1) << "each retry started a lookup of its own";
    EXPECT_EQ(http_lookups_running(), 1);
    EXPECT_EQ(thread_count(), threads + 1);  // the one lookup's helper

    // Two requests wait for it; the answer serves both.
    std::atomic<int> a{1}, b{1};
    const std::string out_b = dir / "b.bin";
    std::thread ta([&] { a = http_get(url.c_str(), out.c_str(), nullptr, 5000, nullptr, nullptr, nullptr); });
    std::thread tb([&] { b = http_get(url.c_str(), out_b.c_str(), nullptr, 5000, nullptr, nullptr, nullptr); });
    ASSERT_TRUE(wait_until([] { return http_lookup_waiters() == 2; }, kWaitMs));
    dns.answer_all();
    ta.join();
    tb.join();
    EXPECT_EQ(a.load(), HTTP_OK);
    EXPECT_EQ(b.load(), HTTP_OK);
    EXPECT_EQ(read_file(out_b), "hello");
    EXPECT_EQ(dns.queries_for(name), 1);
    EXPECT_TRUE(wait_until([] { return http_lookups_running() == 0; }, kWaitMs));
}

// No thread for a name lookup (the process limit lowered to the threads
// there are): the request fails with an error of its own, not as a host
// that does not exist, and creates no file; the update engine's checks fail
// and keep that cause.
TEST_F(HttpGet, LookupThatCannotStartIsItsOwnError)
{
    RUN_ISOLATED_OR_GO_ON("thread-limit");
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NPROC, &old), 0);
    rlimit low = old;
    low.rlim_cur = static_cast<rlim_t>(thread_count());
    ASSERT_EQ(setrlimit(RLIMIT_NPROC, &low), 0);
    struct Restore {
        rlimit limit;
        ~Restore() { setrlimit(RLIMIT_NPROC, &limit); }
    } restore{old};
    bool started = true;
    try {
        std::thread([] {}).join();
    } catch (const std::system_error&) {
        started = false;
    }
    if (started) {
        isolated_skip("the process limit does not stop threads here");
        GTEST_SKIP();
    }
    EXPECT_EQ(http_get("http://update.odrview.test:1/f.bin", out.c_str(), nullptr, 5000, nullptr, nullptr, nullptr),
              HTTP_ERR_LOOKUP_START);
    EXPECT_FALSE(exists(out));

    FWDL_set_server_url("http://update.odrview.test:1/BlackBox/");
    FWDL_CTX* ctx = nullptr;
    ASSERT_EQ(FWDL_init(&ctx, dir.path().c_str(), 0), 0);
    FIRMWARE_VERSION fw{};
    snprintf(fw.name, sizeof fw.name, "PX310");
    const FW_DESC row = {"PX310", "1.0.0.0"};
    EXPECT_EQ(FWDL_find_update_from_server(ctx, 1, &row, &fw), -3);
    EXPECT_EQ(ctx->fetch_error, HTTP_ERR_LOOKUP_START);
    VIEWER_VERSION rec{};
    EXPECT_EQ(FWDL_find_viewer_update_from_server(ctx, "1.0", &rec), -3);
    EXPECT_EQ(ctx->fetch_error, HTTP_ERR_LOOKUP_START);
    FWDL_deinit(ctx);
    FWDL_set_server_url("");
}

// A peer that stops talking gives a bounded failure at every stage: the call
// fails while the peer still holds the connection open.
TEST_F(HttpGet, SilentServerFailsInBoundedTime)
{
    sock_set_wait_limit_ms(200);
    // Deadlines past the peer's hold: only the time-out can end the call.
    http_set_deadlines(4 * kWaitMs, 4 * kWaitMs, HTTP_BODY_PER_64K_MS);
    struct Case {
        const char* name;
        std::string sent;
        int result;
    };
    const Case cases[] = {
        {"no reply", "", HTTP_ERR_NO_HEADER},
        // A reply begun is a reply that could not be read, not one never given.
        {"status line, then nothing", "HTTP/1.1 200 OK\r\n", HTTP_ERR_HEADER_LINE},
        {"half a header line", "HTTP/1.1 200 OK\r\nContent-Le", HTTP_ERR_HEADER_LINE},
        {"half the body", "HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n" + std::string(5000, 'b'),
         HTTP_ERR_RECV},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> gave_up{false};
        ScriptServer server([&](ScriptServer& s, int fd, const std::string&) {
            ScriptServer::send_all(fd, c.sent);
            if (!s.wait_release(kWaitMs))
                gave_up = true;  // the client would have waited for ever
        });
        const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/f.bin";
        // The time-out leaves a busy machine's server time for what it sends.
        EXPECT_EQ(http_get(url.c_str(), out.c_str(), nullptr, 5000, nullptr, nullptr, nullptr), c.result);
        EXPECT_FALSE(gave_up.load()) << "the call ended only when the peer closed";
        EXPECT_FALSE(exists(out));
        server.release();
    }
    http_set_deadlines(HTTP_HEADER_DEADLINE_MS, HTTP_BODY_BASE_MS, HTTP_BODY_PER_64K_MS);
    sock_set_wait_limit_ms(10000);
}

TEST_F(HttpGet, RefusedConnectionAndBadUrls)
{
    // A port that was free a moment ago: nobody listens there.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/f.bin";
    const int r = http_get(url.c_str(), out.c_str(), nullptr, 1000, nullptr, nullptr, nullptr);
    EXPECT_TRUE(r == HTTP_ERR_CONNECT || r == HTTP_ERR_SEND) << r;

    for (const char* bad : {"https://127.0.0.1/x", "no-scheme", "http://127.0.0.1/a\r\nX-Injected: 1"})
        EXPECT_EQ(http_get(bad, out.c_str(), nullptr, 1000, nullptr, nullptr, nullptr), HTTP_ERR_URL) << bad;
    // A request that does not fit the request buffer is not sent.
    ScriptServer server([](ScriptServer&, int, const std::string&) {});
    const std::string huge = "http://127.0.0.1:" + std::to_string(server.port()) + "/" + std::string(3000, 'a');
    EXPECT_EQ(http_get(huge.c_str(), out.c_str(), nullptr, 1000, nullptr, nullptr, nullptr), HTTP_ERR_SEND);
    EXPECT_EQ(server.request(), "");
    EXPECT_FALSE(exists(out));
}

} // namespace
