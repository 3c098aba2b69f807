// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers of the update tests: temporary folders, files, two local HTTP
// servers (a folder served by Python's http.server, and a scripted one that
// can misbehave on purpose), a name server that holds its answers, and
// test runs set apart in a child process (namespaces, a thread limit).
#pragma once

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace updtest {

class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void write_file(const std::string& path, const std::string& data);
std::string read_file(const std::string& path);
bool exists(const std::string& path);
std::string md5_hex(const std::string& data);
std::string pattern(size_t n);  // n bytes of varied content

// Takes every name the update engine may give a file called name in folder:
// name itself and "base (2).ext" up to "base (999).ext", each a file.
void take_every_name(const std::string& folder, const std::string& name);

// Points the desktop's Documents folder ($XDG_CONFIG_HOME/user-dirs.dirs)
// at path while it lives, and removes that setting again when it goes.
class DocumentsAt {
public:
    explicit DocumentsAt(const std::string& path);
    ~DocumentsAt();
    DocumentsAt(const DocumentsAt&) = delete;
    DocumentsAt& operator=(const DocumentsAt&) = delete;

private:
    std::string file_;
};

// Serves a folder with serve_dir.py.
class PyServer {
public:
    explicit PyServer(const std::string& dir);
    ~PyServer();
    int port() const { return port_; }
    std::string base() const;  // "http://127.0.0.1:PORT/"

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// Accepts connections on 127.0.0.1 and hands each one, with the request bytes
// read up to the blank line, to a handler run on the server's thread.
class ScriptServer {
public:
    using Handler = std::function<void(ScriptServer&, int fd, const std::string& request)>;
    explicit ScriptServer(Handler handler);
    ~ScriptServer();
    int port() const { return port_; }
    std::string request();             // request of the last connection
    void release();                    // wakes a handler in wait_release
    bool wait_release(int timeout_ms); // for handlers
    static bool send_all(int fd, const std::string& data);

private:
    void run();
    Handler handler_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable cv_;
    bool released_ = false;
    std::string request_;
    std::thread thread_;
};

// Name lookups for http_set_resolver. LoopbackResolver answers 127.0.0.1 for
// every name. StalledResolver never answers until released (a resolver that
// waits for its time-out); begin() before use, release() at the end of the
// test lets the abandoned lookups finish.
struct LoopbackResolver {
    static int resolve(const char* host, uint32_t* ipv4);
};
struct StalledResolver {
    static int resolve(const char* host, uint32_t* ipv4);
    static void begin();
    static void release();
    static int waiting();  // lookups blocked now
    static int calls();    // lookups asked for since the program started
};

// ---- The current test, again, in a child process set apart ----
//
// run_isolated(mode) runs the current test again in a child process of this
// test program (only it selected), prepared before it starts:
//   "stalled-dns": private mount and network namespaces (and a user namespace
//     when not root) whose /etc/resolv.conf names 127.0.0.1 as the only name
//     server and whose /etc/nsswitch.conf asks it for host names; the
//     loopback is up. Lookups go through the system resolver (getaddrinfo)
//     to a StalledDns of the test.
//   "thread-limit": a user of its own (root: an unused uid; others: a user
//     namespace), so that the test can lower RLIMIT_NPROC to the threads it
//     has and thread creation fails for real.
// Inside, isolated(mode) is true and the test does its work; isolated_skip()
// tells the parent to skip. Outside, the result says whether the child
// passed, or why it was skipped (namespaces refused, e.g. in a chroot).
struct IsolatedRun {
    bool skipped = false;
    std::string reason;  // why it was skipped
    bool passed = false;
};
IsolatedRun run_isolated(const char* mode);
bool isolated(const char* mode);
void isolated_skip(const std::string& reason);

// Threads of this process now.
int thread_count();

// A name server on 127.0.0.1:53 (inside "stalled-dns") that holds every
// query unanswered until answer_all(), and then answers every held and later
// query for A records with 127.0.0.1.
class StalledDns {
public:
    StalledDns();
    ~StalledDns();
    bool ok() const { return fd_ >= 0; }
    const std::string& error() const { return error_; }
    // Looks a name up through getaddrinfo and waits until the query arrives
    // (then answers it): false when lookups do not reach this server.
    bool lookups_reach_it(int timeout_ms);
    int queries_for(const std::string& name);  // distinct A queries seen for the name
    void answer_all();

private:
    void run();
    void reply(const std::string& query, const void* addr, unsigned addr_len);
    int fd_ = -1;
    std::string error_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    bool answering_ = false;
    struct Held {
        std::string query;
        std::string addr;
    };
    std::vector<Held> held_;
    std::vector<std::pair<std::string, int>> seen_;  // name, query id
    std::thread thread_;
};

// Polls pred every 2 ms for at most timeout_ms.
bool wait_until(const std::function<bool()>& pred, int timeout_ms);

} // namespace updtest

// In a test: outside the child set apart by mode, runs the test there and
// reports its outcome (and returns); inside, goes on with the test.
#define RUN_ISOLATED_OR_GO_ON(mode)                                                  \
    if (!updtest::isolated(mode)) {                                                  \
        const updtest::IsolatedRun run_ = updtest::run_isolated(mode);               \
        if (run_.skipped)                                                            \
            GTEST_SKIP() << run_.reason;                                             \
        EXPECT_TRUE(run_.passed) << "the run set apart failed (its output is above)"; \
        return;                                                                      \
    }
