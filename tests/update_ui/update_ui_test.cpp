// SPDX-License-Identifier: GPL-3.0-or-later
// The update popup, the download popup and the start-up check under Xvfb,
// against a local update server (Python's http.server, or a scripted one
// that misbehaves).
#include "DownloadController.h"
#include "UpdatePopupViewController.h"
#include "update_check.h"
#include "update_popups.h"

#include "alert.h"
#include "bundle.h"
#include "configManager.h"
#include "fwdl.h"
#include "http.h"
#include "sdinfo.h"
#include "segue.h"
#include "test_support.h"
#include "userdirs.h"
#include "accessible_names.h"
#include "wait_limit.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QRegularExpression>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <csignal>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <thread>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace fs = std::filesystem;
using namespace updtest;

namespace {

constexpr const char* kModel = "PX310";
std::vector<QString> g_alerts;
std::vector<platform::AlertIcon> g_alertIcons;

int logAlert(const platform::AlertInfo& info)
{
    g_alerts.push_back(info.informative);
    g_alertIcons.push_back(info.icon);
    return platform::kAlertFirstButton;
}

using apptest::kWaitMs;

// "At once", for a Cancel or a quit that must not sit out a wait on the
// network: far below those waits (a held-back body's 30 s; the tests that
// use it make the client's own waits longer still), with room for a busy
// machine.
constexpr int kPromptMs = 10000;

// Where the texts say an update server is set (HOME and XDG_CONFIG_HOME as
// main() sets them).
constexpr const char* kDeploymentFile = "~/.config/odrview/deployment.ini";

// A socket listening on 127.0.0.1 at a free port (stored in *port).
int listen_on_loopback(int* port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd >= 0)
            close(fd);
        throw std::runtime_error("listen failed");
    }
    *port = ntohs(a.sin_port);
    return fd;
}

// Listens on 127.0.0.1 and never accepts: the system completes every
// connection, and not a byte of an answer ever comes.
class MutePeer {
public:
    MutePeer() : fd_(listen_on_loopback(&port_)) {}
    ~MutePeer() { close(fd_); }
    MutePeer(const MutePeer&) = delete;
    MutePeer& operator=(const MutePeer&) = delete;
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/BlackBox/"; }

private:
    int port_ = 0;
    int fd_ = -1;
};

// A peer that accepts every connection and answers each with a status line,
// then one more header line every 200 ms, never ending the header block,
// until released. Every line starts well within the client's wait for a line,
// so only the header block's deadline (set past the hold by the test) or a
// cancel ends a request; a request still there after kHoldMs would have
// waited for ever: the peer then lets it go and gaveUp() says so.
class SlowPeer {
public:
    static constexpr int kHoldMs = 2 * kWaitMs;

    SlowPeer()
    {
        listen_fd_ = listen_on_loopback(&port_);
        accepter_ = std::thread([this] { accept_all(); });
    }
    ~SlowPeer()
    {
        release();
        accepter_.join();
        for (std::thread& t : answers_)
            t.join();
        close(listen_fd_);
    }
    int port() const { return port_; }
    bool gaveUp() const { return gave_up_; }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_);
        released_ = true;
        cv_.notify_all();
    }

private:
    void accept_all()
    {
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(m_);
                if (released_)
                    return;
            }
            pollfd p{listen_fd_, POLLIN, 0};
            if (poll(&p, 1, 20) != 1)
                continue;
            const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                answers_.emplace_back([this, fd] { answer(fd); });
        }
    }
    void answer(int fd)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHoldMs);
        bool sent = ScriptServer::send_all(fd, "HTTP/1.1 200 OK\r\n");
        std::unique_lock<std::mutex> lock(m_);
        while (sent && !cv_.wait_for(lock, std::chrono::milliseconds(200), [this] { return released_; })) {
            if (std::chrono::steady_clock::now() >= end) {
                gave_up_ = true;
                break;
            }
            lock.unlock();
            sent = ScriptServer::send_all(fd, "X-Slow: yes\r\n");
            lock.lock();
        }
        lock.unlock();
        close(fd);
    }

    int listen_fd_ = -1;
    int port_ = 0;
    std::mutex m_;
    std::condition_variable cv_;
    bool released_ = false;
    std::atomic<bool> gave_up_{false};
    std::thread accepter_;
    std::vector<std::thread> answers_;  // the accepting thread's own
};

bool waitFor(const std::function<bool()>& pred, int timeout_ms = kWaitMs)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeout_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

template <class T>
T* findPopup()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* p = qobject_cast<T*>(w); p && p->isVisible())
            return p;
    return nullptr;
}

QString tr_(const char* key) { return platform::localized(key); }

void copy(char* dst, size_t n, const std::string& s) { snprintf(dst, n, "%s", s.c_str()); }

// A server folder for one camera model and the viewer, a main window
// stand-in, an empty Documents folder, and the records as start-up leaves them.
class UpdateUi : public ::testing::Test {
protected:
    TempDir srv;
    std::string docs = platform::user_documents_dir_utf8();
    std::string fw_body = pattern(65536);
    std::string viewer_body = pattern(20000);
    std::unique_ptr<PyServer> server;
    std::unique_ptr<QWidget> main;

    void SetUp() override
    {
        g_alerts.clear();
        g_alertIcons.clear();
        fs::remove_all(docs);
        fs::create_directories(docs);
        memset(&SDINFO, 0, sizeof SDINFO);
        configManager_InitVersion(&BB_VERSION);
        copy(BB_VERSION.update_model, sizeof BB_VERSION.update_model, kModel);
        copy(BB_VERSION.sw_version, sizeof BB_VERSION.sw_version, "1.2.0.0");
        memset(&g_FIRMWARE_VERSION, 0, sizeof g_FIRMWARE_VERSION);
        memset(g_VIEWER_VERSION, 0, sizeof g_VIEWER_VERSION);
        copy(g_FIRMWARE_VERSION.name, sizeof g_FIRMWARE_VERSION.name, kModel);
        copy(g_FIRMWARE_VERSION.version, sizeof g_FIRMWARE_VERSION.version, "1.2.0.0");
        copy(g_VIEWER_VERSION[0].version, sizeof g_VIEWER_VERSION[0].version, "1.0");
        platform::bundle_set_short_version_for_test(QStringLiteral("1.0"));
        platform::bundle_set_locale(QStringLiteral("en_US"));
        serve("1.3.0.0", "1.5");
        main = std::make_unique<QWidget>();
        main->resize(400, 300);
        main->show();
        update_popups_register();
    }

