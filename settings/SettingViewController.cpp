// SPDX-License-Identifier: GPL-3.0-or-later
#include "SettingViewController.h"

#include "DownloadController.h"
#include "update_check.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>
#include <thread>

#include "alert.h"
#include "bundle.h"
#include "dispatch.h"
#include "segue.h"
#include "userdirs.h"
#define ODR_LOG_MODULE "settings"
#include "odr_log.h"

namespace {

constexpr int kCarMax = 99;     // car and driver texts
constexpr int kIdMax = 31;      // user ID and password
const char* const kModelFullHD = "PLOV/PX310";

QString tr_(const char* key) { return platform::localized(key); }

// Accessible name and tooltip of a control, in the current language.
void describe(QWidget* w, const QString& name, const QString& tip = QString())
{
    w->setAccessibleName(name);
    w->setToolTip(tip.isEmpty() ? name : tip);
}

QString joined(const char* groupKey, const char* key)
{
    return tr_(groupKey) + QStringLiteral(": ") + tr_(key);
}

QLabel* caption(const char* key, QWidget* parent)
{
    auto* l = new QLabel(tr_(key), parent);
    describe(l, tr_(key));
    return l;
}

// Field text of the record (not necessarily terminated) as a QString.
QString fieldText(const char* field, size_t size)
{
    return QString::fromUtf8(field, int(strnlen(field, size)));
}

// Copies a text into a record field, cut to fit, the rest cleared.
void setField(char* field, size_t size, const QByteArray& text)
{
    std::memset(field, 0, size);
    std::memcpy(field, text.constData(), std::min(size - 1, size_t(text.size())));
}

const int kNoSummerTime[] = {0, 1, 2, 6, 9, 12, 14, 18, 23, 24, 26, 28, 33,
                             42, 43, 44, 48, 50, 52, 54, 57, 59, 63, 64, 66};

// Selects entry i of a pop-up when it exists; otherwise keeps the selection.
void selectEntry(QComboBox* c, int i)
{
    if (i >= 0 && i < c->count()) c->setCurrentIndex(i);
}

}  // namespace

// ---------------------------------------------------------------------------
// RadioRow

