// SPDX-License-Identifier: GPL-3.0-or-later
#include "DownloadController.h"

#include "bundle.h"
#include "alert.h"
#include "path_within.h"
#include "http.h"
#include "sdinfo.h"
#include "userdirs.h"
#define ODR_LOG_MODULE "update"
#include "odr_log.h"

#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

uint8_t g_downloadMode = 1;

void setDownloadMode(uint8_t mode)
{
    g_downloadMode = mode;
    ODR_LOG("set Download mode : %d\n", mode);
}

namespace {

constexpr int kPollMs = 500;
// The card's folder for downloaded firmware.
constexpr char kUpdateFolder[] = "update";

QLabel* make_label(const char* tip_key, QWidget* parent)
{
    auto* l = new QLabel(parent);
    // Named by the text it shows: the explanation is its tooltip and description.
    l->setToolTip(platform::localized(tip_key));
    l->setAccessibleDescription(platform::localized(tip_key));
    return l;
}

}  // namespace

DownloadController::DownloadController(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(platform::localized("DOWNLOAD_POPUP_TITLE"));
    setAccessibleName(platform::localized("DOWNLOAD_POPUP_TITLE"));
    Text_Path = make_label("TIP_DOWNLOAD_PATH", this);
    Text_Path->setWordWrap(true);
    Text_Path->setMinimumWidth(360);
    Text_Path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Text_Progress = make_label("TIP_DOWNLOAD_STATE", this);
    Text_Percentage = make_label("TIP_DOWNLOAD_PERCENT", this);
    Indicator = new QProgressBar(this);
    Indicator->setRange(0, 100);
    Indicator->reset();
    Indicator->setToolTip(platform::localized("TIP_DOWNLOAD_PERCENT"));
    Indicator->setAccessibleName(platform::localized("TIP_DOWNLOAD_PERCENT"));
    Indicator->setAccessibleDescription(platform::localized("TIP_DOWNLOAD_PERCENT"));
    Button_Cancel = new QPushButton(platform::localized("BUTTON_CANCEL"), this);
    Button_Cancel->setToolTip(platform::localized("TIP_DOWNLOAD_CANCEL"));
    Button_Cancel->setAccessibleDescription(platform::localized("TIP_DOWNLOAD_CANCEL"));
    Button_Cancel->setAutoDefault(false);

    auto* status = new QHBoxLayout;
    status->addWidget(Text_Progress, 1);
    status->addWidget(Text_Percentage);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Button_Cancel);
    auto* box = new QVBoxLayout(this);
    box->addWidget(Text_Path);
    box->addWidget(Indicator);
    box->addLayout(status);
    box->addLayout(buttons);
    connect(Button_Cancel, &QPushButton::clicked, this, &DownloadController::Push_Cancel);

    viewDidLoad();
}

DownloadController::~DownloadController()
{
    forgetTimer();
    if (fwdl) {
        FWDL_deinit(fwdl);
        fwdl = nullptr;
    }
}

