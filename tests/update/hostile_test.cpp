// SPDX-License-Identifier: GPL-3.0-or-later
// The update engine against servers that misbehave: slow or endless
// replies, lying lengths, missing status lines, names that do not fit or are
// taken. In each case the client ends before the server gives up its reply
// (a client that only waited for that end would hang on a real server), with a
// fixed set of files left behind.
#include "fwdl.h"
#include "http.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using namespace updtest;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kModel = "PX310";

// A slow reply goes on until the client goes or this long has passed: a
// client that is still there then would have waited for ever. Far above the
// deadlines the cases set (a busy machine adds to those), and above the
// header deadline a forgotten setting would leave (10 s).
constexpr int kReplyEndsMs = 30000;

// One scripted reply: head and body, the body at once or one byte per
// trickle_ms (until the client goes or kReplyEndsMs passed).
struct Reply {
    std::string head;
    std::string body;
    int trickle_ms = 0;
    int head_line_ms = 0;  // >0: after head, one more header line every so often, forever
};

Reply ok(const std::string& body)
{
    return {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n", body};
}

// body as one chunk of the chunked transfer coding, and the last chunk.
std::string chunked(const std::string& body)
{
    char size[16];
    snprintf(size, sizeof size, "%zx\r\n", body.size());
    return size + body + "\r\n0\r\n\r\n";
}

// Serves routes by request path; anything else is a 404.
class RouteServer {
public:
    explicit RouteServer(std::map<std::string, Reply> routes)
        : routes_(std::move(routes)), server_([this](ScriptServer&, int fd, const std::string& req) { serve(fd, req); })
    {
    }
    ~RouteServer() { stop_ = true; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(server_.port()) + "/BlackBox/"; }
    // A slow reply ran until its own end with the client still there.
    bool outlasted() const { return outlasted_; }
    // Requests for this path (under /BlackBox/) taken so far.
    int requests(const std::string& path) const
    {
        std::lock_guard<std::mutex> lock(seen_lock_);
        return static_cast<int>(std::count(seen_.begin(), seen_.end(), path));
    }

private:
    void serve(int fd, const std::string& req)
    {
        const size_t a = req.find(' ');
        const size_t b = req.find(' ', a + 1);
        const std::string path = a == std::string::npos ? "" : req.substr(a + 1, b - a - 1);
        const std::string route = path.substr(std::min(path.size(), sizeof "/BlackBox/" - 1));
        {
            std::lock_guard<std::mutex> lock(seen_lock_);
            seen_.push_back(route);
        }
        const auto it = routes_.find(route);
        if (it == routes_.end()) {
            ScriptServer::send_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        const Reply& r = it->second;
        if (!ScriptServer::send_all(fd, r.head))
            return;
        const auto end = Clock::now() + std::chrono::milliseconds(kReplyEndsMs);
        if (r.head_line_ms > 0) {
            while (!stop_ && ScriptServer::send_all(fd, "X-Slow: yes\r\n")) {
                if (Clock::now() >= end) {
                    outlasted_ = true;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(r.head_line_ms));
            }
            return;
        }
        if (r.trickle_ms == 0) {
            ScriptServer::send_all(fd, r.body);
            return;
        }
        for (char c : r.body) {
            if (stop_ || !ScriptServer::send_all(fd, std::string(1, c)))
                return;
            if (Clock::now() >= end) {
                outlasted_ = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(r.trickle_ms));
        }
    }

    std::map<std::string, Reply> routes_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> outlasted_{false};
    mutable std::mutex seen_lock_;
    std::vector<std::string> seen_;
    ScriptServer server_;
};

class Hostile : public ::testing::Test {
protected:
    TempDir dir;

    void SetUp() override
    {
        // Deadlines shorter than the defaults, so that each slow case ends
        // within seconds, yet long enough for the good replies of every case
        // on a busy machine: headers 8 s in all, bodies 6 s plus 1 s per
        // 64 KiB. Far below the server's own end of a slow reply.
        http_set_deadlines(8000, 6000, 1000);
    }
    void TearDown() override
    {
        http_set_deadlines(HTTP_HEADER_DEADLINE_MS, HTTP_BODY_BASE_MS, HTTP_BODY_PER_64K_MS);
        FWDL_set_server_url("");
    }

    std::vector<std::string> listing() const
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

const std::string kFw = pattern(70000);
const std::string kList = "[FW]\nver=1.5.0.0\nname=fw.bin\ndate=2026-01-02\n";

std::map<std::string, Reply> good_routes()
{
    return {{std::string(kModel) + "/version.txt", ok(kList)},
            {std::string(kModel) + "/fw.bin.txt", ok(md5_hex(kFw) + "\n")},
            {std::string(kModel) + "/fw.bin", ok(kFw)}};
}

struct Case {
    const char* name;
    std::map<std::string, Reply> routes;  // changes to the good routes
    int check;                            // firmware check result
    int run;                              // run result (only when the check gave 1)
    std::vector<std::string> user_files;  // in the folder before, untouched after
    std::vector<std::string> left;        // the folder afterwards
    int http = 0;                         // the failed fetch's http_get result (check -3, or a failed run)
};

TEST_F(Hostile, EngineTableTimeBoundsAndLeftovers)
{
    const std::string list = std::string(kModel) + "/version.txt";
    const std::string md5 = std::string(kModel) + "/fw.bin.txt";
    const std::string fw = std::string(kModel) + "/fw.bin";
    const std::string huge = "HTTP/1.1 200 OK\r\nContent-Length: 2147483647\r\n\r\n";
    const Case cases[] = {
        {"good", {}, 1, 0, {}, {"fw.bin", "fw.bin.txt"}},
        {"list: a header line every 0.3 s, forever", {{list, {"HTTP/1.1 200 OK\r\n", "", 0, 300}}}, -3, 0, {}, {},
         HTTP_ERR_HEADER_LINE},
        {"list: body at a byte every 0.5 s", {{list, {ok(kList).head, kList, 500}}}, -3, 0, {}, {}, HTTP_ERR_RECV},
        {"list: Content-Length 2147483647", {{list, {huge, kList}}}, -3, 0, {}, {}, HTTP_ERR_TOO_LARGE},
        {"list: no status line", {{list, {"Content-Length: 44\r\n\r\n", kList}}}, -3, 0, {}, {}, HTTP_ERR_BAD_STATUS},
        {"list: not found", {{list, {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", ""}}}, -3, 0, {}, {}, -404},
        {"list: file name of 300 characters", {{list, ok("[FW]\nver=2.0.0.0\nname=" + std::string(300, 'n') + "\n")}},
         -4, 0, {}, {}},
        {"list: file name too long for the record",
         {{list, ok("[FW]\nver=2.0.0.0\nname=" + std::string(64, 'n') + "\n")}}, -4, 0, {}, {}},
        {"list: chunked with a Content-Length",
         {{list, {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: " + std::to_string(kList.size()) +
                      "\r\n\r\n",
                  chunked(kList)}}},
         -3, 0, {}, {}, HTTP_ERR_TRANSFER_CODING},
        {"companion: Content-Length 2147483647", {{md5, {huge, ""}}}, 1, -4, {}, {}, HTTP_ERR_TOO_LARGE},
        {"companion: no status line", {{md5, {"Content-Length: 33\r\n\r\n", md5_hex(kFw) + "\n"}}}, 1, -4, {}, {},
         HTTP_ERR_BAD_STATUS},
        {"companion: server error", {{md5, {"HTTP/1.0 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n", ""}}},
         1, -4, {}, {}, -500},
        {"file: a header line every 0.3 s", {{fw, {"HTTP/1.1 200 OK\r\n", "", 0, 300}}}, 1, -8, {}, {}, HTTP_ERR_HEADER_LINE},
        {"file: body at a byte every 0.1 s", {{fw, {ok(kFw).head, kFw, 100}}}, 1, -8, {}, {}, HTTP_ERR_RECV},
        {"file: no status line", {{fw, {"Content-Length: 70000\r\n\r\n", kFw}}}, 1, -8, {}, {}, HTTP_ERR_BAD_STATUS},
        {"file: digest mismatch", {{md5, ok(md5_hex("other") + "\n")}}, 1, -8, {}, {}, HTTP_ERR_MD5},
        {"file: chunked with the file's Content-Length",
          {{fw, {"HTTP/1.1 200 OK\r\nContent-Length: 70000\r\nTransfer-Encoding: chunked\r\n\r\n", chunked(kFw)}}}, 1,
         -8, {}, {}, HTTP_ERR_TRANSFER_CODING},
        {"names taken by the user's files",
         {},
         1,
         0,
         {"fw.bin", "fw.bin.txt", "a.arm", "a.txt", "new_version.txt", "version.txt"},
         {"a.arm", "a.txt", "fw (2).bin", "fw (2).bin.txt", "fw.bin", "fw.bin.txt", "new_version.txt", "version.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directories(dir.path());
        for (const auto& f : c.user_files)
            write_file(dir / f, "user's own " + f);

        auto routes = good_routes();
        for (const auto& [path, reply] : c.routes)
            routes[path] = reply;
        RouteServer server(routes);
        FWDL_set_server_url(server.base().c_str());

        FWDL_CTX* ctx = nullptr;
        ASSERT_EQ(FWDL_init(&ctx, dir.path().c_str(), 0), 0);
        FIRMWARE_VERSION rec{};
        snprintf(rec.name, sizeof rec.name, "%s", kModel);
        const FW_DESC table[1] = {{kModel, "1.0.0.0"}};
        EXPECT_EQ(FWDL_find_update_from_server(ctx, 1, table, &rec), c.check);
        // What the failed fetch met is kept for the message that says so.
        if (c.check == -3) {
            EXPECT_EQ(ctx->fetch_error, c.http);
        }
        int progress = 0;
        if (c.check == 1) {
            ASSERT_EQ(FWDL_download(ctx), 0);
            wait_until([&] {
                progress = FWDL_get_progress(ctx);
                return progress == 100 || progress < 0;
            }, 30000);
            EXPECT_EQ(progress, c.run == 0 ? 100 : c.run);
            EXPECT_EQ(ctx->run_fetch_error, c.http);
            if (c.run == 0) {
                const std::string saved = FWDL_saved_file(ctx);
                EXPECT_EQ(read_file(dir / saved), kFw);
                EXPECT_EQ(saved, c.user_files.empty() ? "fw.bin" : "fw (2).bin");
            }
        }
        FWDL_deinit(ctx);
        EXPECT_FALSE(server.outlasted()) << "the client waited for the server to give up";
        EXPECT_EQ(listing(), c.left);
        for (const auto& f : c.user_files)
            EXPECT_EQ(read_file(dir / f), "user's own " + f) << f;
    }
}

// Cancelling a run against a server that trickles a byte a second: the
// cancel returns while the server still trickles (deadlines longer than the
// server's reply: only the cancel can end the run) and the partial file is
// gone, whatever stage the run is in.
TEST_F(Hostile, CancelDuringATrickleReturnsAtOnce)
{
    http_set_deadlines(2 * kReplyEndsMs, 2 * kReplyEndsMs, HTTP_BODY_PER_64K_MS);
    const std::string md5 = std::string(kModel) + "/fw.bin.txt";
    const std::string fw = std::string(kModel) + "/fw.bin";
    struct Stage {
        const char* name;
        std::string path;
        Reply reply;
    };
    const Stage stages[] = {
        {"companion body", md5, {ok(md5_hex(kFw)).head, md5_hex(kFw), 1000}},
        {"file headers", fw, {"HTTP/1.1 200 OK\r\n", "", 0, 1000}},
        {"file body", fw, {ok(kFw).head, kFw, 1000}},
    };
    for (const auto& s : stages) {
        SCOPED_TRACE(s.name);
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directories(dir.path());
        auto routes = good_routes();
        routes[s.path] = s.reply;
        RouteServer server(routes);
        FWDL_set_server_url(server.base().c_str());
        FWDL_CTX* ctx = nullptr;
        ASSERT_EQ(FWDL_init(&ctx, dir.path().c_str(), 0), 0);
        FIRMWARE_VERSION rec{};
        snprintf(rec.name, sizeof rec.name, "%s", kModel);
        const FW_DESC table[1] = {{kModel, "1.0.0.0"}};
        ASSERT_EQ(FWDL_find_update_from_server(ctx, 1, table, &rec), 1);
        ASSERT_EQ(FWDL_download(ctx), 0);
        // The run has come to the stage's slow reply.
        EXPECT_TRUE(wait_until([&] { return server.requests(s.path) > 0; }, kReplyEndsMs));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a trickled byte or so
        EXPECT_EQ(FWDL_get_progress(ctx), 0);
        EXPECT_EQ(FWDL_deinit(ctx), 0);
        EXPECT_FALSE(server.outlasted()) << "the cancel waited for the server to give up";
        EXPECT_TRUE(listing().empty());
    }
}

// Every wait of the client notices a cleared run flag: a peer that accepts
// and says nothing, one that stops mid-line, one that trickles the body. The
// call returns while the peer still holds on (its deadlines and time-out are
// longer than the peer's hold: only the flag can end it).
TEST(HttpCancel, EveryWaitNoticesTheRunFlag)
{
    struct Case {
        const char* name;
        std::string sent;
        bool trickle;
    };
    const Case cases[] = {
        {"no reply", "", false},
        {"half a header line", "HTTP/1.1 200 OK\r\nContent-Le", false},
        {"trickling body", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", true},
    };
    http_set_deadlines(2 * kReplyEndsMs, 2 * kReplyEndsMs, HTTP_BODY_PER_64K_MS);
    TempDir dir;
    const std::string out = dir / "out.bin";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> holding{false}, gave_up{false};
        ScriptServer server([&](ScriptServer& s, int fd, const std::string&) {
            ScriptServer::send_all(fd, c.sent);
            holding = true;
            const auto end = Clock::now() + std::chrono::milliseconds(kReplyEndsMs);
            do {
                if (c.trickle && !ScriptServer::send_all(fd, "x"))
                    return;
                if (Clock::now() >= end) {
                    gave_up = true;
                    return;
                }
            } while (!s.wait_release(c.trickle ? 1000 : 100));
        });
        const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/f.bin";
        int32_t run = 1;
        std::atomic<int> result{1};
        std::thread t([&] { result = http_get(url.c_str(), out.c_str(), nullptr, 2 * kReplyEndsMs, nullptr, nullptr, &run); });
        EXPECT_TRUE(wait_until([&] { return holding.load(); }, kReplyEndsMs));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // into the wait after what was sent
        std::atomic_ref<int32_t>(run).store(0);
        t.join();
        EXPECT_FALSE(gave_up.load()) << "the call returned only when the peer let go";
        server.release();
        EXPECT_EQ(result.load(), HTTP_ERR_CANCELLED);
        EXPECT_FALSE(exists(out));
    }
    http_set_deadlines(HTTP_HEADER_DEADLINE_MS, HTTP_BODY_BASE_MS, HTTP_BODY_PER_64K_MS);
}

} // namespace
