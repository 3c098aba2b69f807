// SPDX-License-Identifier: GPL-3.0-or-later
#include "SettingViewController.h"
#include "SettingViewController_common.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include "alert.h"

// Builds the user page of the settings window and moves its values between the widgets and the
// record setting_temp. buildUserTab has to run first, since the other methods use the widgets it
// makes, and loadUserConfig has to fill them before saveUserConfig can tell an edit from a value
// that was only shown. For that, loading remembers the texts in m_textShown and the time in
// m_userTimeShown. Typed text is checked when an edit ends and again on saving. Saving here
// changes only the record in memory and reports whether anything differed.
#define ODR_LOG_MODULE "settings"
#include "odr_log.h"

using namespace setting_view;

QWidget* SettingViewController::buildUserTab()
{
    auto* tab = new QWidget;
    auto* col = new QVBoxLayout(tab);

    // A maxLength of 0 sets no limit, as for the serial number, which is displayed and not typed.
    auto text = [&](QGroupBox* box, QFormLayout* form, const char* key, int maxLength) {
        auto* e = new QLineEdit(box);
        if (maxLength > 0) e->setMaxLength(maxLength);
        describe(e, tr_(key));
        form->addRow(captionFor(key, e, box), e);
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
    // The position of a label is the value stored: loadUserConfig selects the column by
    // sleep_voltage or wakeup_voltage, and saveUserConfig stores the selected column. A
    // sleep_voltage of 2 therefore shows 12.0 V, and a wakeup_voltage of 2 shows 12.8 V.
    // Reordering the labels or inserting one would change the meaning of records already saved.
    User_LBP_PowerOff = new RadioRow({QStringLiteral("11.6 V"), QStringLiteral("11.8 V"), QStringLiteral("12.0 V"),
                                         QStringLiteral("12.2 V")},
                                        lbp);
    User_LBP_PowerOn = new RadioRow({QStringLiteral("12.4 V"), QStringLiteral("12.6 V"), QStringLiteral("12.8 V"),
                                        QStringLiteral("13.0 V")},
                                       lbp);
    for (auto [m, key] : {std::pair{User_LBP_PowerOff, "SETUP_USER_LBP_OFF"}, std::pair{User_LBP_PowerOn, "SETUP_USER_LBP_ON"}}) {
        describe(m, tr_(key));
        for (int i = 0; i < m->columns(); ++i) {
            // The label of a cell alone, such as "11.6 V", does not tell which of the two rows it
            // belongs to, so its accessible name starts with the row's caption.
            m->cell(i)->setAccessibleName(tr_(key) + QStringLiteral(" ") + m->cell(i)->text());
            m->cell(i)->setToolTip(m->cell(i)->accessibleName());
        }
    }
    lbpForm->addRow(User_LBP_Use);
    lbpForm->addRow(captionFor("SETUP_USER_LBP_OFF", User_LBP_PowerOff, lbp), User_LBP_PowerOff);
    lbpForm->addRow(captionFor("SETUP_USER_LBP_ON", User_LBP_PowerOn, lbp), User_LBP_PowerOn);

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

    // editingFinished comes from the user's editing and not from setText, so filling the fields
    // does not start these checks.
    connect(User_Car_Info, &QLineEdit::editingFinished, this, &SettingViewController::User_CarText_action);
    connect(User_Driver_Info, &QLineEdit::editingFinished, this, &SettingViewController::User_DriverText_action);
    connect(User_ID, &QLineEdit::editingFinished, this, &SettingViewController::User_IDText_action);
    connect(User_Password, &QLineEdit::editingFinished, this, &SettingViewController::User_PasswordText_action);
    // On the change of state, also when a screen reader's toggle made it.
    connect(User_LBP_Use, &QCheckBox::toggled, this, &SettingViewController::User_LBP_use_action);
    connect(User_Timeset_Use, &QCheckBox::toggled, this, &SettingViewController::User_Timeset_use_action);
    return tab;
}


// Gives the index of the first UTF-16 unit outside ASCII, or -1 when there is none: "abé" gives 2,
// and an empty text gives -1. Callers must compare with 0, as index 0 is a hit too.
int SettingViewController::TextFilter(const QString& text)
{
    for (int i = 0; i < text.size(); ++i)
        if (text[i].unicode() >= 128) return i;
    return -1;
}

bool SettingViewController::textRefused(const QString& text, int maxLength)
{
    // Once the text is known to be ASCII, each character is one byte in UTF-8, so the character
    // count tested here is also the number of bytes to be stored.
    if (TextFilter(text) >= 0 || text.size() > maxLength) return true;
    // A line break or another control character would break the file's lines.
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) return true;
    return false;
}

