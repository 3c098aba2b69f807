// SPDX-License-Identifier: GPL-3.0-or-later
// The camera-settings window: five tabs (System, Event, User, Disk, Version)
// over a private working copy of SETTINGS, with Load, Default, Save and
// Cancel. Shown window-modally over the player window through the segue
// "toSetting" (SettingViewController_registerSegue).
//
// Main thread only. The window owns its controls (Qt parent tree) and its two
// BB_SETTING copies; it writes SETTINGS on Save (confirmed), Cancel and Load,
// and SDINFO on Load. The Version tab's server check runs on a worker thread
// of its own (startVersionCheck) and hands its result back to the main thread.
//
// The frame (buttons, path, Load/Default/Save) is in SettingViewController.cpp;
// each tab's layout and operations are in SettingViewController_<tab>.cpp.
#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QTime>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <cstdint>
#include <string>

#include "configManager.h"
#include "fwdl.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class QTimeEdit;
class QWidget;

// A row of radio buttons of which exactly one is chosen; columns count from 0.
class RadioRow : public QWidget {
    Q_OBJECT
public:
    RadioRow(const QStringList& titles, QWidget* parent = nullptr);
    int selectedColumn() const;  // -1 when none is chosen
    void selectColumn(int column);  // out of range: none chosen
    int columns() const;
    QAbstractButton* cell(int column) const;

private:
    QButtonGroup* group_;
};

// What the update server answered the Version tab.
struct SettingsVersionCheck {
    int init = 0;                   // FWDL_init's result: below 0, no context (every check failed)
    std::string model;              // "UNKNOWN": the firmware was not asked for
    int firmware_result = -1;       // FWDL_find_update_from_server's result, -1 when not asked
    FIRMWARE_VERSION firmware{};
    int viewer_result = -1;         // FWDL_find_viewer_update_from_server's result
    VIEWER_VERSION viewer{};
    bool no_thread = false;         // the checks could not start a thread they needed
    // Texts of the checks that got no answer from the server (why they
    // failed), empty for a check that was answered or not asked.
    QString firmware_failure;
    QString viewer_failure;
};

class SettingViewController : public QDialog {
    Q_OBJECT
public:
    explicit SettingViewController(QWidget* parent = nullptr);
    ~SettingViewController() override;

    // Frame outlets.
    QTabWidget* mTabView = nullptr;
    QWidget* mTabViewItem_System = nullptr;
    QWidget* mTabViewItem_Event = nullptr;
    QWidget* mTabViewItem_User = nullptr;
    QWidget* mTabViewItem_Disk = nullptr;
    QWidget* mTabViewItem_Version = nullptr;
    QLineEdit* FilePath = nullptr;
    QPushButton* mButton_Load = nullptr;
    QPushButton* mButton_Default = nullptr;
    QPushButton* mButton_Save = nullptr;
    QPushButton* mButton_Cancel = nullptr;

    // System tab.
    QComboBox* System_frontcam_normalFPS = nullptr;
    QComboBox* System_frontcam_eventFPS = nullptr;
    QComboBox* System_frontcam_brightness = nullptr;
    QComboBox* System_rearcam_normalFPS = nullptr;
    QComboBox* System_rearcam_eventFPS = nullptr;
    QComboBox* System_rearcam_brightness = nullptr;
    RadioRow* System_matrix_audio = nullptr;
    RadioRow* System_matrix_LED = nullptr;
    RadioRow* System_matrix_buzzer = nullptr;
    RadioRow* System_matrix_km = nullptr;
    QComboBox* System_gmt = nullptr;
    QCheckBox* System_gmt_use = nullptr;
    QCheckBox* System_autoreboot_use = nullptr;
    QTimeEdit* System_datetime_autoreboot = nullptr;
    QGroupBox* System_box_frontcam = nullptr;
    QGroupBox* System_box_rearcam = nullptr;
    QGroupBox* System_box_audio = nullptr;
    QGroupBox* System_box_LED = nullptr;
    QGroupBox* System_box_gmt = nullptr;
    QGroupBox* System_box_autoreboot = nullptr;
    QGroupBox* System_box_buzzer = nullptr;
    QGroupBox* System_box_km = nullptr;