RadioRow::RadioRow(const QStringList& titles, QWidget* parent) : QWidget(parent), group_(new QButtonGroup(this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    group_->setExclusive(true);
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

QAbstractButton* RadioRow::cell(int column) const { return group_->button(column); }

// ---------------------------------------------------------------------------
// Frame

SettingViewController::SettingViewController(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("SettingViewController"));
    setWindowTitle(tr_("BUTTON_SETTING"));
    std::memset(&setting_temp, 0, sizeof setting_temp);
    std::memset(&setting_restore, 0, sizeof setting_restore);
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
    pathRow->addWidget(caption("SETUP_FILE_PATH", this));
    FilePath = new QLineEdit(this);
    FilePath->setReadOnly(true);
    describe(FilePath, tr_("SETUP_FILE_PATH"), tr_("SETUP_TIP_FILE_PATH"));
    pathRow->addWidget(FilePath, 1);
    outer->addLayout(pathRow);

    auto* buttons = new QHBoxLayout;
    auto button = [this, buttons](const char* key, const char* tip) {
        auto* b = new QPushButton(tr_(key), this);
        b->setAutoDefault(false);
        describe(b, tr_(key), tr_(tip));
        buttons->addWidget(b);
        return b;
    };
    mButton_Load = button("SETUP_BUTTON_LOAD", "SETUP_TIP_LOAD");
    mButton_Default = button("SETUP_BUTTON_DEFAULT", "SETUP_TIP_DEFAULT");
    buttons->addStretch(1);
    mButton_Save = button("SETUP_BUTTON_SAVE", "SETUP_TIP_SAVE");
    mButton_Cancel = button("BUTTON_CANCEL", "SETUP_TIP_CANCEL");
    outer->addLayout(buttons);

    connect(mButton_Load, &QPushButton::clicked, this, &SettingViewController::mButton_Load_Press);
    connect(mButton_Default, &QPushButton::clicked, this, &SettingViewController::mButton_Defalt_Press);
    connect(mButton_Save, &QPushButton::clicked, this, &SettingViewController::mButton_Save_Press);
    connect(mButton_Cancel, &QPushButton::clicked, this, &SettingViewController::mButton_Cancel_Press);
}

QWidget* SettingViewController::buildSystemTab()
{
    auto* tab = new QWidget;
    auto* grid = new QGridLayout(tab);

    auto camBox = [&](const char* titleKey, QComboBox** normal, QComboBox** event, QComboBox** bright) {
        auto* box = new QGroupBox(tr_(titleKey), tab);
        auto* form = new QFormLayout(box);
        *normal = new QComboBox(box);
        *event = new QComboBox(box);
        *bright = new QComboBox(box);
        describe(*normal, joined(titleKey, "SETUP_SYSTEM_NORMAL_FPS"));
        describe(*event, joined(titleKey, "SETUP_SYSTEM_EVENT_FPS"));
        describe(*bright, joined(titleKey, "SETUP_SYSTEM_BRIGHTNESS"));
        form->addRow(caption("SETUP_SYSTEM_NORMAL_FPS", box), *normal);
        form->addRow(caption("SETUP_SYSTEM_EVENT_FPS", box), *event);
        form->addRow(caption("SETUP_SYSTEM_BRIGHTNESS", box), *bright);
        return box;
    };
    System_box_frontcam = camBox("SETUP_SYSTEM_FRONT", &System_frontcam_normalFPS, &System_frontcam_eventFPS,
                                 &System_frontcam_brightness);
    System_box_rearcam = camBox("SETUP_SYSTEM_REAR", &System_rearcam_normalFPS, &System_rearcam_eventFPS,
                                &System_rearcam_brightness);

    auto pairBox = [&](const char* titleKey, const char* k0, const char* k1, RadioRow** m) {
        auto* box = new QGroupBox(tr_(titleKey), tab);
        auto* l = new QHBoxLayout(box);
        *m = new RadioRow({tr_(k0), tr_(k1)}, box);
        describe(*m, tr_(titleKey));
        (*m)->cell(0)->setAccessibleName(joined(titleKey, k0));
        (*m)->cell(0)->setToolTip(joined(titleKey, k0));
        (*m)->cell(1)->setAccessibleName(joined(titleKey, k1));
        (*m)->cell(1)->setToolTip(joined(titleKey, k1));
        l->addWidget(*m);
        return box;
    };
    System_box_audio = pairBox("SETUP_SYSTEM_AUDIO", "SETUP_ON", "SETUP_OFF", &System_matrix_audio);
    System_box_LED = pairBox("SETUP_SYSTEM_LED", "SETUP_ON", "SETUP_OFF", &System_matrix_LED);
    System_box_buzzer = pairBox("SETUP_SYSTEM_BUZZER", "SETUP_ON", "SETUP_OFF", &System_matrix_buzzer);
    System_box_km = pairBox("SETUP_SYSTEM_SPEED_UNIT", "SETUP_KMH", "SETUP_MPH", &System_matrix_km);

    System_box_gmt = new QGroupBox(tr_("SETUP_SYSTEM_TIMEZONE"), tab);
    auto* gmtRow = new QHBoxLayout(System_box_gmt);
    System_gmt = new QComboBox(System_box_gmt);
    System_gmt->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    System_gmt->setMinimumContentsLength(34);
    describe(System_gmt, tr_("SETUP_SYSTEM_TIMEZONE"));
    System_gmt_use = new QCheckBox(tr_("SETUP_SYSTEM_SUMMERTIME"), System_box_gmt);
    describe(System_gmt_use, tr_("SETUP_SYSTEM_SUMMERTIME"));
    gmtRow->addWidget(System_gmt, 1);
    gmtRow->addWidget(System_gmt_use);

    System_box_autoreboot = new QGroupBox(tr_("SETUP_SYSTEM_AUTOREBOOT"), tab);
    auto* rebootRow = new QHBoxLayout(System_box_autoreboot);
    System_autoreboot_use = new QCheckBox(tr_("SETUP_SYSTEM_AUTOREBOOT_USE"), System_box_autoreboot);
    describe(System_autoreboot_use, tr_("SETUP_SYSTEM_AUTOREBOOT_USE"));
    System_datetime_autoreboot = new QTimeEdit(System_box_autoreboot);
    System_datetime_autoreboot->setDisplayFormat(QStringLiteral("HH:mm"));
    describe(System_datetime_autoreboot, joined("SETUP_SYSTEM_AUTOREBOOT", "SETUP_SYSTEM_AUTOREBOOT_USE"));
    rebootRow->addWidget(System_autoreboot_use);
    rebootRow->addWidget(System_datetime_autoreboot);
    rebootRow->addStretch(1);

    grid->addWidget(System_box_frontcam, 0, 0);
    grid->addWidget(System_box_rearcam, 0, 1);
    grid->addWidget(System_box_audio, 1, 0);
    grid->addWidget(System_box_LED, 1, 1);
    grid->addWidget(System_box_buzzer, 2, 0);
    grid->addWidget(System_box_km, 2, 1);
    grid->addWidget(System_box_gmt, 3, 0, 1, 2);
    grid->addWidget(System_box_autoreboot, 4, 0, 1, 2);
    grid->setRowStretch(5, 1);

    connect(System_frontcam_normalFPS, &QComboBox::activated, this,
            &SettingViewController::System_Front_normal_FPS_changed);
    connect(System_frontcam_eventFPS, &QComboBox::activated, this,
            &SettingViewController::System_Front_event_FPS_changed);
    connect(System_rearcam_normalFPS, &QComboBox::activated, this,
            &SettingViewController::System_Rear_normal_FPS_changed);
    connect(System_rearcam_eventFPS, &QComboBox::activated, this,
            &SettingViewController::System_Rear_event_FPS_changed);
    connect(System_gmt, &QComboBox::activated, this, &SettingViewController::System_timezone_changed);
    connect(System_autoreboot_use, &QCheckBox::clicked, this, &SettingViewController::System_Autoreboot_use);
    return tab;
}

QWidget* SettingViewController::buildEventTab()
{
    auto* tab = new QWidget;
    auto* grid = new QGridLayout(tab);

    Event_box_flag = new QGroupBox(tr_("SETUP_EVENT_FLAGS"), tab);
    auto* flags = new QGridLayout(Event_box_flag);
    auto flag = [&](const char* key, int r, int c) {
        auto* b = new QCheckBox(tr_(key), Event_box_flag);
        describe(b, joined("SETUP_EVENT_FLAGS", key));
        flags->addWidget(b, r, c);
        return b;
    };
    Event_Impact_use = flag("EVENTNAME_IMPACT", 0, 0);
    Event_Parking_use = flag("EVENTNAME_PARKING", 0, 1);
    Event_Motion_use = flag("EVENTNAME_MOTION", 0, 2);
    Event_Overspeed_use = flag("EVENTNAME_OVERSPEED", 1, 0);
    Event_Suddenfast_use = flag("EVENTNAME_SUDDENFAST", 1, 1);
    Event_Suddenstop_use = flag("EVENTNAME_SUDDENSTOP", 1, 2);
    Event_Emergency_use = flag("EVENTNAME_EMERGENCY", 2, 0);

    auto popupBox = [&](const char* key, QComboBox** popup) {
        auto* box = new QGroupBox(tr_(key), tab);
        auto* l = new QHBoxLayout(box);
        *popup = new QComboBox(box);
        describe(*popup, tr_(key));
        l->addWidget(*popup, 1);
        return box;
    };
    Event_box_impact = popupBox("SETUP_EVENT_IMPACT", &Event_Impact_popup);
    Event_box_parking = popupBox("SETUP_EVENT_PARKING", &Event_Parking_popup);

    // Alarm times: a caption, the smallest and the largest value, the slider
    // and the value, one row each.
    Event_box_postalarm = new QGroupBox(tr_("SETUP_EVENT_ALARM"), tab);
    auto* alarms = new QGridLayout(Event_box_postalarm);
    auto alarmRow = [&](int row, const char* key, int lo, int hi, QLabel** name, QLabel** n1, QLabel** n2,
                        QSlider** slider, QLabel** text) {
        *name = caption(key, Event_box_postalarm);
        *n1 = new QLabel(QString::number(lo), Event_box_postalarm);
        *n2 = new QLabel(QString::number(hi), Event_box_postalarm);
        describe(*n1, tr_(key));
        describe(*n2, tr_(key));
        *slider = new QSlider(Qt::Horizontal, Event_box_postalarm);
        (*slider)->setRange(lo, hi);
        (*slider)->setMinimumWidth(160);
        describe(*slider, tr_(key));
        *text = new QLabel(Event_box_postalarm);
        (*text)->setMinimumWidth((*text)->fontMetrics().horizontalAdvance(QStringLiteral("0000")));
        describe(*text, tr_(key));
        alarms->addWidget(*name, row, 0);
        alarms->addWidget(*n1, row, 1);
        alarms->addWidget(*slider, row, 2);
        alarms->addWidget(*n2, row, 3);
        alarms->addWidget(*text, row, 4);
    };
    alarmRow(0, "SETUP_EVENT_PREALARM", 0, 10, &Event_prealarm_name, &Event_prealarm_number1,
             &Event_prealarm_number2, &Event_prealarm_slider, &Event_prealarm_text);
    alarmRow(1, "SETUP_EVENT_POSTALARM", 2, 30, &Event_postalarm_name, &Event_postalarm_number1,
             &Event_postalarm_number2, &Event_postalarm_slider, &Event_postalarm_text);
    alarms->setColumnStretch(2, 1);

    Event_box_overspeed = new QGroupBox(tr_("SETUP_EVENT_OVERSPEED"), tab);
    auto* speed = new QHBoxLayout(Event_box_overspeed);
    Event_Overspeed_slider = new QSlider(Qt::Horizontal, Event_box_overspeed);
    Event_Overspeed_slider->setRange(0, 300);
    Event_Overspeed_stepper = new QSpinBox(Event_box_overspeed);
    Event_Overspeed_stepper->setRange(0, 300);
    Event_Overspeed_text = new QLabel(Event_box_overspeed);
    Event_Overspeed_text->setMinimumWidth(Event_Overspeed_text->fontMetrics().horizontalAdvance(QStringLiteral("0000")));
    for (QWidget* w : {static_cast<QWidget*>(Event_Overspeed_slider), static_cast<QWidget*>(Event_Overspeed_stepper),
                       static_cast<QWidget*>(Event_Overspeed_text)})
        describe(w, tr_("SETUP_EVENT_OVERSPEED"));
    speed->addWidget(Event_Overspeed_slider, 1);
    speed->addWidget(Event_Overspeed_stepper);
    speed->addWidget(Event_Overspeed_text);

    Event_box_ratio = new QGroupBox(tr_("SETUP_EVENT_RATIO"), tab);
    auto* ratio = new QGridLayout(Event_box_ratio);
    Event_ratio_slider = new QSlider(Qt::Horizontal, Event_box_ratio);
    Event_ratio_slider->setRange(0, 100);
    describe(Event_ratio_slider, tr_("SETUP_EVENT_RATIO"));
    Event_ratio_normal_Text = new QLabel(Event_box_ratio);
    Event_ratio_event_Text = new QLabel(Event_box_ratio);
    describe(Event_ratio_normal_Text, joined("SETUP_EVENT_RATIO", "SETUP_EVENT_RATIO_NORMAL"));
    describe(Event_ratio_event_Text, joined("SETUP_EVENT_RATIO", "SETUP_EVENT_RATIO_EVENT"));
    const int pct = Event_ratio_event_Text->fontMetrics().horizontalAdvance(QStringLiteral("100%0"));
    Event_ratio_normal_Text->setMinimumWidth(pct);
    Event_ratio_event_Text->setMinimumWidth(pct);
    ratio->addWidget(caption("SETUP_EVENT_RATIO_NORMAL", Event_box_ratio), 0, 0);
    ratio->addWidget(Event_ratio_normal_Text, 0, 1);
    ratio->addWidget(Event_ratio_slider, 0, 2);
    ratio->addWidget(Event_ratio_event_Text, 0, 3);
    ratio->addWidget(caption("SETUP_EVENT_RATIO_EVENT", Event_box_ratio), 0, 4);
    ratio->setColumnStretch(2, 1);

    grid->addWidget(Event_box_flag, 0, 0, 1, 2);
    grid->addWidget(Event_box_impact, 1, 0);
    grid->addWidget(Event_box_parking, 1, 1);
    grid->addWidget(Event_box_postalarm, 2, 0, 1, 2);
    grid->addWidget(Event_box_overspeed, 3, 0, 1, 2);
    grid->addWidget(Event_box_ratio, 4, 0, 1, 2);
    grid->setRowStretch(5, 1);

    connect(Event_postalarm_slider, &QSlider::valueChanged, this,
            &SettingViewController::Event_postalarm_slider_action);
    connect(Event_prealarm_slider, &QSlider::valueChanged, this, &SettingViewController::Event_prealarm_slider_action);
    connect(Event_Overspeed_slider, &QSlider::valueChanged, this,
            &SettingViewController::Event_overspeed_slider_action);
    connect(Event_Overspeed_stepper, &QSpinBox::valueChanged, this,
            &SettingViewController::Event_overspeed_stepper_action);
    connect(Event_ratio_slider, &QSlider::valueChanged, this, &SettingViewController::Event_ratio_slider_action);
    return tab;
}

QWidget* SettingViewController::buildUserTab()
{
    auto* tab = new QWidget;
    auto* col = new QVBoxLayout(tab);

    auto text = [&](QGroupBox* box, QFormLayout* form, const char* key, int maxLength) {
        auto* e = new QLineEdit(box);
        if (maxLength > 0) e->setMaxLength(maxLength);
        describe(e, tr_(key));
        form->addRow(caption(key, box), e);
        return e;
    };
    auto* info = new QGroupBox(tr_("SETUP_USER_INFO"), tab);
    auto* infoForm = new QFormLayout(info);
    User_Car_Info = text(info, infoForm, "SETUP_USER_CAR", kCarMax);
    User_Driver_Info = text(info, infoForm, "SETUP_USER_DRIVER", kCarMax);
    User_Serial_Info = text(info, infoForm, "SETUP_USER_SERIAL", 0);
    User_Serial_Info->setReadOnly(true);  // shown only: the camera writes it

    auto* account = new QGroupBox(tr_("SETUP_USER_ACCOUNT"), tab);
    auto* accountForm = new QFormLayout(account);
    User_ID = text(account, accountForm, "SETUP_USER_ID", kIdMax);
    User_Password = text(account, accountForm, "SETUP_USER_PASSWORD", kIdMax);
    User_Password->setEchoMode(QLineEdit::Password);

    auto* lbp = new QGroupBox(tr_("SETUP_USER_LBP"), tab);
    auto* lbpForm = new QFormLayout(lbp);
    User_LBP_Use = new QCheckBox(tr_("SETUP_USER_LBP_USE"), lbp);
    describe(User_LBP_Use, tr_("SETUP_USER_LBP_USE"));
    User_LBP_PowerOff = new RadioRow({QStringLiteral("11.6 V"), QStringLiteral("11.8 V"), QStringLiteral("12.0 V"),
                                         QStringLiteral("12.2 V")},
                                        lbp);
    User_LBP_PowerOn = new RadioRow({QStringLiteral("12.4 V"), QStringLiteral("12.6 V"), QStringLiteral("12.8 V"),
                                        QStringLiteral("13.0 V")},
                                       lbp);
    for (auto [m, key] : {std::pair{User_LBP_PowerOff, "SETUP_USER_LBP_OFF"}, std::pair{User_LBP_PowerOn, "SETUP_USER_LBP_ON"}}) {
        describe(m, tr_(key));
        for (int i = 0; i < m->columns(); ++i) {
            m->cell(i)->setAccessibleName(tr_(key) + QStringLiteral(" ") + m->cell(i)->text());
            m->cell(i)->setToolTip(m->cell(i)->accessibleName());
        }
    }
    lbpForm->addRow(User_LBP_Use);
    lbpForm->addRow(caption("SETUP_USER_LBP_OFF", lbp), User_LBP_PowerOff);
    lbpForm->addRow(caption("SETUP_USER_LBP_ON", lbp), User_LBP_PowerOn);

    auto* clock = new QGroupBox(tr_("SETUP_USER_TIMESET"), tab);
    auto* clockRow = new QHBoxLayout(clock);
    User_Timeset_Use = new QCheckBox(tr_("SETUP_USER_TIMESET_USE"), clock);
    describe(User_Timeset_Use, tr_("SETUP_USER_TIMESET_USE"));
    User_Timeset = new QDateTimeEdit(clock);
    User_Timeset->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
    User_Timeset->setCalendarPopup(true);
    describe(User_Timeset, tr_("SETUP_USER_TIMESET"));
    clockRow->addWidget(User_Timeset_Use);
    clockRow->addWidget(User_Timeset);
    clockRow->addStretch(1);

    col->addWidget(info);
    col->addWidget(account);
    col->addWidget(lbp);
    col->addWidget(clock);
    col->addStretch(1);

    connect(User_Car_Info, &QLineEdit::editingFinished, this, &SettingViewController::User_CarText_action);
    connect(User_Driver_Info, &QLineEdit::editingFinished, this, &SettingViewController::User_DriverText_action);
    connect(User_ID, &QLineEdit::editingFinished, this, &SettingViewController::User_IDText_action);
    connect(User_Password, &QLineEdit::editingFinished, this, &SettingViewController::User_PasswordText_action);
    connect(User_LBP_Use, &QCheckBox::clicked, this, &SettingViewController::User_LBP_use_action);
    connect(User_Timeset_Use, &QCheckBox::clicked, this, &SettingViewController::User_Timeset_use_action);
    return tab;
}

QWidget* SettingViewController::buildDiskTab()
{
    auto* tab = new QWidget;
    auto* col = new QVBoxLayout(tab);
    auto* text = new QLabel(tr_("SETUP_DISK_TEXT"), tab);
    text->setWordWrap(true);
    describe(text, tr_("SETUP_TAB_DISK"));
    col->addWidget(text);
    col->addStretch(1);
    return tab;
}

QWidget* SettingViewController::buildVersionTab()
{
    auto* tab = new QWidget;
    auto* col = new QVBoxLayout(tab);
    auto* versions = new QGroupBox(tr_("SETUP_VERSION_CAMERA"), tab);
    auto* vl = new QVBoxLayout(versions);
    Text_totalVersion = new QPlainTextEdit(versions);
    Text_totalVersion->setReadOnly(true);
    Text_totalVersion->setTabStopDistance(Text_totalVersion->fontMetrics().horizontalAdvance(QStringLiteral("S/W VER__")));
    Text_totalVersion->setFixedHeight(Text_totalVersion->fontMetrics().lineSpacing() * 7);
    describe(Text_totalVersion, tr_("SETUP_VERSION_CAMERA"));
    vl->addWidget(Text_totalVersion);

    auto line = [&](const char* key, QLabel** text, QPushButton** button, const char* buttonKey) {
        auto* box = new QGroupBox(tr_(key), tab);
        auto* row = new QHBoxLayout(box);
        *text = new QLabel(box);
        (*text)->setWordWrap(true);
        describe(*text, tr_(key));
        *button = new QPushButton(tr_(buttonKey), box);
        (*button)->setAutoDefault(false);
        describe(*button, tr_(buttonKey));
        row->addWidget(*text, 1);
        row->addWidget(*button);
        col->addWidget(box);
    };
    col->addWidget(versions);
    line("SETUP_VERSION_FIRMWARE", &Text_firmware, &Button_UpdateFirmware, "SETUP_BUTTON_UPDATE_FIRMWARE");
    line("SETUP_VERSION_VIEWER", &Text_viewer, &Button_UpdateViewer, "SETUP_BUTTON_UPDATE_VIEWER");
    auto* checkRow = new QHBoxLayout;
    Button_Update = new QPushButton(tr_("SETUP_BUTTON_UPDATE"), tab);
    Button_Update->setAutoDefault(false);
    describe(Button_Update, tr_("SETUP_BUTTON_UPDATE"));
    checkRow->addStretch(1);
    checkRow->addWidget(Button_Update);
    col->addLayout(checkRow);
    col->addStretch(1);
    // Offered only by a check.
    Button_UpdateFirmware->setVisible(false);
    Button_UpdateViewer->setVisible(false);

    connect(Button_Update, &QPushButton::clicked, this, &SettingViewController::Push_update);
    connect(Button_UpdateFirmware, &QPushButton::clicked, this, &SettingViewController::Push_updateFirmware);
    connect(Button_UpdateViewer, &QPushButton::clicked, this, &SettingViewController::Push_updateViewer);
    return tab;
}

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
// folder of recordings without a config folder), the settings go to
// system.cfg in the Documents folder: the file that the path text and the
// confirmation name.
bool SettingViewController::savesToCard() const
{
    return SDINFO.valid && m_openedFromFile;
}

void SettingViewController::viewDidAppear()
{
    QString path;
    m_openedFromFile = SETTINGS.available != 0;
    if (SETTINGS.available == 0) {
        path = settingsFileInDocuments();
        setDefault();
    } else {
        const char* root = sdinfo_root();
        path = QString::fromUtf8(root);
        if (!std::strstr(root, "system.cfg")) path += QStringLiteral("/config/system.cfg");
    }
    FilePath->setText(path);
}

void SettingViewController::showAlert(const QString& text)
{
    platform::AlertSpec spec;
    spec.informative = text;
    platform::alert_show_sheet(this, spec, [](int answer) { ODR_LOG("%ld\n", long(answer)); });
}

void SettingViewController::dismiss()
{
    if (m_closing) return;
    m_closing = true;
    done(QDialog::Accepted);
}

void SettingViewController::reject() { mButton_Cancel_Press(); }

void SettingViewController::mButton_Load_Press() { LoadConfigFile(); }

void SettingViewController::mButton_Defalt_Press() { setDefault(); }

void SettingViewController::mButton_Cancel_Press()
{
    SETTINGS = setting_restore;
    dismiss();
}

void SettingViewController::mButton_Save_Press()
{
    // Texts that the file cannot take are refused before anything is saved.
    if (!checkText(User_Car_Info, setting_temp.car_info, kCarMax) ||
        !checkText(User_Driver_Info, setting_temp.driver_info, kCarMax) ||
        !checkText(User_ID, setting_temp.user_id, kIdMax) ||
        !checkText(User_Password, setting_temp.user_password, kIdMax))
        return;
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
    spec.informative = savesToCard() ? tr_("SETTING_CHAGE_ALERT")
                                     : settingsFileInDocuments() + QStringLiteral(" ") + tr_("SETTING_CHAGE_ALERT");
    QPointer<SettingViewController> self(this);
    platform::alert_show_sheet(this, spec, [self](int answer) {
        ODR_LOG("%ld\n", long(answer));
        if (!self) return;
        if (answer == platform::kAlertSecondButton) {
            self->dismiss();
            return;
        }
        self->writeSettings();
    });
}

void SettingViewController::writeSettings()
{
    const BB_SETTING before = SETTINGS;
    SETTINGS = setting_temp;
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
    const char* key = "SETTING_SAVE_FAILED";
    if (res == CONFIG_WRITE_INCOMPLETE)
        key = "SETTING_SAVE_FAILED_INCOMPLETE";
    else if (err == EACCES || err == EPERM || err == EROFS)
        key = "SETTING_SAVE_FAILED_PROTECTED";
    else if (err == ENOENT || err == ENODEV || err == ENXIO || err == EIO || err == ENOTDIR)
        key = "SETTING_SAVE_FAILED_REMOVED";
    else if (err == ENOSPC || err == EDQUOT || err == EFBIG)
        key = "SETTING_SAVE_FAILED_FULL";
    showAlert(tr_(key));
}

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
    loadSystemConfig();
    loadEventConfig();
    loadUserConfig();
}

