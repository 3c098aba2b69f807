// SPDX-License-Identifier: GPL-3.0-or-later
#include "test_support.h"

#include "md5.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace updtest {

TempDir::TempDir()
{
    char tmpl[] = "/tmp/odr_update_test.XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void write_file(const std::string& path, const std::string& data)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string md5_hex(const std::string& data)
{
    MD5_CTX c;
    MD5Init(&c);
    MD5Update(&c, data.data(), static_cast<uint32_t>(data.size()));
    MD5Final(&c);
    char hex[33];
    MD5HexDigest(&c, hex, sizeof hex);
    return hex;
}

std::string pattern(size_t n)
{
    std::string s(n, '\0');
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 16);
    }
    return s;
}

PyServer::PyServer(const std::string& dir)
{
    int out[2];
    if (pipe(out) != 0)
        throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        const std::string script = std::string(UPDATE_TEST_DIR) + "/serve_dir.py";
        execlp(PYTHON3_EXE, PYTHON3_EXE, script.c_str(), dir.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 100) == 1) {
            char buf[64];
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0)
                break;
            line.append(buf, static_cast<size_t>(n));
        }
    }
    close(out[0]);
    port_ = atoi(line.c_str());
    if (port_ <= 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        throw std::runtime_error("python server did not start");
    }
}

PyServer::~PyServer()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

std::string PyServer::base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

ScriptServer::ScriptServer(Handler handler) : handler_(std::move(handler))
{
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listen_fd_, 8) != 0)
        throw std::runtime_error("listen failed");
    socklen_t len = sizeof a;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
}

ScriptServer::~ScriptServer()
{
    stop_ = true;
    release();
    thread_.join();
    close(listen_fd_);
}

void ScriptServer::run()
{
    while (!stop_) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (poll(&p, 1, 20) != 1)
            continue;
        const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::string req;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (req.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd q{fd, POLLIN, 0};
            if (poll(&q, 1, 50) != 1)
                continue;
            char buf[1024];
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            req.append(buf, static_cast<size_t>(n));
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            request_ = req;
        }
        handler_(*this, fd, req);
        close(fd);
    }
}

std::string ScriptServer::request()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return request_;
}

void ScriptServer::release()
{
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    cv_.notify_all();
}

bool ScriptServer::wait_release(int timeout_ms)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return released_; });
}

bool ScriptServer::send_all(int fd, const std::string& data)
{
    size_t off = 0;
    while (off < data.size()) {
        const ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

bool wait_until(const std::function<bool()>& pred, int timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

int LoopbackResolver::resolve(const char*, uint32_t* ipv4)
{
    *ipv4 = htonl(INADDR_LOOPBACK);
    return 0;
}

namespace {
std::mutex g_stall_mutex;
std::condition_variable g_stall_cv;
bool g_stall_released = false;
int g_stall_waiting = 0;
int g_stall_calls = 0;
} // namespace

int StalledResolver::resolve(const char*, uint32_t*)
{
    std::unique_lock<std::mutex> lock(g_stall_mutex);
    ++g_stall_waiting;
    ++g_stall_calls;
    g_stall_cv.wait(lock, [] { return g_stall_released; });
    --g_stall_waiting;
    return -1;
}

void StalledResolver::begin()
{
    std::lock_guard<std::mutex> lock(g_stall_mutex);
    g_stall_released = false;
}

void StalledResolver::release()
{
    {
        std::lock_guard<std::mutex> lock(g_stall_mutex);
        g_stall_released = true;
    }
    g_stall_cv.notify_all();
}

int StalledResolver::waiting()
{
    std::lock_guard<std::mutex> lock(g_stall_mutex);
    return g_stall_waiting;
}

int StalledResolver::calls()
{
    std::lock_guard<std::mutex> lock(g_stall_mutex);
    return g_stall_calls;
}

} // namespace updtest
