// SPDX-License-Identifier: GPL-3.0-or-later
#include "SettingViewController.h"
#include "SettingViewController_common.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>

#include "accessible_widgets.h"
#include "keyboard.h"
#include "alert.h"
#include "bundle.h"
#include "dispatch.h"
#include "segue.h"
#include "userdirs.h"

// Runs the frame of the camera-settings window and moves a settings record between SETTINGS, a
// file and the tabs' controls. Opening and loading copy SETTINGS twice: into setting_temp, which
// the tabs show and change, and into setting_restore, which Cancel puts back. Save checks the
// texts, gathers the tabs into setting_temp, asks the user and then writes; a failed write leaves
// the window open with its edits. m_openedFromFile and SDINFO together choose the file Save
// writes, so both must be set before the path is shown.
#define ODR_LOG_MODULE "settings"
#include "odr_log.h"

using namespace setting_view;

// ---------------------------------------------------------------------------
// RadioRow

RadioRow::RadioRow(const QStringList& titles, QWidget* parent) : QWidget(parent), group_(new QButtonGroup(this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    group_->setExclusive(true);
    // The button id is the column number; selectedColumn, selectColumn and cell all rely on this.
    for (int i = 0; i < titles.size(); ++i) {
        auto* b = new QRadioButton(titles[i], this);
        group_->addButton(b, i);
        row->addWidget(b);
    }
    row->addStretch(1);
}

int RadioRow::selectedColumn() const { return group_->checkedId(); }

void RadioRow::selectColumn(int column)
{
    // Ids run from 0 to columns() - 1, so any other column finds no button and falls through to
    // clearing the row.
    if (QAbstractButton* b = group_->button(column)) {
        b->setChecked(true);
        return;
    }
    // None chosen: an exclusive group keeps its button, so lift it briefly.
    group_->setExclusive(false);
    for (QAbstractButton* b : group_->buttons()) b->setChecked(false);
    group_->setExclusive(true);
}

int RadioRow::columns() const { return int(group_->buttons().size()); }

// Null when the column is out of range.
QAbstractButton* RadioRow::cell(int column) const { return group_->button(column); }

// ---------------------------------------------------------------------------
// Frame

SettingViewController::SettingViewController(QWidget* parent) : QDialog(parent)
{
    // Its lists are named by their labels and its tabs say which is selected.
    platform::accessible_widgets_install();
    // Return presses the focused button.
    platform::keyboard_install();
    setObjectName(QStringLiteral("SettingViewController"));
    setWindowTitle(tr_("BUTTON_SETTING"));
    std::memset(&setting_temp, 0, sizeof setting_temp);
    std::memset(&setting_restore, 0, sizeof setting_restore);
    // The controls must exist before viewDidLoad, which fills them from the working copy.
    buildLayout();
    viewDidLoad();
}

SettingViewController::~SettingViewController() = default;

void SettingViewController::buildLayout()
{
    auto* outer = new QVBoxLayout(this);
    mTabView = new QTabWidget(this);
    mTabView->setObjectName(QStringLiteral("mTabView"));
    mTabViewItem_System = buildSystemTab();
    mTabViewItem_Event = buildEventTab();
    mTabViewItem_User = buildUserTab();
    mTabViewItem_Disk = buildDiskTab();
    mTabViewItem_Version = buildVersionTab();
    mTabView->addTab(mTabViewItem_System, tr_("SETUP_TAB_SYSTEM"));
    mTabView->addTab(mTabViewItem_Event, tr_("SETUP_TAB_EVENT"));
    mTabView->addTab(mTabViewItem_User, tr_("SETUP_TAB_USER"));
    mTabView->addTab(mTabViewItem_Disk, tr_("SETUP_TAB_DISK"));
    mTabView->addTab(mTabViewItem_Version, tr_("SETUP_TAB_VERSION"));
    describe(mTabView, tr_("BUTTON_SETTING"));
    outer->addWidget(mTabView, 1);

    auto* pathRow = new QHBoxLayout;
    // Created before its caption, which takes the field as an argument.
    FilePath = new QLineEdit(this);
    pathRow->addWidget(captionFor("SETUP_FILE_PATH", FilePath, this));
    FilePath->setReadOnly(true);
    describe(FilePath, tr_("SETUP_FILE_PATH"), tr_("SETUP_TIP_FILE_PATH"));
    pathRow->addWidget(FilePath, 1);
    outer->addLayout(pathRow);

    auto* buttons = new QHBoxLayout;
    auto button = [this, buttons](const char* key, const char* tip) {
        auto* b = new QPushButton(tr_(key), this);
        // Push buttons in a QDialog are auto-default unless told otherwise, and Return in a text
        // field would then press one of them.
        b->setAutoDefault(false);
        describe(b, tr_(key), tr_(tip));
        buttons->addWidget(b);
        return b;
    };
    mButton_Load = button("SETUP_BUTTON_LOAD", "SETUP_TIP_LOAD");
    mButton_Default = button("SETUP_BUTTON_DEFAULT", "SETUP_TIP_DEFAULT");
    // The stretch keeps Load and Default at one end of the row and Save and Cancel at the other.
    buttons->addStretch(1);
    mButton_Save = button("SETUP_BUTTON_SAVE", "SETUP_TIP_SAVE");
    mButton_Cancel = button("BUTTON_CANCEL", "SETUP_TIP_CANCEL");
    outer->addLayout(buttons);

    connect(mButton_Load, &QPushButton::clicked, this, &SettingViewController::mButton_Load_Press);
    connect(mButton_Default, &QPushButton::clicked, this, &SettingViewController::mButton_Defalt_Press);
    connect(mButton_Save, &QPushButton::clicked, this, &SettingViewController::mButton_Save_Press);
    connect(mButton_Cancel, &QPushButton::clicked, this, &SettingViewController::mButton_Cancel_Press);
}


// Takes both copies of SETTINGS before any control is filled, since the load methods show
// setting_temp. Whether the record came from a file is settled later, in viewDidAppear.
void SettingViewController::viewDidLoad()
{
    std::memset(&setting_temp, 0, sizeof setting_temp);
    std::memset(&setting_restore, 0, sizeof setting_restore);
    setting_temp = SETTINGS;
    setting_restore = SETTINGS;
    enable_1fps = 0;
    initSystem();
    loadSystemConfig();
    loadEventConfig();
    loadUserConfig();
    loadVersionConfig();
    prealarm_enable(false);
}

void SettingViewController::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    // Only the first showing counts: running viewDidAppear again could put the defaults over the
    // user's edits and repeat the warning about an unread file.
    if (!m_appeared) {
        m_appeared = true;
        viewDidAppear();
    }
}

