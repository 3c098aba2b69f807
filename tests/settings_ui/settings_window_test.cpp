// SPDX-License-Identifier: GPL-3.0-or-later
// The camera-settings window under Xvfb: real widgets over generated cards,
// the file on the card checked byte for byte, the Version tab against an
// update server on 127.0.0.1, and every tab's texts in English and Korean.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QDialogButtonBox>
#include <QTabBar>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGuiApplication>
#include <QGroupBox>
#include <QLabel>
#include <QRegularExpression>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QThread>
#include <QTimeEdit>
#include <QWindow>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "SettingViewController.h"
#include "alert.h"
#include "bundle.h"
#include "configManager.h"
#include "fwdl.h"
#include "http.h"
#include "iniparser.h"
#include "odrgen.h"
#include "segue.h"
#include "test_support.h"
#include "update_check.h"
#include "userdirs.h"
#include "accessible_names.h"
#include "name_changes.h"
#include "wait_limit.h"

namespace fs = std::filesystem;

namespace {

std::string g_root;
QWidget* g_parent = nullptr;
std::vector<platform::AlertInfo> g_alerts;
int g_answer = platform::kAlertFirstButton;

// The test's alert handler: no box, the alert recorded, g_answer given.
int recordAlert(const platform::AlertInfo& info)
{
    g_alerts.push_back(info);
    return g_answer;
}

bool waitFor(const std::function<bool()>& pred, int timeout_ms = apptest::kWaitMs)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeout_ms) return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

void settle(int ms = 50)
{
    waitFor([] { return false; }, ms);
}

std::string readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const fs::path& p, const std::string& bytes)
{
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

QString text(const char* key) { return platform::localized(key); }

// What start-up does with a card (empty root: none) and its version file.
void loadRecords(const std::string& root, const char* model = nullptr)
{
    std::memset(&SDINFO, 0, sizeof(tSDINFO));
    if (!root.empty()) {
        SDINFO.valid = 1;
        std::strncpy(SDINFO.path, root.c_str(), sizeof SDINFO.path - 1);
    }
    configManager_InitConfig(&SETTINGS);
    (void)configManager_readAll(&SETTINGS);
    configManager_InitVersion(&BB_VERSION);
    (void)configManager_readAllVersion(&BB_VERSION);
    if (model) std::strcpy(BB_VERSION.update_model, model);
    if (!BB_VERSION.update_model[0]) std::strcpy(BB_VERSION.update_model, "UNKNOWN");
    std::memset(&g_FIRMWARE_VERSION, 0, sizeof g_FIRMWARE_VERSION);
    std::memset(g_VIEWER_VERSION, 0, sizeof g_VIEWER_VERSION);
    std::strcpy(g_FIRMWARE_VERSION.name, BB_VERSION.update_model);
    std::strcpy(g_FIRMWARE_VERSION.version, BB_VERSION.sw_version);
    std::strcpy(g_VIEWER_VERSION[0].version, "1.0");
}

class SettingsWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_alerts.clear();
        g_answer = platform::kAlertFirstButton;
        platform::bundle_set_locale(QStringLiteral("en_US"));
        card = g_root + "/card_" + std::to_string(++s_count);
        odrgen::CardSpec spec;
        spec.data_files = 0;
        spec.event_files = 0;
        spec.fps = 10;
        std::string err;
        ASSERT_TRUE(odrgen::write_card(card, spec, nullptr, &err)) << err;
        fs::remove_all(docs());
    }
    void TearDown() override
    {
        if (dlg) {
            dlg->done(0);
            waitFor([&] { return dlg.isNull(); });
        }
        std::memset(&SDINFO, 0, sizeof(tSDINFO));
    }

    static std::string docs() { return platform::user_documents_dir_utf8(); }
    fs::path cfg() const { return fs::path(card) / "config" / "system.cfg"; }

    // The window as the Settings button opens it: through the segue.
    SettingViewController* open()
    {
        platform::segue_perform(QStringLiteral("toSetting"), g_parent);
        EXPECT_TRUE(waitFor([&] {
            for (QObject* o : g_parent->children())
                if (auto* d = qobject_cast<SettingViewController*>(o); d && d->isVisible()) dlg = d;
            return !dlg.isNull();
        }));
        EXPECT_EQ(dlg->windowModality(), Qt::WindowModal);
        return dlg;
    }

    bool closed() { return waitFor([&] { return dlg.isNull(); }); }

    // Reads the card as start-up does, opens the window, changes the speed
    // limit and presses Save.
    void saveOverspeed(int overspeed)
    {
        loadRecords(card);
        open();
        dlg->Event_Overspeed_stepper->setValue(overspeed);
        save();
    }

    // Presses Save and lets the sheets and the save run.
    void save()
    {
        dlg->mButton_Save->click();
        settle();
    }

    std::string card;
    QPointer<SettingViewController> dlg;
    static int s_count;
};

int SettingsWindow::s_count = 0;

// ---------------------------------------------------------------------------
// Opening, Save, Cancel

TEST_F(SettingsWindow, OpensWithACardShowingItsFile)
{
    loadRecords(card);
    open();
    EXPECT_EQ(dlg->FilePath->text().toStdString(), cfg().string());
    EXPECT_EQ(dlg->System_frontcam_normalFPS->currentText(), "10");
    EXPECT_EQ(dlg->Event_Overspeed_text->text(), "120");
    EXPECT_EQ(dlg->Event_ratio_event_Text->text(), "30%");
    EXPECT_EQ(dlg->Event_ratio_normal_Text->text(), "70%");
    EXPECT_EQ(dlg->User_Car_Info->text(), "12GA3456");
    EXPECT_EQ(dlg->User_Driver_Info->text(), "Test Driver");
    EXPECT_TRUE(dlg->Event_Impact_use->isChecked());
    EXPECT_TRUE(dlg->Event_Parking_use->isChecked());
    EXPECT_FALSE(dlg->Event_Motion_use->isChecked());
    EXPECT_EQ(dlg->System_gmt->currentText(), "(GMT+09:00) Seoul");
    // The pre-alarm row is hidden and the post-alarm row took its place.
    for (QWidget* w : {static_cast<QWidget*>(dlg->Event_prealarm_slider), static_cast<QWidget*>(dlg->Event_prealarm_text),
                       static_cast<QWidget*>(dlg->Event_prealarm_name)})
        EXPECT_TRUE(w->isHidden());
    dlg->mTabView->setCurrentWidget(dlg->mTabViewItem_Event);
    settle();
    EXPECT_TRUE(dlg->Event_postalarm_slider->isVisible());
    EXPECT_LT(dlg->Event_postalarm_slider->geometry().bottom(), dlg->Event_box_postalarm->height());
    EXPECT_EQ(dlg->User_Password->echoMode(), QLineEdit::Password);
}

TEST_F(SettingsWindow, WithoutACardShowsDefaultsAndSavesIntoDocuments)
{
    loadRecords("");
    ASSERT_EQ(SETTINGS.available, 0);
    open();
    const std::string target = docs() + "/system.cfg";
    EXPECT_EQ(dlg->FilePath->text().toStdString(), target);
    EXPECT_EQ(dlg->System_frontcam_normalFPS->currentText(), "30");
    EXPECT_EQ(dlg->Event_Overspeed_text->text(), "120");
    save();
    ASSERT_EQ(g_alerts.size(), 1u);
    EXPECT_EQ(g_alerts[0].informative, text("SETTING_CHANGE_ALERT_FILE").arg(QString::fromStdString(target)));
    EXPECT_EQ(g_alerts[0].buttons, (QStringList{text("BUTTON_OK"), text("BUTTON_CANCEL")}));
    EXPECT_EQ(g_alerts[0].icon, platform::AlertIcon::Warning);
    EXPECT_TRUE(closed());
    ASSERT_TRUE(fs::exists(target));
    // The file holds what the window showed.
    std::memset(&SDINFO, 0, sizeof(tSDINFO));
    SDINFO.valid = 1;
    std::strcpy(SDINFO.path, target.c_str());
    BB_SETTING back;
    ASSERT_EQ(configManager_readAll(&back), 0);
    EXPECT_EQ(+back.overspeed, 120);
    EXPECT_EQ(+back.ch[0].normal_frame, 30);
    EXPECT_EQ(+back.auto_reboot, 1);
}

TEST_F(SettingsWindow, FolderWithoutSettingsFileSavesIntoDocumentsLikeNoCard)
{
    const std::string flat = g_root + "/flat_" + std::to_string(s_count);
    odrgen::CardSpec spec;
    spec.flat = true;
    spec.data_files = 0;
    spec.event_files = 0;
    ASSERT_TRUE(odrgen::write_card(flat, spec));
    loadRecords(flat);
    ASSERT_EQ(SETTINGS.available, 0);
    open();
    const std::string target = docs() + "/system.cfg";
    EXPECT_EQ(dlg->FilePath->text().toStdString(), target);
    save();
    ASSERT_EQ(g_alerts.size(), 1u);  // no settings file there: nothing to report at opening
    EXPECT_EQ(g_alerts[0].informative, text("SETTING_CHANGE_ALERT_FILE").arg(QString::fromStdString(target)));
    EXPECT_TRUE(closed());
    EXPECT_TRUE(fs::exists(target));
    EXPECT_FALSE(fs::exists(flat + "/config"));
}

// A card removed after its settings were read: the path and the question name
// the file in Documents that Save writes, and the card's path is not written.
TEST_F(SettingsWindow, CardRemovedNamesTheFileInDocuments)
{
    loadRecords(card);
    ASSERT_EQ(SETTINGS.available, 1);
    std::memset(&SDINFO, 0, sizeof(tSDINFO));  // what the volume watch does on removal
    open();
    const std::string target = docs() + "/system.cfg";
    EXPECT_EQ(dlg->FilePath->text().toStdString(), target);
    dlg->Event_Overspeed_stepper->setValue(130);
    save();
    ASSERT_EQ(g_alerts.size(), 1u);
    EXPECT_EQ(g_alerts[0].informative, text("SETTING_CHANGE_ALERT_FILE").arg(QString::fromStdString(target)));
    EXPECT_TRUE(closed());
    EXPECT_NE(readFile(target).find("OVERSPEED=130\r\n"), std::string::npos);
    EXPECT_FALSE(fs::exists("/config/system.cfg"));
}

// A settings file on the card that cannot be read is named at opening with
// the reason; the window then shows the defaults, and the path and the
// question name the Documents file that Save writes. The card's file stays.
TEST_F(SettingsWindow, UnreadableSettingsFileIsReportedAndNotReplaced)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* reason;
        bool asOtherUser;  // root reads everything: the read runs as another user
    };
    const Case cases[] = {
        {"OverOneMiB",
         [](const fs::path& f) { writeFile(f, readFile(f) + ";" + std::string(size_t(1) << 20, 'x') + "\r\n"); },
         "SETTING_READ_FAILED_TOO_LARGE", false},
        {"Folder",
         [](const fs::path& f) {
             fs::remove(f);
             fs::create_directory(f);
         },
         "SETTING_READ_FAILED_NOT_FILE", false},
        {"NoPermission", [](const fs::path& f) { ::chmod(f.c_str(), 0); }, "SETTING_READ_FAILED_DENIED", true},
        // No file is made in a folder of the user's that the card's config
        // folder leads to.
        {"ConfigFolderLinkedOffTheCard",
         [](const fs::path& f) {
             const fs::path config = f.parent_path();
             const fs::path home = config.parent_path().string() + "_home";
             fs::remove_all(config);
             fs::create_directories(home);
             fs::create_symlink(home, config);
         },
         "SETTING_READ_FAILED_OUTSIDE", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.make(cfg());
        const bool other = c.asOtherUser && ::geteuid() == 0;
        if (other) {
            ASSERT_EQ(::seteuid(65534), 0);
        }
        loadRecords(card);
        if (other) {
            ASSERT_EQ(::seteuid(0), 0);
        }
        ASSERT_EQ(SETTINGS.available, 0);
        const bool folder = fs::is_directory(cfg());
        const bool existed = fs::exists(cfg());
        const std::string before = folder ? std::string() : readFile(cfg());
        open();
        const QString target = QString::fromStdString(docs() + "/system.cfg");
        ASSERT_TRUE(waitFor([] { return !g_alerts.empty(); }));
        EXPECT_EQ(g_alerts[0].informative, text("SETTING_READ_FAILED").arg(QString::fromStdString(cfg().string())) +
                                               " " + text(c.reason) + " " +
                                               text("SETTING_READ_FAILED_DEFAULTS").arg(target));
        EXPECT_EQ(g_alerts[0].icon, platform::AlertIcon::Warning);
        EXPECT_EQ(dlg->FilePath->text(), target);
        EXPECT_EQ(dlg->Event_ratio_event_Text->text(), "0%");  // the defaults, not the card's 30%
        save();
        ASSERT_EQ(g_alerts.size(), 2u);
        EXPECT_EQ(g_alerts[1].informative, text("SETTING_CHANGE_ALERT_FILE").arg(target));
        EXPECT_TRUE(closed());
        EXPECT_TRUE(fs::exists(target.toStdString()));
        ::chmod(cfg().c_str(), 0644);
        EXPECT_EQ(fs::is_directory(cfg()), folder);
        EXPECT_EQ(fs::exists(cfg()), existed);
        if (!folder) {
            EXPECT_EQ(readFile(cfg()), before);
        }
        TearDown();
    }
}

TEST_F(SettingsWindow, SaveWithoutChangeClosesAndLeavesTheFileAlone)
{
    loadRecords(card);
    const std::string before = readFile(cfg());
    const auto mtime = fs::last_write_time(cfg());
    open();
    save();
    EXPECT_TRUE(g_alerts.empty());
    EXPECT_TRUE(closed());
    EXPECT_EQ(readFile(cfg()), before);
    EXPECT_EQ(fs::last_write_time(cfg()), mtime);
}