    void TearDown() override
    {
        odr_update::cancel_all_checks();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != main.get() && w->isVisible())
                w->close();
        spin(50);
        main.reset();
        server.reset();
        FWDL_set_server_url("");
        platform::bundle_set_short_version_for_test(QString());
    }

    std::string model(const std::string& name) const { return srv / ("BlackBox/" + std::string(kModel) + "/" + name); }
    std::string viewer(const std::string& name) const { return srv / ("BlackBox/OSX_VIEWER/" + name); }

    void serve(const std::string& fw_version, const std::string& viewer_version,
               const std::string& viewer_file = "viewer.zip")
    {
        write_file(model("version.txt"), "[FW]\nver=" + fw_version + "\nname=fw.bin\ndate=2026-01-02\n");
        write_file(model("fw.bin"), fw_body);
        write_file(model("fw.bin.txt"), md5_hex(fw_body) + "  fw.bin\n");
        write_file(viewer("zumri_version.txt"),
                   "version=" + viewer_version + "\ndate=2026-03-04\nfile=" + viewer_file + "\n");
        write_file(viewer("viewer.zip"), viewer_body);
        write_file(viewer("viewer.zip.txt"), md5_hex(viewer_body) + "\n");
        if (!server)
            server = std::make_unique<PyServer>(srv.path());
        FWDL_set_server_url((server->base() + "BlackBox/").c_str());
    }

    std::vector<std::string> listing(const std::string& dir) const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    DownloadController* openDownload(uint8_t mode)
    {
        setDownloadMode(mode);
        platform::segue_perform(QStringLiteral("settingtoDownloadPopup"), main.get());
        DownloadController* d = nullptr;
        waitFor([&] { return (d = findPopup<DownloadController>()) != nullptr; });
        return d;
    }
};

struct StartupCase {
    const char* name;
    const char* model;
    const char* fw_version;      // on the server
    const char* viewer_version;  // on the server
    bool popup;
    bool fw_button;
    QString fw_text;             // empty: not checked
    bool viewer_button;
    QString viewer_text;
    const char* viewer_file = "viewer.zip";  // in the server's viewer list
};

TEST_F(UpdateUi, StartupCheckOpensThePopupOnlyForNews)
{
    const StartupCase cases[] = {
        {"newer firmware and viewer", kModel, "1.3.0.0", "1.5", true, true, "2026-01-02(1.3.0.0)", true,
         "2026-03-04(1.5)"},
        {"newer firmware only", kModel, "1.3.0.0", "1.0", true, true, "2026-01-02(1.3.0.0)", false,
         tr_("VERSION_LATEST")},
        {"nothing newer", kModel, "1.2.0.0", "1.0", false, false, {}, false, {}},
        {"model UNKNOWN, newer viewer", "UNKNOWN", "1.3.0.0", "1.5", true, false, tr_("UNKNOWN_FIRMWARE"), true,
         "2026-03-04(1.5)"},
        // A viewer list refused for its file name offers nothing, and says
        // that the server's answer could not be used (not "Latest version").
        {"newer firmware, refused viewer list", kModel, "1.3.0.0", "1.5", true, true, "2026-01-02(1.3.0.0)", false,
         tr_("VERSION_CHECK_UNREADABLE"), "../viewer.zip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serve(c.fw_version, c.viewer_version, c.viewer_file);
        memset(&g_VIEWER_VERSION[1], 0, sizeof g_VIEWER_VERSION[1]);
        copy(g_FIRMWARE_VERSION.name, sizeof g_FIRMWARE_VERSION.name, c.model);
        copy(BB_VERSION.update_model, sizeof BB_VERSION.update_model, c.model);
        odr_update::firmware_version_check(main.get(), c.model, BB_VERSION.sw_version);
        ASSERT_TRUE(waitFor([] { return odr_update::checks_pending() == 0; }));
        spin(200);  // the segue is queued
        auto* popup = findPopup<UpdatePopupViewController>();
        ASSERT_EQ(popup != nullptr, c.popup);
        const bool refused = std::string(c.viewer_file) != "viewer.zip";
        EXPECT_STREQ(g_VIEWER_VERSION[1].version, refused ? "" : c.viewer_version);
        EXPECT_TRUE(listing(docs).empty());  // no list file stays in Documents
        if (!popup)
            continue;
        EXPECT_EQ(popup->parentWidget(), main.get());
        EXPECT_TRUE(popup->isModal());
        EXPECT_EQ(popup->button_firmware->isVisible(), c.fw_button);
        EXPECT_EQ(popup->text_firmware->text(), c.fw_text);
        EXPECT_EQ(popup->button_viewer->isVisible(), c.viewer_button);
        EXPECT_EQ(popup->text_viewer->text(), c.viewer_text);
        if (std::string(c.name) == "newer firmware and viewer")
            popup->grab().save(QStringLiteral("/tmp/odr_update_popup.png"));
        QPointer<UpdatePopupViewController> guard = popup;
        popup->button_GO->click();
        EXPECT_TRUE(waitFor([&] { return guard.isNull(); }));
    }
    // A failed firmware check keeps the model and version for the next check
    // (the Version tab's), never "UNKNOWN".
    FWDL_set_server_url((server->base() + "Nothing/").c_str());
    copy(g_FIRMWARE_VERSION.name, sizeof g_FIRMWARE_VERSION.name, kModel);
    copy(g_FIRMWARE_VERSION.version, sizeof g_FIRMWARE_VERSION.version, "1.2.0.0");
    copy(BB_VERSION.update_model, sizeof BB_VERSION.update_model, kModel);
    odr_update::firmware_version_check(main.get(), kModel, "1.2.0.0");
    ASSERT_TRUE(waitFor([] { return odr_update::checks_pending() == 0; }));
    EXPECT_STREQ(g_FIRMWARE_VERSION.name, kModel);
    EXPECT_STREQ(g_FIRMWARE_VERSION.version, "1.2.0.0");
    // What the update popup shows on the firmware line: why the check failed.
    EXPECT_EQ(odr_update::startup_check_failure_text(true), tr_("VERSION_CHECK_HTTP_STATUS").arg(404));

    // Its list missing (404) while the viewer is newer: the popup says that
    // the firmware check failed, neither "latest" nor "unknown model".
    serve("1.3.0.0", "1.5");
    fs::remove(model("version.txt"));
    odr_update::firmware_version_check(main.get(), kModel, "1.2.0.0");
    ASSERT_TRUE(waitFor([] { return odr_update::checks_pending() == 0; }));
    EXPECT_STREQ(g_FIRMWARE_VERSION.name, kModel);
    UpdatePopupViewController* popup = nullptr;
    ASSERT_TRUE(waitFor([&] { return (popup = findPopup<UpdatePopupViewController>()) != nullptr; }));
    EXPECT_EQ(popup->text_firmware->text(), tr_("VERSION_CHECK_HTTP_STATUS").arg(404));
    EXPECT_FALSE(popup->button_firmware->isVisible());
    EXPECT_TRUE(popup->button_viewer->isVisible());
    popup->button_GO->click();
}

// A start-up check that got no answer for one of its two checks opens the
// popup for the other's news, and that line says why its check failed (the
// server's answer could not be read, or Documents cannot take the list),
// never "Latest version"; the whole reason shows, in English and in Korean.
TEST_F(UpdateUi, StartupPopupSaysWhyACheckFailed)
{
    const std::string home = std::getenv("HOME");
    struct Case {
        const char* name;
        std::string documents;             // empty: as it is
        bool take_viewer_names;            // every name of the viewer's list taken in Documents
        std::string fw_list, viewer_list;  // empty: the good ones
        const char* fw_text;               // a text key "VERSION_...", or the text itself
        const char* viewer_text;
    };
    const Case cases[] = {
        {"viewer list unreadable", "", false, "", "version=banana\nfile=viewer.zip\n", "2026-01-02(1.3.0.0)",
         "VERSION_CHECK_UNREADABLE"},
        {"firmware list unreadable", "", false, "<html><body>Not here</body></html>\n", "", "VERSION_CHECK_UNREADABLE",
         "2026-03-04(1.5)"},
        // 240 characters: room for the firmware list's name, not the viewer list's.
        {"Documents path with room for the firmware list only", home + "/" + std::string(240 - home.size() - 1, 'E'),
         false, "", "", "2026-01-02(1.3.0.0)", "VERSION_CHECK_PATH_TOO_LONG"},
        {"every name of the viewer list taken", "", true, "", "", "2026-01-02(1.3.0.0)", "VERSION_CHECK_NO_FREE_NAME"},
    };
    auto shown = [](const char* text) {
        return std::strncmp(text, "VERSION_", 8) == 0 ? tr_(text) : QString::fromLatin1(text);
    };
    for (const char* locale : {"en_US", "ko_KR"}) {
        platform::bundle_set_locale(QString::fromLatin1(locale));
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + locale);
            std::unique_ptr<DocumentsAt> documents;
            if (!c.documents.empty())
                documents = std::make_unique<DocumentsAt>(c.documents);
            const std::string dir = platform::user_documents_dir_utf8();
            fs::remove_all(dir);
            fs::create_directories(dir);
            if (c.take_viewer_names)
                take_every_name(dir, "new_viewer_version.txt");
            serve("1.3.0.0", "1.5");
            if (!c.fw_list.empty())
                write_file(model("version.txt"), c.fw_list);
            if (!c.viewer_list.empty())
                write_file(viewer("zumri_version.txt"), c.viewer_list);
            memset(&g_VIEWER_VERSION[1], 0, sizeof g_VIEWER_VERSION[1]);
            odr_update::firmware_version_check(main.get(), kModel, BB_VERSION.sw_version);
            ASSERT_TRUE(waitFor([] { return odr_update::checks_pending() == 0; }));
            UpdatePopupViewController* popup = nullptr;
            ASSERT_TRUE(waitFor([&] { return (popup = findPopup<UpdatePopupViewController>()) != nullptr; }));
            EXPECT_EQ(popup->text_firmware->text(), shown(c.fw_text));
            EXPECT_EQ(popup->text_viewer->text(), shown(c.viewer_text));
            EXPECT_NE(popup->text_firmware->text(), tr_("VERSION_LATEST"));
            EXPECT_NE(popup->text_viewer->text(), tr_("VERSION_LATEST"));
            EXPECT_EQ(popup->button_firmware->isVisible(), std::isdigit(c.fw_text[0]) != 0);
            EXPECT_EQ(popup->button_viewer->isVisible(), std::isdigit(c.viewer_text[0]) != 0);
            spin(50);  // the layout follows the texts
            for (QLabel* l : {popup->text_firmware, popup->text_viewer})
                EXPECT_GE(l->height(), l->heightForWidth(l->width())) << l->text().toStdString();
            QPointer<UpdatePopupViewController> guard = popup;
            popup->button_GO->click();
            EXPECT_TRUE(waitFor([&] { return guard.isNull(); }));
            fs::remove_all(dir);
        }
    }
    platform::bundle_set_locale(QStringLiteral("en_US"));
}

