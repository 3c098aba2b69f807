// SPDX-License-Identifier: GPL-3.0-or-later
#include "test_support.h"

#include "md5.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace updtest {

// Gives the update tests their surroundings: scratch folders and files, local HTTP and DNS servers
// whose answers can be held back, resolvers that succeed at once or block, and a way to run the
// current test again in a child process. The servers each work on a thread or process of their
// own, started by the constructor and ended by the destructor. Tests steer them through flags and
// queues kept under a mutex. The child run passes its mode and the path of a skip file through the
// environment, and reports setup trouble through a pipe.
TempDir::TempDir()
{
    char tmpl[] = "/tmp/odr_update_test.XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir()
{
    // The error_code overload keeps a failed removal from throwing out of a destructor.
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

// Fills the folder with the plain name and its numbered forms from 2 to 999. For "a.pdf" these are
// "a.pdf", "a (2).pdf" and so on up to "a (999).pdf".
void take_every_name(const std::string& folder, const std::string& name)
{
    // Without a dot, rfind gives npos: base is then the whole name and ext stays empty.
    const size_t dot = name.rfind('.');
    const std::string base = name.substr(0, dot), ext = dot == std::string::npos ? "" : name.substr(dot);
    write_file(folder + "/" + name, "user's own");
    for (int k = 2; k < 1000; ++k)
        write_file(folder + "/" + base + " (" + std::to_string(k) + ")" + ext, "user's own");
}

DocumentsAt::DocumentsAt(const std::string& path)
{
    const char* config = getenv("XDG_CONFIG_HOME");
    if (config == nullptr || *config == '\0')
        throw std::runtime_error("XDG_CONFIG_HOME is not set");
    file_ = std::string(config) + "/user-dirs.dirs";
    write_file(file_, "XDG_DOCUMENTS_DIR=\"" + path + "\"\n");
}

DocumentsAt::~DocumentsAt() { unlink(file_.c_str()); }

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

// The same n gives the same bytes on each run, and a shorter pattern is a prefix of a longer one.
// The bytes come from bits 16 to 23 of the state, since the low bits of such a generator repeat
// after few steps.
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

// Starts the script with its standard output on a pipe and waits for one line, which holds the
// port number. Once the constructor returns, the port is known.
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
        // Reached only when exec fails. _exit ends the child without running the exit handlers it
        // copied from the parent.
        _exit(127);
    }
    // The parent gives up its write end so that a child that dies early shows as end of file, not
    // as a wait for the full 20 seconds.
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
    // atoi gives 0 for empty or non-numeric text, so a time-out and an early exit of the script
    // both end up here.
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

// Port 0 lets the kernel choose a free port, which getsockname then reads back. The thread starts
// last because run() uses the listening socket at once.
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
    // A handler may be blocked in wait_release(). Without this the join would last until that wait
    // timed out. The socket is closed after the join because run() polls it until then.
    release();
    thread_.join();
    close(listen_fd_);
}

// Serves one connection at a time: reads up to the blank line that ends the headers, stores the
// text for request(), then hands the socket to the handler and closes it afterwards.
void ScriptServer::run()
{
    while (!stop_) {
        pollfd p{listen_fd_, POLLIN, 0};
        // The short time-out is what lets the loop notice stop_ when no client connects.
        if (poll(&p, 1, 20) != 1)
            continue;
        const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::string req;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // After five seconds, or when the peer closes, the handler gets whatever has arrived,
        // which may be an incomplete or empty request.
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
        // Called with the mutex free, because a handler that calls wait_release() or request()
        // takes it itself. The request is already stored, so a test can read it while the handler
        // is held.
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
    // The predicate is tested before waiting, so a release() that came first is not lost. The
    // result is false when the time runs out unreleased.
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return released_; });
}