TEST_F(SettingsWindow, ConfirmedSaveWritesWhatTheModuleWritesAndKeepsOtherKeys)
{
    writeFile(cfg(), readFile(cfg()) + "[EXTRA]\r\nFOO=bar\r\n");
    loadRecords(card);
    BB_SETTING expected = SETTINGS;
    const std::string original = readFile(cfg());
    open();
    dlg->Event_Overspeed_stepper->setValue(150);
    dlg->Event_Motion_use->setChecked(true);
    dlg->User_Car_Info->setText("99XY1234");
    save();
    ASSERT_EQ(g_alerts.size(), 1u);
    EXPECT_EQ(g_alerts[0].informative, text("SETTING_CHAGE_ALERT"));
    EXPECT_TRUE(closed());

    expected.overspeed = 150;
    expected.event_filter_motion = 1;
    std::memset(expected.car_info, 0, sizeof expected.car_info);
    std::strcpy(expected.car_info, "99XY1234");
    EXPECT_EQ(std::memcmp(&SETTINGS, &expected, sizeof expected), 0);
    const std::string other = g_root + "/expected_" + std::to_string(s_count);
    fs::create_directories(other + "/config");
    writeFile(other + "/config/system.cfg", original);
    ASSERT_EQ(configManager_writeAll(&expected, other.c_str()), 0);
    const std::string written = readFile(cfg());
    EXPECT_EQ(written, readFile(other + "/config/system.cfg"));
    EXPECT_NE(written.find("[EXTRA]\r\nFOO=bar\r\n"), std::string::npos);
    EXPECT_NE(written.find("OVERSPEED=150\r\n"), std::string::npos);
}

TEST_F(SettingsWindow, RefusedSaveClosesAndWritesNothing)
{
    loadRecords(card);
    const BB_SETTING before = SETTINGS;
    const std::string bytes = readFile(cfg());
    open();
    dlg->Event_Emergency_use->setChecked(true);
    g_answer = platform::kAlertSecondButton;
    save();
    EXPECT_EQ(g_alerts.size(), 1u);
    EXPECT_TRUE(closed());
    EXPECT_EQ(readFile(cfg()), bytes);
    EXPECT_EQ(std::memcmp(&SETTINGS, &before, sizeof before), 0);
}

TEST_F(SettingsWindow, CancelPutsBackTheOpeningCopyButNotALoad)
{
    loadRecords(card);
    const BB_SETTING before = SETTINGS;
    open();
    dlg->Event_Overspeed_stepper->setValue(33);
    dlg->System_gmt->setCurrentIndex(0);
    dlg->saveEventConfig();  // the working copy changes, SETTINGS does not
    dlg->mButton_Cancel->click();
    EXPECT_TRUE(closed());
    EXPECT_EQ(std::memcmp(&SETTINGS, &before, sizeof before), 0);

    // After a Load, Cancel keeps the loaded file's settings and path.
    const std::string other = g_root + "/load_" + std::to_string(s_count);
    fs::create_directories(other);
    writeFile(other + "/mysystem.cfg", "[GLOBAL]\r\nOVERSPEED=66\r\n");
    open();
    dlg->loadConfigFileAt(QString::fromStdString(other + "/mysystem.cfg"));
    EXPECT_EQ(dlg->Event_Overspeed_text->text(), "66");
    dlg->Event_Overspeed_stepper->setValue(77);
    dlg->mButton_Cancel->click();
    EXPECT_TRUE(closed());
    EXPECT_EQ(+SETTINGS.overspeed, 66);
    EXPECT_STREQ(SDINFO.path, (other + "/mysystem.cfg").c_str());
    // A reopened window names that file, and Save writes into it.
    open();
    EXPECT_EQ(dlg->FilePath->text().toStdString(), other + "/mysystem.cfg");
    dlg->Event_Overspeed_stepper->setValue(88);
    save();
    EXPECT_TRUE(closed());
    EXPECT_NE(readFile(other + "/mysystem.cfg").find("OVERSPEED=88\r\n"), std::string::npos);
}

// A key typed where the keyboard is: into the window that has it, as the
// window system delivers it. False when no window has the keyboard.
bool typeKey(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QWindow* w = QGuiApplication::focusWindow();
    if (!w) return false;
    QTest::keyClick(w, key, mods);
    return true;
}

std::string nameOf(QWidget* w)
{
    if (!w) return "nothing";
    return w->metaObject()->className() + std::string(" '") + w->objectName().toStdString() + "' " +
           w->accessibleName().toStdString();
}

// Load... pressed from the keyboard: once its chooser closes, cancelled or
// with a file typed in and Return, the settings window has the keyboard
// again, on Load..., and Tab moves on from there.
TEST_F(SettingsWindow, KeyboardIsBackOnLoadAfterItsChooser)
{
    loadRecords(card);
    const std::string dir = g_root + "/keys_" + std::to_string(s_count);
    fs::create_directories(dir);
    writeFile(dir + "/system.cfg", "[GLOBAL]\r\nOVERSPEED=66\r\n");
    open();
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == dlg; }));
    dlg->mButton_Load->setFocus(Qt::TabFocusReason);
    const struct {
        const char* how;
        std::string typed;
        Qt::Key end;
        int overspeed;
    } cases[] = {
        {"cancelled with Esc", "", Qt::Key_Escape, 120},
        {"a file typed, then Return", dir + "/system.cfg", Qt::Key_Return, 66},
        {"cancelled after a load", "", Qt::Key_Escape, 66},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        ASSERT_EQ(QApplication::focusWidget(), dlg->mButton_Load);
        ASSERT_TRUE(typeKey(Qt::Key_Space));
        QPointer<QFileDialog> chooser;
        ASSERT_TRUE(waitFor([&] {
            chooser = dlg->findChild<QFileDialog*>();
            return chooser && chooser->isVisible() && QApplication::activeWindow() == chooser;
        }));
        if (!c.typed.empty()) {
            // The name typed in full: the chooser offers to complete it (a
            // pop-up list that has the keyboard), and Return takes it.
            QTest::keyClicks(QApplication::focusWidget(), QString::fromStdString(c.typed));
            ASSERT_TRUE(waitFor([] { return QApplication::activePopupWidget() != nullptr; }));
        }
        ASSERT_TRUE(typeKey(c.end));
        ASSERT_TRUE(waitFor([&] { return !chooser || !chooser->isVisible(); }));
        EXPECT_TRUE(waitFor([&] {
            return QApplication::activeWindow() == dlg && QGuiApplication::focusWindow() == dlg->windowHandle() &&
                   QApplication::focusWidget() == dlg->mButton_Load;
        })) << "the keyboard on " << nameOf(QApplication::focusWidget()) << " in "
            << nameOf(QApplication::activeWindow());
        EXPECT_EQ(+SETTINGS.overspeed, c.overspeed);
        EXPECT_EQ(dlg->Event_Overspeed_text->text().toInt(), c.overspeed);
        // Tab moves on, Shift+Tab comes back.
        ASSERT_TRUE(typeKey(Qt::Key_Tab));
        EXPECT_EQ(QApplication::focusWidget(), dlg->mButton_Default);
        ASSERT_TRUE(typeKey(Qt::Key_Tab, Qt::ShiftModifier));
        EXPECT_EQ(QApplication::focusWidget(), dlg->mButton_Load);
    }
    EXPECT_TRUE(g_alerts.empty());
}

// Return on a focused button presses it, as Space does; Return in a text
// field presses no button.
TEST_F(SettingsWindow, ReturnPressesTheFocusedButton)
{
    loadRecords(card);
    const struct {
        const char* step;
        QWidget* (*focus)(SettingViewController*);
        Qt::Key key;
        bool closes;      // the window closes
        bool chooser;     // the file chooser comes up
    } steps[] = {
        {"Return in a text field", [](SettingViewController* d) -> QWidget* { return d->User_Car_Info; },
         Qt::Key_Return, false, false},
        {"Return on Load...", [](SettingViewController* d) -> QWidget* { return d->mButton_Load; }, Qt::Key_Return,
         false, true},
        {"Enter on Cancel", [](SettingViewController* d) -> QWidget* { return d->mButton_Cancel; }, Qt::Key_Enter,
         true, false},
        {"Return on Save", [](SettingViewController* d) -> QWidget* { return d->mButton_Save; }, Qt::Key_Return,
         true, false},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        if (!dlg) open();
        ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == dlg; }));
        dlg->mTabView->setCurrentWidget(dlg->mTabViewItem_User);
        QWidget* target = s.focus(dlg);
        target->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), target);
        ASSERT_TRUE(typeKey(s.key));
        if (s.closes) {
            EXPECT_TRUE(closed());
            continue;
        }
        QPointer<QFileDialog> chooser;
        const bool up = waitFor(
            [&] { return (chooser = dlg->findChild<QFileDialog*>()) && chooser->isVisible(); },
            s.chooser ? apptest::kWaitMs : 200);
        EXPECT_EQ(up, s.chooser);
        if (chooser) {
            chooser->reject();
            ASSERT_TRUE(waitFor([&] { return !chooser || !chooser->isVisible(); }));
        }
        EXPECT_TRUE(dlg && dlg->isVisible());
    }
    EXPECT_EQ(+SETTINGS.overspeed, 120);
    EXPECT_TRUE(g_alerts.empty()) << "Save without a change asks nothing";
}

TEST_F(SettingsWindow, DefaultDependsOnTheModelTag)
{
    struct Case {
        const char* model;
        int front, rear;
    };
    for (Case c : {Case{"PLOV/PX310", 25, 20}, Case{"OTHER/MODEL", 30, 30}}) {
        SCOPED_TRACE(c.model);
        loadRecords(card, c.model);
        SETTINGS.ch[0].resolution = 7;
        SETTINGS.use_summertime = 1;
        SETTINGS.user_time.year = 2021;
        std::strcpy(SETTINGS.wlan_ssid, "home");
        std::strcpy(SETTINGS.user_id, "id1");
        const BB_SETTING before = SETTINGS;
        open();
        dlg->mButton_Default->click();
        const BB_SETTING& t = dlg->setting_temp;
        EXPECT_EQ(+t.ch[0].normal_frame, c.front);
        EXPECT_EQ(+t.ch[0].event_frame, c.front);
        EXPECT_EQ(+t.ch[1].normal_frame, c.rear);
        EXPECT_EQ(+t.ch[1].event_frame, c.rear);
        EXPECT_EQ(dlg->System_frontcam_normalFPS->currentText(), QString::number(c.front));
        EXPECT_EQ(dlg->System_rearcam_eventFPS->currentText(), QString::number(c.rear));
        EXPECT_EQ(+t.user_id[0], 0);
        EXPECT_EQ(dlg->User_ID->text(), "");
        EXPECT_EQ(+t.ch[0].resolution, 7);
        EXPECT_EQ(+t.use_summertime, 1);
        EXPECT_EQ(+t.user_time.year, 2021);
        EXPECT_STREQ(t.wlan_ssid, "home");
        EXPECT_EQ(std::memcmp(&SETTINGS, &before, sizeof before), 0);
        // After Default and Save the file holds the rates the lists show.
        save();
        EXPECT_TRUE(closed());
        BB_SETTING back;
        ASSERT_EQ(configManager_readAll(&back), 0);
        EXPECT_EQ(+back.ch[0].normal_frame, c.front);
        EXPECT_EQ(+back.ch[1].event_frame, c.rear);
    }
}

TEST_F(SettingsWindow, LoadTakesFilesEndingInSystemCfgOnly)
{
    loadRecords(card);
    const std::string dir = g_root + "/pick_" + std::to_string(s_count);
    fs::create_directories(dir);
    writeFile(dir + "/mysystem.cfg", "[GLOBAL]\r\nOVERSPEED=55\r\n");
    writeFile(dir + "/system.cfg.txt", "[GLOBAL]\r\nOVERSPEED=44\r\n");
    open();

    // The chooser: a sheet titled "Choose system.cfg" in the Documents folder.
    dlg->mButton_Load->click();
    QFileDialog* chooser = nullptr;
    ASSERT_TRUE(waitFor([&] { return (chooser = dlg->findChild<QFileDialog*>()) && chooser->isVisible(); }));
    EXPECT_EQ(chooser->windowTitle(), "Choose system.cfg");
    EXPECT_EQ(chooser->directory().absolutePath().toStdString(), docs());
    EXPECT_EQ(chooser->windowModality(), Qt::WindowModal);
    EXPECT_EQ(chooser->fileMode(), QFileDialog::ExistingFile);
    chooser->setDirectory(QString::fromStdString(dir));
    chooser->selectFile(QStringLiteral("system.cfg.txt"));
    QMetaObject::invokeMethod(chooser, "accept");
    settle();
    ASSERT_EQ(g_alerts.size(), 1u);
    EXPECT_EQ(g_alerts[0].informative, text("INVALID_CONFIG_FILE"));
    EXPECT_EQ(g_alerts[0].icon, platform::AlertIcon::Information);
    EXPECT_EQ(+SETTINGS.overspeed, 120);
    EXPECT_STREQ(SDINFO.path, card.c_str());

    dlg->loadConfigFileAt(QString::fromStdString(dir + "/missing_system.cfg"));  // beep only
    EXPECT_EQ(g_alerts.size(), 1u);

    // A path longer than the root holds (2,047 bytes) is refused, not cut.
    std::string deep = dir;
    while (deep.size() <= 2100) deep += "/" + std::string(200, 'd');
    fs::create_directories(deep);
    writeFile(deep + "/system.cfg", "[GLOBAL]\r\nOVERSPEED=33\r\n");
    dlg->loadConfigFileAt(QString::fromStdString(deep + "/system.cfg"));
    ASSERT_EQ(g_alerts.size(), 2u);
    EXPECT_EQ(g_alerts[1].informative, text("INVALID_CONFIG_FILE"));
    EXPECT_EQ(+SETTINGS.overspeed, 120);
    EXPECT_STREQ(SDINFO.path, card.c_str());
    EXPECT_EQ(dlg->FilePath->text().toStdString(), cfg().string());

    // A chosen file that cannot be read leaves the settings of no file: the
    // path names the Documents file that Save then writes (no message).
    fs::create_directories(dir + "/folder/system.cfg");
    dlg->loadConfigFileAt(QString::fromStdString(dir + "/folder/system.cfg"));
    EXPECT_EQ(SETTINGS.available, 0);
    EXPECT_EQ(dlg->FilePath->text().toStdString(), docs() + "/system.cfg");
    EXPECT_EQ(g_alerts.size(), 2u);

    // After a Load the path and the question name the loaded file, which
    // Save writes.
    dlg->loadConfigFileAt(QString::fromStdString(dir + "/mysystem.cfg"));
    EXPECT_EQ(+SETTINGS.overspeed, 55);
    EXPECT_EQ(+dlg->setting_temp.overspeed, 55);
    EXPECT_EQ(+dlg->setting_restore.overspeed, 55);
    EXPECT_EQ(dlg->Event_Overspeed_text->text(), "55");
    EXPECT_EQ(dlg->FilePath->text().toStdString(), dir + "/mysystem.cfg");
    EXPECT_EQ(g_alerts.size(), 2u);
    const std::string cardBytes = readFile(cfg());
    dlg->Event_Overspeed_stepper->setValue(57);
    save();
    ASSERT_EQ(g_alerts.size(), 3u);
    EXPECT_EQ(g_alerts[2].informative,
              text("SETTING_CHANGE_ALERT_FILE").arg(QString::fromStdString(dir + "/mysystem.cfg")));
    EXPECT_TRUE(closed());
    EXPECT_NE(readFile(dir + "/mysystem.cfg").find("OVERSPEED=57\r\n"), std::string::npos);
    EXPECT_EQ(readFile(cfg()), cardBytes);
}