    // Event tab.
    QCheckBox* Event_Emergency_use = nullptr;
    QCheckBox* Event_Impact_use = nullptr;
    QCheckBox* Event_Parking_use = nullptr;
    QCheckBox* Event_Motion_use = nullptr;
    QCheckBox* Event_Overspeed_use = nullptr;
    QCheckBox* Event_Suddenstop_use = nullptr;
    QCheckBox* Event_Suddenfast_use = nullptr;
    QComboBox* Event_Impact_popup = nullptr;
    QComboBox* Event_Parking_popup = nullptr;
    QSlider* Event_postalarm_slider = nullptr;
    QLabel* Event_postalarm_text = nullptr;
    QLabel* Event_postalarm_name = nullptr;
    QLabel* Event_postalarm_number1 = nullptr;
    QLabel* Event_postalarm_number2 = nullptr;
    QSlider* Event_prealarm_slider = nullptr;
    QLabel* Event_prealarm_text = nullptr;
    QLabel* Event_prealarm_name = nullptr;
    QLabel* Event_prealarm_number1 = nullptr;
    QLabel* Event_prealarm_number2 = nullptr;
    QSlider* Event_Overspeed_slider = nullptr;
    QSpinBox* Event_Overspeed_stepper = nullptr;
    QLabel* Event_Overspeed_text = nullptr;
    QSlider* Event_ratio_slider = nullptr;
    QLabel* Event_ratio_event_Text = nullptr;
    QLabel* Event_ratio_normal_Text = nullptr;
    QGroupBox* Event_box_flag = nullptr;
    QGroupBox* Event_box_postalarm = nullptr;
    QGroupBox* Event_box_impact = nullptr;
    QGroupBox* Event_box_parking = nullptr;
    QGroupBox* Event_box_ratio = nullptr;
    QGroupBox* Event_box_overspeed = nullptr;

    // User tab.
    QLineEdit* User_Car_Info = nullptr;
    QLineEdit* User_Driver_Info = nullptr;
    QLineEdit* User_Serial_Info = nullptr;
    QLineEdit* User_ID = nullptr;
    QLineEdit* User_Password = nullptr;
    QCheckBox* User_LBP_Use = nullptr;
    RadioRow* User_LBP_PowerOff = nullptr;
    RadioRow* User_LBP_PowerOn = nullptr;
    QCheckBox* User_Timeset_Use = nullptr;
    QDateTimeEdit* User_Timeset = nullptr;

    // Version tab.
    QPlainTextEdit* Text_totalVersion = nullptr;
    QLabel* Text_firmware = nullptr;
    QLabel* Text_viewer = nullptr;
    QPushButton* Button_Update = nullptr;
    QPushButton* Button_UpdateFirmware = nullptr;
    QPushButton* Button_UpdateViewer = nullptr;

    // State. Aligned so that the packed record's numbers can be reached
    // directly (every one of them lies at a multiple of 4).
    alignas(4) BB_SETTING setting_temp;
    alignas(4) BB_SETTING setting_restore;
    uint8_t enable_1fps = 0;

    // Operations of the frame and the tabs.
    void viewDidLoad();
    void viewDidAppear();
    void showAlert(const QString& text);  // informational: a refused entry or file
    void showSaveAlert();
    void setDefault();
    void LoadConfigFile();
    // The part of Load after the chooser: the chosen file's path.
    void loadConfigFileAt(const QString& path);

    void initSystem();
    void loadSystemConfig();
    uint8_t saveSystemConfig();
    void setGMTIDX();
    bool getGMTidx(int32_t* gmt, int32_t* subIndex) const;

    void initEvent() {}
    void loadEventConfig();
    uint8_t saveEventConfig();
    void prealarm_enable(bool enable);

    void initUser() {}
    void loadUserConfig();
    uint8_t saveUserConfig();
    static int TextFilter(const QString& text);

    void initDisk() {}
    void loadDiskConfig() {}
    void initVersion() {}
    void loadVersionConfig();