void SettingViewController::LoadConfigFile()
{
    auto* chooser = new QFileDialog(this, QStringLiteral("Choose system.cfg"), platform::user_documents_dir());
    chooser->setObjectName(QStringLiteral("LoadConfigFileChooser"));
    chooser->setFileMode(QFileDialog::ExistingFile);
    chooser->setAcceptMode(QFileDialog::AcceptOpen);
    chooser->setOption(QFileDialog::DontUseNativeDialog, true);
    chooser->setOption(QFileDialog::ReadOnly, true);  // no new folders
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setWindowModality(Qt::WindowModal);
    QPointer<SettingViewController> self(this);
    connect(chooser, &QFileDialog::finished, this, [self, chooser](int result) {
        const QStringList files = chooser->selectedFiles();
        if (!self || result != QDialog::Accepted || files.isEmpty()) return;
        self->loadConfigFileAt(files.first());
    });
    chooser->open();
}

void SettingViewController::loadConfigFileAt(const QString& path)
{
    const QByteArray utf8 = path.toUtf8();
    ODR_LOG("%s\n", utf8.constData());
    if (!QFileInfo::exists(path)) {
        QApplication::beep();
        return;
    }
    if (!path.endsWith(QStringLiteral("system.cfg"))) {
        showAlert(tr_("INVALID_CONFIG_FILE"));
        QApplication::beep();
        return;
    }
    std::memset(SDINFO.path, 0, sizeof SDINFO.path + sizeof SDINFO.path_tail);
    std::memcpy(SDINFO.path, utf8.constData(),
                std::min(size_t(utf8.size()), sizeof SDINFO.path + sizeof SDINFO.path_tail - 1));
    SDINFO.valid = 1;
    std::memset(&SETTINGS, 0, sizeof SETTINGS);
    (void)configManager_readAll(&SETTINGS);
    m_openedFromFile = SETTINGS.available != 0;
    setting_temp = SETTINGS;
    setting_restore = SETTINGS;
    initSystem();
    loadSystemConfig();
    loadEventConfig();
    loadUserConfig();
    loadVersionConfig();
}