// ---------------------------------------------------------------------------
// System tab

TEST_F(SettingsWindow, FrameRateGuardsKeepNormalAtOrBelowEvent)
{
    loadRecords(card, "PLOV/PX310");
    open();
    // A pick with the pointer or the keyboard also reports `activated`; a
    // screen reader only sets the selection: both are guarded.
    const struct {
        const char* how;
        bool activated;
    } ways[] = {{"picked by the user", true}, {"set by assistive technology", false}};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        auto pick = [&](QComboBox* c, int index) {
            c->setCurrentIndex(index);
            if (way.activated) emit c->activated(index);
        };
        for (auto [normal, event] : {std::pair{dlg->System_frontcam_normalFPS, dlg->System_frontcam_eventFPS},
                                     std::pair{dlg->System_rearcam_normalFPS, dlg->System_rearcam_eventFPS}}) {
            g_alerts.clear();
            pick(event, 3);
            pick(normal, 5);
            EXPECT_EQ(normal->currentIndex(), 3);
            settle();
            ASSERT_EQ(g_alerts.size(), 1u);
            EXPECT_EQ(g_alerts[0].informative, text("CAMERA_NORMAL_FPS_WARNING_MESSAGE"));
            EXPECT_EQ(g_alerts[0].icon, platform::AlertIcon::Information);
            // Moving the event rate below drags the normal rate along, silently.
            pick(event, 1);
            EXPECT_EQ(normal->currentIndex(), 1);
            settle();
            EXPECT_EQ(g_alerts.size(), 1u);
        }
    }
    // The model's own lists.
    EXPECT_EQ(dlg->System_frontcam_normalFPS->count(), 9);
    EXPECT_EQ(dlg->System_rearcam_normalFPS->count(), 7);
}

TEST_F(SettingsWindow, StoredPairThatTheListsDoNotGuardIsShownUnchanged)
{
    std::string t = readFile(cfg());
    t.replace(t.find("NORMAL_FRAME=10"), 15, "NORMAL_FRAME=30");  // CH0 normal 30, event 10
    writeFile(cfg(), t);
    loadRecords(card);
    open();
    EXPECT_EQ(dlg->System_frontcam_normalFPS->currentText(), "30");
    EXPECT_EQ(dlg->System_frontcam_eventFPS->currentText(), "10");
    EXPECT_EQ(dlg->saveSystemConfig(), 0);
}

TEST_F(SettingsWindow, TimeZoneWalkAndSummerTime)
{
    loadRecords(card);
    open();
    struct Case {
        int gmt, run;
        const char* title;
        bool summer;
    };
    const Case cases[] = {
        {-12, 0, "(GMT-12:00) International Date Line West", false},
        {-3, 0, "(GMT-03:30) Newfoundland", true},  // minutes: whole hours count
        {-3, 1, "(GMT-03:00) Brasilia", true},
        {9, 0, "(GMT+09:00) Seoul", false},
        {9, 3, "(GMT+09:30) Darwin", false},
        {10, 3, "(GMT+10:00) Hobart", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        dlg->setting_temp.gmt = c.gmt;
        dlg->setting_temp.summertime_idx = c.run;
        dlg->System_gmt_use->setEnabled(true);
        dlg->setGMTIDX();
        EXPECT_EQ(dlg->System_gmt->currentText(), c.title);
        EXPECT_EQ(dlg->System_gmt_use->isEnabled(), c.summer);
        int32_t g = 0, r = 0;
        ASSERT_TRUE(dlg->getGMTidx(&g, &r));
        EXPECT_EQ(g, c.gmt);
        EXPECT_EQ(r, c.run);
    }
    // Every position: the walk there and back names the same zone, and the
    // 25 positions without summer time disable the box without clearing it.
    dlg->System_gmt_use->setChecked(true);
    int without = 0;
    for (int i = 0; i < dlg->System_gmt->count(); ++i) {
        dlg->System_gmt->setCurrentIndex(i);
        emit dlg->System_gmt->activated(i);
        without += dlg->System_gmt_use->isEnabled() ? 0 : 1;
        EXPECT_TRUE(dlg->System_gmt_use->isChecked());
        int32_t g = 0, r = 0;
        ASSERT_TRUE(dlg->getGMTidx(&g, &r));
        dlg->setting_temp.gmt = g;
        dlg->setting_temp.summertime_idx = r;
        dlg->System_gmt->setCurrentIndex(0);
        dlg->setGMTIDX();
        EXPECT_EQ(dlg->System_gmt->currentIndex(), i);
    }
    EXPECT_EQ(without, 25);
    // Disabled but ticked: a zone without summer time is stored with it off.
    dlg->System_gmt->setCurrentIndex(63);
    emit dlg->System_gmt->activated(63);
    dlg->saveSystemConfig();
    EXPECT_EQ(+dlg->setting_temp.use_summertime, 0);
}

// Default and Load put a zone without summer time beside a ticked box: Save
// stores the zone with summer time off; a zone with it keeps the tick.
TEST_F(SettingsWindow, ZoneWithoutSummerTimeIsSavedWithItOff)
{
    struct Case {
        const char* name;
        int gmt, run;
        bool viaDefault;
        const char* stored;
    };
    const Case cases[] = {
        {"Default", 0, 0, true, "SUMMER_TIME_USE=0\r\n"},  // Seoul
        {"LoadSeoul", 9, 0, false, "SUMMER_TIME_USE=0\r\n"},
        {"LoadHobart", 10, 3, false, "SUMMER_TIME_USE=1\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        loadRecords(card);
        const std::string dir = g_root + "/zone_" + std::to_string(s_count);
        fs::create_directories(dir);
        const std::string file = dir + "/system.cfg";
        writeFile(file, "[GLOBAL]\r\nSUMMER_TIME_USE=1\r\nTIME_ZONE_INDEX=" + std::to_string(c.gmt) +
                            "\r\nSUMMER_TIME_INDEX=" + std::to_string(c.run) + "\r\n");
        SETTINGS.use_summertime = 1;
        open();
        dlg->loadConfigFileAt(QString::fromStdString(file));
        if (c.viaDefault) dlg->mButton_Default->click();
        EXPECT_TRUE(dlg->System_gmt_use->isChecked());
        dlg->Event_Overspeed_stepper->setValue(99);
        save();
        EXPECT_TRUE(closed());
        EXPECT_NE(readFile(file).find(c.stored), std::string::npos) << readFile(file);
        TearDown();
    }
}

TEST_F(SettingsWindow, AutoRebootTimeIsKeptWhenOff)
{
    loadRecords(card);
    open();
    dlg->System_autoreboot_use->click();  // off
    EXPECT_FALSE(dlg->System_datetime_autoreboot->isEnabled());
    dlg->System_datetime_autoreboot->setTime(QTime(4, 45));
    EXPECT_EQ(dlg->saveSystemConfig(), 1);
    EXPECT_EQ(+dlg->setting_temp.auto_reboot, 0);
    EXPECT_EQ(+dlg->setting_temp.auto_reboot_time.hour, 4);
    EXPECT_EQ(+dlg->setting_temp.auto_reboot_time.minute, 45);
    EXPECT_EQ(dlg->saveSystemConfig(), 0);
    dlg->done(0);
    closed();

    // A time outside the 24-hour clock is kept unless the user sets one.
    loadRecords(card);
    SETTINGS.auto_reboot_time.hour = 25;
    open();
    EXPECT_EQ(dlg->saveSystemConfig(), 0);
    EXPECT_EQ(+dlg->setting_temp.auto_reboot_time.hour, 25);
    dlg->System_datetime_autoreboot->setTime(QTime(2, 30));
    EXPECT_EQ(dlg->saveSystemConfig(), 1);
    EXPECT_EQ(+dlg->setting_temp.auto_reboot_time.hour, 2);
}

// ---------------------------------------------------------------------------
// Event tab

TEST_F(SettingsWindow, PostAlarmOutsideTwoToThirtyShowsTwenty)
{
    struct Case {
        int stored, shown;
        bool asks;
    };
    for (Case c : {Case{1, 20, true}, Case{31, 20, true}, Case{2, 2, false}, Case{30, 30, false}}) {
        SCOPED_TRACE(c.stored);
        std::string t = readFile(cfg());
        const size_t at = t.find("[CH1]");
        writeFile(cfg(), t.substr(0, at) + "POST_ALARM=" + std::to_string(c.stored) + "\r\n" + t.substr(at));
        loadRecords(card);
        g_alerts.clear();
        open();
        EXPECT_EQ(dlg->Event_postalarm_text->text(), QString::number(c.shown));
        EXPECT_EQ(dlg->Event_postalarm_slider->value(), c.shown);
        g_answer = platform::kAlertSecondButton;
        save();
        EXPECT_EQ(g_alerts.size(), c.asks ? 1u : 0u);
        EXPECT_TRUE(closed());
        writeFile(cfg(), t);
    }
}

TEST_F(SettingsWindow, EventControlsFollowEachOther)
{
    loadRecords(card);
    SETTINGS.gsensor_sensitivity = 7;  // no entry: shows the middle one
    open();
    EXPECT_EQ(dlg->Event_Impact_popup->currentIndex(), 1);
    EXPECT_EQ(dlg->Event_Impact_popup->itemText(2), text("SETUP_EVENT_SENSIVITY2"));
    dlg->Event_ratio_slider->setValue(37);
    EXPECT_EQ(dlg->Event_ratio_event_Text->text(), "37%");
    EXPECT_EQ(dlg->Event_ratio_normal_Text->text(), "63%");
    dlg->Event_ratio_slider->setValue(0);
    EXPECT_EQ(dlg->Event_ratio_normal_Text->text(), "100%");
    dlg->Event_Overspeed_slider->setValue(90);
    EXPECT_EQ(dlg->Event_Overspeed_stepper->value(), 90);
    EXPECT_EQ(dlg->Event_Overspeed_text->text(), "90");
    dlg->Event_Overspeed_stepper->setValue(95);
    EXPECT_EQ(dlg->Event_Overspeed_slider->value(), 95);
    EXPECT_EQ(dlg->Event_Overspeed_text->text(), "95");
    dlg->Event_postalarm_slider->setValue(12);
    EXPECT_EQ(dlg->Event_postalarm_text->text(), "12");
    EXPECT_EQ(dlg->saveEventConfig(), 1);
    EXPECT_EQ(+dlg->setting_temp.gsensor_sensitivity, 1);
    EXPECT_EQ(+dlg->setting_temp.overspeed, 95);
    EXPECT_EQ(+dlg->setting_temp.ch[0].post_alarm, 12);
    EXPECT_EQ(+dlg->setting_temp.event_capacity, 0);
    EXPECT_EQ(dlg->saveEventConfig(), 0);
    EXPECT_EQ(dlg->System_frontcam_brightness->itemText(0), text("SETUP_SYSTEM_BRIGHTNESS0"));
}

// ---------------------------------------------------------------------------
// User tab

TEST_F(SettingsWindow, TextsOutsidePlainAsciiAreRefused)
{
    loadRecords(card);
    std::strcpy(SETTINGS.user_id, "owner");
    std::strcpy(SETTINGS.user_password, "pw1234");
    open();
    struct Case {
        QLineEdit* field;
        QString bad;
        QString back;
    };
    const Case cases[] = {
        {dlg->User_Car_Info, QStringLiteral("12가3456"), QStringLiteral("12GA3456")},
        {dlg->User_Driver_Info, QStringLiteral("Jos\u00e9"), QStringLiteral("Test Driver")},
        {dlg->User_Car_Info, QStringLiteral("line\nbreak"), QStringLiteral("12GA3456")},
        {dlg->User_Driver_Info, QStringLiteral("tab\there"), QStringLiteral("Test Driver")},
        {dlg->User_ID, QStringLiteral("\u00fcser"), QStringLiteral("owner")},
        {dlg->User_Password, QStringLiteral("p\u00e4ss"), QStringLiteral("pw1234")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bad.toStdString());
        g_alerts.clear();
        c.field->setText(c.bad);
        emit c.field->editingFinished();
        settle();
        ASSERT_EQ(g_alerts.size(), 1u);
        EXPECT_EQ(g_alerts[0].informative, text("TEXT_FILTER_ALERT"));
        EXPECT_EQ(g_alerts[0].icon, platform::AlertIcon::Information);
        EXPECT_EQ(c.field->text(), c.back);
    }
    EXPECT_EQ(SettingViewController::TextFilter(QStringLiteral("abc\u00e9d")), 3);
    EXPECT_EQ(SettingViewController::TextFilter(QStringLiteral("plain ASCII ~")), -1);
    // The fields hold no more than the file's fields take.
    EXPECT_EQ(dlg->User_Car_Info->maxLength(), 99);
    EXPECT_EQ(dlg->User_Driver_Info->maxLength(), 99);
    EXPECT_EQ(dlg->User_ID->maxLength(), 31);
    EXPECT_EQ(dlg->User_Password->maxLength(), 31);
    // A refused text typed and saved at once is refused by Save as well.
    g_alerts.clear();
    dlg->User_Driver_Info->setText(QStringLiteral("Ren\u00e9"));
    save();
    ASSERT_EQ(g_alerts.size(), 1u);
    EXPECT_EQ(g_alerts[0].informative, text("TEXT_FILTER_ALERT"));
    EXPECT_FALSE(dlg.isNull());
}

// Texts the camera wrote that the user may not type (a Korean car plate, a
// driver name in another encoding) are kept as they are while the user leaves
// them alone: no alert on leaving the field or on Save, written back byte for
// byte. Once edited they are checked as any typed text.
TEST_F(SettingsWindow, StoredTextsTheUserNeverTouchedAreKeptAsTheyAre)
{
    const std::string car = "12\xEA\xB0\x80" "3456";  // 12가3456 in UTF-8
    const std::string driver = "\xB1\xE8 Driver";         // not UTF-8 (EUC-KR)
    std::string t = readFile(cfg());
    for (auto [key, value] : {std::pair{"CAR=", car}, std::pair{"DRIVER=", driver}}) {
        const size_t at = t.find(key);
        ASSERT_NE(at, std::string::npos);
        t.replace(at + std::strlen(key), t.find("\r\n", at) - at - std::strlen(key), value);
    }
    writeFile(cfg(), t);
    loadRecords(card);
    open();
    EXPECT_EQ(dlg->User_Car_Info->text(), QStringLiteral("12가3456"));
    for (QLineEdit* f : {dlg->User_Car_Info, dlg->User_Driver_Info}) emit f->editingFinished();  // tabbing through
    settle();
    EXPECT_TRUE(g_alerts.empty());
    dlg->Event_Overspeed_stepper->setValue(141);
    save();
    ASSERT_EQ(g_alerts.size(), 1u);
    EXPECT_EQ(g_alerts[0].informative, text("SETTING_CHAGE_ALERT"));
    EXPECT_TRUE(closed());
    const std::string written = readFile(cfg());
    EXPECT_NE(written.find("CAR=" + car + "\r\n"), std::string::npos);
    EXPECT_NE(written.find("DRIVER=" + driver + "\r\n"), std::string::npos);
    EXPECT_NE(written.find("OVERSPEED=141\r\n"), std::string::npos);

    // Edited, the same kind of text is refused.
    g_alerts.clear();
    loadRecords(card);
    open();
    dlg->User_Car_Info->setText(QStringLiteral("34나5678"));
    save();
    ASSERT_EQ(g_alerts.size(), 1u);
    EXPECT_EQ(g_alerts[0].informative, text("TEXT_FILTER_ALERT"));
    EXPECT_EQ(dlg->User_Car_Info->text(), QStringLiteral("12가3456"));
    EXPECT_FALSE(dlg.isNull());
}

// A car or driver text that no line of the settings file holds (both kinds
// of quotes and also ";", "#", or a blank or a quote at its start) is refused
// on Save by a message that names the field and why, with the User tab shown
// and the keyboard in the field; the text stays there to be mended, nothing
// is saved and the file stays byte for byte. Texts close to them are saved
// and read back as typed (blanks at the end aside: no value keeps them).
TEST_F(SettingsWindow, TextTheFileCannotHoldIsNamedWithTheKeyboardInItsField)
{
    const struct {
        const char* text;
        bool savable;
    } texts[] = {
        {"Joe's \"Ford\"; blue", false},
        {"O'Neil \"Jr\" #2", false},
        {" O'Neil \"Jr\"", false},
        {"\"quoted\" car's", false},
        {"Joe's \"Ford\" blue", true},
        {"O'Neil \"Jr\"  ", true},
        {"Joe's Ford; blue", true},
        {" \"Jr\" #2", true},
    };
    const struct {
        QLineEdit* SettingViewController::*field;
        const char* label;
        const char* before;
    } fields[] = {
        {&SettingViewController::User_Car_Info, "SETUP_USER_CAR", "12GA3456"},
        {&SettingViewController::User_Driver_Info, "SETUP_USER_DRIVER", "Test Driver"},
    };
    for (const auto& f : fields) {
        const bool car = f.field == &SettingViewController::User_Car_Info;
        for (const auto& t : texts) {
            SCOPED_TRACE(std::string(f.label) + ": " + t.text);
            SetUp();
            loadRecords(card);
            const std::string bytes = readFile(cfg());
            open();
            QLineEdit* field = dlg.data()->*f.field;
            field->setText(QString::fromLatin1(t.text));
            // Save pressed from another tab.
            dlg->mTabView->setCurrentWidget(dlg->mTabViewItem_Event);
            dlg->mButton_Save->setFocus();
            save();
            ASSERT_EQ(g_alerts.size(), 1u);
            if (t.savable) {
                EXPECT_EQ(g_alerts[0].informative, text("SETTING_CHAGE_ALERT"));
                ASSERT_TRUE(closed());
                BB_SETTING back;
                ASSERT_EQ(configManager_readAll(&back), 0);
                std::string typed = t.text;
                typed.erase(typed.find_last_not_of(' ') + 1);
                EXPECT_EQ(std::string(car ? back.car_info : back.driver_info), typed);
            } else {
                EXPECT_EQ(g_alerts[0].informative, text("SETTING_TEXT_NOT_SAVABLE").arg(text(f.label)));
                EXPECT_FALSE(dlg.isNull());
                EXPECT_EQ(dlg->mTabView->currentWidget(), dlg->mTabViewItem_User);
                EXPECT_EQ(dlg->focusWidget(), field);
                EXPECT_EQ(field->text(), QString::fromLatin1(t.text));
                EXPECT_EQ(readFile(cfg()), bytes);
                EXPECT_STREQ(car ? SETTINGS.car_info : SETTINGS.driver_info, f.before);
            }
            TearDown();
        }
    }

    // With real alerts, in Korean and English: the message names the field
    // in the window's language and fits its box on the screen, and once it
    // is answered the keyboard is in the field.
    struct Restore {
        ~Restore() { platform::alert_set_test_handler(recordAlert); }
    } restore;
    for (const char* locale : {"ko_KR", "en_US"}) {
        SCOPED_TRACE(locale);
        SetUp();
        platform::bundle_set_locale(QString::fromLatin1(locale));
        platform::alert_set_test_handler({});
        loadRecords(card);
        open();
        dlg->activateWindow();
        ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == dlg; }));
        dlg->User_Driver_Info->setText(QStringLiteral(" O'Neil \"Jr\""));
        dlg->mButton_Save->setFocus();
        dlg->mButton_Save->click();
        QPointer<QMessageBox> box;
        ASSERT_TRUE(waitFor([&] {
            box = dlg->findChild<QMessageBox*>();
            return box && box->isVisible();
        }));
        EXPECT_EQ(box->informativeText(), text("SETTING_TEXT_NOT_SAVABLE").arg(text("SETUP_USER_DRIVER")));
        EXPECT_TRUE(box->informativeText().contains(text("SETUP_USER_DRIVER")));
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        ASSERT_NE(label, nullptr);
        EXPECT_TRUE(label->isVisible());
        EXPECT_LE(label->heightForWidth(label->width()), label->height());
        const QRect screen = box->screen()->availableGeometry();
        EXPECT_TRUE(screen.contains(box->frameGeometry())) << box->width() << "x" << box->height();
        if (const char* shots = std::getenv("ODR_SETTINGS_SHOTS"))
            box->grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/settings_unsavable_%1.png").arg(locale));
        ASSERT_FALSE(box->buttons().isEmpty());
        box->buttons().first()->click();
        ASSERT_TRUE(waitFor([&] { return box.isNull(); }));
        EXPECT_TRUE(waitFor([&] { return QApplication::focusWidget() == dlg->User_Driver_Info; }))
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
        EXPECT_EQ(dlg->mTabView->currentWidget(), dlg->mTabViewItem_User);
        EXPECT_FALSE(dlg.isNull());
        TearDown();
    }
}