// A server that takes the firmware list's request and never answers it, and
// answers the viewer's with a newer viewer: the popup opens for the viewer,
// and the firmware line says that the server did not answer (it was
// reached), whole, in English and in Korean.
TEST_F(UpdateUi, StartupPopupSaysTheServerDidNotAnswer)
{
    http_set_deadlines(1500, HTTP_BODY_BASE_MS, HTTP_BODY_PER_64K_MS);
    struct Restore {
        ~Restore() { http_set_deadlines(HTTP_HEADER_DEADLINE_MS, HTTP_BODY_BASE_MS, HTTP_BODY_PER_64K_MS); }
    } restore;
    const std::string list = "version=1.5\ndate=2026-03-04\nfile=viewer.zip\n";
    ScriptServer half([&](ScriptServer&, int fd, const std::string& request) {
        if (request.find("zumri_version.txt") != std::string::npos) {
            ScriptServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(list.size()) +
                                           "\r\n\r\n" + list);
            return;
        }
        // Not a byte back: hold the connection until the client gives up
        // and closes it (bounded, in case it never does).
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, kWaitMs);
    });
    FWDL_set_server_url(("http://127.0.0.1:" + std::to_string(half.port()) + "/BlackBox/").c_str());
    for (const char* locale : {"en_US", "ko_KR"}) {
        SCOPED_TRACE(locale);
        platform::bundle_set_locale(QString::fromLatin1(locale));
        memset(&g_VIEWER_VERSION[1], 0, sizeof g_VIEWER_VERSION[1]);
        odr_update::firmware_version_check(main.get(), kModel, BB_VERSION.sw_version);
        ASSERT_TRUE(waitFor([] { return odr_update::checks_pending() == 0; }));
        UpdatePopupViewController* popup = nullptr;
        ASSERT_TRUE(waitFor([&] { return (popup = findPopup<UpdatePopupViewController>()) != nullptr; }));
        EXPECT_EQ(popup->text_firmware->text(), tr_("VERSION_CHECK_NO_ANSWER"));
        EXPECT_NE(tr_("VERSION_CHECK_NO_ANSWER"), tr_("VERSION_CHECK_FAILED"));
        EXPECT_EQ(popup->text_viewer->text(), "2026-03-04(1.5)");
        EXPECT_FALSE(popup->button_firmware->isVisible());
        EXPECT_TRUE(popup->button_viewer->isVisible());
        for (QLabel* l : {popup->text_firmware, popup->text_viewer})
            EXPECT_TRUE(waitFor([&] { return l->height() >= l->heightForWidth(l->width()); })) << l->text().toStdString();
        QPointer<UpdatePopupViewController> guard = popup;
        popup->button_GO->click();
        EXPECT_TRUE(waitFor([&] { return guard.isNull(); }));
    }
    platform::bundle_set_locale(QStringLiteral("en_US"));
    EXPECT_TRUE(listing(docs).empty());
}