QString SettingViewController::settingsFileInDocuments() const
{
    return platform::user_documents_dir() + QStringLiteral("/system.cfg");
}

// Without a card, or with a root whose settings file could not be read (a
// folder of recordings without a config folder, a file too large), the
// settings go to system.cfg in the Documents folder: the file that the path
// text and the confirmation name.
bool SettingViewController::savesToCard() const
{
    // Both are needed: a valid root alone does not mean that its settings could be read, and
    // saving defaults there would replace a file the user has not seen.
    return SDINFO.valid && m_openedFromFile;
}

QString SettingViewController::cardSettingsFile() const
{
    const char* root = sdinfo_root();
    QString path = QFile::decodeName(root);
    // A root of /media/me/CARD gives /media/me/CARD/config/system.cfg, while a root that already
    // names a settings file, as after Load, is used unchanged.
    if (!sdinfo_names_settings_file(root)) path += QStringLiteral("/config/system.cfg");
    return path;
}

QString SettingViewController::saveTargetFile() const
{
    return savesToCard() ? cardSettingsFile() : settingsFileInDocuments();
}

void SettingViewController::viewDidAppear()
{
    // Set before saveTargetFile and reportUnreadFile, which depend on it. setDefault changes the
    // working copy and not SETTINGS, so reportUnreadFile can still see that nothing was read.
    m_openedFromFile = SETTINGS.available != 0;
    if (SETTINGS.available == 0) setDefault();
    FilePath->setText(saveTargetFile());
    reportUnreadFile();
}