TEST_F(SettingsWindow, IdAndPasswordAreNeitherShownNorLogged)
{
    loadRecords(card);
    open();
    dlg->User_ID->setText(QStringLiteral("SecretUser7"));
    dlg->User_Password->setText(QStringLiteral("Hidden#Pass9"));
    EXPECT_EQ(dlg->User_Password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dlg->User_Password->displayText().count(QStringLiteral("Hidden")), 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    emit dlg->User_ID->editingFinished();
    emit dlg->User_Password->editingFinished();
    save();
    closed();
    const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.find("SecretUser7"), std::string::npos) << out;
    EXPECT_EQ(out.find("Hidden#Pass9"), std::string::npos) << out;
    EXPECT_STREQ(SETTINGS.user_password, "Hidden#Pass9");
}

TEST_F(SettingsWindow, LowBatteryBoxAndClock)
{
    loadRecords(card);
    SETTINGS.use_lbp = 1;
    SETTINGS.sleep_voltage = 1;
    SETTINGS.wakeup_voltage = 3;
    SETTINGS.user_time = {2024, 5, 10, 15, 30};
    open();
    EXPECT_EQ(dlg->User_LBP_PowerOff->selectedColumn(), 1);
    EXPECT_EQ(dlg->User_LBP_PowerOn->selectedColumn(), 3);
    dlg->User_LBP_Use->click();  // off
    EXPECT_FALSE(dlg->User_LBP_PowerOff->isEnabled());
    EXPECT_FALSE(dlg->User_LBP_PowerOn->isEnabled());
    EXPECT_EQ(dlg->User_Timeset->dateTime().toString("yyyy-MM-dd HH:mm"), "2024-05-10 15:30");
    EXPECT_FALSE(dlg->User_Timeset->isEnabled());
    EXPECT_EQ(dlg->saveUserConfig(), 1);  // the box only
    EXPECT_EQ(+dlg->setting_temp.use_lbp, 0);
    EXPECT_EQ(+dlg->setting_temp.sleep_voltage, 1);
    EXPECT_EQ(+dlg->setting_temp.wakeup_voltage, 3);
    EXPECT_EQ(+dlg->setting_temp.user_time.minute, 30);
    EXPECT_EQ(dlg->saveUserConfig(), 0);
    // The serial is shown only.
    dlg->User_Serial_Info->setText("SER-1");
    EXPECT_EQ(dlg->saveUserConfig(), 0);
    EXPECT_EQ(+dlg->setting_temp.serial_info[0], 0);
    // The picker's date is saved even with the clock setting off.
    dlg->User_Timeset->setDateTime(QDateTime(QDate(2025, 1, 2), QTime(3, 4)));
    EXPECT_EQ(dlg->saveUserConfig(), 1);
    EXPECT_EQ(+dlg->setting_temp.user_time.year, 2025);
    EXPECT_EQ(+dlg->setting_temp.user_time.hour, 3);
}

// ---------------------------------------------------------------------------
// Through the accessibility interface, as a screen reader works the window.

QAccessibleInterface* a11y(QWidget* w) { return QAccessible::queryAccessibleInterface(w); }

void act(QAccessibleInterface* i, const QString& action)
{
    ASSERT_TRUE(i && i->actionInterface());
    ASSERT_TRUE(i->actionInterface()->actionNames().contains(action)) << i->text(QAccessible::Name).toStdString();
    i->actionInterface()->doAction(action);
}

// A box's toggle action (which sends no click) does what a click does, and
// every control says its state: ticked, chosen, enabled, selected tab.
TEST_F(SettingsWindow, ChoicesActOnTheirChangeHoweverItIsMade)
{
    loadRecords(card);
    SETTINGS.auto_reboot = 1;
    SETTINGS.use_lbp = 1;
    SETTINGS.user_time_set = 0;
    SETTINGS.audio_input = 1;
    open();
    struct Box {
        const char* name;
        QCheckBox* box;
        std::vector<QWidget*> follow;  // enabled exactly when the box is ticked
    };
    const Box boxes[] = {
        {"reboot", dlg->System_autoreboot_use, {dlg->System_datetime_autoreboot}},
        {"low battery", dlg->User_LBP_Use, {dlg->User_LBP_PowerOff, dlg->User_LBP_PowerOn}},
        {"camera clock", dlg->User_Timeset_Use, {dlg->User_Timeset}},
    };
    for (const Box& b : boxes) {
        SCOPED_TRACE(b.name);
        for (int round = 0; round < 2; ++round) {
            const bool was = b.box->isChecked();
            act(a11y(b.box), QAccessibleActionInterface::toggleAction());
            EXPECT_EQ(bool(a11y(b.box)->state().checked), !was);
            for (QWidget* w : b.follow) EXPECT_EQ(bool(a11y(w)->state().disabled), was) << w->metaObject()->className();
        }
    }
    // A radio chosen by its action is what Save stores.
    act(a11y(dlg->System_matrix_audio->cell(1)), QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(a11y(dlg->System_matrix_audio->cell(1))->state().checked);
    EXPECT_FALSE(a11y(dlg->System_matrix_audio->cell(0))->state().checked);
    dlg->saveSystemConfig();
    EXPECT_EQ(+dlg->setting_temp.audio_input, 0);
    // A list changed without a pointer's activation: a zone without summer
    // time still disables the summer-time box.
    dlg->System_gmt->setCurrentIndex(SettingViewController::zoneWithoutSummerTime(63) ? 63 : 0);
    EXPECT_TRUE(a11y(dlg->System_gmt_use)->state().disabled);
    dlg->System_gmt->setCurrentIndex(3);
    EXPECT_FALSE(a11y(dlg->System_gmt_use)->state().disabled);

    // The page tabs: pressing one makes it current, and exactly the current
    // one says it is selected.
    QAccessibleInterface* bar = a11y(dlg->mTabView->findChild<QTabBar*>());
    ASSERT_NE(bar, nullptr);
    const int tabs = dlg->mTabView->count();
    for (int i = tabs - 1; i >= 0; --i) {
        QAccessibleInterface* tab = bar->child(i);
        ASSERT_TRUE(tab && tab->role() == QAccessible::PageTab);
        EXPECT_EQ(tab->text(QAccessible::Name), dlg->mTabView->tabText(i));
        act(tab, QAccessibleActionInterface::pressAction());
        EXPECT_EQ(dlg->mTabView->currentIndex(), i);
        for (int j = 0; j < tabs; ++j) {
            EXPECT_TRUE(bar->child(j)->state().selectable) << j;
            EXPECT_EQ(bool(bar->child(j)->state().selected), i == j) << "tab " << j << " with tab " << i << " current";
        }
        EXPECT_EQ(bar->indexOfChild(tab), i);
    }
}

TEST_F(SettingsWindow, ClockThatIsNoDateShowsTodayAndSavesNothingUnlessChanged)
{
    loadRecords(card);
    SETTINGS.user_time = {0, 0, 0, 0, 0};
    open();
    EXPECT_EQ(dlg->User_Timeset->date(), QDate::currentDate());
    EXPECT_EQ(dlg->saveUserConfig(), 0);
    EXPECT_EQ(+dlg->setting_temp.user_time.year, 0);
    dlg->User_Timeset->setDateTime(QDateTime(QDate(2026, 3, 4), QTime(5, 6)));
    EXPECT_EQ(dlg->saveUserConfig(), 1);
    EXPECT_EQ(+dlg->setting_temp.user_time.year, 2026);
    EXPECT_EQ(+dlg->setting_temp.user_time.month, 3);
}

// ---------------------------------------------------------------------------
// A failed write

// A settings file that the user may not write: on a write-protected card,
// and alone, its mode denying writing in a folder that would let the save's
// rename replace it. Both get the same message; the file and the edits stay.
TEST_F(SettingsWindow, FailedSaveOnAWriteProtectedCardShowsWhyAndKeepsTheWindow)
{
    // A folder that refuses the new file is the card's protection; a file
    // whose own mode refuses the user in a folder that would take it is a
    // read-only file.
    const struct {
        const char* name;
        mode_t folder;
        const char* message;
    } cases[] = {{"WriteProtectedCard", 0555, "SETTING_SAVE_FAILED_PROTECTED"},
                 {"ReadOnlyFile", 0777, "SETTING_SAVE_FAILED_READ_ONLY"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        loadRecords(card);
        const std::string bytes = readFile(cfg());
        open();
        dlg->Event_Overspeed_stepper->setValue(140);
        const fs::path config = cfg().parent_path();
        ASSERT_EQ(::chmod(cfg().c_str(), 0444), 0);
        ASSERT_EQ(::chmod(config.c_str(), c.folder), 0);
        // Root ignores permissions: the save runs as another user.
        const bool root = ::geteuid() == 0;
        if (root) {
            ASSERT_EQ(::seteuid(65534), 0);
        }
        save();
        waitFor([&] { return g_alerts.size() >= 2 || dlg.isNull(); }, 30000);
        if (root) {
            ASSERT_EQ(::seteuid(0), 0);
        }
        ::chmod(config.c_str(), 0755);
        ASSERT_EQ(g_alerts.size(), 2u);
        EXPECT_EQ(g_alerts[1].informative, text(c.message));
        EXPECT_EQ(g_alerts[1].icon, platform::AlertIcon::Warning);
        EXPECT_FALSE(dlg.isNull());
        EXPECT_TRUE(dlg->isVisible());
        EXPECT_EQ(dlg->Event_Overspeed_stepper->value(), 140);
        EXPECT_EQ(+SETTINGS.overspeed, 120);
        EXPECT_EQ(readFile(cfg()), bytes);
        struct stat st;
        ASSERT_EQ(::stat(cfg().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0444u);
        ::chmod(cfg().c_str(), 0644);
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(config)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"system.cfg", "version.ini"}));
        TearDown();
    }
}