TEST_F(UpdateUi, UpdatePopupButtonsOpenTheDownloadPopupInTheirMode)
{
    copy(g_FIRMWARE_VERSION.version, sizeof g_FIRMWARE_VERSION.version, "1.3.0.0");
    copy(g_VIEWER_VERSION[1].version, sizeof g_VIEWER_VERSION[1].version, "1.5");
    for (uint8_t mode : {1, 0}) {
        SCOPED_TRACE(mode);
        platform::segue_perform(QStringLiteral("toUpdatePopup"), main.get());
        UpdatePopupViewController* up = nullptr;
        ASSERT_TRUE(waitFor([&] { return (up = findPopup<UpdatePopupViewController>()) != nullptr; }));
        (mode ? up->button_firmware : up->button_viewer)->click();
        DownloadController* d = nullptr;
        ASSERT_TRUE(waitFor([&] { return (d = findPopup<DownloadController>()) != nullptr; }));
        EXPECT_EQ(g_downloadMode, mode);
        EXPECT_EQ(d->parentWidget(), up);  // over the update popup, which stays
        ASSERT_TRUE(waitFor([&] { return d->Button_Cancel->text() == tr_("BUTTON_DONE"); }));
        EXPECT_TRUE(fs::exists(docs + (mode ? "/fw.bin" : "/viewer.zip")));
        d->Button_Cancel->click();
        up->button_GO->click();
        ASSERT_TRUE(waitFor([] { return !findPopup<UpdatePopupViewController>(); }));
        fs::remove_all(docs);
        fs::create_directories(docs);
    }
}

struct DownloadCase {
    const char* name;
    uint8_t mode;
    int card;                    // 0 no card; 1 a card without, 2 with an "update" folder
    const char* fw_version;      // on the server
    const char* viewer_version;  // on the server
    bool bad_digest;
    // Expected end state
    std::string folder;          // "docs" or "card"
    bool complete;
    int indicator;               // -1: never set; -2: not checked
    QString progress_text;
    QString percentage_text;
    int alerts;
    std::vector<std::string> files;  // the download folder afterwards
    const char* card_name = "card";  // the card's folder (its bytes)
};

