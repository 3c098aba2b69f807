// SPDX-License-Identifier: GPL-3.0-or-later
#include "SettingViewController.h"
#include "SettingViewController_common.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QTimeEdit>
#include <QVariantMap>
#include "bundle.h"

// Builds the system tab, fills its lists from the bundle's property list and moves values between
// the controls and setting_temp. The order is buildSystemTab, initSystem, loadSystemConfig, then
// saveSystemConfig: loading can only select entries that initSystem added, and saving turns a
// frame rate's index back into a number through m_frontList and m_rearList. A time zone is held as
// an hour plus its place among neighbouring zones of that hour, which setGMTIDX and getGMTidx
// translate to and from a list position. While m_filling is above zero, the slots ignore changes
// the code makes itself.
#define ODR_LOG_MODULE "settings"
#include "odr_log.h"

using namespace setting_view;

namespace {

// These are positions in the time zone list, counted from 0, not hour offsets. The same table
// serves the GMT_KO and the GMT_EN list, so both need the same order, and inserting or moving a
// zone means renumbering here.
const int kNoSummerTime[] = {0, 1, 2, 6, 9, 12, 14, 18, 23, 24, 26, 28, 33,
                             42, 43, 44, 48, 50, 52, 54, 57, 59, 63, 64, 66};

}  // namespace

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
        // Named by their labels, never by the entry they show.
        explain(*normal, joined(titleKey, "SETUP_SYSTEM_NORMAL_FPS"));
        explain(*event, joined(titleKey, "SETUP_SYSTEM_EVENT_FPS"));
        explain(*bright, joined(titleKey, "SETUP_SYSTEM_BRIGHTNESS"));
        form->addRow(captionFor("SETUP_SYSTEM_NORMAL_FPS", *normal, box), *normal);
        form->addRow(captionFor("SETUP_SYSTEM_EVENT_FPS", *event, box), *event);
        form->addRow(captionFor("SETUP_SYSTEM_BRIGHTNESS", *bright, box), *bright);
        return box;
    };
    System_box_frontcam = camBox("SETUP_SYSTEM_FRONT", &System_frontcam_normalFPS, &System_frontcam_eventFPS,
                                 &System_frontcam_brightness);
    System_box_rearcam = camBox("SETUP_SYSTEM_REAR", &System_rearcam_normalFPS, &System_rearcam_eventFPS,
                                &System_rearcam_brightness);

    // The order of k0 and k1 matters: load and save work with the column number. On/off pairs have
    // "on" in column 0, while the speed unit has km/h in column 0 and mph in column 1.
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
    // The width follows the minimum length of 34 characters below, not the longest entry, so a
    // long zone name cannot widen the window.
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

    // On the change of state, whatever made it: a screen reader changes a
    // list or a box without the click or activation a pointer sends.
    connect(System_frontcam_normalFPS, &QComboBox::currentIndexChanged, this,
            &SettingViewController::System_Front_normal_FPS_changed);
    // Filling the lists sends these signals too, which is why the connected slots return early
    // while m_filling is set.
    connect(System_frontcam_eventFPS, &QComboBox::currentIndexChanged, this,
            &SettingViewController::System_Front_event_FPS_changed);
    connect(System_rearcam_normalFPS, &QComboBox::currentIndexChanged, this,
            &SettingViewController::System_Rear_normal_FPS_changed);
    connect(System_rearcam_eventFPS, &QComboBox::currentIndexChanged, this,
            &SettingViewController::System_Rear_event_FPS_changed);
    connect(System_gmt, &QComboBox::currentIndexChanged, this, &SettingViewController::System_timezone_changed);
    connect(System_autoreboot_use, &QCheckBox::toggled, this, &SettingViewController::System_Autoreboot_use);
    return tab;
}


// Takes a list position; -1, the index of a list without selection, is not in the table and gives
// false.
bool SettingViewController::zoneWithoutSummerTime(int position)
{
    for (int p : kNoSummerTime)
        if (p == position) return true;
    return false;
}

