// SPDX-License-Identifier: GPL-3.0-or-later
#include "update_check.h"

#include "bundle.h"
#include "configManager.h"
#include "deployment.h"
#include "http.h"
#include "segue.h"
#include "userdirs.h"
#define ODR_LOG_MODULE "update"
#include "odr_log.h"

#include <QCoreApplication>
#include <QDir>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <algorithm>
#include <cstring>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

namespace odr_update {
namespace {

// One check: the worker fills `result`; the hub delivers it on the main thread.
struct Job {
    CheckRequest request;
    CheckDone done;
    QPointer<QObject> owner;
    std::thread thread;
    std::mutex mutex;          // guards ctx and cancelled
    FWDL_CTX* ctx = nullptr;   // the worker's context while its checks run
    bool cancelled = false;
    CheckResult result;        // written by the worker before it queues the delivery
    bool finished = false;     // guarded by mutex
};

void cancel(Job& job)
{
    std::lock_guard<std::mutex> lock(job.mutex);
    job.cancelled = true;
    if (job.ctx)
        FWDL_cancel_checks(job.ctx);
}

void run_checks(Job* job)
{
    CheckRequest& req = job->request;
    CheckResult r;
    r.fw = req.fw;
    r.viewer_rec = req.viewer_rec;
    FWDL_CTX* ctx = nullptr;
    r.init = FWDL_init_within(&ctx, (req.root.empty() ? req.folder : req.root).c_str(), req.folder.c_str(),
                              req.read_local ? 1 : 0);
    {
        std::lock_guard<std::mutex> lock(job->mutex);
        job->ctx = ctx;
        if (job->cancelled && ctx)
            FWDL_cancel_checks(ctx);
    }
    if (req.firmware) {
        r.firmware_asked = true;
        const FW_DESC row = {req.model.c_str(), req.compare_version.c_str()};
        r.firmware = FWDL_find_update_from_server(ctx, 1, &row, &r.fw);
        r.firmware_fetch_error = ctx ? ctx->fetch_error : 0;
        r.no_thread |= r.firmware < 0 && r.firmware_fetch_error == HTTP_ERR_LOOKUP_START;
    }
    if (req.viewer) {
        r.viewer_asked = true;
        r.viewer = FWDL_find_viewer_update_from_server(ctx, req.viewer_current.c_str(), &r.viewer_rec);
        r.viewer_fetch_error = ctx ? ctx->fetch_error : 0;
        r.no_thread |= r.viewer < -1 && r.viewer_fetch_error == HTTP_ERR_LOOKUP_START;
    }
    {
        std::lock_guard<std::mutex> lock(job->mutex);
        job->ctx = nullptr;
    }
    if (ctx && req.keep_context)
        r.ctx.reset(ctx);
    else if (ctx)
        FWDL_deinit(ctx);
    std::lock_guard<std::mutex> lock(job->mutex);
    job->result = std::move(r);
    job->finished = true;
}

// Owns the checks' threads; lives as a child of the application object.
class CheckHub : public QObject {
public:
    explicit CheckHub(QObject* parent) : QObject(parent) {}
    ~CheckHub() override { shutdown(); }

    void start(CheckRequest request, QObject* owner, CheckDone done)
    {
        auto job = std::make_shared<Job>();
        job->request = std::move(request);
        job->done = std::move(done);
        job->owner = owner;
        jobs_.push_back(job);
        if (owner) {
            std::weak_ptr<Job> weak = job;
            QObject::connect(owner, &QObject::destroyed, this, [weak] {
                if (auto j = weak.lock())
                    cancel(*j);
            });
        }
        // The hub outlives every worker: its shutdown joins them before it
        // goes. A delivery still queued when it goes is discarded with it.
        CheckHub* self = this;
        try {
            job->thread = std::thread([job, self] {
                run_checks(job.get());
                QMetaObject::invokeMethod(self, [self, job] { self->deliver(job); }, Qt::QueuedConnection);
            });
        } catch (const std::system_error& e) {
            // Every check asked for fails, told like any other result.
            ODR_LOG("cannot start the update check: %s\n", e.what());
            CheckResult& r = job->result;
            r.fw = job->request.fw;
            r.viewer_rec = job->request.viewer_rec;
            r.firmware_asked = job->request.firmware;
            r.viewer_asked = job->request.viewer;
            r.init = -2;
            r.firmware = -1;
            r.viewer = -1;
            r.no_thread = true;
            job->finished = true;
            QMetaObject::invokeMethod(self, [self, job] { self->deliver(job); }, Qt::QueuedConnection);
        }
    }

    int pending() const { return static_cast<int>(jobs_.size()); }