bool SettingViewController::checkText(QLineEdit* field, const char* stored, int maxLength)
{
    // A text as the record gave it is kept as it is, whatever it holds.
    if (!textEdited(field) || !textRefused(field->text(), maxLength)) return true;
    showAlert(tr_("TEXT_FILTER_ALERT"));
    // The refused text is replaced by the record's, not by an earlier unsaved edit.
    field->setText(fieldText(stored, size_t(maxLength) + 1));
    return false;
}

// Tests one field against the rules of the settings file before it is written. On failure it
// brings the user to the field, explains with an alert and returns false. An untouched field is
// tested too, because its stored bytes would be written as well.
bool SettingViewController::checkSavable(QLineEdit* field, const char* key, const char* stored, size_t size,
                                         const char* labelKey)
{
    // What Save would write: the typed text, or the record's own bytes.
    const QByteArray text =
        textEdited(field) ? field->text().toUtf8() : QByteArray(stored, int(strnlen(stored, size)));
    if (configManager_textSavable(key, text.constData())) return true;
    // The page has to be in front first, as a field on a hidden page cannot take the keyboard.
    mTabView->setCurrentWidget(mTabViewItem_User);
    field->setFocus(Qt::OtherFocusReason);
    platform::AlertSpec spec;
    spec.informative = tr_("SETTING_TEXT_NOT_SAVABLE").arg(tr_(labelKey));
    spec.icon = platform::AlertIcon::Information;
    // The keyboard goes back into the field once the alert is answered.
    QPointer<QLineEdit> target(field);
    platform::alert_show_sheet(this, spec, [target](int answer) {
        ODR_LOG("%ld\n", long(answer));
        if (target) target->setFocus(Qt::OtherFocusReason);
    });
    return false;
}

bool SettingViewController::textEdited(const QLineEdit* field) const
{
    // A field with no remembered text compares against an empty string, so before the first load
    // any text in it counts as edited.
    return field->text() != m_textShown.value(field);
}

void SettingViewController::loadUserConfig()
{
    // Setting a checkbox from code emits toggled as well. The handlers return while m_filling is
    // set, so the enabled states are set directly below.
    const FillingScope filling(m_filling);
    const BB_SETTING& t = setting_temp;
    User_Car_Info->setText(fieldText(t.car_info, sizeof t.car_info));
    User_Driver_Info->setText(fieldText(t.driver_info, sizeof t.driver_info));
    User_Serial_Info->setText(fieldText(t.serial_info, sizeof t.serial_info));
    User_ID->setText(fieldText(t.user_id, sizeof t.user_id));
    User_Password->setText(fieldText(t.user_password, sizeof t.user_password));
    // The text is read back from the widget because a QLineEdit cuts what exceeds its maximum
    // length. Comparing with the record instead would make such a cut text look like an edit, and
    // saving would shorten the stored one.
    for (QLineEdit* field : {User_Car_Info, User_Driver_Info, User_ID, User_Password})
        m_textShown[field] = field->text();

    User_LBP_Use->setChecked(t.use_lbp == 1);
    User_LBP_PowerOn->setEnabled(t.use_lbp == 1);
    User_LBP_PowerOff->setEnabled(t.use_lbp == 1);
    User_LBP_PowerOn->selectColumn(t.wakeup_voltage);
    User_LBP_PowerOff->selectColumn(t.sleep_voltage);

    User_Timeset_Use->setChecked(t.user_time_set == 1);
    User_Timeset->setEnabled(t.user_time_set != 0);
    const QDate date(t.user_time.year, t.user_time.month, t.user_time.day);
    const QTime time(t.user_time.hour, t.user_time.minute);
    // A month of 0, 30 February or an hour of 24 each make the stored time invalid as a whole.
    m_userTimeInvalid = !date.isValid() || !time.isValid();
    // A stored time that is no date shows the current one; it is saved only
    // when the user changes it.
    QDateTime shown = m_userTimeInvalid ? QDateTime::currentDateTime() : QDateTime(date, time);
    // The record holds no seconds, so those of the current time are dropped.
    shown.setTime(QTime(shown.time().hour(), shown.time().minute()));
    User_Timeset->setDateTime(shown);
    m_userTimeShown = User_Timeset->dateTime();
}