TEST_F(UpdateUi, DownloadPopupEndStates)
{
    const QString failed = tr_("POPUP_MESSAGE_DOWNLOAD_FAILED");
    const QString pct = tr_("DOWNLOAD_PROGRESS") + " : ";
    const DownloadCase cases[] = {
        {"firmware into Documents", 1, 0, "1.3.0.0", "1.0", false, "docs", true, 100, tr_("DOWNLOAD_COMPLETE"),
         pct + "100%", 0, {"fw.bin", "fw.bin.txt"}},
        {"firmware into the card's update folder", 1, 2, "1.3.0.0", "1.0", false, "card", true, 100,
         tr_("DOWNLOAD_COMPLETE"), pct + "100%", 0, {"fw.bin", "fw.bin.txt"}},
        {"firmware into the update folder of a card whose name is not UTF-8", 1, 2, "1.3.0.0", "1.0", false, "card",
         true, 100, tr_("DOWNLOAD_COMPLETE"), pct + "100%", 0, {"fw.bin", "fw.bin.txt"}, "card\xff\xfe"},
        {"firmware, card without an update folder", 1, 1, "1.3.0.0", "1.0", false, "docs", true, 100,
         tr_("DOWNLOAD_COMPLETE"), pct + "100%", 0, {"fw.bin", "fw.bin.txt"}},
        {"server firmware 1.0.0.0", 1, 0, "1.0.0.0", "1.0", false, "docs", false, -1, "", "", 0, {}},
        {"viewer equal to the running one", 0, 2, "1.3.0.0", "1.0", false, "docs", true, 100,
         tr_("DOWNLOAD_COMPLETE"), pct + "100%", 0, {"viewer.zip", "viewer.zip.txt"}},
        {"viewer older than the running one", 0, 0, "1.3.0.0", "0.9", false, "docs", false, -1, "", "", 1, {}},
        // (the indicator keeps whatever share the last poll saw: not checked)
        // (an error code is no percentage: the alert tells)
        {"digest mismatch", 1, 0, "1.3.0.0", "1.0", true, "docs", false, -2, "", "", 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string card = srv / c.card_name;
        g_alerts.clear();
        g_alertIcons.clear();
        fs::remove_all(docs);
        fs::create_directories(docs);
        fs::remove_all(card);
        memset(&SDINFO, 0, sizeof SDINFO);
        if (c.card > 0) {
            fs::create_directories(card + (c.card == 2 ? "/update" : "/data"));
            SDINFO.valid = 1;
            copy(SDINFO.path, sizeof SDINFO.path, card);
        }
        serve(c.fw_version, c.viewer_version);
        if (c.bad_digest)
            write_file(model("fw.bin.txt"), md5_hex("other") + "\n");
        const std::string folder = c.folder == "card" ? card + "/update" : docs;
        const std::string file = c.mode ? "fw.bin" : "viewer.zip";

        DownloadController* d = openDownload(c.mode);
        ASSERT_NE(d, nullptr);
        // (shown readably; the files go to the folder's own bytes)
        EXPECT_EQ(d->downloadPath, QFile::decodeName(folder.c_str()));
        // The end: Done, an alert, or the file's path without a run.
        ASSERT_TRUE(waitFor([&] {
            return d->Button_Cancel->text() == tr_("BUTTON_DONE") || !g_alerts.empty() ||
                   (!c.complete && c.alerts == 0 && d->Text_Path->text().endsWith(QString::fromStdString(file)));
        }));
        spin(700);  // no further poll, no late alert
        EXPECT_EQ(d->Text_Path->text(),
                  QFile::decodeName(((c.alerts && !c.bad_digest) ? folder : folder + "/" + file).c_str()));
        if (c.indicator != -2) {
            EXPECT_EQ(d->Indicator->value(), c.indicator);
        }
        EXPECT_EQ(d->Text_Progress->text(), c.progress_text);
        EXPECT_EQ(d->Text_Percentage->text(), c.percentage_text);
        EXPECT_EQ(static_cast<int>(g_alerts.size()), c.alerts);
        if (c.alerts) {
            // (what failed comes after it: see DownloadPopupAlertSaysWhatFailed)
            EXPECT_TRUE(g_alerts[0].startsWith(failed)) << g_alerts[0].toStdString();
            EXPECT_EQ(g_alertIcons[0], platform::AlertIcon::Information);  // it only reports
        }
        EXPECT_EQ(d->timer, nullptr);
        EXPECT_EQ(d->Button_Cancel->text(), c.complete ? tr_("BUTTON_DONE") : tr_("BUTTON_CANCEL"));
        EXPECT_EQ(listing(folder), c.files);
        if (c.complete) {
            EXPECT_EQ(read_file(folder + "/" + file), c.mode ? fw_body : viewer_body);
            if (std::string(c.name) == "firmware into Documents")
                d->grab().save(QStringLiteral("/tmp/odr_download_popup.png"));
        }
        QPointer<DownloadController> guard = d;
        d->Button_Cancel->click();
        EXPECT_TRUE(waitFor([&] { return guard.isNull(); }));
    }
}

// The download popup's alert says what failed after "Download failed.": the
// check it runs (no server, an error status, a list that could not be read,
// a download folder that cannot take the list) or the download (the
// companion missing or holding no digest, a file that does not match it).
// The texts that name the Documents folder are not used for the card's
// folder. In English and Korean; the alert keeps its title and one OK button.
TEST_F(UpdateUi, DownloadPopupAlertSaysWhatFailed)
{
    const std::string card = srv / "card";
    struct Case {
        const char* name;
        uint8_t mode;
        bool card;                         // the card's "update" folder is the download folder
        std::function<void()> spoil;       // what goes wrong on the server or in the folder
        const char* key;                   // after "Download failed."; nullptr: nothing after it
        int status;                        // for VERSION_CHECK_HTTP_STATUS
    };
    std::unique_ptr<MutePeer> mute;
    const Case cases[] = {
        {"no server", 1, false,
         [this] {
             server.reset();  // nothing listens there any more
         },
         "VERSION_CHECK_FAILED", 0},
        {"no update server set", 1, false, [] { FWDL_set_server_url(""); }, "VERSION_CHECK_NO_SERVER", 0},
        {"a server that never answers", 0, false,
         [&mute] {
             mute = std::make_unique<MutePeer>();
             FWDL_set_server_url(mute->base().c_str());
         },
         "VERSION_CHECK_NO_ANSWER", 0},
        {"firmware list missing", 1, false, [this] { fs::remove(model("version.txt")); },
         "VERSION_CHECK_HTTP_STATUS", 404},
        {"viewer list missing", 0, false, [this] { fs::remove(viewer("zumri_version.txt")); },
         "VERSION_CHECK_HTTP_STATUS", 404},
        {"viewer list unreadable", 0, false,
         [this] { write_file(viewer("zumri_version.txt"), "<html>Sign in</html>\n"); },
         "VERSION_CHECK_UNREADABLE", 0},
        {"every name of the list taken in Documents", 0, false,
         [] { take_every_name(platform::user_documents_dir_utf8(), "new_viewer_version.txt"); },
         "VERSION_CHECK_NO_FREE_NAME", 0},
        {"every name of the list taken on the card", 1, true,
         [card] { take_every_name(card + "/update", "new_version.txt"); }, nullptr, 0},
        {"companion missing", 1, false, [this] { fs::remove(model("fw.bin.txt")); },
         "VERSION_CHECK_HTTP_STATUS", 404},
        {"file missing", 0, false, [this] { fs::remove(viewer("viewer.zip")); },
         "VERSION_CHECK_HTTP_STATUS", 404},
        {"companion without a digest", 1, false,
         [this] { write_file(model("fw.bin.txt"), "not a digest\n"); }, "VERSION_CHECK_UNREADABLE", 0},
        {"digest mismatch", 0, false,
         [this] { write_file(viewer("viewer.zip.txt"), md5_hex("other") + "\n"); },
         "DOWNLOAD_MD5_MISMATCH", 0},
        {"viewer older than the running one", 0, false, [this] { serve("1.3.0.0", "0.9"); }, nullptr, 0},
        // Files of this process may grow to 16 KiB only: the companion and
        // the list fit, the firmware (64 KiB) does not, as on a full disk.
        {"download folder takes no more", 1, false,
         [] {
             signal(SIGXFSZ, SIG_IGN);
             rlimit small{16384, RLIM_INFINITY};
             getrlimit(RLIMIT_FSIZE, &small);
             small.rlim_cur = 16384;
             setrlimit(RLIMIT_FSIZE, &small);
         },
         "DOWNLOAD_FOLDER_WRITE_FAILED", 0},
    };
    // Files grow as before once each case's alert is up (or it failed).
    struct FileSizeLimit {
        rlimit before{};
        FileSizeLimit() { getrlimit(RLIMIT_FSIZE, &before); }
        void restore()
        {
            setrlimit(RLIMIT_FSIZE, &before);
            signal(SIGXFSZ, SIG_DFL);
        }
    };
    for (const char* locale : {"en_US", "ko_KR"}) {
        platform::bundle_set_locale(QString::fromLatin1(locale));
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + locale);
            g_alerts.clear();
            fs::remove_all(docs);
            fs::create_directories(docs);
            fs::remove_all(card);
            memset(&SDINFO, 0, sizeof SDINFO);
            if (c.card) {
                fs::create_directories(card + "/update");
                SDINFO.valid = 1;
                copy(SDINFO.path, sizeof SDINFO.path, card);
            }
            serve("1.3.0.0", "1.5");
            FileSizeLimit limit;
            struct Restore {
                FileSizeLimit& l;
                ~Restore() { l.restore(); }
            } restore{limit};
            c.spoil();
            platform::alert_set_test_handler({});
            DownloadController* d = openDownload(c.mode);
            ASSERT_NE(d, nullptr);
            QMessageBox* box = nullptr;
            ASSERT_TRUE(waitFor([&] { return (box = findPopup<QMessageBox>()) != nullptr; }));
            QString expected = tr_("POPUP_MESSAGE_DOWNLOAD_FAILED");
            if (c.key) {
                QString why = c.status ? tr_(c.key).arg(c.status) : tr_(c.key);
                if (std::strcmp(c.key, "VERSION_CHECK_NO_SERVER") == 0)
                    why = why.arg(kDeploymentFile);
                EXPECT_FALSE(tr_(c.key).isEmpty());
                // A Korean text of its own, not the English one it falls back to.
                if (std::strcmp(locale, "ko_KR") == 0) {
                    EXPECT_TRUE(why.contains(QRegularExpression(QStringLiteral("[\\x{AC00}-\\x{D7A3}]"))));
                }
                expected += " " + why;
            }
            limit.restore();
            EXPECT_EQ(box->informativeText(), expected);
            EXPECT_EQ(box->text(), tr_("POPUP_TITLE_WARNING"));
            ASSERT_EQ(box->buttons().size(), 1);
            EXPECT_EQ(box->buttons()[0]->text(), tr_("BUTTON_OK"));
            box->buttons()[0]->click();
            EXPECT_TRUE(waitFor([] { return !findPopup<QMessageBox>(); }));
            platform::alert_set_test_handler(logAlert);
            QPointer<DownloadController> guard = d;
            d->Button_Cancel->click();
            EXPECT_TRUE(waitFor([&] { return guard.isNull(); }));
            server.reset();
            mute.reset();
        }
    }
    platform::bundle_set_locale(QStringLiteral("en_US"));
}