void SettingViewController::reportUnreadFile()
{
    // With a root set, a record that is not available means that the read
    // failed; a settings file that is there yet could not be read is named,
    // with the reason and the file that Save writes instead.
    if (!SDINFO.valid || SETTINGS.available) return;
    const int err = configManager_readErrno();
    const QString file = cardSettingsFile();
    // A file missing behind a link that leads off the card was not made.
    if (err == 0 || err == ENOENT || (!QFileInfo::exists(file) && err != EXDEV)) return;
    // The general reason, kept for any error number that the cases below do not name.
    const char* reason = "SETTING_READ_FAILED_ERROR";
    if (err == EXDEV)
        reason = "SETTING_READ_FAILED_OUTSIDE";
    else if (err == EFBIG)
        reason = "SETTING_READ_FAILED_TOO_LARGE";
    else if (err == EACCES || err == EPERM)
        reason = "SETTING_READ_FAILED_DENIED";
    else if (err == EISDIR || err == EINVAL)
        reason = "SETTING_READ_FAILED_NOT_FILE";
    // Each part gets its argument before the parts are joined, so a percent sign in one path is
    // not taken for the placeholder of the next.
    showWarning(tr_("SETTING_READ_FAILED").arg(file) + QStringLiteral(" ") + tr_(reason) + QStringLiteral(" ") +
                tr_("SETTING_READ_FAILED_DEFAULTS").arg(saveTargetFile()));
}

void SettingViewController::showAlert(const QString& text)
{
    platform::AlertSpec spec;
    spec.informative = text;
    spec.icon = platform::AlertIcon::Information;
    // The answer is just logged; nothing in the window waits for it.
    platform::alert_show_sheet(this, spec, [](int answer) { ODR_LOG("%ld\n", long(answer)); });
}

void SettingViewController::showWarning(const QString& text)
{
    platform::AlertSpec spec;
    spec.informative = text;
    platform::alert_show_sheet(this, spec, [](int answer) { ODR_LOG("%ld\n", long(answer)); });
}

void SettingViewController::dismiss()
{
    // An alert's answer and a button can both ask to close; the second request is dropped, so the
    // dialog finishes once.
    if (m_closing) return;
    m_closing = true;
    // Calls done and not reject, because reject is overridden to act as Cancel and would lead back
    // here.
    done(QDialog::Accepted);
}

void SettingViewController::reject() { mButton_Cancel_Press(); }

void SettingViewController::mButton_Load_Press() { LoadConfigFile(); }

void SettingViewController::mButton_Defalt_Press() { setDefault(); }

void SettingViewController::mButton_Cancel_Press()
{
    // After a Load, setting_restore holds the loaded record, so Cancel then keeps the loaded
    // file's settings and not those from before the Load.
    SETTINGS = setting_restore;
    dismiss();
}

// Works in three steps: refuse bad texts, collect the tabs into setting_temp, then ask before
// writing. Nothing reaches SETTINGS or a file here; writeSettings does that once the user has
// confirmed. With no change to a record read from a file, the window just closes.
void SettingViewController::mButton_Save_Press()
{
    // Texts that the file cannot take are refused before anything is saved.
    if (!checkText(User_Car_Info, setting_temp.car_info, kCarMax) ||
        !checkText(User_Driver_Info, setting_temp.driver_info, kCarMax) ||
        !checkText(User_ID, setting_temp.user_id, kIdMax) ||
        !checkText(User_Password, setting_temp.user_password, kIdMax))
        return;
    if (!checkSavable(User_Car_Info, "CAR", setting_temp.car_info, sizeof setting_temp.car_info, "SETUP_USER_CAR") ||
        !checkSavable(User_Driver_Info, "DRIVER", setting_temp.driver_info, sizeof setting_temp.driver_info,
                      "SETUP_USER_DRIVER"))
        return;
    // The results are joined with |= so that every tab is stored; a short-circuiting || would skip
    // the remaining tabs after the first one that reports a change.
    uint8_t changed = saveSystemConfig();
    changed |= saveEventConfig();
    changed |= saveUserConfig();
    // Settings that came from no file are always saved (after confirmation).
    if (changed || !m_openedFromFile || std::memcmp(&setting_temp, &SETTINGS, sizeof SETTINGS) != 0)
        showSaveAlert();
    else
        dismiss();
}