// A title such as "(GMT-03:30) X" yields "-03" and so -3; the minutes are ignored, so zones half
// an hour apart can share an hour and are told apart by their order. A title too short, or without
// digits there, gives 0.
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
    // Needed because adding the first entry to an empty list selects it. The normal-rate list
    // would then stand at 0 with the event list still at -1, and frameRateGuard would reset it and
    // show its warning.
    const FillingScope filling(m_filling);
    const QVariantMap plist = platform::bundle_property_list();
    // A key absent from the property list gives an empty list here; the rate lists then have no
    // selection, and saveSystemConfig leaves those fields alone.
    m_frontList = plist.value(QStringLiteral("FPS_NORMAL1")).toList();
    m_rearList = m_frontList;
    // This model has separate rates for front and rear, so both lists are replaced; otherwise the
    // two cameras share one.
    if (std::strcmp(BB_VERSION.update_model, kModelFullHD) == 0) {
        m_frontList = plist.value(QStringLiteral("FPS_FULLHD_FRONT")).toList();
        m_rearList = plist.value(QStringLiteral("FPS_FULLHD_REAR")).toList();
    }
    for (QComboBox* c : {System_frontcam_normalFPS, System_frontcam_eventFPS, System_rearcam_normalFPS,
                         System_rearcam_eventFPS})
        c->clear();
    // Entries are added in list order, so entry i of each pop-up corresponds to element i of the
    // list. saveSystemConfig relies on that, so sorting or filtering the pop-ups alone would store
    // wrong rates.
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
    const FillingScope filling(m_filling);
    const BB_SETTING& t = setting_temp;
    // Matches by the decimal text that initSystem wrote. A rate that is not in the list leaves the
    // selection as it was.
    auto selectTitle = [](QComboBox* c, int value) {
        const QString title = QString::asprintf("%d", value);
        for (int i = 0; i < c->count(); ++i)
            if (c->itemText(i) == title) c->setCurrentIndex(i);  // the last match wins
    };
    // A brightness outside 0 to 2 falls back to entry 0.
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
    // Set here directly, because System_Autoreboot_use returns early while filling.
    System_datetime_autoreboot->setEnabled(t.auto_reboot != 0);
    // The pattern "H:m" accepts numbers without leading zeros, so hour 7 and minute 5 become "7:5"
    // and then 07:05. Hour 24 or a negative number gives an invalid time, shown as 00:00.
    const QString hm = QString::asprintf("%d:%d", t.auto_reboot_time.hour, t.auto_reboot_time.minute);
    QTime time = QTime::fromString(hm, QStringLiteral("H:m"));
    m_rebootTimeInvalid = !time.isValid();
    if (m_rebootTimeInvalid) time = QTime(0, 0);
    System_datetime_autoreboot->setTime(time);
    // Together with m_rebootTimeInvalid this lets saveSystemConfig keep an unreadable stored time
    // until the user picks another one.
    m_rebootTimeShown = System_datetime_autoreboot->time();
    ODR_LOG("%s %s\n", hm.toUtf8().constData(), time.toString(QStringLiteral("HH:mm")).toUtf8().constData());

    ODR_LOG("%d\n", t.buzzer);
    System_matrix_buzzer->selectColumn(t.buzzer != 0 ? 0 : 1);
    // The columns are the other way round than in the on/off pairs: a set use_mile selects column
    // 1.
    System_matrix_km->selectColumn(t.use_mile != 0 ? 1 : 0);
}