// ---------------------------------------------------------------------------
// System tab

bool SettingViewController::zoneWithoutSummerTime(int position)
{
    for (int p : kNoSummerTime)
        if (p == position) return true;
    return false;
}

int SettingViewController::titleHourOffset(const QString& title)
{
    // Sign and two digits at positions 4 to 6, read as a signed decimal.
    const QString part = title.mid(4, 3);
    int sign = 1;
    int i = 0;
    if (i < part.size() && (part[i] == u'+' || part[i] == u'-')) sign = part[i++] == u'-' ? -1 : 1;
    int v = 0;
    for (; i < part.size() && part[i].isDigit(); ++i) v = v * 10 + part[i].digitValue();
    return sign * v;
}

void SettingViewController::initSystem()
{
    const QVariantMap plist = platform::bundle_property_list();
    m_frontList = plist.value(QStringLiteral("FPS_NORMAL1")).toList();
    m_rearList = m_frontList;
    if (std::strcmp(BB_VERSION.update_model, kModelFullHD) == 0) {
        m_frontList = plist.value(QStringLiteral("FPS_FULLHD_FRONT")).toList();
        m_rearList = plist.value(QStringLiteral("FPS_FULLHD_REAR")).toList();
    }
    for (QComboBox* c : {System_frontcam_normalFPS, System_frontcam_eventFPS, System_rearcam_normalFPS,
                         System_rearcam_eventFPS})
        c->clear();
    for (const QVariant& v : m_frontList) {
        const QString title = QString::asprintf("%d", v.toInt());
        System_frontcam_normalFPS->addItem(title);
        System_frontcam_eventFPS->addItem(title);
    }
    for (const QVariant& v : m_rearList) {
        const QString title = QString::asprintf("%d", v.toInt());
        System_rearcam_normalFPS->addItem(title);
        System_rearcam_eventFPS->addItem(title);
    }
    for (QComboBox* c : {System_frontcam_brightness, System_rearcam_brightness}) {
        c->clear();
        c->addItems({tr_("SETUP_SYSTEM_BRIGHTNESS0"), tr_("SETUP_SYSTEM_BRIGHTNESS1"), tr_("SETUP_SYSTEM_BRIGHTNESS2")});
    }
    const bool korean = platform::bundle_locale_identifier() == QStringLiteral("ko_KR");
    System_gmt->clear();
    for (const QVariant& v : plist.value(korean ? QStringLiteral("GMT_KO") : QStringLiteral("GMT_EN")).toList())
        System_gmt->addItem(v.toString());
}