bool ScriptServer::send_all(int fd, const std::string& data)
{
    size_t off = 0;
    while (off < data.size()) {
        // send may take only part of the data, so the loop goes on from off. MSG_NOSIGNAL turns a
        // closed peer into an error return instead of a SIGPIPE that would end the test program.
        const ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

// ---- The current test, again, in a child process set apart ----

namespace {

constexpr const char* kIsolatedEnv = "ODR_ISOLATED";
constexpr const char* kSkipEnv = "ODR_ISOLATED_SKIP";

// Between fork and exec only async-signal-safe calls: these write what
// failed and the errno to the parent, and end the child.
[[noreturn]] void child_fail(int fd, const char* what)
{
    // Saved first, before another call can change it.
    const int err = errno;
    char buf[256];
    size_t n = 0;
    // The cap of 200 leaves room for the 15 characters of the fixed text and at most 10 digits,
    // 225 in all, within the 256 of buf.
    for (const char* p = what; *p && n < 200; ++p)
        buf[n++] = *p;
    for (const char* p = " failed, errno "; *p; ++p)
        buf[n++] = *p;
    char digits[12];
    int k = 0;
    unsigned e = static_cast<unsigned>(err);
    // Digits come out lowest first and are copied backwards: 13 is stored as '3', '1' and written
    // as "13". The do loop makes 0 print one digit.
    do {
        digits[k++] = static_cast<char>('0' + e % 10);
        e /= 10;
    } while (e != 0 && k < 11);
    while (k > 0)
        buf[n++] = digits[--k];
    (void)!write(fd, buf, n);
    // The parent goes by the text in the pipe, not by this status.
    _exit(77);
}

bool write_text(const char* path, const char* text)
{
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const ssize_t want = static_cast<ssize_t>(strlen(text));
    // The whole text must go in one write: the kernel accepts an id map only once per namespace,
    // so a rest could not follow.
    const bool ok = write(fd, text, static_cast<size_t>(want)) == want;
    close(fd);
    return ok;
}

bool loopback_up()
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq ifr{};
    memcpy(ifr.ifr_name, "lo", 3);
    bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    if (ok) {
        ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
        ok = ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    }
    close(fd);
    return ok;
}

// In the child: a user namespace whose uid and gid 0 are ours.
void own_user_namespace(int report, int extra_flags, const char* uid_map, const char* gid_map)
{
    // Namespaces asked for in the same call belong to the new user namespace, which gives an
    // ordinary user the rights to mount and to configure the network inside them.
    if (unshare(CLONE_NEWUSER | extra_flags) != 0)
        child_fail(report, "unshare of a user namespace");
    (void)write_text("/proc/self/setgroups", "deny");
    // An unprivileged process may write gid_map only after setgroups has been denied, so the order
    // matters. The result of that earlier write is ignored because a refusal that matters shows up
    // here.
    if (!write_text("/proc/self/uid_map", uid_map) || !write_text("/proc/self/gid_map", gid_map))
        child_fail(report, "writing the user namespace's id maps");
}

} // namespace

// True only in a child that run_isolated() started with this same mode; elsewhere the variable is
// unset or differs.
bool isolated(const char* mode)
{
    const char* m = getenv(kIsolatedEnv);
    return m != nullptr && strcmp(m, mode) == 0;
}

// Leaves the reason in a file that run_isolated() looks at before the exit status, so the run
// counts as skipped even if the child exits with 0.
void isolated_skip(const std::string& reason)
{
    if (const char* path = getenv(kSkipEnv))
        write_file(path, reason);
}

// Runs the current test again in a fresh process and sorts the outcome into skipped, passed or
// neither, which means failed. It must be called from inside a running test, since the filter is
// built from the current test's names. Everything that allocates memory is prepared before the
// fork, because the child of a threaded process may make only async-signal-safe calls until it
// execs.
IsolatedRun run_isolated(const char* mode)
{
    IsolatedRun out;
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    char exe[4096];
    // readlink adds no NUL, so one byte is kept back for it.
    const ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (len <= 0) {
        out.skipped = true;
        out.reason = "the test program's path is unknown";
        return out;
    }
    exe[len] = '\0';
    const bool dns = strcmp(mode, "stalled-dns") == 0;
    const bool root = geteuid() == 0;

    TempDir dir;
    // mkdtemp makes the folder private to its owner; the child may run under another uid and has
    // to get in.
    chmod(dir.path().c_str(), 0755);
    const std::string skip_file = dir / "skip";
    const std::string resolv = dir / "resolv.conf";
    const std::string nss = dir / "nsswitch.conf";
    const bool have_nss = exists("/etc/nsswitch.conf");
    // The long time-out and the five attempts keep an unanswered lookup pending instead of letting
    // it fail soon.
    write_file(resolv, "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n");
    // With only files and dns as sources, a name missing from the hosts file has to go to the name
    // server above.
    write_file(nss, "hosts: files dns\n");
    // Each map covers a single id: "0 1000 1" makes user 1000 outside appear as 0 inside. The ids
    // are read here, before the new namespace exists, because there they would be unmapped.
    const std::string uid_map = "0 " + std::to_string(getuid()) + " 1";
    const std::string gid_map = "0 " + std::to_string(getgid()) + " 1";
    // Root runs the thread-limited child as an otherwise unused uid: its
    // process count is this child's alone, and root's exemption is gone.
    const uid_t private_id = 0x6f640000u + static_cast<uid_t>(getpid() & 0xffff);

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string v(*e);
        // The prefix also matches the skip variable, so a nested run inherits neither. XAUTHORITY
        // is dropped where a copy replaces it, since with two entries getenv could find the old
        // one.
        if (v.rfind(kIsolatedEnv, 0) == 0 || (!dns && root && v.rfind("XAUTHORITY=", 0) == 0))
            continue;
        env.push_back(v);
    }
    env.push_back(std::string(kIsolatedEnv) + "=" + mode);
    env.push_back(std::string(kSkipEnv) + "=" + skip_file);
    // The folder is handed over as well, so that the child can create its skip file there.
    if (!dns && root) {
        // The X server's cookie, readable by that uid.
        if (const char* xauth = getenv("XAUTHORITY")) {
            const std::string copy = dir / "Xauthority";
            write_file(copy, read_file(xauth));
            (void)!chown(copy.c_str(), private_id, private_id);
            env.push_back("XAUTHORITY=" + copy);
        }
        (void)!chown(dir.path().c_str(), private_id, private_id);
    }
    // These pointers lead into the strings of env, which must not change or grow from here until
    // the exec.
    std::vector<char*> envp;
    for (auto& v : env)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string arg0(exe), arg1(filter);
    char* argv[] = {arg0.data(), arg1.data(), nullptr};

    int report[2];
    // Close-on-exec makes the pipe a signal: a successful exec closes the write end and the parent
    // reads nothing, while a failed setup leaves its message.
    if (pipe2(report, O_CLOEXEC) != 0) {
        out.skipped = true;
        out.reason = "no pipe";
        return out;
    }
    // Puts what the parent has buffered ahead of the child's own output.
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int w = report[1];
        if (dns) {
            // Root first tries without a user namespace and falls back to one if that is refused,
            // as may happen in a container.
            if (!root || unshare(CLONE_NEWNS | CLONE_NEWNET) != 0)
                own_user_namespace(w, CLONE_NEWNS | CLONE_NEWNET, uid_map.c_str(), gid_map.c_str());
            // With shared propagation the bind mounts below would also appear outside the child.
            if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                child_fail(w, "making the mounts private");
            if (mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
                child_fail(w, "bind-mounting a private /etc/resolv.conf");
            // A bind mount needs an existing target, so a system without this file is left as it
            // is.
            if (have_nss && mount(nss.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0)
                child_fail(w, "bind-mounting a private /etc/nsswitch.conf");
            if (!loopback_up())
                child_fail(w, "bringing the loopback up");
        } else if (root) {
            // Groups and gid go before the uid, because the right to change them is lost with it.
            // Setting the real, effective and saved ids leaves no way back to root.
            if (setgroups(0, nullptr) != 0 || setresgid(private_id, private_id, private_id) != 0 ||
                setresuid(private_id, private_id, private_id) != 0)
                child_fail(w, "switching to a uid of its own");
        } else {
            own_user_namespace(w, 0, uid_map.c_str(), gid_map.c_str());
        }
        execve(exe, argv, envp.data());
        child_fail(w, "starting the test program again");
    }
    // While the parent held this end open, the read loop below would never see the end of the
    // pipe.
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        out.skipped = true;
        out.reason = "fork failed";
        return out;
    }
    std::string why;
    char buf[256];
    ssize_t n;
    // Ends when the child has started the test program or has exited, so it does not wait for the
    // test itself; waitpid does that.
    while ((n = read(report[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            why.append(buf, static_cast<size_t>(n));
    close(report[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A setup message comes first, because the child's exit status then says nothing about the
    // test. After that a skip file outranks the status, and a child ended by a signal does not
    // pass.
    if (!why.empty()) {
        out.skipped = true;
        out.reason = std::string(mode) + ": " + why + " (namespaces or uids refused here, e.g. in a chroot)";
    } else if (exists(skip_file)) {
        out.skipped = true;
        out.reason = std::string(mode) + ": " + read_file(skip_file);
    } else {
        out.passed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return out;
}

// Counts the entries of the task folder, one per thread including the caller; names with a leading
// dot are the folder's own links. Gives -1 if it cannot be opened.
int thread_count()
{
    DIR* d = opendir("/proc/self/task");
    if (d == nullptr)
        return -1;
    int n = 0;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.')
            ++n;
    closedir(d);
    return n;
}

// ---- A name server that holds its answers ----

namespace {

// The query's name (lower case, dotted), type and the end of its question;
// false for a packet that is no query.
bool parse_query(const std::string& q, std::string* name, int* type, size_t* end)
{
    // A header is 12 bytes and the shortest question 5: an empty name's zero byte, two bytes of
    // type and two of class. The top bit of the third byte marks a response.
    if (q.size() < 12 + 5 || (static_cast<unsigned char>(q[2]) & 0x80) != 0)
        return false;
    size_t i = 12;
    name->clear();
    while (i < q.size() && q[i] != 0) {
        const size_t label = static_cast<unsigned char>(q[i]);
        // Lengths above 63 are not plain labels, and a label may not run past the packet.
        if (label > 63 || i + 1 + label > q.size())
            return false;
        if (!name->empty())
            name->push_back('.');
        for (size_t k = 0; k < label; ++k)
            name->push_back(static_cast<char>(tolower(static_cast<unsigned char>(q[i + 1 + k]))));
        i += 1 + label;
    }
    // Needs the closing zero, type and class to be there. For "reach.odrview.test" the zero is at
    // 12 + 6 + 8 + 5 = 31, so the type is at 32 and end is 36. This also catches a name that ran
    // out without its zero.
    if (i + 5 > q.size())
        return false;
    *type = (static_cast<unsigned char>(q[i + 1]) << 8) | static_cast<unsigned char>(q[i + 2]);
    *end = i + 5;
    return true;
}

// Needs at least two bytes; its caller has passed the packet through parse_query() first.
int query_id(const std::string& q) { return (static_cast<unsigned char>(q[0]) << 8) | static_cast<unsigned char>(q[1]); }

} // namespace

// A failure to bind is kept in error_ instead of thrown, and no thread is started, so the
// destructor has to check both the thread and the socket.
StalledDns::StalledDns()
{
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(53);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        // The text is made before close(), which could change errno.
        error_ = std::string("cannot listen on 127.0.0.1:53: ") + strerror(errno);
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
        return;
    }
    thread_ = std::thread([this] { run(); });
}

StalledDns::~StalledDns()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (fd_ >= 0)
        close(fd_);
}

void StalledDns::run()
{
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 20) != 1)
            continue;
        char buf[1500];
        sockaddr_storage from{};
        socklen_t from_len = sizeof from;
        const ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n <= 0)
            continue;
        const std::string q(buf, static_cast<size_t>(n));
        std::string name;
        int type = 0;
        size_t end = 0;
        if (!parse_query(q, &name, &type, &end))
            continue;
        bool now;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (type == 1) {
                const std::pair<std::string, int> key{name, query_id(q)};
                // The resolver repeats an unanswered query under the same id, so name and id
                // together count it once. Only type 1, the IPv4 address, is recorded.
                if (std::find(seen_.begin(), seen_.end(), key) == seen_.end())
                    seen_.push_back(key);
            }
            // The flag is read and the query stored under one lock. Otherwise answer_all() could
            // empty the queue in between, and this query would stay held with nobody to answer it.
            now = answering_;
            if (!now)
                held_.push_back({q, std::string(reinterpret_cast<const char*>(&from), from_len)});
        }
        if (now)
            reply(q, &from, from_len);
    }
}