// Copies the widgets into setting_temp and returns 1 if at least one value changed, else 0. Values
// equal to the stored ones are skipped, so saving twice in a row returns 0 the second time.
uint8_t SettingViewController::saveUserConfig()
{
    BB_SETTING& t = setting_temp;
    uint8_t changed = 0;
    auto text = [&](QLineEdit* field, char* stored, size_t size, int maxLength) {
        // An untouched text keeps the record's bytes, even those the field
        // cannot show or the file check would refuse.
        if (!textEdited(field)) return;
        const QByteArray now = field->text().toUtf8();
        if (textRefused(field->text(), maxLength)) return;  // refused before Save writes
        // An edit that ends at the bytes already stored is no change.
        if (now == QByteArray(stored, int(strnlen(stored, size)))) return;
        setField(stored, size, now);
        // From here on the new text is the shown one, so the next save treats the field as
        // untouched.
        m_textShown[field] = field->text();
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
    // The checkbox can only give 0 or 1. A stored value other than these was shown as unchecked,
    // so it becomes 0 here and counts as a change.
    store(t.use_lbp, User_LBP_Use->isChecked() ? 1 : 0, false);
    // A negative column means that nothing is selected; the stored voltage then stays as it is.
    if (User_LBP_PowerOn->selectedColumn() >= 0) store(t.wakeup_voltage, User_LBP_PowerOn->selectedColumn(), false);
    if (User_LBP_PowerOff->selectedColumn() >= 0) store(t.sleep_voltage, User_LBP_PowerOff->selectedColumn(), false);
    store(t.user_time_set, User_Timeset_Use->isChecked() ? 1 : 0, false);
    const QDateTime dt = User_Timeset->dateTime();
    // With a valid stored time the parts are always compared, and equal ones change nothing. With
    // an invalid one, such as month 0 shown as today, the record keeps its values until the widget
    // differs from what was first shown.
    if (!m_userTimeInvalid || dt != m_userTimeShown) {
        store(t.user_time.year, dt.date().year(), true);
        store(t.user_time.month, dt.date().month(), true);
        store(t.user_time.day, dt.date().day(), true);
        store(t.user_time.hour, dt.time().hour(), true);
        store(t.user_time.minute, dt.time().minute(), true);
    }
    return changed;
}

// The result is not needed here or in the three handlers like it: checkText has already alerted
// the user and restored the field.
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
    if (m_filling) return;
    ODR_LOG("%ld %s\n", long(User_LBP_Use->isChecked()), "User_LBP_Use");
    // The voltages stay selected while disabled, and saveUserConfig stores them even when the
    // checkbox is off.
    User_LBP_PowerOn->setEnabled(User_LBP_Use->isChecked());
    User_LBP_PowerOff->setEnabled(User_LBP_Use->isChecked());
}

void SettingViewController::User_Timeset_use_action()
{
    if (m_filling) return;
    ODR_LOG("%ld %s\n", long(User_Timeset_Use->isChecked()), "User_Timeset_Use");
    User_Timeset->setEnabled(User_Timeset_Use->isChecked());
}
