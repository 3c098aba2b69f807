// SPDX-License-Identifier: GPL-3.0-or-later
#include "BackupController.h"

#include <QButtonGroup>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSaveFile>
#include <QShowEvent>
#include <QHideEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdlib>

#include "accessible_widgets.h"
#include "keyboard.h"
#include "backup_sink.h"
#include "bundle.h"
#include "player_ctx.h"
#include "segue.h"
#include "snapshot.h"
#include "userdirs.h"

#define ODR_LOG_MODULE "export"
#include "odr_log.h"

namespace {

QString text(const char* key) { return platform::localized(key); }

// Tooltip and accessible description from tipKey. A control that shows a
// text (a button's caption, a label's value) is named by that text and gets
// no name here; the others get name.
void describe(QWidget* w, const char* tipKey, const QString& name = QString())
{
    w->setToolTip(text(tipKey));
    w->setAccessibleDescription(text(tipKey));
    if (!name.isEmpty()) w->setAccessibleName(name);
}

// "<folder>/CH<n>_<base name><ext>" in UTF-8.
QByteArray exportPath(const QString& folder, int cam, const char* ext)
{
    return (folder + QStringLiteral("/CH%1_").arg(cam) + QString::fromUtf8(g_player_ctx.backup_name) +
            QLatin1String(ext))
        .toUtf8();
}

}  // namespace

RadioMatrix::RadioMatrix(const QStringList& rows, QWidget* parent) : QWidget(parent), m_group(new QButtonGroup(this))
{
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    for (int i = 0; i < rows.size(); ++i) {
        auto* b = new QRadioButton(rows[i], this);
        m_group->addButton(b, i);
        box->addWidget(b);
    }
    if (!rows.isEmpty()) m_group->button(0)->setChecked(true);
    // A choice counts whatever made it: pointer, keyboard, or a screen
    // reader's toggle action (which sends no click).
    connect(m_group, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked) emit activated();
    });
}

int RadioMatrix::selectedRow() const { return std::max(0, m_group->checkedId()); }

void RadioMatrix::selectCellAtRow(int row)
{
    if (QAbstractButton* b = m_group->button(row)) b->setChecked(true);
}

QRadioButton* RadioMatrix::cellAtRow(int row) const { return static_cast<QRadioButton*>(m_group->button(row)); }