// The download popup, or the update popup under it, goes away while the real
// "download failed" alert is up (a button pressed through assistive
// technology, or a close from the window manager): the alert goes with it,
// and nothing touches the deleted popup.
TEST_F(UpdateUi, PopupsGoingAwayUnderTheDownloadFailedAlert)
{
    const struct {
        const char* what;
        std::function<void(DownloadController*, UpdatePopupViewController*)> away;
    } ways[] = {
        {"Cancel pressed through accessibility", [](DownloadController* d, UpdatePopupViewController*) {
             QAccessibleInterface* button = QAccessible::queryAccessibleInterface(d->Button_Cancel);
             ASSERT_TRUE(button && button->actionInterface());
             button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
         }},
        {"download popup closed", [](DownloadController* d, UpdatePopupViewController*) { d->close(); }},
        {"update popup closed", [](DownloadController*, UpdatePopupViewController* up) { up->close(); }},
    };
    const struct {
        const char* what;
        const char* viewer_version;  // on the server
        bool bad_digest;
    } failures[] = {{"refused check", "0.9", false}, {"failed download", "1.5", true}};
    for (const auto& f : failures) {
        for (const auto& w : ways) {
            SCOPED_TRACE(std::string(f.what) + ", " + w.what);
            fs::remove_all(docs);
            fs::create_directories(docs);
            serve("1.3.0.0", f.viewer_version);
            if (f.bad_digest)
                write_file(viewer("viewer.zip.txt"), md5_hex("other") + "\n");
            copy(g_VIEWER_VERSION[1].version, sizeof g_VIEWER_VERSION[1].version, "1.5");
            platform::segue_perform(QStringLiteral("toUpdatePopup"), main.get());
            QPointer<UpdatePopupViewController> up;
            ASSERT_TRUE(waitFor([&] { return (up = findPopup<UpdatePopupViewController>()) != nullptr; }));
            platform::alert_set_test_handler({});
            QPointer<DownloadController> d;
            int icon = -1;
            bool done = false;
            // Acts from whatever loop turns once the alert is up (a nested
            // one, if the alert runs one).
            QTimer watch;
            QObject::connect(&watch, &QTimer::timeout, [&] {
                QMessageBox* box = findPopup<QMessageBox>();
                if (done || !box)
                    return;
                done = true;
                d = qobject_cast<DownloadController*>(box->parentWidget());
                EXPECT_TRUE(d);
                EXPECT_EQ(box->informativeText(), f.bad_digest ? tr_("POPUP_MESSAGE_DOWNLOAD_FAILED") + " " +
                                                                     tr_("DOWNLOAD_MD5_MISMATCH")
                                                               : tr_("POPUP_MESSAGE_DOWNLOAD_FAILED"));
                icon = box->icon();
                w.away(d, up);
            });
            watch.start(10);
            up->button_viewer->click();
            const bool gone = waitFor([&] { return done && d.isNull() && !findPopup<QMessageBox>(); });
            watch.stop();
            platform::alert_set_test_handler(logAlert);
            ASSERT_TRUE(gone);
            EXPECT_EQ(icon, QMessageBox::Information);
            if (up)
                up->close();
            ASSERT_TRUE(waitFor([&] { return up.isNull(); }));
        }
    }
}

// A user's own file of the server's name stays; the download takes a free
// name and the popup shows that path.
TEST_F(UpdateUi, DownloadNeverReplacesTheUsersFile)
{
    write_file(docs + "/fw.bin", "my thesis");
    DownloadController* d = openDownload(1);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(waitFor([&] { return d->Button_Cancel->text() == tr_("BUTTON_DONE"); }));
    EXPECT_EQ(read_file(docs + "/fw.bin"), "my thesis");
    EXPECT_EQ(read_file(docs + "/fw (2).bin"), fw_body);
    EXPECT_EQ(d->Text_Path->text().toStdString(), docs + "/fw (2).bin");
    // The companion follows its file's name.
    EXPECT_EQ(listing(docs), (std::vector<std::string>{"fw (2).bin", "fw (2).bin.txt", "fw.bin"}));
}

// The card's update folder may be a link. Firmware goes there only when it
// leads to a folder on the card; one that leads off the card (to a folder of
// the user's) is refused with an alert that says so, before any request.
TEST_F(UpdateUi, UpdateFolderLinkedOffTheCardIsRefused)
{
    const struct {
        const char* name;
        bool off_card;
    } cases[] = {{"LinkOffTheCard", true}, {"LinkWithinTheCard", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_alerts.clear();
        const std::string card = srv / (std::string("card_") + c.name);
        const std::string target = c.off_card ? srv / (std::string("home_") + c.name) : card + "/firmware";
        fs::create_directories(card);
        fs::create_directories(target);
        write_file(target + "/notes.txt", "mine");
        fs::create_symlink(target, card + "/update");
        memset(&SDINFO, 0, sizeof SDINFO);
        SDINFO.valid = 1;
        copy(SDINFO.path, sizeof SDINFO.path, card);

        DownloadController* d = openDownload(1);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->downloadPath.toStdString(), card + "/update");
        ASSERT_TRUE(waitFor([&] { return d->Button_Cancel->text() == tr_("BUTTON_DONE") || !g_alerts.empty(); }));
        if (c.off_card) {
            ASSERT_EQ(g_alerts.size(), 1u);
            EXPECT_EQ(g_alerts[0], tr_("UPDATE_FOLDER_OUTSIDE").arg(QString::fromStdString(card + "/update")));
            EXPECT_EQ(d->fwdl, nullptr) << "no check was made";
            EXPECT_EQ(listing(target), std::vector<std::string>{"notes.txt"});
        } else {
            EXPECT_TRUE(g_alerts.empty());
            EXPECT_EQ(listing(target), (std::vector<std::string>{"fw.bin", "fw.bin.txt", "notes.txt"}));
        }
        EXPECT_EQ(read_file(target + "/notes.txt"), "mine");
        EXPECT_TRUE(listing(docs).empty());
        QPointer<DownloadController> guard = d;
        d->Button_Cancel->click();
        EXPECT_TRUE(waitFor([&] { return guard.isNull(); }));
    }
}

TEST_F(UpdateUi, CancelDuringADownloadClosesAtOnce)
{
    // The server sends half of the file, then holds the rest back (30 s);
    // a wait for a piece of the body would run longer still.
    write_file(model("fw.bin.hold"), "32768");
    sock_set_wait_limit_ms(kWaitMs);
    struct Restore {
        ~Restore() { sock_set_wait_limit_ms(10000); }
    } restore;
    DownloadController* d = openDownload(1);
    ASSERT_NE(d, nullptr);
    // A real progress bar: half of the one file.
    ASSERT_TRUE(waitFor([&] { return d->Indicator->value() == 50; }));
    EXPECT_EQ(d->Text_Progress->text(), tr_("DOWNLOADING"));
    EXPECT_EQ(d->Text_Percentage->text(), tr_("DOWNLOAD_PROGRESS") + " : 50%");
    EXPECT_TRUE(fs::exists(docs + "/a.arm"));
    QPointer<DownloadController> guard = d;
    QElapsedTimer t;
    t.start();
    d->Button_Cancel->click();
    ASSERT_TRUE(waitFor([&] { return guard.isNull(); }));
    // At once, not after the held rest (30 s) nor a body read's time-out
    // (60 s here): the bound leaves a busy machine its time, and catches both.
    EXPECT_LT(t.elapsed(), kPromptMs);
    EXPECT_TRUE(listing(docs).empty());  // partial file and companion gone
    EXPECT_TRUE(g_alerts.empty());
    write_file(model("fw.bin.go"), "");
}