void StalledDns::reply(const std::string& q, const void* addr, unsigned addr_len)
{
    std::string name;
    int type = 0;
    size_t end = 0;
    if (!parse_query(q, &name, &type, &end))
        return;
    std::string r = q.substr(0, 2);
    // The explicit lengths matter: these literals hold zero bytes, at which a plain C string would
    // end.
    r += std::string("\x81\x80\x00\x01", 4);
    // Other types get a reply with no answers, so a lookup that also asks for IPv6 is not kept
    // waiting for it.
    r += type == 1 ? std::string("\x00\x01", 2) : std::string("\x00\x00", 2);
    r += std::string(4, '\0');
    // Copies the question alone; anything the query carried after it is left out, in keeping with
    // the zero counts above.
    r += q.substr(12, end - 12);
    if (type == 1)
        r += std::string("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04\x7f\x00\x00\x01", 16);
    (void)!sendto(fd_, r.data(), r.size(), 0, static_cast<const sockaddr*>(addr), addr_len);
}

// Tests that the system's resolver really asks this server, by looking up a name of its own and
// waiting for the query. Only the queries for that name are then answered; others stay held.
bool StalledDns::lookups_reach_it(int timeout_ms)
{
    const std::string name = "reach.odrview.test";
    // The name is captured by value because a detached thread may outlive this call.
    std::thread lookup([name] {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        addrinfo* res = nullptr;
        if (getaddrinfo(name.c_str(), nullptr, &hints, &res) == 0)
            freeaddrinfo(res);
    });
    if (!wait_until([&] { return queries_for(name) > 0; }, timeout_ms)) {
        lookup.detach();  // it ends with the resolver's own time-out
        return false;
    }
    std::vector<Held> mine;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // run() records and holds a query under the same lock, so once queries_for() has counted
        // it, it is already in this queue, unless answers are flowing and it was never held.
        for (auto it = held_.begin(); it != held_.end();) {
            std::string n;
            int type = 0;
            size_t end = 0;
            if (parse_query(it->query, &n, &type, &end) && n == name) {
                mine.push_back(*it);
                it = held_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const Held& h : mine)
        reply(h.query, h.addr.data(), static_cast<unsigned>(h.addr.size()));
    // The reply lets getaddrinfo return, so this join is short.
    lookup.join();
    return true;
}

int StalledDns::queries_for(const std::string& name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(std::count_if(seen_.begin(), seen_.end(), [&](const auto& s) { return s.first == name; }));
}

void StalledDns::answer_all()
{
    std::vector<Held> held;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        answering_ = true;
        // Taking the queue out under the lock lets the replies be sent without it. Queries that
        // come later see answering_ and are answered by run() directly.
        held.swap(held_);
    }
    for (const Held& h : held)
        reply(h.query, h.addr.data(), static_cast<unsigned>(h.addr.size()));
}

bool wait_until(const std::function<bool()>& pred, int timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The condition is tested before the clock, so even a time-out of 0 tests it once. It runs on
    // the caller's thread without a lock, so it must do its own locking.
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
// Shared by all StalledResolver objects, so tests can watch and release lookups without having the
// object that makes them.
std::mutex g_stall_mutex;
std::condition_variable g_stall_cv;
bool g_stall_released = false;
int g_stall_waiting = 0;
int g_stall_calls = 0;
} // namespace

// Blocks until release(), then fails without writing an address. Both counters rise before the
// wait, so a test that sees waiting() above 0 knows that a lookup has got this far.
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
    // Arms the stall again; the counters keep their values, so calls() is best compared with an
    // earlier reading. Lookups from before should have left first: one that has not yet woken
    // would see false and go on waiting.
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
