// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers of the update tests: temporary folders, files, and two local HTTP
// servers (a folder served by Python's http.server, and a scripted one that
// can misbehave on purpose).
#pragma once

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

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

// Polls pred every 2 ms for at most timeout_ms.
bool wait_until(const std::function<bool()>& pred, int timeout_ms);

} // namespace updtest