// A peer that accepts and never finishes its answer: the window keeps drawing
// while the checks wait, Cancel and quitting end while the peer still holds on.
TEST_F(UpdateUi, SilentServerNeverFreezesTheWindow)
{
    SlowPeer silent;
    FWDL_set_server_url(("http://127.0.0.1:" + std::to_string(silent.port()) + "/BlackBox/").c_str());
    // The header block's deadline past the peer's hold: the checks wait for
    // the peer until they are cancelled.
    http_set_deadlines(2 * SlowPeer::kHoldMs, HTTP_BODY_BASE_MS, HTTP_BODY_PER_64K_MS);
    struct Restore {
        ~Restore() { http_set_deadlines(HTTP_HEADER_DEADLINE_MS, HTTP_BODY_BASE_MS, HTTP_BODY_PER_64K_MS); }
    } restore;

    class Canvas : public QWidget {
    public:
        int paints = 0;

    protected:
        void paintEvent(QPaintEvent*) override { ++paints; }
    };
    Canvas canvas;
    canvas.resize(100, 100);
    canvas.show();
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        canvas.update();
    });
    timer.start(20);

    odr_update::firmware_version_check(main.get(), kModel, "1.2.0.0");
    DownloadController* d = openDownload(1);
    ASSERT_NE(d, nullptr);
    const int paints_before = canvas.paints;
    // The loop turns and draws (a tick every 20 ms) while both checks wait
    // for the peer, which never lets them go: a frozen loop gives 0 or 1
    // ticks until the checks end.
    EXPECT_TRUE(waitFor([&] { return ticks > 40 && canvas.paints - paints_before > 20; }))
        << ticks << " ticks, " << canvas.paints - paints_before << " paints";
    EXPECT_EQ(odr_update::checks_pending(), 2);  // both still wait for the server
    EXPECT_EQ(d->Text_Path->text().toStdString(), docs);  // the folder until the server answers
    EXPECT_EQ(d->Indicator->value(), -1);

    // Cancel during the popup's check: closed while the peer still holds
    // its check, the result dropped.
    QPointer<DownloadController> guard = d;
    d->Button_Cancel->click();
    ASSERT_TRUE(waitFor([&] { return guard.isNull(); }));
    EXPECT_FALSE(silent.gaveUp()) << "the popup closed only when the peer let its check go";
    ASSERT_TRUE(waitFor([] { return odr_update::checks_pending() == 1; }));

    // Quitting during the start-up check ends it, without a popup, while
    // the peer still holds it.
    odr_update::cancel_all_checks();
    EXPECT_FALSE(silent.gaveUp()) << "quitting waited until the peer let the check go";
    EXPECT_EQ(odr_update::checks_pending(), 0);
    spin(300);
    EXPECT_EQ(findPopup<UpdatePopupViewController>(), nullptr);
    EXPECT_TRUE(g_alerts.empty());
    silent.release();
}

// A name lookup that never answers (the resolver waits for its time-out):
// the download popup's Cancel and quitting during the checks end at once,
// without waiting for it.
TEST_F(UpdateUi, StalledNameLookupDelaysNeitherCancelNorQuit)
{
    StalledResolver::begin();
    http_set_resolver(&StalledResolver::resolve);
    FWDL_set_server_url(("http://update.invalid:" + std::to_string(server->port()) + "/BlackBox/").c_str());
    struct Cleanup {
        ~Cleanup()
        {
            StalledResolver::release();
            http_set_resolver(nullptr);
        }
    } cleanup;

    const int calls = StalledResolver::calls();
    odr_update::firmware_version_check(main.get(), kModel, "1.2.0.0");
    DownloadController* d = openDownload(1);
    ASSERT_NE(d, nullptr);
    // One lookup of the name serves both checks.
    ASSERT_TRUE(waitFor([] { return StalledResolver::waiting() == 1; })) << "the checks look the name up";
    EXPECT_EQ(http_lookups_running(), 1);

    // The lookups never end until released: a Cancel that waited for one
    // would never close the popup.
    QPointer<DownloadController> guard = d;
    d->Button_Cancel->click();
    ASSERT_TRUE(waitFor([&] { return guard.isNull(); }));
    EXPECT_EQ(StalledResolver::waiting(), 1) << "closed while the lookup still waits";

    // Quitting joins the check threads; none waits for the resolver. (A quit
    // that did would block here: a watchdog lets the resolver go after the
    // bound, so that the test ends and reports it.)
    std::atomic<bool> quit{false};
    std::atomic<bool> watchdogReleased{false};
    std::thread watchdog([&] {
        if (!wait_until([&] { return quit.load(); }, kWaitMs)) {
            watchdogReleased = true;
            StalledResolver::release();
        }
    });
    odr_update::cancel_all_checks();
    quit = true;
    watchdog.join();
    EXPECT_FALSE(watchdogReleased.load()) << "quitting waited for the stalled lookups";
    EXPECT_EQ(odr_update::checks_pending(), 0);
    EXPECT_EQ(findPopup<UpdatePopupViewController>(), nullptr);
    EXPECT_TRUE(g_alerts.empty());
    EXPECT_EQ(StalledResolver::calls(), calls + 1);  // no second lookup of the same name
}

// An owner that goes away during its check: the result is dropped.
TEST_F(UpdateUi, ResultOfAGoneOwnerIsDropped)
{
    auto owner = std::make_unique<QObject>();
    bool called = false;
    odr_update::CheckRequest req;
    req.folder = docs;
    req.viewer = true;
    req.viewer_current = "1.0";
    req.keep_context = true;
    odr_update::check_async(owner.get(), req, [&](odr_update::CheckResult&) { called = true; });
    owner.reset();
    ASSERT_TRUE(waitFor([] { return odr_update::checks_pending() == 0; }));
    spin(100);
    EXPECT_FALSE(called);

    // The same request with a live owner is delivered, context and all.
    QObject live;
    odr_update::check_async(&live, req, [&](odr_update::CheckResult& r) {
        called = true;
        EXPECT_EQ(r.viewer, 1);
        EXPECT_NE(r.ctx, nullptr);
    });
    ASSERT_TRUE(waitFor([&] { return called; }));
}