    void shutdown()
    {
        for (auto& j : jobs_)
            cancel(*j);
        for (auto& j : jobs_)
            if (j->thread.joinable())
                j->thread.join();
        jobs_.clear();  // results dropped, kept contexts released
    }

private:
    void deliver(const std::shared_ptr<Job>& job)
    {
        auto it = std::find(jobs_.begin(), jobs_.end(), job);
        if (it == jobs_.end())
            return;  // dropped by a shutdown
        jobs_.erase(it);
        if (job->thread.joinable())
            job->thread.join();
        bool cancelled;
        {
            std::lock_guard<std::mutex> lock(job->mutex);
            cancelled = job->cancelled;
        }
        if (cancelled || !job->owner || !job->done)
            return;
        job->done(job->result);
    }

    std::list<std::shared_ptr<Job>> jobs_;
};

CheckHub* hub()
{
    static QPointer<CheckHub> h;
    QCoreApplication* app = QCoreApplication::instance();
    if (!h && app) {
        h = new CheckHub(app);
        QObject::connect(app, &QCoreApplication::aboutToQuit, h, [] {
            if (h)
                h->shutdown();
        });
    }
    return h;
}

// check_failure_key() of the last start-up check, and the list fetch's
// result for its text: firmware, viewer. Main thread.
const char* g_startup_failure[2] = {nullptr, nullptr};
int g_startup_fetch_error[2] = {0, 0};

int fetch_error(const CheckResult& result, bool firmware)
{
    return firmware ? result.firmware_fetch_error : result.viewer_fetch_error;
}

void copy_text(char* dst, size_t size, const char* src)
{
    const size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = 0;
}

}  // namespace

QString deployment_file_shown()
{
    const QString path = QString::fromStdString(platform::deployment_ini_path());
    const QString home = QDir::homePath();
    if (home != QLatin1String("/") && path.startsWith(home + QLatin1Char('/')))
        return QLatin1Char('~') + path.mid(home.size());
    return path;
}

void check_async(QObject* owner, CheckRequest request, CheckDone done)
{
    // Where the engine keeps its record of what it downloaded: the viewer's
    // own data folder, so that no user file is taken for it.
    FWDL_set_record_file((platform::app_data_dir_utf8() + "/firmware-download.txt").c_str());
    if (CheckHub* h = hub())
        h->start(std::move(request), owner, std::move(done));
}

void apply_to_records(const CheckResult& result)
{
    // A failed check leaves the records as the next check needs them.
    if (result.firmware_asked && result.firmware >= 0)
        g_FIRMWARE_VERSION = result.fw;
    if (result.viewer_asked)
        g_VIEWER_VERSION[1] = result.viewer_rec;
}

const char* check_failure_key(const CheckResult& result, bool firmware)
{
    if (!(firmware ? result.firmware_asked : result.viewer_asked))
        return nullptr;
    const int r = firmware ? result.firmware : result.viewer;
    // The firmware check answers with 0 or more; the viewer check also with
    // -1, an older version on the server. Without a context neither ran.
    if (result.init >= 0 && r >= (firmware ? 0 : -1))
        return nullptr;
    if (result.no_thread)
        return "VERSION_CHECK_NO_THREAD";
    if (result.init == -3)
        return "VERSION_CHECK_PATH_TOO_LONG";  // the folder's own list path
    if (result.init < 0)
        return "VERSION_CHECK_FAILED";
    switch (r) {
    case FWDL_CHECK_PATH_TOO_LONG:
        return "VERSION_CHECK_PATH_TOO_LONG";
    case FWDL_CHECK_NO_FREE_NAME:
        return "VERSION_CHECK_NO_FREE_NAME";
    case FWDL_CHECK_NO_SERVER:
        return "VERSION_CHECK_NO_SERVER";
    case -3:  // the list's fetch failed
        return fetch_failure_key(fetch_error(result, firmware));
    case -4:  // fetched, but no version could be read from it
        return "VERSION_CHECK_UNREADABLE";
    case -5:
    case -6:  // (firmware) no room in the folder's path for a downloaded file's name
        return "VERSION_CHECK_PATH_TOO_LONG";
    default:
        return "VERSION_CHECK_FAILED";
    }
}

const char* fetch_failure_key(int http_result)
{
    // A status line with any status but 200.
    if (http_result <= -100 && http_result >= -999)
        return "VERSION_CHECK_HTTP_STATUS";
    switch (http_result) {
    case HTTP_ERR_NO_HEADER:        // connected, and not a byte came back
        return "VERSION_CHECK_NO_ANSWER";
    case HTTP_ERR_HEADER_LINE:      // a reply begun, cut or never ended
    case HTTP_ERR_BAD_STATUS:       // no status line
    case HTTP_ERR_NO_LENGTH:
    case HTTP_ERR_TOO_LARGE:
    case HTTP_ERR_TRANSFER_CODING:
    case HTTP_ERR_RECV:             // the body broke off or did not come in time
        return "VERSION_CHECK_UNREADABLE";
    case HTTP_ERR_MD5:
        return "DOWNLOAD_MD5_MISMATCH";
    case HTTP_ERR_FILE_CREATE:
    case HTTP_ERR_WRITE:
        return "DOWNLOAD_FOLDER_WRITE_FAILED";
    case HTTP_ERR_LOOKUP_START:
        return "VERSION_CHECK_NO_THREAD";
    default:  // no connection
        return "VERSION_CHECK_FAILED";
    }
}

QString failure_text(const char* key, int http_result)
{
    const QString text = platform::localized(key);
    if (std::strcmp(key, "VERSION_CHECK_HTTP_STATUS") == 0)
        return text.arg(-http_result);
    if (std::strcmp(key, "VERSION_CHECK_NO_SERVER") == 0)
        return text.arg(deployment_file_shown());
    return text;
}

QString check_failure_text(const CheckResult& result, bool firmware)
{
    const char* key = check_failure_key(result, firmware);
    return key ? failure_text(key, fetch_error(result, firmware)) : QString();
}

QString startup_check_failure_text(bool firmware)
{
    const int i = firmware ? 0 : 1;
    return g_startup_failure[i] ? failure_text(g_startup_failure[i], g_startup_fetch_error[i]) : QString();
}

int checks_pending()
{
    CheckHub* h = hub();
    return h ? h->pending() : 0;
}

void cancel_all_checks()
{
    if (CheckHub* h = hub())
        h->shutdown();
}

void firmware_version_check(QObject* owner, const std::string& model, const std::string& sw_version)
{
    const std::string docs = platform::user_documents_dir_utf8();
    ODR_LOG("dir : %s\n", docs.c_str());
    CheckRequest req;
    req.folder = docs;
    req.read_local = true;
    req.firmware = model != "UNKNOWN";
    req.model = model;
    req.compare_version = sw_version;  // empty: compares as 0.0.0.0
    req.fw = g_FIRMWARE_VERSION;
    const QString version = platform::bundle_short_version();
    if (!version.isEmpty()) {
        copy_text(g_VIEWER_VERSION[0].version, sizeof g_VIEWER_VERSION[0].version, version.toUtf8().constData());
        req.viewer = true;
        req.viewer_current = g_VIEWER_VERSION[0].version;
        req.viewer_rec = g_VIEWER_VERSION[1];
    }
    QPointer<QObject> sender = owner;
    check_async(owner, std::move(req), [sender](CheckResult& r) {
        apply_to_records(r);
        const int f = r.firmware;
        ODR_LOG("Find Update from server res : %d\n", f);
        // A failed firmware check keeps the camera's model: the next check
        // (the Version tab's) asks for its firmware again. The update popup
        // tells each failed check as such, never as the latest version.
        g_startup_failure[0] = check_failure_key(r, true);
        g_startup_failure[1] = check_failure_key(r, false);
        g_startup_fetch_error[0] = r.firmware_fetch_error;
        g_startup_fetch_error[1] = r.viewer_fetch_error;
        if (!r.viewer_asked)
            return;  // no version of our own: no viewer check, no popup
        const int v = r.viewer;
        ODR_LOG("%d\n", v);
        ODR_LOG("current : %s\tservuer : %s\n", g_VIEWER_VERSION[0].version, g_VIEWER_VERSION[1].version);
        ODR_LOG("[%s] -> %s\n[%s] -> %s\n", g_FIRMWARE_VERSION.name, g_FIRMWARE_VERSION.file, g_VIEWER_VERSION[1].name,
                g_VIEWER_VERSION[1].file);
        if (f >= 1 || v >= 1) {
            ODR_LOG("$$$$$$$$$$$$$$$$\n");
            platform::segue_perform(QStringLiteral("toUpdatePopup"), sender.data());
        }
    });
}

void version_tab_check(QObject* owner, CheckDone done)
{
    CheckRequest req;
    req.folder = platform::user_documents_dir_utf8();
    req.firmware = std::strcmp(g_FIRMWARE_VERSION.name, "UNKNOWN") != 0;
    req.model = BB_VERSION.update_model[0] ? BB_VERSION.update_model : g_FIRMWARE_VERSION.name;
    req.compare_version = "1.0.0.0";
    req.fw = g_FIRMWARE_VERSION;
    req.viewer = true;
    req.viewer_current = g_VIEWER_VERSION[0].version;
    req.viewer_rec = g_VIEWER_VERSION[1];
    check_async(owner, std::move(req), [done = std::move(done)](CheckResult& r) {
        apply_to_records(r);
        if (done)
            done(r);
    });
}

}  // namespace odr_update