QString DownloadController::chooseDownloadFolder(bool firmware)
{
    if (firmware && SDINFO.valid) {
        // Looked up by the card's own bytes, which need not be UTF-8; the
        // name is decoded for showing only (the engine gets the bytes).
        const std::string update = std::string(sdinfo_root()) + "/" + kUpdateFolder;
        struct stat st;
        if (::stat(update.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return QFile::decodeName(update.c_str());
    }
    return platform::user_documents_dir();
}

void DownloadController::viewDidLoad()
{
    firmware_ = g_downloadMode == 1;
    downloadPath = chooseDownloadFolder(firmware_);
    Text_Path->setText(downloadPath);
    // The server is asked on a worker; the popup answers and draws meanwhile.
    odr_update::CheckRequest req;
    req.folder = downloadPath.toUtf8().toStdString();
    // The card's update folder may be a link: the files go there only when
    // it leads to a folder on the card itself. The engine opens it from the
    // card without leaving it; a link off the card is told at once.
    if (firmware_ && SDINFO.valid && downloadPath != platform::user_documents_dir()) {
        req.root = sdinfo_root();
        req.folder = req.root + "/" + kUpdateFolder;  // the card's own bytes
        const int root = within_open_root(req.root.c_str());
        const int folder = root < 0 ? -1 : within_open_folder(root, kUpdateFolder);
        const bool outside = folder < 0 && errno == EXDEV;
        if (folder >= 0)
            ::close(folder);
        if (root >= 0)
            ::close(root);
        if (outside) {
            showOutside();
            return;
        }
    }
    req.keep_context = true;
    if (firmware_) {
        req.firmware = true;
        req.model = g_FIRMWARE_VERSION.name;
        req.compare_version = "1.0.0.0";  // any server firmware above it is fetched
        req.fw = g_FIRMWARE_VERSION;
    } else {
        req.viewer = true;
        req.viewer_current = g_VIEWER_VERSION[0].version;
        req.viewer_rec = g_VIEWER_VERSION[1];
    }
    odr_update::check_async(this, std::move(req), [this](odr_update::CheckResult& r) { checkDone(r); });
}

void DownloadController::checkDone(odr_update::CheckResult& r)
{
    odr_update::apply_to_records(r);
    fwdl = r.ctx.release();
    // The update folder became a link off the card since the popup opened.
    if (r.init == FWDL_INIT_OUTSIDE) {
        showOutside();
        return;
    }
    ODR_LOG("%s / %s\n", g_FIRMWARE_VERSION.file, g_VIEWER_VERSION[1].file);
    const int found = firmware_ ? r.firmware : r.viewer;
    if (found < 0 || fwdl == nullptr) {
        // A check that got no answer says why, as the Version tab does; the
        // texts that name the Documents folder only where the popup uses it.
        // (A server viewer older than this one is no failure of the check.)
        const char* key = odr_update::check_failure_key(r, firmware_);
        const bool names_documents = key && (std::strcmp(key, "VERSION_CHECK_PATH_TOO_LONG") == 0 ||
                                             std::strcmp(key, "VERSION_CHECK_NO_FREE_NAME") == 0);
        const bool in_documents = QDir(downloadPath) == QDir(platform::user_documents_dir());
        showFailure(names_documents && !in_documents ? QString() : odr_update::check_failure_text(r, firmware_));
        return;
    }
    const char* file = firmware_ ? g_FIRMWARE_VERSION.file : g_VIEWER_VERSION[1].file;
    Text_Path->setText(QStringLiteral("%1/%2").arg(Text_Path->text(), QString::fromUtf8(file)));
    const int start = firmware_ ? FWDL_download(fwdl)
                                : FWDL_download_viewer(fwdl, g_VIEWER_VERSION[1].name, g_VIEWER_VERSION[1].file);
    if (start == 0)
        Indicator->setValue(0);
    if (start >= 0)
        scheduleCheck();
}

void DownloadController::scheduleCheck()
{
    forgetTimer();
    timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, &DownloadController::downloadStatusCheck);
    timer->start(kPollMs);
}

void DownloadController::forgetTimer()
{
    if (timer) {
        timer->stop();
        timer->deleteLater();
        timer = nullptr;
    }
}

void DownloadController::downloadStatusCheck()
{
    forgetTimer();
    if (!fwdl)
        return;
    const int p = FWDL_get_progress(fwdl);
    ODR_LOG("download : %d\n", p);
    // A negative progress is an error code, no percentage: the failure shows
    // as the alert, with no share.
    if (p >= 0)
        Text_Percentage->setText(QStringLiteral("%1 : %2%").arg(platform::localized("DOWNLOAD_PROGRESS")).arg(p));
    else
        Text_Percentage->clear();
    if (p >= 0 && p <= 99) {
        Indicator->setValue(p);
        Text_Progress->setText(platform::localized("DOWNLOADING"));
        scheduleCheck();
    } else if (p == 100) {
        Indicator->setValue(100);
        Text_Progress->setText(platform::localized("DOWNLOAD_COMPLETE"));
        // The file may have been saved under a free name beside the user's own.
        const QString saved = QString::fromUtf8(FWDL_saved_file(fwdl));
        if (!saved.isEmpty())
            Text_Path->setText(QDir(downloadPath).filePath(saved));
        FWDL_stop(fwdl);
        Button_Cancel->setText(platform::localized("BUTTON_DONE"));
    } else {
        Text_Progress->setText(QString());
        showFailure(runFailureText(p));
    }
}

// Why the run that ended with result failed: its fetch's error (no server,
// an error status, a reply that could not be read, a file that does not
// match its checksum, a folder that took no more), or a companion that held
// no digest; empty when the run says no more.
QString DownloadController::runFailureText(int result) const
{
    const int http = fwdl ? fwdl->run_fetch_error : 0;
    if (http != 0 && http != HTTP_ERR_CANCELLED)
        return odr_update::failure_text(odr_update::fetch_failure_key(http), http);
    if (result == -5)
        return platform::localized("VERSION_CHECK_UNREADABLE");
    return QString();
}

// The card's update folder leads off the card: nothing is fetched.
void DownloadController::showOutside()
{
    ODR_LOG("%s leads outside the card; nothing downloaded\n", downloadPath.toUtf8().constData());
    const QString text = platform::localized("UPDATE_FOLDER_OUTSIDE").arg(downloadPath);
    QMetaObject::invokeMethod(this, [this, text] { showAlert(text); }, Qt::QueuedConnection);
}

// The failure alert: "download failed", and after it why, when known.
void DownloadController::showFailure(const QString& why)
{
    const QString failed = platform::localized("POPUP_MESSAGE_DOWNLOAD_FAILED");
    showAlert(why.isEmpty() ? failed : failed + QLatin1Char(' ') + why);
}

// Informational, and without a nested loop: the popup (or the update popup
// under it) may be closed while the alert is up, and the alert goes with it.
void DownloadController::showAlert(const QString& text)
{
    platform::AlertSpec spec;
    spec.informative = text;
    spec.icon = platform::AlertIcon::Information;
    platform::alert_open_modal(this, spec);
}

void DownloadController::Push_Cancel()
{
    stopDownload();
    close();
}

void DownloadController::stopDownload()
{
    if (fwdl) {
        FWDL_deinit(fwdl);  // stops a running download; its worker ends within 200 ms
        fwdl = nullptr;
    }
    forgetTimer();
    closing_ = true;
}

// Esc, or a close from the window manager (through closeEvent, where a
// nested close() would be ignored): the download stops and the popup closes.
void DownloadController::reject()
{
    if (!closing_)
        stopDownload();
    QDialog::reject();
}