void SettingViewController::loadSystemConfig()
{
    const BB_SETTING& t = setting_temp;
    auto selectTitle = [](QComboBox* c, int value) {
        const QString title = QString::asprintf("%d", value);
        for (int i = 0; i < c->count(); ++i)
            if (c->itemText(i) == title) c->setCurrentIndex(i);  // the last match wins
    };
    auto brightness = [](QComboBox* c, int value) { selectEntry(c, value >= 0 && value <= 2 ? value : 0); };
    selectTitle(System_frontcam_normalFPS, t.ch[0].normal_frame);
    selectTitle(System_frontcam_eventFPS, t.ch[0].event_frame);
    brightness(System_frontcam_brightness, t.ch[0].adjust_brightness);
    selectTitle(System_rearcam_normalFPS, t.ch[1].normal_frame);
    selectTitle(System_rearcam_eventFPS, t.ch[1].event_frame);
    brightness(System_rearcam_brightness, t.ch[1].adjust_brightness);

    System_matrix_audio->selectColumn(t.audio_input != 0 ? 0 : 1);
    System_matrix_LED->selectColumn(t.security_led != 0 ? 0 : 1);

    System_gmt_use->setChecked(t.use_summertime != 0);
    setGMTIDX();

    System_autoreboot_use->setChecked(t.auto_reboot != 0);
    System_datetime_autoreboot->setEnabled(t.auto_reboot != 0);
    const QString hm = QString::asprintf("%d:%d", t.auto_reboot_time.hour, t.auto_reboot_time.minute);
    QTime time = QTime::fromString(hm, QStringLiteral("H:m"));
    m_rebootTimeInvalid = !time.isValid();
    if (m_rebootTimeInvalid) time = QTime(0, 0);
    System_datetime_autoreboot->setTime(time);
    m_rebootTimeShown = System_datetime_autoreboot->time();
    ODR_LOG("%s %s\n", hm.toUtf8().constData(), time.toString(QStringLiteral("HH:mm")).toUtf8().constData());

    ODR_LOG("%d\n", t.buzzer);
    System_matrix_buzzer->selectColumn(t.buzzer != 0 ? 0 : 1);
    System_matrix_km->selectColumn(t.use_mile != 0 ? 1 : 0);
}