TEST_F(SettingsWindow, FailedSaveNamesTheCause)
{
    struct Case {
        const char* name;
        std::function<void(SettingsWindow&)> before, after;
        const char* key;
    };
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    const Case cases[] = {
        {"CardRemoved", [this](SettingsWindow&) { fs::remove_all(card); }, [](SettingsWindow&) {},
         "SETTING_SAVE_FAILED_REMOVED"},
        // The file may not grow past a few bytes: the card is full.
        {"CardFull",
         [&](SettingsWindow&) {
             std::signal(SIGXFSZ, SIG_IGN);
             rlimit small = saved;
             small.rlim_cur = 64;
             ::setrlimit(RLIMIT_FSIZE, &small);
         },
         [&](SettingsWindow&) { ::setrlimit(RLIMIT_FSIZE, &saved); }, "SETTING_SAVE_FAILED_FULL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        loadRecords(card);
        open();
        dlg->Event_Overspeed_stepper->setValue(140);
        c.before(*this);
        save();
        c.after(*this);
        ASSERT_EQ(g_alerts.size(), 2u);
        EXPECT_EQ(g_alerts[1].informative, text(c.key));
        EXPECT_FALSE(dlg.isNull());
        EXPECT_EQ(dlg->Event_Overspeed_stepper->value(), 140);
        TearDown();
    }
}

// A card whose settings file is a link to a file of the user's (or whose
// config folder is a link to a folder of the user's): Save refuses, says why,
// keeps the window with its edits, and the user's file stays byte for byte.
TEST_F(SettingsWindow, SaveThroughALinkLeadingOffTheCardIsRefusedAndSaysWhy)
{
    const std::string dotfile = "# my shell settings\nalias ll='ls -l'\nexport EDITOR=\"vi\"\n";
    const struct {
        const char* name;
        bool folder_link;
    } cases[] = {{"FileLink", false}, {"FolderLink", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const fs::path home = fs::path(card + "_home");
        fs::create_directories(home);
        const fs::path config = cfg().parent_path();
        if (c.folder_link) {
            for (const auto& e : fs::directory_iterator(config)) fs::copy(e.path(), home);
            writeFile(home / "system.cfg", dotfile);
            fs::remove_all(config);
            fs::create_symlink(home, config);
        } else {
            writeFile(home / "system.cfg", dotfile);
            fs::remove(cfg());
            fs::create_symlink(home / "system.cfg", cfg());
        }
        auto files = [&] {
            std::vector<std::string> out;
            for (const auto& e : fs::directory_iterator(home))
                out.push_back(e.path().filename().string() + ": " + readFile(e.path()));
            std::sort(out.begin(), out.end());
            return out;
        };
        const std::vector<std::string> before = files();

        loadRecords(card);
        open();
        dlg->System_matrix_buzzer->cell(1)->click();  // Off
        dlg->mButton_Save->click();
        ASSERT_TRUE(waitFor([&] { return g_alerts.size() >= 2 || dlg.isNull(); }));
        ASSERT_EQ(g_alerts.size(), 2u);
        EXPECT_EQ(g_alerts[1].informative, text("SETTING_SAVE_FAILED_LINK").arg(QString::fromStdString(cfg())));
        EXPECT_EQ(g_alerts[1].icon, platform::AlertIcon::Warning);
        ASSERT_FALSE(dlg.isNull());
        EXPECT_TRUE(dlg->isVisible());
        EXPECT_EQ(dlg->System_matrix_buzzer->selectedColumn(), 1) << "the edit is kept";
        EXPECT_EQ(files(), before) << "every file the link leads to stays as it was";
        EXPECT_TRUE(fs::is_symlink(c.folder_link ? config : cfg()));
        TearDown();
        fs::remove_all(home);
    }
}

// Files the store cannot hold as they are: more sections than it keeps, a
// line longer than a read takes, a NUL byte in a line. Save refuses them with
// the same message and the file stays byte for byte.
TEST_F(SettingsWindow, FileNotReadWholeIsNotSavedAndTheWindowSaysSo)
{
    using namespace std::string_literals;
    std::string sections;
    for (int i = 0; i < 300; i++) sections += "[JUNK" + std::to_string(i) + "]\r\nK=1\r\n";
    const struct {
        const char* name;
        std::string extra;
    } cases[] = {
        {"ManySections", sections},
        {"LongValue", "[EXTRA]\r\nNOTE=" + std::string(5000, 'n') + "\r\n"},
        {"LongKey", "[EXTRA]\r\n" + std::string(2000, 'k') + "=1\r\n"},
        {"NulInValue", "[EXTRA]\r\nA=ab\0cd\r\n"s},
        {"NulFirst", "[EXTRA]\r\n\0B=1\r\n"s},
        {"NulInHeader", "[SE\0C]\r\nB=1\r\n"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const std::string t = readFile(cfg()) + c.extra;
        writeFile(cfg(), t);
        saveOverspeed(140);
        ASSERT_EQ(g_alerts.size(), 2u);
        EXPECT_EQ(g_alerts[1].informative, text("SETTING_SAVE_FAILED_INCOMPLETE"));
        EXPECT_FALSE(dlg.isNull());
        EXPECT_EQ(readFile(cfg()), t);
        TearDown();
    }
}

// ---------------------------------------------------------------------------
// What a save keeps of the file

// A value that needs its quotes (a ";" or "#" in it, leading blanks) on a
// line of 1,022 or 1,023 characters, in a file with LF or CR line ends: a
// save that changes another setting writes it so that it reads back the same.
TEST_F(SettingsWindow, QuotedValuesNearTheLineLimitKeepTheirQuotes)
{
    const struct {
        const char* name;
        std::string pattern;
    } kinds[] = {{"Semicolons", "a;"}, {"LeadingBlanks", "  a"}, {"Hash", "#a"}};
    // Each kind on a line of 1,022 characters with LF and of 1,023 with CR.
    const std::pair<std::string, size_t> lines[] = {{"\n", size_t(INI_LINE_MAX - 2)}, {"\r", size_t(INI_LINE_MAX - 1)}};
    for (const auto& [nl, length] : lines) {
        for (const auto& kind : kinds) {
            SCOPED_TRACE(std::string(kind.name) + " " + std::to_string(length) + (nl == "\n" ? " LF" : " CR"));
            SetUp();
            std::string value;
            while (value.size() < length - 4) value += kind.pattern;  // Q="..."
            value.resize(length - 4);
            value.back() = 'a';
            std::string t = readFile(cfg());
            for (size_t at = 0; (at = t.find("\r\n", at)) != std::string::npos;) t.replace(at, 2, nl);
            t += "[EXTRA]" + nl + "Q=\"" + value + "\"" + nl;
            writeFile(cfg(), t);
            saveOverspeed(140);
            ASSERT_EQ(g_alerts.size(), 1u);
            EXPECT_TRUE(closed());
            const std::string written = readFile(cfg());
            EXPECT_NE(written.find("OVERSPEED=140\r\n"), std::string::npos);
            EXPECT_NE(written.find("[EXTRA]\r\nQ=\"" + value + "\"\r\n"), std::string::npos);
            ITEM_STORE* back = INI_Load(cfg().c_str());
            ASSERT_NE(back, nullptr);
            const char* q = ITEM_Read(back, "EXTRA", "Q", nullptr);
            EXPECT_EQ(std::string(q ? q : ""), value);
            INI_Free(back);
            TearDown();
        }
    }
}

// A settings file that begins with a UTF-8 byte-order mark, as Windows
// Notepad saves it: its first section is read, and a save writes the file as
// it writes the same file without the mark, the mark in front.
TEST_F(SettingsWindow, ByteOrderMarkIsReadAndWrittenBack)
{
    const std::string bom = "\xEF\xBB\xBF";
    std::string t = readFile(cfg());
    const size_t at = t.find("\r\nOVERSPEED=");
    ASSERT_NE(at, std::string::npos);
    const size_t value = at + std::strlen("\r\nOVERSPEED=");
    t.replace(value, t.find("\r\n", value) - value, "100");
    ASSERT_EQ(t.rfind("[GLOBAL]\r\n", 0), 0u);  // the mark stands before the first header
    const std::string other = g_root + "/expected_" + std::to_string(s_count);
    fs::create_directories(other + "/config");
    writeFile(other + "/config/system.cfg", t);
    writeFile(cfg(), bom + t);

    loadRecords(card);
    EXPECT_EQ(+SETTINGS.overspeed, 100);
    open();
    EXPECT_EQ(dlg->Event_Overspeed_text->text(), "100");
    dlg->Event_Motion_use->setChecked(true);
    save();
    ASSERT_EQ(g_alerts.size(), 1u);
    EXPECT_TRUE(closed());
    EXPECT_EQ(+SETTINGS.event_filter_motion, 1);
    ASSERT_EQ(configManager_writeAll(&SETTINGS, other.c_str()), 0);
    const std::string written = readFile(cfg());
    EXPECT_EQ(written, bom + readFile(other + "/config/system.cfg"));
    EXPECT_EQ(written.find("[]"), std::string::npos);
    EXPECT_EQ(written.find("[GLOBAL]"), written.rfind("[GLOBAL]"));
}

// Keys before the first section and sections without keys: the first save
// keeps them as they stand, and loading and saving the saved file gives the
// same file.
TEST_F(SettingsWindow, ASavedFileIsSavedAgainAsItIs)
{
    writeFile(cfg(), "NOTE=loose\r\n" + readFile(cfg()) + "[EMPTY]\r\n[EXTRA]\r\nFOO=bar\r\n[LAST]\r\n");
    auto saveWith = [&](int overspeed) {
        g_alerts.clear();
        saveOverspeed(overspeed);
        EXPECT_EQ(g_alerts.size(), 1u);
        EXPECT_TRUE(closed());
        return readFile(cfg());
    };
    const std::string first = saveWith(140);
    EXPECT_EQ(first.rfind("NOTE=loose\r\n[GLOBAL]\r\n", 0), 0u);
    EXPECT_EQ(first.find("[]"), std::string::npos);
    EXPECT_NE(first.find("[EMPTY]\r\n[EXTRA]\r\nFOO=bar\r\n[LAST]\r\n"), std::string::npos);
    std::string expected = first;
    const size_t at = expected.find("OVERSPEED=140\r\n");
    ASSERT_NE(at, std::string::npos);
    expected.replace(at, std::strlen("OVERSPEED=140"), "OVERSPEED=150");
    EXPECT_EQ(saveWith(150), expected);
    EXPECT_EQ(saveWith(140), first);
}

// ---------------------------------------------------------------------------
// Version tab against a local update server

class VersionTab : public SettingsWindow {
protected:
    void SetUp() override
    {
        SettingsWindow::SetUp();
        site = g_root + "/site_" + std::to_string(s_count);
        fs::create_directories(site + "/BlackBox/PLOV/PX310");
        fs::create_directories(site + "/BlackBox/OSX_VIEWER");
    }
    void serve(const std::string& firmware, const std::string& viewer)
    {
        writeFile(site + "/BlackBox/PLOV/PX310/version.txt",
                  "[FW_PX310]\r\nver=" + firmware + "\r\nname=px310.arm\r\ndate=2025-06-01\r\n");
        writeFile(site + "/BlackBox/OSX_VIEWER/zumri_version.txt",
                  "version=" + viewer + "\r\ndate=2025-07-02\r\nfile=odrview.bin\r\n");
        server = std::make_unique<updtest::PyServer>(site);
        FWDL_set_server_url((server->base() + "BlackBox/").c_str());
    }
    void check()
    {
        dlg->mTabView->setCurrentWidget(dlg->mTabViewItem_Version);
        dlg->Button_Update->click();
        ASSERT_TRUE(waitFor([&] { return !dlg->versionCheckRunning(); }));
    }
    // Whether both result lines show their whole text. A longer text is laid
    // out over a few rounds of events (the label, its tab, the window), so
    // this is waited for, not read at once.
    bool linesShowWhole()
    {
        for (QLabel* l : {dlg->Text_firmware, dlg->Text_viewer})
            if (l->height() < l->heightForWidth(l->width())) return false;
        return true;
    }
    void expectLinesShowWhole()
    {
        EXPECT_TRUE(waitFor([&] { return linesShowWhole(); }))
            << dlg->Text_firmware->text().toStdString() << " " << dlg->Text_firmware->height() << "/"
            << dlg->Text_firmware->heightForWidth(dlg->Text_firmware->width()) << "; "
            << dlg->Text_viewer->text().toStdString() << " " << dlg->Text_viewer->height() << "/"
            << dlg->Text_viewer->heightForWidth(dlg->Text_viewer->width());
    }
    std::string site;
    std::unique_ptr<updtest::PyServer> server;
};

TEST_F(VersionTab, ShowsVersionsAndOffersNewerOnes)
{
    serve("1.02.04", "1.1");
    loadRecords(card);
    open();
    EXPECT_EQ(dlg->Text_totalVersion->toPlainText(),
              "OS\t:3.0.8\n\nS/W VER\t:1.02.03\n\nVIEWER\t:" + platform::bundle_short_version() + "\n");
    EXPECT_EQ(dlg->Text_firmware->text(), text("VERSION_UPDATECHECK_TEXT"));
    EXPECT_EQ(dlg->Text_viewer->text(), text("VERSION_UPDATECHECK_TEXT"));
    EXPECT_TRUE(dlg->Button_UpdateFirmware->isHidden());
    check();
    EXPECT_EQ(dlg->Text_firmware->text(), "1.02.04 (2025-06-01)");
    EXPECT_EQ(dlg->Text_viewer->text(), "1.1 (2025-07-02)");
    EXPECT_FALSE(dlg->Button_UpdateFirmware->isHidden());
    EXPECT_FALSE(dlg->Button_UpdateViewer->isHidden());
    EXPECT_STREQ(g_FIRMWARE_VERSION.version, "1.02.04");
    EXPECT_STREQ(g_VIEWER_VERSION[1].version, "1.1");
}

TEST_F(VersionTab, LatestUnreachableAndUnknownModel)
{
    serve("1.0.0.0", "1.0");
    loadRecords(card);
    open();
    check();
    EXPECT_EQ(dlg->Text_firmware->text(), text("VERSION_LATEST"));
    EXPECT_EQ(dlg->Text_viewer->text(), text("VERSION_LATEST"));
    EXPECT_TRUE(dlg->Button_UpdateFirmware->isHidden());
    EXPECT_TRUE(dlg->Button_UpdateViewer->isHidden());
    dlg->done(0);
    closed();

    server.reset();  // nothing listens there any more: the check failed
    loadRecords(card);
    open();
    check();
    EXPECT_EQ(dlg->Text_firmware->text(), text("VERSION_CHECK_FAILED"));
    EXPECT_EQ(dlg->Text_viewer->text(), text("VERSION_CHECK_FAILED"));
    EXPECT_TRUE(dlg->Button_UpdateViewer->isHidden());
    dlg->done(0);
    closed();

    serve("1.02.04", "1.1");
    loadRecords(card, "UNKNOWN");
    open();
    EXPECT_EQ(dlg->Text_firmware->text(), text("UNKNOWN_FIRMWARE"));
    check();
    EXPECT_EQ(dlg->Text_firmware->text(), text("UNKNOWN_FIRMWARE"));
    EXPECT_TRUE(dlg->Button_UpdateFirmware->isHidden());
    EXPECT_EQ(dlg->Text_viewer->text(), "1.1 (2025-07-02)");
}

// A server that answers badly is no answer: both lines say that the server
// could not be reached, never "Latest version"; while the check runs they say
// that it is checking.
// Each line of a failed check says what failed: a server that took the
// request and never answered (silent until the client gave up, or closed
// without a word) did not answer; one that answered with an error status says
// so with the status; one whose answer could not be read (no status line, a
// header cut off, an oversized list, a coded body) says that. In English and
// Korean, each text shown whole.
TEST_F(VersionTab, FailedCheckSaysSoAndARunningCheckSaysItChecks)
{
    http_set_deadlines(1500, 1000, 1000);
    struct Case {
        const char* name;
        std::function<std::string(const std::string& request)> reply;  // what the server sends, then it closes
        bool hold;  // the server says nothing until the check has ended
        const char* key;  // the text both lines show
        int status;       // for VERSION_CHECK_HTTP_STATUS
    };
    auto pathOf = [](const std::string& req) { return req.substr(4, req.find(' ', 4) - 4); };
    auto status = [](const char* line) {
        return [line](const std::string&) { return std::string(line) + "\r\nContent-Length: 4\r\n\r\nnone"; };
    };
    const Case cases[] = {
        {"Silent", [](const std::string&) { return std::string(); }, true, "VERSION_CHECK_NO_ANSWER", 0},
        {"ClosedWithoutAReply", [](const std::string&) { return std::string(); }, false, "VERSION_CHECK_NO_ANSWER",
         0},
        {"NoStatusLine", [](const std::string&) { return std::string("garbage\r\n\r\n"); }, false,
         "VERSION_CHECK_UNREADABLE", 0},
        {"HeaderCutOff", [](const std::string&) { return std::string("HTTP/1.1 200 OK\r\nContent-Le"); }, false,
         "VERSION_CHECK_UNREADABLE", 0},
        {"RedirectLoop",
         [&](const std::string& req) {
             return "HTTP/1.1 302 Found\r\nLocation: " + pathOf(req) + "\r\nContent-Length: 0\r\n\r\n";
         },
         false, "VERSION_CHECK_HTTP_STATUS", 302},
        {"NotFound", status("HTTP/1.1 404 Not Found"), false, "VERSION_CHECK_HTTP_STATUS", 404},
        {"ServerError", status("HTTP/1.0 500 Internal Server Error"), false, "VERSION_CHECK_HTTP_STATUS", 500},
        {"OversizedList",
         [](const std::string&) {
             return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string((1 << 20) + 1) + "\r\n\r\nver=9\r\n";
         },
         false, "VERSION_CHECK_UNREADABLE", 0},
        {"ChunkedWithALength",
         [](const std::string&) {
             return std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 6\r\n\r\n"
                                "6\r\nver=9\n\r\n0\r\n\r\n");
         },
         false, "VERSION_CHECK_UNREADABLE", 0},
    };
    for (const char* locale : {"en_US", "ko_KR"}) {
        platform::bundle_set_locale(QString::fromLatin1(locale));
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + locale);
            updtest::ScriptServer bad([&](updtest::ScriptServer& s, int fd, const std::string& req) {
                if (c.hold) s.wait_release(20000);
                updtest::ScriptServer::send_all(fd, c.reply(req));
            });
            FWDL_set_server_url(("http://127.0.0.1:" + std::to_string(bad.port()) + "/BlackBox/").c_str());
            g_alerts.clear();
            loadRecords(card);
            open();
            dlg->mTabView->setCurrentWidget(dlg->mTabViewItem_Version);
            dlg->Button_Update->click();
            if (c.hold) {
                EXPECT_TRUE(dlg->versionCheckRunning());
                EXPECT_EQ(dlg->Text_firmware->text(), text("VERSION_CHECKING"));
                EXPECT_EQ(dlg->Text_viewer->text(), text("VERSION_CHECKING"));
            } else {
                bad.release();
            }
            // A held server is let go only once the client gave up on it.
            ASSERT_TRUE(waitFor([&] { return !dlg->versionCheckRunning(); }));
            bad.release();
            const QString expected = c.status ? text(c.key).arg(c.status) : text(c.key);
            EXPECT_EQ(dlg->Text_firmware->text(), expected);
            EXPECT_EQ(dlg->Text_viewer->text(), expected);
            if (c.status) {
                EXPECT_TRUE(expected.contains(QString::number(c.status)));
            }
            // Reached, and told apart from a server that could not be reached.
            EXPECT_NE(expected, text("VERSION_CHECK_FAILED"));
            // A Korean text of its own, not the English one it falls back to.
            if (std::strcmp(locale, "ko_KR") == 0) {
                EXPECT_TRUE(expected.contains(QRegularExpression(QStringLiteral("[\\x{AC00}-\\x{D7A3}]"))));
            }
            EXPECT_TRUE(dlg->Button_UpdateFirmware->isHidden());
            EXPECT_TRUE(dlg->Button_UpdateViewer->isHidden());
            EXPECT_TRUE(g_alerts.empty());
            expectLinesShowWhole();
            dlg->done(0);
            closed();
        }
    }
    platform::bundle_set_locale(QStringLiteral("en_US"));
    http_set_deadlines(HTTP_HEADER_DEADLINE_MS, HTTP_BODY_BASE_MS, HTTP_BODY_PER_64K_MS);
}