// The Version tab's check: the firmware against 1.0.0.0 (so the camera's own
// version counts as newer), nothing asked for an unknown model, and a server
// that is not there gives failures, all delivered on the main thread.
TEST_F(UpdateUi, VersionTabCheck)
{
    copy(BB_VERSION.sw_version, sizeof BB_VERSION.sw_version, "1.3.0.0");
    struct Case {
        const char* name;
        const char* model;
        bool reachable;
        bool fw_asked;
        int firmware;
        int viewer;
    };
    const Case cases[] = {
        {"known model", kModel, true, true, 1, 1},
        {"model UNKNOWN", "UNKNOWN", true, false, -1, 1},
        {"no server", kModel, false, true, -3, -3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        copy(g_FIRMWARE_VERSION.name, sizeof g_FIRMWARE_VERSION.name, c.model);
        copy(g_FIRMWARE_VERSION.version, sizeof g_FIRMWARE_VERSION.version, "1.2.0.0");
        memset(&g_VIEWER_VERSION[1], 0, sizeof g_VIEWER_VERSION[1]);
        FWDL_set_server_url(c.reachable ? (server->base() + "BlackBox/").c_str() : "http://127.0.0.1:1/BlackBox/");
        bool called = false;
        odr_update::version_tab_check(main.get(), [&](odr_update::CheckResult& r) {
            called = true;
            EXPECT_TRUE(QThread::currentThread() == qApp->thread());
            EXPECT_EQ(r.firmware_asked, c.fw_asked);
            EXPECT_EQ(r.firmware, c.firmware);
            EXPECT_EQ(r.viewer, c.viewer);
        });
        ASSERT_TRUE(waitFor([&] { return called; }));
        EXPECT_STREQ(g_FIRMWARE_VERSION.version, c.firmware == 1 ? "1.3.0.0" : "1.2.0.0");
        EXPECT_STREQ(g_VIEWER_VERSION[1].version, c.reachable ? "1.5" : "");
        EXPECT_TRUE(listing(docs).empty());
    }
}

// No update server configured: no request, no popup, nothing waits.
TEST_F(UpdateUi, NoUpdateUrlMeansNoRequestAndNoPopup)
{
    FWDL_set_server_url("");
    QElapsedTimer t;
    t.start();
    odr_update::firmware_version_check(main.get(), kModel, "1.2.0.0");
    ASSERT_TRUE(waitFor([] { return odr_update::checks_pending() == 0; }));
    EXPECT_LT(t.elapsed(), kPromptMs);  // no network time-out waited for
    spin(300);
    EXPECT_EQ(findPopup<UpdatePopupViewController>(), nullptr);
    EXPECT_STREQ(g_FIRMWARE_VERSION.name, kModel);  // kept for the next check
    EXPECT_TRUE(listing(docs).empty());
    // Both checks failed for want of a server, and say so and where one is
    // set, not that a server could not be reached.
    for (bool firmware : {true, false}) {
        const QString why = odr_update::startup_check_failure_text(firmware);
        EXPECT_EQ(why, tr_("VERSION_CHECK_NO_SERVER").arg(kDeploymentFile)) << firmware;
        for (const char* part : {"update_url", "ODRVIEW_UPDATE_URL", kDeploymentFile})
            EXPECT_TRUE(why.contains(QString::fromUtf8(part))) << why.toStdString();
    }
}

// Every text of both popups fits its control, in English and in Korean, and
// every control has a tooltip and an accessible name.
TEST_F(UpdateUi, TextsFitInEnglishAndKorean)
{
    for (const char* locale : {"en_US", "ko_KR"}) {
        SCOPED_TRACE(locale);
        platform::bundle_set_locale(QString::fromLatin1(locale));
        copy(g_FIRMWARE_VERSION.version, sizeof g_FIRMWARE_VERSION.version, "1.3.0.0");
        copy(g_FIRMWARE_VERSION.date, sizeof g_FIRMWARE_VERSION.date, "2026-01-02");
        copy(g_VIEWER_VERSION[1].version, sizeof g_VIEWER_VERSION[1].version, "1.5");
        UpdatePopupViewController up(main.get());
        up.show();
        write_file(model("fw.bin.hold"), "32768");
        setDownloadMode(1);
        DownloadController dl(main.get());
        dl.show();
        ASSERT_TRUE(waitFor([&] { return dl.Indicator->value() == 50; }));
        spin(100);  // the layouts follow the new texts
        if (std::string(locale) == "ko_KR")
            dl.grab().save(QStringLiteral("/tmp/odr_download_popup_ko.png"));
        for (QWidget* root : {static_cast<QWidget*>(&up), static_cast<QWidget*>(&dl)}) {
            for (QWidget* w : root->findChildren<QWidget*>()) {
                if (!w->isVisible())
                    continue;
                SCOPED_TRACE(w->metaObject()->className());
                if (auto* b = qobject_cast<QPushButton*>(w)) {
                    EXPECT_GE(b->width(), b->fontMetrics().horizontalAdvance(b->text())) << b->text().toStdString();
                    EXPECT_FALSE(b->toolTip().isEmpty());
                    EXPECT_FALSE(a11y_test::accessible_name(b).isEmpty());
                } else if (auto* l = qobject_cast<QLabel*>(w)) {
                    if (!l->wordWrap()) {
                        EXPECT_GE(l->width(), l->fontMetrics().horizontalAdvance(l->text())) << l->text().toStdString();
                    }
                    EXPECT_FALSE(l->toolTip().isEmpty());
                    EXPECT_FALSE(a11y_test::accessible_name(l).isEmpty());
                } else if (auto* p = qobject_cast<QProgressBar*>(w)) {
                    EXPECT_FALSE(a11y_test::accessible_name(p).isEmpty());
                }
            }
            const auto faults = a11y_test::names_hiding_texts(root);
            EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
        }
        EXPECT_EQ(up.windowTitle(), tr_("UPDATE_POPUP_TITLE"));
        EXPECT_FALSE(up.windowTitle().isEmpty());
        dl.Push_Cancel();
        write_file(model("fw.bin.go"), "");
        fs::remove(model("fw.bin.hold"));
        fs::remove(model("fw.bin.go"));
    }
    platform::bundle_set_locale(QStringLiteral("en_US"));
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    char tmpl[] = "/tmp/odrview-updui.XXXXXX";
    char* root = mkdtemp(tmpl);
    if (!root)
        return 1;
    const std::string home = std::string(root) + "/home";
    fs::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    unsetenv("XDG_DOCUMENTS_DIR");
    int rc;
    {
        QApplication app(argc, argv);
        platform::alert_set_test_handler(logAlert);
        rc = RUN_ALL_TESTS();
#if defined(__SANITIZE_ADDRESS__)
        __lsan_do_leak_check();
#endif
    }
    fs::remove_all(root);
    return rc;
}