uint8_t SettingViewController::saveSystemConfig()
{
    BB_SETTING& t = setting_temp;
    uint8_t changed = 0;
    auto store = [&](int32_t& field, int32_t value, bool logValue = false) {
        if (field == value) return;
        field = value;
        changed = 1;
        if (logValue)
            ODR_LOG("%d\n", value);
        else
            ODR_LOG("\n");
    };
    auto fps = [&](QComboBox* c, const QVariantList& list, int32_t& field) {
        const int i = c->currentIndex();
        if (i >= 0 && i < list.size()) store(field, list[i].toInt());
    };
    fps(System_frontcam_normalFPS, m_frontList, t.ch[0].normal_frame);
    fps(System_frontcam_eventFPS, m_frontList, t.ch[0].event_frame);
    fps(System_rearcam_normalFPS, m_rearList, t.ch[1].normal_frame);
    fps(System_rearcam_eventFPS, m_rearList, t.ch[1].event_frame);
    if (System_frontcam_brightness->currentIndex() >= 0)
        store(t.ch[0].adjust_brightness, System_frontcam_brightness->currentIndex());
    if (System_rearcam_brightness->currentIndex() >= 0)
        store(t.ch[1].adjust_brightness, System_rearcam_brightness->currentIndex());
    // A pair with no choice (nothing was ever selected) leaves its field.
    auto onOff = [&](RadioRow* m, int32_t& field) {
        if (m->selectedColumn() >= 0) store(field, m->selectedColumn() == 0 ? 1 : 0);
    };
    onOff(System_matrix_audio, t.audio_input);
    onOff(System_matrix_LED, t.security_led);
    onOff(System_matrix_buzzer, t.buzzer);
    if (System_matrix_km->selectedColumn() >= 0) store(t.use_mile, System_matrix_km->selectedColumn());
    store(t.use_summertime, System_gmt_use->isChecked() ? 1 : 0);
    int32_t gmt = 0, sub = 0;
    if (getGMTidx(&gmt, &sub)) {
        store(t.gmt, gmt, true);
        store(t.summertime_idx, sub, true);
    }
    store(t.auto_reboot, System_autoreboot_use->isChecked() ? 1 : 0);
    const QTime time = System_datetime_autoreboot->time();
    if (!m_rebootTimeInvalid || time != m_rebootTimeShown) {
        store(t.auto_reboot_time.hour, time.hour(), true);
        store(t.auto_reboot_time.minute, time.minute(), true);
    }
    return changed;
}

void SettingViewController::setGMTIDX()
{
    int previous = -100;
    int run = 0;
    for (int i = 0; i < System_gmt->count(); ++i) {
        const int h = titleHourOffset(System_gmt->itemText(i));
        run = h == previous ? run + 1 : 0;
        previous = h;
        if (h == setting_temp.gmt && run == setting_temp.summertime_idx) {
            System_gmt->setCurrentIndex(i);
            if (zoneWithoutSummerTime(i)) System_gmt_use->setEnabled(false);
            return;
        }
    }
}

bool SettingViewController::getGMTidx(int32_t* gmt, int32_t* subIndex) const
{
    const int selected = System_gmt->currentIndex();
    if (selected < 0) return false;
    int previous = -100;
    int run = 0;
    for (int i = 0; i <= selected; ++i) {
        const int h = titleHourOffset(System_gmt->itemText(i));
        run = h == previous ? run + 1 : 0;
        previous = h;
        if (i == selected) {
            *gmt = h;
            *subIndex = run;
        }
    }
    return true;
}

void SettingViewController::frameRateGuard(QComboBox* normal, QComboBox* event, bool warn)
{
    if (normal->currentIndex() <= event->currentIndex()) return;
    normal->setCurrentIndex(event->currentIndex());
    if (warn) showAlert(tr_("CAMERA_NORMAL_FPS_WARNING_MESSAGE"));
}

void SettingViewController::System_Front_normal_FPS_changed()
{
    frameRateGuard(System_frontcam_normalFPS, System_frontcam_eventFPS, true);
}

void SettingViewController::System_Front_event_FPS_changed()
{
    frameRateGuard(System_frontcam_normalFPS, System_frontcam_eventFPS, false);
}

void SettingViewController::System_Rear_normal_FPS_changed()
{
    frameRateGuard(System_rearcam_normalFPS, System_rearcam_eventFPS, true);
}

void SettingViewController::System_Rear_event_FPS_changed()
{
    frameRateGuard(System_rearcam_normalFPS, System_rearcam_eventFPS, false);
}

void SettingViewController::System_timezone_changed()
{
    System_gmt_use->setEnabled(!zoneWithoutSummerTime(System_gmt->currentIndex()));
}

void SettingViewController::System_Autoreboot_use()
{
    System_datetime_autoreboot->setEnabled(System_autoreboot_use->isChecked());
}

// ---------------------------------------------------------------------------
// Event tab

void SettingViewController::loadEventConfig()
{
    BB_SETTING& t = setting_temp;
    Event_Impact_use->setChecked(t.event_filter_impact == 1);
    Event_Parking_use->setChecked(t.event_filter_parking == 1);
    Event_Motion_use->setChecked(t.event_filter_motion == 1);
    Event_Overspeed_use->setChecked(t.event_filter_overspeed == 1);
    Event_Suddenfast_use->setChecked(t.event_filter_sudden_fast == 1);
    Event_Suddenstop_use->setChecked(t.event_filter_sudden_stop == 1);
    Event_Emergency_use->setChecked(t.event_filter_emergency == 1);

    if (t.ch[0].post_alarm < 2 || t.ch[0].post_alarm > 30) t.ch[0].post_alarm = 20;
    Event_postalarm_text->setText(QString::asprintf("%d", t.ch[0].post_alarm));
    Event_postalarm_slider->setValue(t.ch[0].post_alarm);

    Event_prealarm_slider->setValue(t.ch[0].pre_alarm);
    Event_prealarm_text->setText(QString::asprintf("%d", t.ch[0].pre_alarm));

    Event_Overspeed_slider->setValue(t.overspeed);
    Event_Overspeed_stepper->setValue(t.overspeed);
    Event_Overspeed_text->setText(QString::asprintf("%d", t.overspeed));
    m_overspeedShown = Event_Overspeed_stepper->value();

    for (auto [popup, value] : {std::pair{Event_Impact_popup, t.gsensor_sensitivity},
                                std::pair{Event_Parking_popup, t.parking_sensitivity}}) {
        popup->clear();
        popup->addItems({tr_("SETUP_EVENT_SENSIVITY0"), tr_("SETUP_EVENT_SENSIVITY1"), tr_("SETUP_EVENT_SENSIVITY2")});
        popup->setCurrentIndex(value >= 0 && value <= 2 ? value : 1);
    }

    Event_ratio_slider->setValue(t.event_capacity);
    Event_ratio_normal_Text->setText(QString::asprintf("%d%c", 100 - t.event_capacity, '%'));
    Event_ratio_event_Text->setText(QString::asprintf("%d%c", t.event_capacity, '%'));
}