BackupController::BackupController(QWidget* parent, BackupWindowHooks hooks) : QDialog(parent), m_hooks(std::move(hooks))
{
    platform::keyboard_install();  // Return presses the focused button
    setWindowTitle(text("POPUP_TITLE_BACKUP"));
    auto* top = new QVBoxLayout(this);
    auto* choices = new QHBoxLayout;
    top->addLayout(choices);

    Matrix_mode = new RadioMatrix({text("BACKUP_MODE_STILL"), text("BACKUP_MODE_CLIP")}, this);
    describe(Matrix_mode, "TIP_BACKUP_MODE", text("BACKUP_MODE"));
    for (int r = 0; r < 2; ++r) Matrix_mode->cellAtRow(r)->setToolTip(text("TIP_BACKUP_MODE"));
    choices->addWidget(Matrix_mode);

    Vertical_Line = new QFrame(this);
    Vertical_Line->setFrameShape(QFrame::VLine);
    Vertical_Line->setFrameShadow(QFrame::Sunken);
    choices->addWidget(Vertical_Line);

    auto* options = new QVBoxLayout;
    choices->addLayout(options);
    Cam_Select = new RadioMatrix({text("BACKUP_CAMERA_0"), text("BACKUP_CAMERA_1")}, this);
    describe(Cam_Select, "TIP_BACKUP_CAMERA", text("BACKUP_CAMERA"));
    for (int r = 0; r < 2; ++r) Cam_Select->cellAtRow(r)->setToolTip(text("TIP_BACKUP_CAMERA"));
    options->addWidget(Cam_Select);
    Audio_Select = new RadioMatrix({text("BACKUP_SOUND_ON"), text("BACKUP_SOUND_OFF")}, this);
    describe(Audio_Select, "TIP_BACKUP_SOUND", text("BACKUP_SOUND"));
    for (int r = 0; r < 2; ++r) Audio_Select->cellAtRow(r)->setToolTip(text("TIP_BACKUP_SOUND"));
    options->addWidget(Audio_Select);

    // The bar tells a screen reader the progress, as its value in percent,
    // once for each percent; the label beside it shows the same percentage as
    // text and is not told again.
    Progress = new QProgressBar(this);
    Progress->setRange(0, 100);
    Progress->setTextVisible(false);
    describe(Progress, "TIP_BACKUP_PROGRESS", text("TIP_BACKUP_PROGRESS"));
    top->addWidget(Progress);
    Label_Progress = new QLabel(this);
    Label_Progress->setAlignment(Qt::AlignCenter);
    describe(Label_Progress, "TIP_BACKUP_PROGRESS");
    platform::accessible_quiet(Label_Progress);
    top->addWidget(Label_Progress);
    Label_Finish = new QLabel(this);
    Label_Finish->setWordWrap(true);
    Label_Finish->setTextInteractionFlags(Qt::TextSelectableByMouse);
    describe(Label_Finish, "TIP_BACKUP_RESULT");
    top->addWidget(Label_Finish);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    Button_OK = new QPushButton(text("BUTTON_OK"), this);
    describe(Button_OK, "TIP_BACKUP_OK");
    Button_Cancel = new QPushButton(text("BUTTON_CANCEL"), this);
    describe(Button_Cancel, "TIP_BACKUP_CANCEL");
    Button_Done = new QPushButton(text("BUTTON_DONE"), this);
    describe(Button_Done, "TIP_BACKUP_DONE");
    for (QPushButton* b : {Button_OK, Button_Cancel, Button_Done}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    top->addLayout(buttons);

    Progress->hide();
    Label_Progress->hide();
    Label_Finish->hide();
    Button_Done->hide();
    Audio_Select->hide();  // the still is chosen first

    connect(Matrix_mode, &RadioMatrix::activated, this, &BackupController::Push_Mode);
    connect(Cam_Select, &RadioMatrix::activated, this, &BackupController::Push_camMode);
    connect(Audio_Select, &RadioMatrix::activated, this, &BackupController::Push_Audio);
    connect(Button_OK, &QPushButton::clicked, this, &BackupController::Push_OK);
    connect(Button_Cancel, &QPushButton::clicked, this, &BackupController::Push_Cancel);
    connect(Button_Done, &QPushButton::clicked, this, &BackupController::Push_Done);

    viewDidLoad();
}

BackupController::~BackupController()
{
    // The dialog can go with its parent window (the viewer quitting) without
    // being hidden first.
    if (m_exporting) stopExport();
    g_player_ctx.backup_mode.store(0);
}

void BackupController::registerSegue(BackupWindowHooks hooks)
{
    platform::segue_register(QStringLiteral("toBackupPopup"), [hooks](QObject* sender) {
        auto* w = qobject_cast<QWidget*>(sender);
        auto* dlg = new BackupController(w ? w->window() : nullptr, hooks);
        platform::segue_show_window_modal(dlg);
    });
}

void BackupController::viewDidLoad()
{
    // No writer of an earlier dialog stays open.
    backup_sink_reset();
}

void BackupController::viewDidAppear()
{
    Cam_Select->setVisible(g_player_ctx.max_cam.load() != 1);
    g_backupCam = 0;
}

void BackupController::viewDidDisappear()
{
    // Leaving the screen in the middle of a clip (Esc, the window closed)
    // must not leave a writer open or an unfinished file behind.
    if (m_exporting) stopExport();
    g_player_ctx.backup_mode.store(0);
    if (timer_progress) {
        timer_progress->stop();
        timer_progress->deleteLater();
        timer_progress = nullptr;
    }
    if (g_player_ctx.view_controller && m_hooks.closed) m_hooks.closed();
}

void BackupController::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    if (!e->spontaneous()) viewDidAppear();
}

void BackupController::hideEvent(QHideEvent* e)
{
    QDialog::hideEvent(e);
    if (!e->spontaneous()) viewDidDisappear();
}

void BackupController::Push_Mode()
{
    const bool clip = Matrix_mode->selectedRow() == 1;
    Cam_Select->setVisible(g_player_ctx.max_cam.load() != 1);
    Audio_Select->setVisible(clip);
}

void BackupController::Push_camMode()
{
    if (g_player_ctx.max_cam.load() == 1) {
        Cam_Select->selectCellAtRow(0);
        return;
    }
    const int row = Cam_Select->selectedRow();
    g_backupCam = row;
    g_player_ctx.cur_channel.store(row);
}

void BackupController::Push_Audio() { g_player_ctx.backup_audio.store(Audio_Select->selectedRow() == 0 ? 1 : 0); }

void BackupController::Push_OK()
{
    if (m_exporting) return;
    g_player_ctx.backup_audio.store(Audio_Select->selectedRow() == 0 ? 1 : 0);
    if (Matrix_mode->selectedRow() == 0)
        showFinish(!onSaveImage());
    else
        onSaveVideo();
}

void BackupController::Push_Cancel()
{
    cancelMP4();
    close();
}

void BackupController::Push_Done() { close(); }