    // True while a Version tab check runs.
    bool versionCheckRunning() const { return m_checkRunning; }

    // Time zones at these list positions have no summer time.
    static bool zoneWithoutSummerTime(int position);
    // Hour offset of a time-zone title (sign and two digits at 4 to 6).
    static int titleHourOffset(const QString& title);

public slots:
    void mButton_Load_Press();
    void mButton_Defalt_Press();
    void mButton_Save_Press();
    void mButton_Cancel_Press();

    void System_Front_normal_FPS_changed();
    void System_Front_event_FPS_changed();
    void System_Rear_normal_FPS_changed();
    void System_Rear_event_FPS_changed();
    void System_timezone_changed();
    void System_Autoreboot_use();

    void Event_postalarm_slider_action();
    void Event_prealarm_slider_action();
    void Event_overspeed_slider_action();
    void Event_overspeed_stepper_action();
    void Event_ratio_slider_action();

    void User_CarText_action();
    void User_DriverText_action();
    void User_IDText_action();
    void User_PasswordText_action();
    void User_LBP_use_action();
    void User_Timeset_use_action();

    void Push_update();
    void Push_updateFirmware();
    void Push_updateViewer();

signals:
    // A Version tab check has shown its result.
    void versionCheckDone();

protected:
    void showEvent(QShowEvent* e) override;
    void reject() override;  // Esc and the window's close box: Cancel

private:
    void buildLayout();
    QWidget* buildSystemTab();
    QWidget* buildEventTab();
    QWidget* buildUserTab();
    QWidget* buildDiskTab();
    QWidget* buildVersionTab();
    void dismiss();
    void writeSettings();
    QString settingsFileInDocuments() const;
    bool savesToCard() const;
    // The settings file of SDINFO's root (the root itself after a Load).
    QString cardSettingsFile() const;
    // The file Save writes: the one the path field and the confirmation name.
    QString saveTargetFile() const;
    // The warning that a settings file on the root could not be read.
    void reportUnreadFile();
    // An alert with the warning icon: a failure the user has to know of.
    void showWarning(const QString& text);
    // The reason a text cannot be kept (non-ASCII, control character, too
    // long): true when the text is refused.
    static bool textRefused(const QString& text, int maxLength);
    // Refuses the text of one field that the user changed: alert and the
    // working copy's text back.
    bool checkText(QLineEdit* field, const char* stored, int maxLength);
    // True when a text field no longer shows the text the record gave it.
    bool textEdited(const QLineEdit* field) const;
    // Refuses a car or driver text that no line of the settings file holds
    // (key: its key in the file; stored: the working copy's field): an alert
    // names the field (labelKey) and why, the keyboard goes into the field
    // and its text stays for mending. True when the text can be saved.
    bool checkSavable(QLineEdit* field, const char* key, const char* stored, size_t size, const char* labelKey);
    void frameRateGuard(QComboBox* normal, QComboBox* event, bool warn);
    void startVersionCheck();
    void applyVersionCheck(const SettingsVersionCheck& result);

    // Above 0 while the window fills its controls from the working copy: the
    // controls' actions answer the user's changes (pointer, keyboard or a
    // screen reader's action), not the window's own.
    int m_filling = 0;
    QVariantList m_frontList;
    QVariantList m_rearList;
    bool m_appeared = false;
    bool m_closing = false;
    bool m_checkRunning = false;
    QElapsedTimer m_checkShown;  // since the result lines said the check runs
    bool m_openedFromFile = false;  // SETTINGS came from a file when the window appeared
    // The picker values shown for an invalid stored time: saved only when
    // the user changed them.
    bool m_userTimeInvalid = false;
    QDateTime m_userTimeShown;
    int m_overspeedShown = 0;
    bool m_rebootTimeInvalid = false;
    QTime m_rebootTimeShown;
    // The four editable texts as the record gave them (updated when Save
    // stores a text): only a text that differs is checked and stored.
    QHash<const QLineEdit*, QString> m_textShown;
};

// Registers "toSetting": the settings window over `window`, window-modal.
void SettingViewController_registerSegue(QWidget* window);