uint8_t SettingViewController::saveEventConfig()
{
    BB_SETTING& t = setting_temp;
    uint8_t changed = 0;
    auto store = [&](int32_t& field, int32_t value) {
        if (field == value) return;
        field = value;
        changed = 1;
        ODR_LOG("\n");
    };
    store(t.event_filter_impact, Event_Impact_use->isChecked() ? 1 : 0);
    store(t.event_filter_parking, Event_Parking_use->isChecked() ? 1 : 0);
    store(t.event_filter_motion, Event_Motion_use->isChecked() ? 1 : 0);
    store(t.event_filter_emergency, Event_Emergency_use->isChecked() ? 1 : 0);
    store(t.event_filter_overspeed, Event_Overspeed_use->isChecked() ? 1 : 0);
    store(t.event_filter_sudden_fast, Event_Suddenfast_use->isChecked() ? 1 : 0);
    store(t.event_filter_sudden_stop, Event_Suddenstop_use->isChecked() ? 1 : 0);
    store(t.ch[0].post_alarm, Event_postalarm_slider->value());
    if (Event_Impact_popup->currentIndex() >= 0) store(t.gsensor_sensitivity, Event_Impact_popup->currentIndex());
    if (Event_Parking_popup->currentIndex() >= 0) store(t.parking_sensitivity, Event_Parking_popup->currentIndex());
    store(t.event_capacity, Event_ratio_slider->value());
    // The limit the tab shows and lets the user change is kept as well. A
    // stored value the controls cannot show stays until the user moves them.
    const bool shown = t.overspeed >= Event_Overspeed_stepper->minimum() &&
                       t.overspeed <= Event_Overspeed_stepper->maximum();
    if (shown || Event_Overspeed_stepper->value() != m_overspeedShown)
        store(t.overspeed, Event_Overspeed_stepper->value());
    return changed;
}

void SettingViewController::prealarm_enable(bool enable)
{
    if (enable) return;
    for (QWidget* w : {static_cast<QWidget*>(Event_prealarm_name), static_cast<QWidget*>(Event_prealarm_number1),
                       static_cast<QWidget*>(Event_prealarm_number2), static_cast<QWidget*>(Event_prealarm_slider),
                       static_cast<QWidget*>(Event_prealarm_text)})
        w->setVisible(false);
    // The layout closes the gap: the post-alarm row takes the pre-alarm
    // row's place at the top of its box.
    const QRect b = Event_box_postalarm->geometry();
    const QRect s = Event_postalarm_slider->geometry();
    ODR_LOG("%f %f %f %f\n", double(b.x()), double(b.y()), double(b.width()), double(b.height()));
    ODR_LOG("%f %f %f %f\n", double(s.x()), double(s.y()), double(s.width()), double(s.height()));
}

void SettingViewController::Event_postalarm_slider_action()
{
    Event_postalarm_text->setText(QString::asprintf("%d", Event_postalarm_slider->value()));
}

void SettingViewController::Event_prealarm_slider_action()
{
    Event_prealarm_text->setText(QString::asprintf("%d", Event_prealarm_slider->value()));
}

void SettingViewController::Event_overspeed_slider_action()
{
    const int v = Event_Overspeed_slider->value();
    Event_Overspeed_text->setText(QString::asprintf("%d", v));
    if (Event_Overspeed_stepper->value() != v) Event_Overspeed_stepper->setValue(v);
}

void SettingViewController::Event_overspeed_stepper_action()
{
    const int v = Event_Overspeed_stepper->value();
    Event_Overspeed_text->setText(QString::asprintf("%d", v));
    if (Event_Overspeed_slider->value() != v) Event_Overspeed_slider->setValue(v);
}

void SettingViewController::Event_ratio_slider_action()
{
    const int v = Event_ratio_slider->value();
    Event_ratio_normal_Text->setText(QString::asprintf("%d%c", 100 - v, '%'));
    Event_ratio_event_Text->setText(QString::asprintf("%d%c", v, '%'));
}

// ---------------------------------------------------------------------------
// User tab

int SettingViewController::TextFilter(const QString& text)
{
    for (int i = 0; i < text.size(); ++i)
        if (text[i].unicode() >= 128) return i;
    return -1;
}

bool SettingViewController::textRefused(const QString& text, int maxLength)
{
    if (TextFilter(text) >= 0 || text.size() > maxLength) return true;
    // A line break or another control character would break the file's lines.
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) return true;
    return false;
}

bool SettingViewController::checkText(QLineEdit* field, const char* stored, int maxLength)
{
    if (!textRefused(field->text(), maxLength)) return true;
    showAlert(tr_("TEXT_FILTER_ALERT"));
    field->setText(fieldText(stored, size_t(maxLength) + 1));
    return false;
}

void SettingViewController::loadUserConfig()
{
    const BB_SETTING& t = setting_temp;
    User_Car_Info->setText(fieldText(t.car_info, sizeof t.car_info));
    User_Driver_Info->setText(fieldText(t.driver_info, sizeof t.driver_info));
    User_Serial_Info->setText(fieldText(t.serial_info, sizeof t.serial_info));
    User_ID->setText(fieldText(t.user_id, sizeof t.user_id));
    User_Password->setText(fieldText(t.user_password, sizeof t.user_password));

    User_LBP_Use->setChecked(t.use_lbp == 1);
    User_LBP_PowerOn->setEnabled(t.use_lbp == 1);
    User_LBP_PowerOff->setEnabled(t.use_lbp == 1);
    User_LBP_PowerOn->selectColumn(t.wakeup_voltage);
    User_LBP_PowerOff->selectColumn(t.sleep_voltage);

    User_Timeset_Use->setChecked(t.user_time_set == 1);
    User_Timeset->setEnabled(t.user_time_set != 0);
    const QDate date(t.user_time.year, t.user_time.month, t.user_time.day);
    const QTime time(t.user_time.hour, t.user_time.minute);
    m_userTimeInvalid = !date.isValid() || !time.isValid();
    // A stored time that is no date shows the current one; it is saved only
    // when the user changes it.
    QDateTime shown = m_userTimeInvalid ? QDateTime::currentDateTime() : QDateTime(date, time);
    shown.setTime(QTime(shown.time().hour(), shown.time().minute()));
    User_Timeset->setDateTime(shown);
    m_userTimeShown = User_Timeset->dateTime();
}