void SettingViewController::showSaveAlert()
{
    platform::AlertSpec spec;
    spec.button_keys = {QStringLiteral("BUTTON_OK"), QStringLiteral("BUTTON_CANCEL")};
    // The card's own settings file is "the card"; any other file is named.
    const bool cardFile = savesToCard() && !sdinfo_names_settings_file(sdinfo_root());
    // cardFile is false after a Load even when the file is read and writable, as the root then
    // names a file, so the question shows its path.
    spec.informative = cardFile ? tr_("SETTING_CHAGE_ALERT") : tr_("SETTING_CHANGE_ALERT_FILE").arg(saveTargetFile());
    // The answer arrives after this method has returned, when the window may already be deleted;
    // the QPointer is null then.
    QPointer<SettingViewController> self(this);
    platform::alert_show_sheet(this, spec, [self](int answer) {
        ODR_LOG("%ld\n", long(answer));
        if (!self) return;
        // Cancel in the question closes the settings window as well and drops the edits. Any other
        // answer saves.
        if (answer == platform::kAlertSecondButton) {
            self->dismiss();
            return;
        }
        self->writeSettings();
    });
}

// Puts the working copy into SETTINGS, writes it, and closes the window on success. On failure
// SETTINGS is rolled back and one warning is chosen, first by the result code and then by the
// error number.
void SettingViewController::writeSettings()
{
    // Kept for the rollback, since SETTINGS is overwritten before the outcome of the write is
    // known.
    const BB_SETTING before = SETTINGS;
    SETTINGS = setting_temp;
    // On the card the writer gets the root, which may be a folder or a settings file; otherwise it
    // gets the full path of system.cfg in Documents.
    std::string target = savesToCard() ? std::string(sdinfo_root()) : settingsFileInDocuments().toStdString();
    ODR_LOG("%s\n", target.c_str());
    int res = configManager_writeAll(&SETTINGS, target.c_str());
    ODR_LOG("config write res : %d\n", res);
    if (res == 0) {
        dismiss();
        return;
    }
    // Nothing was written: SETTINGS keeps what the file holds, the window
    // keeps the edits.
    SETTINGS = before;
    const int err = configManager_writeErrno();
    // The general text, used when neither the result nor the error number matches a case below.
    const char* key = "SETTING_SAVE_FAILED";
    // Handled apart from the rest because its text names the file.
    if (res == CONFIG_WRITE_OUTSIDE) {
        const QString file = savesToCard() ? cardSettingsFile() : settingsFileInDocuments();
        showWarning(tr_("SETTING_SAVE_FAILED_LINK").arg(file));
        return;
    }
    if (res == CONFIG_WRITE_INCOMPLETE)
        key = "SETTING_SAVE_FAILED_INCOMPLETE";
    else if (res == CONFIG_WRITE_READ_ONLY)
        key = "SETTING_SAVE_FAILED_READ_ONLY";
    else if (err == EACCES || err == EPERM || err == EROFS)
        key = "SETTING_SAVE_FAILED_PROTECTED";
    else if (err == ENOENT || err == ENODEV || err == ENXIO || err == EIO || err == ENOTDIR)
        key = "SETTING_SAVE_FAILED_REMOVED";
    else if (err == ENOSPC || err == EDQUOT || (err == EFBIG && res == CONFIG_WRITE_SAVE_FAILED))
        key = "SETTING_SAVE_FAILED_FULL";
    showWarning(tr_(key));
}

// Overwrites the listed fields of the working copy and shows them again; fields not listed keep
// their values. SETTINGS is untouched, so Cancel undoes this and Save still has to confirm it.
void SettingViewController::setDefault()
{
    BB_SETTING& t = setting_temp;
    t.recycle = 1;
    t.gmt = 9;
    t.summertime_idx = 0;
    t.overspeed = 120;
    t.event_capacity = 0;
    t.use_lbp = 1;
    t.sleep_voltage = 2;
    t.wakeup_voltage = 2;
    t.use_mile = 0;
    t.security_led = 1;
    t.gsensor_sensitivity = 1;
    t.parking_sensitivity = 1;
    t.audio_input = 1;
    t.speaker = 1;
    t.buzzer = 1;
    t.auto_reboot = 1;
    t.auto_reboot_time.hour = 3;
    t.auto_reboot_time.minute = 0;
    t.user_time_set = 0;
    std::memset(t.car_info, 0, sizeof t.car_info);
    std::memset(t.driver_info, 0, sizeof t.driver_info);
    std::memset(t.serial_info, 0, sizeof t.serial_info);
    const bool fullHD = std::strcmp(BB_VERSION.update_model, kModelFullHD) == 0;
    for (int i = 0; i < 2; ++i) {
        // A model equal to kModelFullHD gets 25 frames for channel 0 and 20 for channel 1; any
        // other model gets 30 for both.
        const int fps = !fullHD ? 30 : (i == 0 ? 25 : 20);
        t.ch[i].normal_frame = fps;
        t.ch[i].event_frame = fps;
        t.ch[i].pre_alarm = 2;
        t.ch[i].post_alarm = 20;
        t.ch[i].adjust_brightness = 1;
    }
    t.event_filter_impact = 1;
    t.event_filter_parking = 1;
    t.event_filter_emergency = 0;
    t.event_filter_motion = 0;
    t.event_filter_overspeed = 0;
    t.event_filter_sudden_stop = 0;
    t.event_filter_sudden_fast = 0;
    std::memset(t.user_id, 0, sizeof t.user_id);
    std::memset(t.user_password, 0, sizeof t.user_password);
    // The tabs read the working copy, so they are refilled only after every field is set. A later
    // Save collects from the controls and would otherwise bring the old values back.
    loadSystemConfig();
    loadEventConfig();
    loadUserConfig();
}