bool BackupController::onSaveImage()
{
    if (!backup_set_path(exportPath(platform::user_pictures_dir(), g_backupCam, ".png").constData())) {
        ODR_LOG("path too long\n");
        return false;
    }
    if (g_player_ctx.gl_view && m_hooks.prepareImage) (void)m_hooks.prepareImage(g_backupCam);

    uint8_t* jpeg = nullptr;
    unsigned long jpegSize = 0;
    if (DEC_get_screenshot_jpeg(&jpeg, &jpegSize, &g_img_width, &g_img_height) < 0) return false;
    QImage image = QImage::fromData(jpeg, static_cast<int>(jpegSize), "JPEG");
    std::free(jpeg);

    // A temporary file in the same folder, renamed over the target once whole.
    QSaveFile file(QString::fromUtf8(g_backupPath));
    bool ok = !image.isNull() && file.open(QIODevice::WriteOnly) && image.save(&file, "PNG") && file.commit();
    ODR_LOG("result : %d\n", ok ? 1 : 0);
    ODR_PLOG("%s", g_backupPath);
    return ok;
}

bool BackupController::onSaveVideo()
{
    const int cam = g_player_ctx.max_cam.load() == 1 ? 0 : Cam_Select->selectedRow();
    g_backupCam = cam;
    g_player_ctx.cur_channel.store(cam);
    g_player_ctx.backup_audio.store(Audio_Select->selectedRow() == 0 ? 1 : 0);

    if (!backup_set_path(exportPath(platform::user_movies_dir(), cam, ".MOV").constData())) {
        ODR_LOG("path too long\n");
        showFinish(true);
        return false;
    }
    // The sink writes a temporary and replaces a file of that name only with
    // a complete clip.
    backup_sink_reset();

    g_player_ctx.backup_mode.store(1);
    g_player_ctx.slider_pos.store(0);
    g_player_ctx.slider_total.store(0);
    m_exporting = true;
    if (g_player_ctx.view_controller && m_hooks.play) m_hooks.play();

    Matrix_mode->hide();
    Cam_Select->hide();
    Audio_Select->hide();
    Vertical_Line->hide();
    Progress->setValue(0);
    Progress->show();
    Label_Progress->show();
    // A second OK would pause the export it started.
    Button_OK->setEnabled(false);
    updateProgress();
    return false;
}

void BackupController::updateProgress()
{
    if (timer_progress) {
        timer_progress->stop();
        timer_progress->deleteLater();
        timer_progress = nullptr;
    }
    const int32_t total = g_player_ctx.slider_total.load();
    const int32_t pos = g_player_ctx.slider_pos.load();
    if (total != 0 && pos != 0) {
        const int percent = static_cast<int>(static_cast<float>(pos) / static_cast<float>(total) * 100.0f);
        // In percent, as the label: a frame that leaves the percentage as it
        // was changes nothing a screen reader is told.
        Progress->setValue(std::clamp(percent, 0, 100));
        Label_Progress->setText(QString::asprintf("%d%c", percent, '%'));
    }
    // A sink busy with a frame or flushing the clip is asked again at the next tick.
    BackupSinkState st{};
    if (m_exporting && backup_sink_try_state(&st)) {
        if (st.failed) {
            // A failed write or read: the clip cannot be whole.
            exportFailed();
        } else if (st.ended && !st.writer_open) {
            m_exporting = false;
            if (!st.opened) {
                // No key frame of the channel in the block: no file was made.
                showFinish(true);
            } else {
                Progress->setValue(100);
                Label_Progress->setText(QString::asprintf("100%c", '%'));
                showFinish(false);
            }
        }
    }
    timer_progress = new QTimer(this);
    timer_progress->setSingleShot(true);
    connect(timer_progress, &QTimer::timeout, this, &BackupController::updateProgress);
    timer_progress->start(200);
}

void BackupController::showFinish(bool failed)
{
    // The line is shown before it gets its text, so that the name change
    // its new text sends reaches a screen reader from a line on screen; a
    // text like the one before sends none and is announced below.
    const QString result =
        failed ? QStringLiteral("Backup failed.") : QString::asprintf("Backup done.\n%s", g_backupPath);
    const bool sameText = Label_Finish->text() == result;
    Label_Finish->show();
    Label_Finish->setText(result);
    Button_Done->show();
    for (QWidget* w : std::initializer_list<QWidget*>{Button_Cancel, Button_OK, Vertical_Line, Matrix_mode, Cam_Select,
                                                      Audio_Select, Progress, Label_Progress})
        w->hide();
    // The result reaches a screen reader twice: the shown line tells that its
    // text changed, and the keyboard goes to Done, which carries the result
    // as its description (read with it when it gets the keyboard).
    Button_Done->setAccessibleDescription(Label_Finish->text());
    Button_Done->setFocus();
    if (sameText) platform::accessible_announce(Label_Finish);
}

void BackupController::cancelMP4()
{
    player_ctx_set_status(&g_player_ctx, PB_STOP);
    if (m_exporting) stopExport();
}

void BackupController::stopExport()
{
    player_ctx_set_status(&g_player_ctx, PB_STOP);
    backup_sink_abort();  // deletes the unfinished clip's temporary
    m_exporting = false;
}

void BackupController::exportFailed()
{
    stopExport();
    showFinish(true);
}