uint8_t SettingViewController::saveUserConfig()
{
    BB_SETTING& t = setting_temp;
    uint8_t changed = 0;
    auto text = [&](QLineEdit* field, char* stored, size_t size, int maxLength) {
        const QByteArray now = field->text().toUtf8();
        if (textRefused(field->text(), maxLength)) return;  // refused before Save writes
        if (now == QByteArray(stored, int(strnlen(stored, size)))) return;
        setField(stored, size, now);
        changed = 1;
        ODR_LOG("\n");
    };
    text(User_Car_Info, t.car_info, sizeof t.car_info, kCarMax);
    text(User_Driver_Info, t.driver_info, sizeof t.driver_info, kCarMax);
    text(User_ID, t.user_id, sizeof t.user_id, kIdMax);
    text(User_Password, t.user_password, sizeof t.user_password, kIdMax);

    auto store = [&](int32_t& field, int32_t value, bool logValue) {
        if (field == value) return;
        field = value;
        changed = 1;
        if (logValue)
            ODR_LOG("%d\n", value);
        else
            ODR_LOG("\n");
    };
    store(t.use_lbp, User_LBP_Use->isChecked() ? 1 : 0, false);
    if (User_LBP_PowerOn->selectedColumn() >= 0) store(t.wakeup_voltage, User_LBP_PowerOn->selectedColumn(), false);
    if (User_LBP_PowerOff->selectedColumn() >= 0) store(t.sleep_voltage, User_LBP_PowerOff->selectedColumn(), false);
    store(t.user_time_set, User_Timeset_Use->isChecked() ? 1 : 0, false);
    const QDateTime dt = User_Timeset->dateTime();
    if (!m_userTimeInvalid || dt != m_userTimeShown) {
        store(t.user_time.year, dt.date().year(), true);
        store(t.user_time.month, dt.date().month(), true);
        store(t.user_time.day, dt.date().day(), true);
        store(t.user_time.hour, dt.time().hour(), true);
        store(t.user_time.minute, dt.time().minute(), true);
    }
    return changed;
}

void SettingViewController::User_CarText_action() { checkText(User_Car_Info, setting_temp.car_info, kCarMax); }

void SettingViewController::User_DriverText_action()
{
    checkText(User_Driver_Info, setting_temp.driver_info, kCarMax);
}

void SettingViewController::User_IDText_action() { checkText(User_ID, setting_temp.user_id, kIdMax); }

void SettingViewController::User_PasswordText_action()
{
    checkText(User_Password, setting_temp.user_password, kIdMax);
}

void SettingViewController::User_LBP_use_action()
{
    ODR_LOG("%ld %s\n", long(User_LBP_Use->isChecked()), "User_LBP_Use");
    User_LBP_PowerOn->setEnabled(User_LBP_Use->isChecked());
    User_LBP_PowerOff->setEnabled(User_LBP_Use->isChecked());
}

void SettingViewController::User_Timeset_use_action()
{
    ODR_LOG("%ld %s\n", long(User_Timeset_Use->isChecked()), "User_Timeset_Use");
    User_Timeset->setEnabled(User_Timeset_Use->isChecked());
}

// ---------------------------------------------------------------------------
// Version tab

void SettingViewController::loadVersionConfig()
{
    const QString viewer = platform::bundle_short_version();
    Text_totalVersion->setPlainText(QString::asprintf("OS\t:%s\n\nS/W VER\t:%s\n\nVIEWER\t:%s\n", BB_VERSION.os,
                                                      BB_VERSION.sw_version, viewer.toUtf8().constData()));
    if (std::strcmp(g_FIRMWARE_VERSION.name, "UNKNOWN") != 0) {
        Text_firmware->setText(tr_("VERSION_UPDATECHECK_TEXT"));
    } else {
        Text_firmware->setText(tr_("UNKNOWN_FIRMWARE"));
        Button_UpdateFirmware->setChecked(false);
    }
    Text_viewer->setText(tr_("VERSION_UPDATECHECK_TEXT"));
}

void SettingViewController::Push_update()
{
    if (m_checkRunning) return;
    Button_UpdateFirmware->setVisible(false);
    Button_UpdateViewer->setVisible(false);
    startVersionCheck();
}

void SettingViewController::startVersionCheck()
{
    // The server may take its time: it is asked on a worker thread and the
    // answer shown on the main thread, if the window is still there.
    m_checkRunning = true;
    Button_Update->setEnabled(false);
    odr_update::version_tab_check(this, [this](odr_update::CheckResult& r) {
        SettingsVersionCheck c;
        c.model = r.firmware_asked ? std::string(BB_VERSION.update_model) : std::string("UNKNOWN");
        c.firmware_result = r.firmware_asked ? r.firmware : -1;
        c.firmware = r.fw;
        c.viewer_result = r.viewer;
        c.viewer = r.viewer_rec;
        applyVersionCheck(c);
    });
}

void SettingViewController::applyVersionCheck(const SettingsVersionCheck& r)
{
    m_checkRunning = false;
    Button_Update->setEnabled(true);
    if (r.model != "UNKNOWN") {
        if (r.firmware_result > 0) {
            g_FIRMWARE_VERSION = r.firmware;
            Text_firmware->setText(QString::asprintf("%s (%s)", r.firmware.version, r.firmware.date));
            Button_UpdateFirmware->setVisible(true);
        } else {
            Text_firmware->setText(tr_("VERSION_LATEST"));
        }
    }
    if (r.viewer_result > 0) {
        g_VIEWER_VERSION[1] = r.viewer;
        Text_viewer->setText(QString::asprintf("%s (%s)", r.viewer.version, r.viewer.date));
        Button_UpdateViewer->setVisible(true);
    } else {
        Text_viewer->setText(tr_("VERSION_LATEST"));
    }
    emit versionCheckDone();
}

// The download popup (segue "settingtoDownloadPopup") reads its mode from
// setDownloadMode: 1 firmware, 0 viewer.
void SettingViewController::Push_updateFirmware()
{
    ODR_LOG("\n");
    setDownloadMode(1);
    QPointer<SettingViewController> self(this);
    platform::dispatch_async_main([self] {
        if (self) platform::segue_perform(QStringLiteral("settingtoDownloadPopup"), self);
    });
}

void SettingViewController::Push_updateViewer()
{
    ODR_LOG("\n");
    setDownloadMode(0);
    QPointer<SettingViewController> self(this);
    platform::dispatch_async_main([self] {
        if (self) platform::segue_perform(QStringLiteral("settingtoDownloadPopup"), self);
    });
}

// ---------------------------------------------------------------------------

void SettingViewController_registerSegue(QWidget* window)
{
    QPointer<QWidget> parent(window);
    platform::segue_register(QStringLiteral("toSetting"), [parent](QObject*) {
        if (!parent) return;
        platform::segue_show_window_modal(new SettingViewController(parent));
    });
}