// No update server set: both lines say so and where one is set (the file
// and the variable), not that a server could not be reached; in English and
// Korean, each text shown whole.
TEST_F(VersionTab, NoUpdateServerSaysWhereOneIsSet)
{
    FWDL_set_server_url("");
    for (const char* locale : {"en_US", "ko_KR"}) {
        SCOPED_TRACE(locale);
        platform::bundle_set_locale(QString::fromLatin1(locale));
        loadRecords(card);
        open();
        check();
        // HOME and XDG_CONFIG_HOME as main() sets them.
        const QString expected = text("VERSION_CHECK_NO_SERVER").arg("~/.config/odrview/deployment.ini");
        EXPECT_EQ(dlg->Text_firmware->text(), expected);
        EXPECT_EQ(dlg->Text_viewer->text(), expected);
        for (const char* part : {"update_url", "ODRVIEW_UPDATE_URL", "~/.config/odrview/deployment.ini"})
            EXPECT_TRUE(expected.contains(QString::fromUtf8(part))) << part;
        EXPECT_NE(expected, text("VERSION_CHECK_FAILED"));
        if (std::strcmp(locale, "ko_KR") == 0) {
            EXPECT_TRUE(expected.contains(QRegularExpression(QStringLiteral("[\\x{AC00}-\\x{D7A3}]"))));
        }
        EXPECT_TRUE(dlg->Button_UpdateFirmware->isHidden());
        EXPECT_TRUE(dlg->Button_UpdateViewer->isHidden());
        expectLinesShowWhole();
        dlg->done(0);
        closed();
    }
    platform::bundle_set_locale(QStringLiteral("en_US"));
}

// A server that answers with something other than a version list (a captive
// portal's or a web server's page, a list whose version is no number) gave
// no version: the check failed, neither line says "Latest version", and both
// say that the server's answer could not be read (it was reached).
TEST_F(VersionTab, ListWithoutAReadableVersionIsAFailedCheck)
{
    const std::string html =
        "<!DOCTYPE html>\r\n<html><head><title>Sign in to the network</title></head>\r\n"
        "<body>[Welcome]\r\nversion=\r\n<a href=\"/login\">Log in</a></body></html>\r\n";
    struct Case {
        const char* name;
        std::string firmware_list, viewer_list;  // empty: the page above for every path
    };
    const Case cases[] = {
        {"HtmlPageForEveryPath", "", ""},
        {"VersionsThatAreNoNumbers", "[FW_PX310]\r\nver=banana\r\nname=px310.arm\r\ndate=2025-06-01\r\n",
         "version=banana\r\ndate=2025-07-02\r\nfile=odrview.bin\r\n"},
        {"SecondKeyNoNumber", "[FW_PX310]\r\nversion=1.x\r\nname=px310.arm\r\n",
         "version=\r\ndate=2025-07-02\r\nfile=odrview.bin\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<updtest::ScriptServer> portal;
        if (c.firmware_list.empty()) {
            portal = std::make_unique<updtest::ScriptServer>([&](updtest::ScriptServer&, int fd, const std::string&) {
                updtest::ScriptServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                                        std::to_string(html.size()) + "\r\n\r\n" + html);
            });
            FWDL_set_server_url(("http://127.0.0.1:" + std::to_string(portal->port()) + "/BlackBox/").c_str());
        } else {
            serve("1.0.0.0", "1.0");
            writeFile(site + "/BlackBox/PLOV/PX310/version.txt", c.firmware_list);
            writeFile(site + "/BlackBox/OSX_VIEWER/zumri_version.txt", c.viewer_list);
        }
        loadRecords(card);
        open();
        check();
        EXPECT_EQ(dlg->Text_firmware->text(), text("VERSION_CHECK_UNREADABLE"));
        EXPECT_EQ(dlg->Text_viewer->text(), text("VERSION_CHECK_UNREADABLE"));
        EXPECT_TRUE(dlg->Button_UpdateFirmware->isHidden());
        EXPECT_TRUE(dlg->Button_UpdateViewer->isHidden());
        EXPECT_STREQ(g_FIRMWARE_VERSION.version, "1.02.03");  // the card's, not "banana"
        EXPECT_STREQ(g_VIEWER_VERSION[1].version, "");
        dlg->done(0);
        closed();
        server.reset();
    }
}

// A Documents folder that cannot take the server's version lists (its path
// leaves no room for a list's name, or every name a list may take there is
// taken): the server is not asked, so the check failed, and the line says
// why, never "Latest version", though the server offers a newer viewer. The
// whole reason shows, in English and in Korean.
TEST_F(VersionTab, DocumentsThatCannotTakeTheListsFailTheCheck)
{
    serve("1.02.04", "9.0");
    const std::string home = std::getenv("HOME");
    const std::string taken = home + "/Taken";
    updtest::take_every_name(taken, "new_version.txt");
    updtest::take_every_name(taken, "new_viewer_version.txt");
    struct Case {
        const char* name;
        std::string documents;
        const char* firmware;  // a text key "VERSION_...", or the text itself
        const char* viewer;
    };
    const Case cases[] = {
        {"LongPath", home + "/" + std::string(225, 'D'), "VERSION_CHECK_PATH_TOO_LONG", "VERSION_CHECK_PATH_TOO_LONG"},
        // 240 characters: room for the firmware list's name, not the viewer list's.
        {"RoomForTheFirmwareListOnly", home + "/" + std::string(240 - home.size() - 1, 'E'), "1.02.04 (2025-06-01)",
         "VERSION_CHECK_PATH_TOO_LONG"},
        {"EveryNameTaken", taken, "VERSION_CHECK_NO_FREE_NAME", "VERSION_CHECK_NO_FREE_NAME"},
    };
    auto shown = [](const char* t) { return std::strncmp(t, "VERSION_", 8) == 0 ? text(t) : QString::fromLatin1(t); };
    for (const char* locale : {"en_US", "ko_KR"}) {
        platform::bundle_set_locale(QString::fromLatin1(locale));
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + locale);
            const updtest::DocumentsAt documents(c.documents);
            ASSERT_EQ(docs(), c.documents);
            const auto before = std::distance(fs::directory_iterator(c.documents), {});
            loadRecords(card);
            open();
            check();
            EXPECT_EQ(dlg->Text_firmware->text(), shown(c.firmware));
            EXPECT_EQ(dlg->Text_viewer->text(), shown(c.viewer));
            EXPECT_NE(dlg->Text_viewer->text(), text("VERSION_LATEST"));
            EXPECT_TRUE(dlg->Button_UpdateViewer->isHidden());
            expectLinesShowWhole();
            EXPECT_EQ(std::distance(fs::directory_iterator(c.documents), {}), before);
            dlg->done(0);
            closed();
        }
    }
}