uint8_t SettingViewController::saveSystemConfig()
{
    BB_SETTING& t = setting_temp;
    uint8_t changed = 0;
    // Fields that already hold the value are skipped, so the return value is 1 only if the record
    // really changed. logValue merely adds the new number to the log line.
    auto store = [&](int32_t& field, int32_t value, bool logValue = false) {
        if (field == value) return;
        field = value;
        changed = 1;
        if (logValue)
            ODR_LOG("%d\n", value);
        else
            ODR_LOG("\n");
    };
    // Stores the rate itself, not its index. The check against the list size also covers a pop-up
    // without selection, whose index is -1.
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
        // Column 0 is "on" and becomes 1, column 1 becomes 0. Loading treats any nonzero value as
        // on, so a stored 2 is written back as 1.
        if (m->selectedColumn() >= 0) store(field, m->selectedColumn() == 0 ? 1 : 0);
    };
    onOff(System_matrix_audio, t.audio_input);
    onOff(System_matrix_LED, t.security_led);
    onOff(System_matrix_buzzer, t.buzzer);
    // Here the column number is already the value to store: 0 for km/h, 1 for mph.
    if (System_matrix_km->selectedColumn() >= 0) store(t.use_mile, System_matrix_km->selectedColumn());
    // A zone without summer time is stored with it off, whatever the
    // (disabled) box still shows.
    store(t.use_summertime,
          System_gmt_use->isChecked() && !zoneWithoutSummerTime(System_gmt->currentIndex()) ? 1 : 0);
    // Hour and place come from the same pass and are stored together, since either alone can name
    // a different zone. Without a selection both fields stay untouched.
    int32_t gmt = 0, sub = 0;
    if (getGMTidx(&gmt, &sub)) {
        store(t.gmt, gmt, true);
        store(t.summertime_idx, sub, true);
    }
    store(t.auto_reboot, System_autoreboot_use->isChecked() ? 1 : 0);
    const QTime time = System_datetime_autoreboot->time();
    // With hour 24 stored, the control shows 00:00 and the record keeps 24 as long as the control
    // still reads 00:00. The time is stored whether or not automatic reboot is switched on.
    if (!m_rebootTimeInvalid || time != m_rebootTimeShown) {
        store(t.auto_reboot_time.hour, time.hour(), true);
        store(t.auto_reboot_time.minute, time.minute(), true);
    }
    return changed;
}

// Finds the zone whose hour equals gmt and whose place in its run of equal hours equals
// summertime_idx. With the hours 8, 9, 9, 10 the places are 0, 0, 1, 0, so gmt 9 with index 1
// selects position 2. Zones of one hour must stand next to each other for this count to work.
// Without a match the selection stays as it was.
void SettingViewController::setGMTIDX()
{
    const FillingScope filling(m_filling);
    // No title can produce -100, as a sign with two digits reaches -99 at most, so the first entry
    // starts a new run at 0.
    int previous = -100;
    int run = 0;
    for (int i = 0; i < System_gmt->count(); ++i) {
        const int h = titleHourOffset(System_gmt->itemText(i));
        run = h == previous ? run + 1 : 0;
        previous = h;
        if (h == setting_temp.gmt && run == setting_temp.summertime_idx) {
            System_gmt->setCurrentIndex(i);
            // Done here because System_timezone_changed does nothing while m_filling is raised.
            if (zoneWithoutSummerTime(i)) System_gmt_use->setEnabled(false);
            return;
        }
    }
}

// The reverse of setGMTIDX, with the same way of counting; a change to one has to be made in the
// other, or a saved zone would load as a different one. With the hours 8, 9, 9 and position 2
// selected, it gives hour 9 and place 1. On false the outputs are not written.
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

// Keeps the normal rate from exceeding the event rate. It compares positions, not rates, so it
// relies on both pop-ups having the same entries in ascending order.
void SettingViewController::frameRateGuard(QComboBox* normal, QComboBox* event, bool warn)
{
    // Loading shows a stored pair as it is; only the user's change is guarded.
    if (m_filling) return;
    if (normal->currentIndex() <= event->currentIndex()) return;
    // This sends the normal list's own signal and enters the guard again, but the positions are
    // now equal and the inner call returns. With normal at 3 and event at 2, normal drops to 2 and
    // at most one warning appears.
    normal->setCurrentIndex(event->currentIndex());
    if (warn) showAlert(tr_("CAMERA_NORMAL_FPS_WARNING_MESSAGE"));
}

void SettingViewController::System_Front_normal_FPS_changed()
{
    frameRateGuard(System_frontcam_normalFPS, System_frontcam_eventFPS, true);
}

// Lowering the event rate pulls the normal rate down with it, silently: the nested call from the
// normal list would warn, but it finds the pair already in order.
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

// Only enables or disables the summer time box and leaves its tick alone, so the tick is still
// there when the user returns to a zone that has summer time. saveSystemConfig accounts for the
// tick of a disabled box.
void SettingViewController::System_timezone_changed()
{
    if (m_filling) return;
    System_gmt_use->setEnabled(!zoneWithoutSummerTime(System_gmt->currentIndex()));
}

// The time keeps its value while disabled, so switching automatic reboot off and on again brings
// back the same time.
void SettingViewController::System_Autoreboot_use()
{
    if (m_filling) return;
    System_datetime_autoreboot->setEnabled(System_autoreboot_use->isChecked());
}