// Shows the chooser and returns at once; loadConfigFileAt does the loading when a file has been
// accepted.
void SettingViewController::LoadConfigFile()
{
    auto* chooser = new QFileDialog(this, QStringLiteral("Choose system.cfg"), platform::user_documents_dir());
    chooser->setObjectName(QStringLiteral("LoadConfigFileChooser"));
    chooser->setFileMode(QFileDialog::ExistingFile);
    chooser->setAcceptMode(QFileDialog::AcceptOpen);
    chooser->setOption(QFileDialog::DontUseNativeDialog, true);
    chooser->setOption(QFileDialog::ReadOnly, true);  // no new folders
    QPointer<SettingViewController> self(this);
    connect(chooser, &QFileDialog::finished, this, [self, chooser](int result) {
        const QStringList files = chooser->selectedFiles();
        if (!self || result != QDialog::Accepted || files.isEmpty()) return;
        self->loadConfigFileAt(files.first());
    });
    // A sheet: when it closes, this window has the keyboard again, on Load...
    platform::segue_show_window_modal(chooser);
}

// Makes the chosen file the root in SDINFO and reads it into SETTINGS and both copies, which
// discards unsaved edits. A path that is refused returns before anything is changed.
void SettingViewController::loadConfigFileAt(const QString& path)
{
    const QByteArray bytes = QFile::encodeName(path);
    ODR_LOG("%s\n", bytes.constData());
    // A missing file gets a beep without an alert.
    if (!QFileInfo::exists(path)) {
        QApplication::beep();
        return;
    }
    // A path longer than the root holds would be cut to another one.
    constexpr size_t kRootMax = sizeof SDINFO.path + sizeof SDINFO.path_tail - 1;
    if (!sdinfo_names_settings_file(bytes.constData()) || size_t(bytes.size()) > kRootMax) {
        showAlert(tr_("INVALID_CONFIG_FILE"));
        QApplication::beep();
        return;
    }
    // A long path runs on from path into path_tail, so the two are cleared and filled as one
    // buffer and must stay adjacent. The clearing also supplies the zero that ends the text.
    std::memset(SDINFO.path, 0, sizeof SDINFO.path + sizeof SDINFO.path_tail);
    std::memcpy(SDINFO.path, bytes.constData(), size_t(bytes.size()));
    SDINFO.valid = 1;
    // Cleared first so that no value of the previous record is left if the read fails; available,
    // not the return value, then tells whether it worked.
    std::memset(&SETTINGS, 0, sizeof SETTINGS);
    (void)configManager_readAll(&SETTINGS);
    m_openedFromFile = SETTINGS.available != 0;
    setting_temp = SETTINGS;
    // From here on Cancel returns to the loaded record.
    setting_restore = SETTINGS;
    initSystem();
    loadSystemConfig();
    loadEventConfig();
    loadUserConfig();
    loadVersionConfig();
    // The path names the file that Save now writes (Documents when the
    // chosen file could not be read).
    FilePath->setText(saveTargetFile());
}

// ---------------------------------------------------------------------------

void SettingViewController_registerSegue(QWidget* window)
{
    // The registered action can outlive the window, so it holds a QPointer and does nothing once
    // the window is gone.
    QPointer<QWidget> parent(window);
    platform::segue_register(QStringLiteral("toSetting"), [parent](QObject*) {
        if (!parent) return;
        platform::segue_show_window_modal(new SettingViewController(parent));
    });
}