// A start-up check whose firmware list is missing or unreadable keeps the
// camera's model: the Version tab offers the check for a known camera and
// finds the firmware once the server has it again.
TEST_F(VersionTab, FailedStartUpCheckKeepsTheCameraForTheNextCheck)
{
    const struct {
        const char* name;
        const char* list;  // nullptr: no list on the server (404)
    } cases[] = {{"Missing", nullptr}, {"Unreadable", "<html><body>Not here</body></html>\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serve("1.02.04", platform::bundle_short_version().toStdString());  // no newer viewer: no popup
        if (c.list)
            writeFile(site + "/BlackBox/PLOV/PX310/version.txt", c.list);
        else
            fs::remove(site + "/BlackBox/PLOV/PX310/version.txt");
        loadRecords(card);
        ASSERT_STREQ(BB_VERSION.update_model, "PLOV/PX310");
        odr_update::firmware_version_check(g_parent, BB_VERSION.update_model, BB_VERSION.sw_version);
        ASSERT_TRUE(waitFor([] { return odr_update::checks_pending() == 0; }, 30000));
        EXPECT_STREQ(g_FIRMWARE_VERSION.name, "PLOV/PX310");
        EXPECT_STREQ(g_FIRMWARE_VERSION.version, "1.02.03");

        open();
        dlg->mTabView->setCurrentWidget(dlg->mTabViewItem_Version);
        EXPECT_EQ(dlg->Text_firmware->text(), text("VERSION_UPDATECHECK_TEXT"));
        check();
        // (a missing list is the server's 404)
        EXPECT_EQ(dlg->Text_firmware->text(),
                  c.list ? text("VERSION_CHECK_UNREADABLE") : text("VERSION_CHECK_HTTP_STATUS").arg(404));
        // The server has the list again: the next check finds the firmware.
        writeFile(site + "/BlackBox/PLOV/PX310/version.txt",
                  "[FW_PX310]\r\nver=1.02.04\r\nname=px310.arm\r\ndate=2025-06-01\r\n");
        check();
        EXPECT_EQ(dlg->Text_firmware->text(), "1.02.04 (2025-06-01)");
        EXPECT_FALSE(dlg->Button_UpdateFirmware->isHidden());
        dlg->done(0);
        closed();
        server.reset();
    }
}

// The server's name cannot be looked up for now (the name server, on
// 127.0.0.1 in namespaces of this test, holds its answers): Cancel and a new
// check, again and again, wait for the one lookup under way instead of
// starting one each; once the name server answers, the check still waiting
// shows the server's versions.
TEST_F(VersionTab, ChecksRetriedDuringAStalledNameLookupShareOneLookup)
{
    RUN_ISOLATED_OR_GO_ON("stalled-dns");
    updtest::StalledDns dns;
    ASSERT_TRUE(dns.ok()) << dns.error();
    if (!dns.lookups_reach_it(30000)) {
        updtest::isolated_skip("lookups do not reach the private name server (a name service cache answers them?)");
        GTEST_SKIP();
    }
    serve("1.02.04", "9.9");
    const std::string name = "update.odrview.test";
    FWDL_set_server_url(("http://" + name + ":" + std::to_string(server->port()) + "/BlackBox/").c_str());
    loadRecords(card);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        open();
        dlg->mTabView->setCurrentWidget(dlg->mTabViewItem_Version);
        dlg->Button_Update->click();
        ASSERT_TRUE(waitFor([] { return http_lookup_waiters() == 1; }, 30000));
        ASSERT_TRUE(waitFor([&] { return dns.queries_for(name) >= 1; }, 30000));
        EXPECT_EQ(dlg->Text_firmware->text(), text("VERSION_CHECKING"));
        dlg->mButton_Cancel->click();
        ASSERT_TRUE(closed());
        ASSERT_TRUE(waitFor([] { return odr_update::checks_pending() == 0; }, 30000));
    }
    EXPECT_EQ(dns.queries_for(name), 1) << "each check started a lookup of its own";
    EXPECT_EQ(http_lookups_running(), 1);

    open();
    dlg->mTabView->setCurrentWidget(dlg->mTabViewItem_Version);
    dlg->Button_Update->click();
    ASSERT_TRUE(waitFor([] { return http_lookup_waiters() == 1; }, 30000));
    dns.answer_all();
    ASSERT_TRUE(waitFor([&] { return !dlg->versionCheckRunning(); }, 30000));
    EXPECT_EQ(dlg->Text_firmware->text(), "1.02.04 (2025-06-01)");
    EXPECT_EQ(dlg->Text_viewer->text(), "9.9 (2025-07-02)");
}

// No thread can be started for the check (the process limit lowered to the
// threads there are): its own, or the server name's lookup. Both lines say
// that the check could not start, not that the server could not be reached,
// and the window goes on.
TEST_F(VersionTab, CheckThatCannotStartAThreadSaysSo)
{
    RUN_ISOLATED_OR_GO_ON("thread-limit");
    FWDL_set_server_url("http://update.odrview.test:1/BlackBox/");
    const struct {
        const char* name;
        int spare;  // threads the check may still start
    } cases[] = {{"check", 0}, {"name lookup", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        loadRecords(card);
        open();
        dlg->mTabView->setCurrentWidget(dlg->mTabViewItem_Version);
        settle();
        rlimit old{};
        ASSERT_EQ(getrlimit(RLIMIT_NPROC, &old), 0);
        rlimit low = old;
        const int threads = updtest::thread_count();
        low.rlim_cur = static_cast<rlim_t>(threads + c.spare);
        ASSERT_EQ(setrlimit(RLIMIT_NPROC, &low), 0);
        dlg->Button_Update->click();
        // The limit holds only until the check's own thread (if it started)
        // has ended: the window's painting may want threads of its own, and
        // no event is handled meanwhile.
        const bool worker_ended = updtest::wait_until([&] { return updtest::thread_count() <= threads; }, 30000);
        setrlimit(RLIMIT_NPROC, &old);
        ASSERT_TRUE(worker_ended);
        ASSERT_TRUE(waitFor([&] { return !dlg->versionCheckRunning(); }, 30000));
        EXPECT_EQ(dlg->Text_firmware->text(), text("VERSION_CHECK_NO_THREAD"));
        EXPECT_EQ(dlg->Text_viewer->text(), text("VERSION_CHECK_NO_THREAD"));
        EXPECT_TRUE(dlg->Button_UpdateFirmware->isHidden());
        EXPECT_TRUE(dlg->Button_UpdateViewer->isHidden());
        EXPECT_TRUE(dlg->Button_Update->isEnabled());
        dlg->done(0);
        closed();
    }
}

// The keyboard stays on "Check for updates" while the server is asked and
// after it answered, and the answer is where a screen reader reads it.
TEST_F(VersionTab, CheckKeepsTheKeyboardOnItsButton)
{
    serve("1.02.04", "1.1");
    loadRecords(card);
    open();
    dlg->mTabView->setCurrentWidget(dlg->mTabViewItem_Version);
    dlg->activateWindow();
    dlg->Button_Update->setFocus();
    ASSERT_EQ(dlg->focusWidget(), dlg->Button_Update);
    bool done = false;
    QObject::connect(dlg, &SettingViewController::versionCheckDone, dlg, [&] { done = true; });
    act(a11y(dlg->Button_Update), QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(waitFor([&] { return dlg->versionCheckRunning() || done; }));
    EXPECT_EQ(dlg->focusWidget(), dlg->Button_Update) << "while checking";
    ASSERT_TRUE(waitFor([&] { return done; }, 30000));
    EXPECT_EQ(dlg->focusWidget(), dlg->Button_Update) << "after the answer";
    EXPECT_FALSE(a11y(dlg->Button_Update)->state().disabled);
    EXPECT_EQ(a11y(dlg->Text_viewer)->text(QAccessible::Name), QStringLiteral("1.1 (2025-07-02)"));
    EXPECT_EQ(a11y(dlg->Text_firmware)->text(QAccessible::Name), QStringLiteral("1.02.04 (2025-06-01)"));
}

// The objects under root (root included) that say they are focused.
std::vector<QAccessibleInterface*> focusedUnder(QAccessibleInterface* root, int depth = 0)
{
    std::vector<QAccessibleInterface*> found;
    if (!root || !root->isValid() || depth > 60) return found;
    if (root->state().focused) found.push_back(root);
    for (int i = 0; i < root->childCount(); ++i)
        for (QAccessibleInterface* c : focusedUnder(root->child(i), depth + 1)) found.push_back(c);
    return found;
}

// Tab goes round the Version tab's controls and stops only where a screen
// reader can name what it is on: the versions text, the check button, and
// back to the tabs. The control with the keyboard is the only object that
// says it is focused.
TEST_F(VersionTab, TabStopsOnlyOnNamedControls)
{
    loadRecords(card);
    open();
    dlg->mTabView->setCurrentWidget(dlg->mTabViewItem_Version);
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == dlg; }));
    dlg->mTabView->tabBar()->setFocus(Qt::TabFocusReason);
    std::vector<QWidget*> stops;
    for (int n = 0; n < 12; ++n) {
        ASSERT_TRUE(typeKey(Qt::Key_Tab));
        QWidget* at = QApplication::focusWidget();
        ASSERT_NE(at, nullptr);
        if (at == dlg->mTabView->tabBar() || !dlg->mTabViewItem_Version->isAncestorOf(at)) break;
        stops.push_back(at);
        QAccessibleInterface* control = a11y(at);
        ASSERT_NE(control, nullptr);
        EXPECT_FALSE(control->text(QAccessible::Name).isEmpty()) << "Tab stops on an unnamed " << nameOf(at);
        for (QAccessibleInterface* f : focusedUnder(a11y(dlg)))
            EXPECT_EQ(f, control) << "with the keyboard on " << nameOf(at) << ", also focused: role "
                                  << int(f->role()) << " '" << f->text(QAccessible::Name).toStdString() << "' "
                                  << (f->object() ? f->object()->metaObject()->className() : "");
        EXPECT_TRUE(control->state().focused) << nameOf(at) << " has the keyboard but is not focused";
    }
    EXPECT_NE(std::find(stops.begin(), stops.end(), dlg->Text_totalVersion), stops.end()) << "the versions text";
    EXPECT_NE(std::find(stops.begin(), stops.end(), dlg->Button_Update), stops.end()) << "the check button";
}

// Each check's end is read out on both result lines, once each, also where
// a line shows what it showed before the check: the same answer twice, or
// an unknown model's firmware line that the check leaves as it is. The
// server answers at once, and each name is read a moment after its change,
// as a screen reader on the bus reads it: a line told "Checking for
// updates…" is read so, not as the result that followed.
TEST_F(VersionTab, EachCheckAnnouncesItsResultLines)
{
    struct Case {
        const char* name;
        const char* model;  // the card's model; nullptr for the one the server knows
        const char* firmware;  // versions on the server
        const char* viewer;
        QString firmwareShown;  // what the lines show after each check
        QString viewerShown;
    };
    const Case cases[] = {
        {"BothLatest", nullptr, "1.0.0.0", "1.0", text("VERSION_LATEST"), text("VERSION_LATEST")},
        {"UnknownModelNewerViewer", "UNKNOWN", "1.02.04", "1.1", text("UNKNOWN_FIRMWARE"),
         QStringLiteral("1.1 (2025-07-02)")},
    };
    const std::string checking = text("VERSION_CHECKING").toStdString();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Answers from memory on the server's thread, as soon as asked.
        const std::string fw =
            std::string("[FW_PX310]\r\nver=") + c.firmware + "\r\nname=px310.arm\r\ndate=2025-06-01\r\n";
        const std::string viewer = std::string("version=") + c.viewer + "\r\ndate=2025-07-02\r\nfile=odrview.bin\r\n";
        updtest::ScriptServer quick([&](updtest::ScriptServer&, int fd, const std::string& req) {
            const std::string& body = req.find("/PLOV/") != std::string::npos ? fw : viewer;
            updtest::ScriptServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                                    "\r\nConnection: close\r\n\r\n" + body);
        });
        FWDL_set_server_url(("http://127.0.0.1:" + std::to_string(quick.port()) + "/BlackBox/").c_str());
        loadRecords(card, c.model);
        open();
        a11y_test::NameChanges announced;
        ASSERT_TRUE(announced.recording());
        announced.readNamesAfter(100);
        const bool firmwareAsked = c.model == nullptr;
        for (int n = 1; n <= 2; ++n) {
            SCOPED_TRACE("check " + std::to_string(n));
            announced.clear();
            check();
            ASSERT_TRUE(waitFor([&] { return announced.unread() == 0; }));
            ASSERT_EQ(dlg->Text_firmware->text(), c.firmwareShown);
            ASSERT_EQ(dlg->Text_viewer->text(), c.viewerShown);
            const std::vector<std::string> firmwareTold =
                firmwareAsked ? std::vector<std::string>{checking, c.firmwareShown.toStdString()}
                              : std::vector<std::string>{c.firmwareShown.toStdString()};
            EXPECT_EQ(announced.of(dlg->Text_firmware), firmwareTold);
            EXPECT_EQ(announced.of(dlg->Text_viewer), (std::vector<std::string>{checking, c.viewerShown.toStdString()}));
        }
        dlg->done(0);
        closed();
    }
}

// With the card given on the command line, start-up made no check of its own
// and left the running viewer's version unset: the tab still compares the
// server's viewer against the version that runs.
TEST_F(VersionTab, RunningViewerVersionIsKnownWithoutAStartUpCheck)
{
    const std::string running = platform::bundle_short_version().toStdString();
    ASSERT_FALSE(running.empty());
    serve("1.0.0.0", running);
    loadRecords(card);
    std::memset(g_VIEWER_VERSION, 0, sizeof g_VIEWER_VERSION);
    open();
    check();
    EXPECT_EQ(dlg->Text_viewer->text(), text("VERSION_LATEST"));
    EXPECT_TRUE(dlg->Button_UpdateViewer->isHidden());
    EXPECT_STREQ(g_VIEWER_VERSION[0].version, running.c_str());
}

// ---------------------------------------------------------------------------
// Texts fit and controls do not overlap, in English and Korean.

bool isControl(QWidget* w)
{
    return qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) ||
           qobject_cast<QLineEdit*>(w) || qobject_cast<QSlider*>(w) || qobject_cast<QAbstractSpinBox*>(w) ||
           qobject_cast<QPlainTextEdit*>(w);
}

// A control inside another control (a spin box's line edit) is part of it.
bool insideControl(QWidget* w, QWidget* top)
{
    for (QWidget* p = w->parentWidget(); p && p != top; p = p->parentWidget())
        if (isControl(p)) return true;
    return false;
}

class TextsFit : public SettingsWindow, public ::testing::WithParamInterface<const char*> {};

TEST_P(TextsFit, EveryTabInEveryLanguage)
{
    platform::bundle_set_locale(QString::fromLatin1(GetParam()));
    loadRecords(card);
    open();
    EXPECT_LE(dlg->width(), 1024);
    EXPECT_LE(dlg->height(), 720);
    EXPECT_EQ(dlg->mTabView->tabText(0), text("SETUP_TAB_SYSTEM"));
    for (int tab = 0; tab < dlg->mTabView->count(); ++tab) {
        dlg->mTabView->setCurrentIndex(tab);
        settle();
        QWidget* page = dlg->mTabView->widget(tab);
        SCOPED_TRACE(dlg->mTabView->tabText(tab).toStdString());
        // ODR_SETTINGS_SHOTS=DIR keeps a picture of every tab for a look.
        if (const char* shots = std::getenv("ODR_SETTINGS_SHOTS"))
            dlg->grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/settings_%1_%2.png").arg(GetParam()).arg(tab));
        std::vector<QWidget*> controls;
        for (QWidget* w : page->findChildren<QWidget*>()) {
            if (!w->isVisible() || !isControl(w) || insideControl(w, page)) continue;
            controls.push_back(w);
            EXPECT_FALSE(w->toolTip().isEmpty()) << w->metaObject()->className();
            EXPECT_FALSE(a11y_test::accessible_name(w).isEmpty()) << w->metaObject()->className();
            QString shown;
            bool fits = true;
            if (auto* l = qobject_cast<QLabel*>(w)) {
                shown = l->text();
                fits = l->wordWrap() ? l->heightForWidth(l->width()) <= l->height()
                                     : l->fontMetrics().horizontalAdvance(shown) <= l->contentsRect().width();
            } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
                shown = b->text();
                fits = b->sizeHint().width() <= b->width() && b->sizeHint().height() <= b->height();
            }
            EXPECT_TRUE(fits) << shown.toStdString() << " in " << w->width() << "x" << w->height();
        }
        EXPECT_GE(controls.size(), tab == 3 ? 1u : 4u);
        for (size_t i = 0; i < controls.size(); ++i)
            for (size_t j = i + 1; j < controls.size(); ++j) {
                const QRect a(controls[i]->mapTo(dlg, QPoint(0, 0)), controls[i]->size());
                const QRect b(controls[j]->mapTo(dlg, QPoint(0, 0)), controls[j]->size());
                EXPECT_FALSE(a.intersects(b)) << controls[i]->accessibleName().toStdString() << " / "
                                              << controls[j]->accessibleName().toStdString();
            }
    }
    // The frame's own buttons.
    for (QPushButton* b : {dlg->mButton_Load, dlg->mButton_Default, dlg->mButton_Save, dlg->mButton_Cancel})
        EXPECT_LE(b->sizeHint().width(), b->width()) << b->text().toStdString();
    // Labels are read by their text (values included), buttons by a name that holds theirs.
    const auto faults = a11y_test::names_hiding_texts(dlg);
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

INSTANTIATE_TEST_SUITE_P(Settings, TextsFit, ::testing::Values("en_US", "ko_KR"),
                         [](const auto& info) { return std::string(info.param).substr(0, 2); });

// Every field is named by its label, as shown, never by the value it shows
// (three lists of one group would all be read as "10"), in both languages.
class FieldNames : public SettingsWindow, public ::testing::WithParamInterface<const char*> {};

TEST_P(FieldNames, EveryFieldIsNamedByItsLabel)
{
    platform::bundle_set_locale(QString::fromLatin1(GetParam()));
    loadRecords(card);
    open();
    const std::pair<QWidget*, const char*> labelled[] = {
        {dlg->System_frontcam_normalFPS, "SETUP_SYSTEM_NORMAL_FPS"},
        {dlg->System_frontcam_eventFPS, "SETUP_SYSTEM_EVENT_FPS"},
        {dlg->System_frontcam_brightness, "SETUP_SYSTEM_BRIGHTNESS"},
        {dlg->System_rearcam_normalFPS, "SETUP_SYSTEM_NORMAL_FPS"},
        {dlg->System_rearcam_eventFPS, "SETUP_SYSTEM_EVENT_FPS"},
        {dlg->System_rearcam_brightness, "SETUP_SYSTEM_BRIGHTNESS"},
        {dlg->User_Car_Info, "SETUP_USER_CAR"},
        {dlg->User_Driver_Info, "SETUP_USER_DRIVER"},
        {dlg->User_Serial_Info, "SETUP_USER_SERIAL"},
        {dlg->User_ID, "SETUP_USER_ID"},
        {dlg->User_Password, "SETUP_USER_PASSWORD"},
        {dlg->FilePath, "SETUP_FILE_PATH"},
        {dlg->Event_postalarm_slider, "SETUP_EVENT_POSTALARM"},
    };
    for (auto [field, key] : labelled) {
        SCOPED_TRACE(key);
        EXPECT_EQ(a11y(field)->text(QAccessible::Name), text(key));
        // The label-for relation: the label's buddy is the field.
        bool tied = false;
        for (const auto& [label, relation] : a11y(field)->relations(QAccessible::Label))
            tied = tied || (qobject_cast<QLabel*>(label->object()) && label->text(QAccessible::Name) == text(key));
        EXPECT_TRUE(tied);
    }
    // Fields alone in their group: named by the group's title.
    const std::pair<QWidget*, const char*> grouped[] = {
        {dlg->System_gmt, "SETUP_SYSTEM_TIMEZONE"},
        {dlg->Event_Impact_popup, "SETUP_EVENT_IMPACT"},
        {dlg->Event_Parking_popup, "SETUP_EVENT_PARKING"},
    };
    for (auto [field, key] : grouped) EXPECT_EQ(a11y(field)->text(QAccessible::Name), text(key)) << key;
    // Any label tied to a field names it; no list is named by an entry.
    for (QLabel* l : dlg->findChildren<QLabel*>()) {
        if (!l->buddy()) continue;
        EXPECT_EQ(a11y(l->buddy())->text(QAccessible::Name), l->text()) << l->text().toStdString();
    }
    const auto byEntry = a11y_test::lists_named_by_entries(dlg);
    EXPECT_TRUE(byEntry.empty()) << ::testing::PrintToString(byEntry);
    for (QComboBox* c : dlg->findChildren<QComboBox*>())
        EXPECT_EQ(a11y(c)->text(QAccessible::Value), c->currentText()) << "the entry is the list's value";
    for (QAbstractSpinBox* b : dlg->findChildren<QAbstractSpinBox*>())
        EXPECT_NE(a11y(b)->text(QAccessible::Name), b->text()) << b->text().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Settings, FieldNames, ::testing::Values("en_US", "ko_KR"),
                         [](const auto& info) { return std::string(info.param).substr(0, 2); });

// What a screen reader reads of a choice box: the value its text interface
// gives, and the entries its list marks selected.
std::string valueRead(QComboBox* c)
{
    QAccessibleTextInterface* t = a11y(c)->textInterface();
    return t ? t->text(0, t->characterCount()).toStdString() : std::string("(no text interface)");
}
// The entries of c's list in a state (selected, unless told otherwise).
std::vector<std::string> entriesMarked(QComboBox* c,
                                       bool (*in)(const QAccessible::State&) = [](const QAccessible::State& s) {
                                           return bool(s.selected);
                                       })
{
    std::vector<std::string> marked;
    QAccessibleInterface* list = a11y(c)->child(0);
    if (!list) return {"(no list)"};
    for (int i = 0; i < list->childCount(); ++i)
        if (QAccessibleInterface* e = list->child(i); e && in(e->state()))
            marked.push_back(e->text(QAccessible::Name).toStdString());
    return marked;
}
std::vector<std::string> entriesFocused(QComboBox* c)
{
    return entriesMarked(c, [](const QAccessible::State& s) { return bool(s.focused); });
}

// Each choice box tells its value from the moment the window opens, and its
// list marks that value selected, whoever set it: the card's file, a pick in
// the open list, or the window putting a picked normal rate back to the
// event rate.
TEST_F(SettingsWindow, ChoiceBoxesTellTheirValueAndTheirListMarksIt)
{
    std::string t = readFile(cfg());
    t.replace(t.find("NORMAL_FRAME=10"), 15, "NORMAL_FRAME=15");  // CH0 normal 15, event 10
    writeFile(cfg(), t);
    loadRecords(card);
    open();
    a11y_test::NameChanges told;  // accessibility on, as with a screen reader
    ASSERT_TRUE(told.recording());
    QComboBox* normal = dlg->System_frontcam_normalFPS;
    ASSERT_EQ(normal->currentText(), "15");
    dlg->mTabView->setCurrentWidget(dlg->mTabViewItem_System);
    for (QComboBox* c : dlg->findChildren<QComboBox*>()) {
        SCOPED_TRACE(a11y(c)->text(QAccessible::Name).toStdString());
        EXPECT_EQ(valueRead(c), c->currentText().toStdString());
        EXPECT_EQ(entriesMarked(c), std::vector<std::string>{c->currentText().toStdString()});
        EXPECT_TRUE(entriesFocused(c).empty()) << "an entry of a closed list said focused";
    }

    // Picked in the open list: 20, above the event rate; the window puts it
    // back to 10 with its warning.
    const struct {
        const char* pick;
        const char* shown;
        size_t alerts;
    } picks[] = {{"10", "10", 0}, {"20", "10", 1}};
    for (const auto& p : picks) {
        SCOPED_TRACE(std::string("picked ") + p.pick);
        g_alerts.clear();
        normal->showPopup();
        ASSERT_TRUE(waitFor([&] { return normal->view()->isVisible(); }));
        const int at = normal->findText(QString::fromLatin1(p.pick));
        ASSERT_GE(at, 0);
        normal->view()->setCurrentIndex(normal->model()->index(at, 0));
        QTest::keyClick(normal->view(), Qt::Key_Return);
        ASSERT_TRUE(waitFor([&] { return !normal->view()->isVisible() && g_alerts.size() == p.alerts; }));
        EXPECT_EQ(normal->currentText(), QString::fromLatin1(p.shown));
        EXPECT_EQ(valueRead(normal), p.shown);
        EXPECT_EQ(entriesMarked(normal), std::vector<std::string>{p.shown});
        EXPECT_TRUE(entriesFocused(normal).empty()) << "an entry of the closed list said focused";
    }
    // Set by the window while the list is closed: the event rate lowered
    // drags the normal rate along.
    told.clear();
    dlg->System_frontcam_eventFPS->setCurrentIndex(0);
    ASSERT_EQ(normal->currentIndex(), 0);
    EXPECT_EQ(valueRead(normal), normal->currentText().toStdString());
    EXPECT_EQ(entriesMarked(normal), std::vector<std::string>{normal->currentText().toStdString()});
    EXPECT_TRUE(told.focusReports().empty()) << "focus reported in a closed list";
}

// Qt's own file chooser (Load) speaks the window's language: Korean with the
// Korean texts, English again with the English ones.
TEST_F(SettingsWindow, QtOwnFileChooserSpeaksTheWindowsLanguage)
{
    auto hangul = [](const QString& t) {
        return std::any_of(t.begin(), t.end(), [](QChar c) { return c.unicode() >= 0xAC00 && c.unicode() <= 0xD7A3; });
    };
    for (const char* locale : {"ko_KR", "en_US"}) {
        SCOPED_TRACE(locale);
        const bool korean = std::string(locale) == "ko_KR";
        platform::bundle_set_locale(QString::fromLatin1(locale));
        loadRecords(card);
        open();
        act(a11y(dlg->mButton_Load), QAccessibleActionInterface::pressAction());
        QPointer<QFileDialog> chooser;
        ASSERT_TRUE(waitFor([&] {
            chooser = dlg->findChild<QFileDialog*>(QStringLiteral("LoadConfigFileChooser"));
            return chooser && chooser->isVisible();
        }));
        auto* lookIn = chooser->findChild<QLabel*>(QStringLiteral("lookInLabel"));
        ASSERT_NE(lookIn, nullptr);
        const QString buttons = chooser->findChild<QDialogButtonBox*>()->buttons().first()->text();
        EXPECT_EQ(hangul(lookIn->text()), korean) << lookIn->text().toStdString();
        EXPECT_EQ(hangul(buttons), korean) << buttons.toStdString();
        if (!korean) EXPECT_EQ(lookIn->text(), QStringLiteral("Look in:"));
        EXPECT_EQ(chooser->windowTitle(), QStringLiteral("Choose system.cfg"));
        chooser->reject();
        dlg->done(0);
        ASSERT_TRUE(closed());
    }
}

// ---------------------------------------------------------------------------
// The property list's time-zone titles: the hour offset at positions 4 to 6,
// English and Korean lists of the same zones in the same order.

TEST(PropertyList, TimeZoneTitlesFollowTheFormInBothLanguages)
{
    const QVariantMap plist = platform::bundle_property_list();
    const QVariantList en = plist.value("GMT_EN").toList();
    const QVariantList ko = plist.value("GMT_KO").toList();
    ASSERT_GE(en.size(), 67);
    ASSERT_EQ(en.size(), ko.size());
    for (int i = 0; i < en.size(); ++i) {
        const QString e = en[i].toString(), k = ko[i].toString();
        SCOPED_TRACE(e.toStdString());
        ASSERT_GE(e.size(), 7);
        EXPECT_TRUE((e[4] == u'+' || e[4] == u'-') && e[5].isDigit() && e[6].isDigit());
        // The same zone: the same offset text, hours and minutes.
        EXPECT_EQ(e.left(11), k.left(11));
        EXPECT_EQ(SettingViewController::titleHourOffset(e), e.mid(4, 3).toInt());
    }
    for (const char* key : {"FPS_NORMAL1", "FPS_FULLHD_FRONT", "FPS_FULLHD_REAR"}) {
        const QVariantList l = plist.value(key).toList();
        EXPECT_FALSE(l.isEmpty()) << key;
        for (int i = 1; i < l.size(); ++i) EXPECT_LT(l[i - 1].toInt(), l[i].toInt()) << key;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

    char tmpl[] = "/tmp/odrview-settingstest.XXXXXX";
    char* root = mkdtemp(tmpl);
    if (!root) return 1;
    ::chmod(root, 0755);
    g_root = root;
    const std::string home = g_root + "/home";
    fs::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    unsetenv("XDG_DOCUMENTS_DIR");

    QApplication app(argc, argv);
    platform::alert_set_test_handler(recordAlert);
    QWidget parent;
    parent.resize(1024, 720);
    parent.show();
    g_parent = &parent;
    SettingViewController_registerSegue(&parent);
    // As the viewer does at start-up: Qt's own texts in the language of ours.
    platform::bundle_install_qt_translations();
    int rc = RUN_ALL_TESTS();
    fs::remove_all(g_root);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
    return rc;
}
