// SPDX-License-Identifier: GPL-3.0-or-later
#include "SettingViewController.h"
#include "SettingViewController_common.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QSpinBox>

// Builds the event tab, fills its controls from setting_temp and writes the user's choices back to
// that record. buildEventTab has to run first, because the other methods use the controls it
// creates; loadEventConfig then shows the record, and saveEventConfig compares controls with
// fields and returns 1 when it changed one. In between, the slider and stepper slots only refresh
// the labels and keep the two speed controls equal, without touching the record. m_overspeedShown
// carries from load to save what the stepper could show of the stored limit.
#define ODR_LOG_MODULE "settings"
#include "odr_log.h"

using namespace setting_view;

// The page is created without a parent and the boxes and controls hang below it, so whoever takes
// the returned widget owns the whole tree. popupBox and alarmRow take addresses of member
// pointers, because load, save and the slots reach the controls through those members later.
QWidget* SettingViewController::buildEventTab()
{
    auto* tab = new QWidget;
    auto* grid = new QGridLayout(tab);

    Event_box_flag = new QGroupBox(tr_("SETUP_EVENT_FLAGS"), tab);
    auto* flags = new QGridLayout(Event_box_flag);
    // The joined name contains the box's own text, so describe uses it as the accessible name too,
    // and a reader hears the group along with the flag.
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
    // The slider is created before its caption because captionFor ties the label to an existing
    // field. lo and hi serve both as the slider's range and as the texts at its ends, so the two
    // cannot drift apart.
    auto alarmRow = [&](int row, const char* key, int lo, int hi, QLabel** name, QLabel** n1, QLabel** n2,
                        QSlider** slider, QLabel** text) {
        *n1 = new QLabel(QString::number(lo), Event_box_postalarm);
        *n2 = new QLabel(QString::number(hi), Event_box_postalarm);
        // For a label, describe sets only tooltip and description; its accessible name stays the
        // number it shows.
        describe(*n1, tr_(key));
        describe(*n2, tr_(key));
        *slider = new QSlider(Qt::Horizontal, Event_box_postalarm);
        (*slider)->setRange(lo, hi);
        (*slider)->setMinimumWidth(160);
        describe(*slider, tr_(key));
        *name = captionFor(key, *slider, Event_box_postalarm);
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
    // Room for four digits, while the largest value the slider gives has three (300), so the row
    // does not shift as the number grows from 9 to 10 or from 99 to 100.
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
    // Both percentages get the width of "100%" plus one spare digit, which keeps the slider
    // between them from changing size while it is dragged.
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

    // Connected last on purpose: setRange(2, 30) above moves the post-alarm slider from 0 to 2 and
    // signals that, at a moment when the label its slot writes to does not exist yet. The value
    // labels therefore stay empty until loadEventConfig runs or a slider moves.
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


void SettingViewController::loadEventConfig()
{
    // The slots of this tab do not test m_filling, so they still run whenever setValue below
    // really changes a control.
    const FillingScope filling(m_filling);
    BB_SETTING& t = setting_temp;
    // Only the exact value 1 ticks a box; a stored 2 shows as off, and the next save then writes
    // 0.
    Event_Impact_use->setChecked(t.event_filter_impact == 1);
    Event_Parking_use->setChecked(t.event_filter_parking == 1);
    Event_Motion_use->setChecked(t.event_filter_motion == 1);
    Event_Overspeed_use->setChecked(t.event_filter_overspeed == 1);
    Event_Suddenfast_use->setChecked(t.event_filter_sudden_fast == 1);
    Event_Suddenstop_use->setChecked(t.event_filter_sudden_stop == 1);
    Event_Emergency_use->setChecked(t.event_filter_emergency == 1);

    // A post-alarm time outside 2 to 30 is replaced in setting_temp itself: a stored 0 becomes 20
    // here, so saveEventConfig later compares the slider with 20, not with 0.
    if (t.ch[0].post_alarm < 2 || t.ch[0].post_alarm > 30) t.ch[0].post_alarm = 20;
    Event_postalarm_text->setText(QString::asprintf("%d", t.ch[0].post_alarm));
    Event_postalarm_slider->setValue(t.ch[0].post_alarm);

    Event_prealarm_slider->setValue(t.ch[0].pre_alarm);
    // Written directly as well, because a slider already at the wanted value sends no signal: with
    // a stored 0 the fresh slider does not move, and the label would stay empty.
    Event_prealarm_text->setText(QString::asprintf("%d", t.ch[0].pre_alarm));

    // Slider and stepper clamp to 0 to 300, and their slots write the clamped number into the
    // label. Setting the label after them makes it show the stored limit: for 400 the controls
    // stand at 300 and the label reads 400.
    Event_Overspeed_slider->setValue(t.overspeed);
    Event_Overspeed_stepper->setValue(t.overspeed);
    Event_Overspeed_text->setText(QString::asprintf("%d", t.overspeed));
    // Read back from the stepper, not taken from the record, so that saveEventConfig can tell an
    // untouched control from one the user moved, even when the value was clamped.
    m_overspeedShown = Event_Overspeed_stepper->value();

    for (auto [popup, value] : {std::pair{Event_Impact_popup, t.gsensor_sensitivity},
                                std::pair{Event_Parking_popup, t.parking_sensitivity}}) {
        // Emptied first, so that loading again does not append the three entries a second time.
        popup->clear();
        popup->addItems({tr_("SETUP_EVENT_SENSIVITY0"), tr_("SETUP_EVENT_SENSIVITY1"), tr_("SETUP_EVENT_SENSIVITY2")});
        // A sensitivity outside 0 to 2 selects the middle entry; since save stores the index, a
        // stored 5 is then written back as 1.
        popup->setCurrentIndex(value >= 0 && value <= 2 ? value : 1);
    }

    // The slider holds the event share, and the normal share is what remains of 100: a capacity of
    // 30 shows as 70% and 30%.
    Event_ratio_slider->setValue(t.event_capacity);
    Event_ratio_normal_Text->setText(QString::asprintf("%d%c", 100 - t.event_capacity, '%'));
    Event_ratio_event_Text->setText(QString::asprintf("%d%c", t.event_capacity, '%'));
}

uint8_t SettingViewController::saveEventConfig()
{
    BB_SETTING& t = setting_temp;
    uint8_t changed = 0;
    // Writes a field only when the value differs, so changed stays 0 if the user altered nothing
    // and the controls show the record exactly.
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
    // Index -1 means that the list has no selection, as before the first load; the field then
    // keeps its value.
    if (Event_Impact_popup->currentIndex() >= 0) store(t.gsensor_sensitivity, Event_Impact_popup->currentIndex());
    if (Event_Parking_popup->currentIndex() >= 0) store(t.parking_sensitivity, Event_Parking_popup->currentIndex());
    store(t.event_capacity, Event_ratio_slider->value());
    // The limit the tab shows and lets the user change is kept as well. A
    // stored value the controls cannot show stays until the user moves them.
    const bool shown = t.overspeed >= Event_Overspeed_stepper->minimum() &&
                       t.overspeed <= Event_Overspeed_stepper->maximum();
    // With 400 stored, shown is false and the stepper still equals m_overspeedShown (300), so 400
    // stays. Moving the stepper to 250 makes the second test true and 250 is stored. For a limit
    // within the range the first test alone lets the store happen.
    if (shown || Event_Overspeed_stepper->value() != m_overspeedShown)
        store(t.overspeed, Event_Overspeed_stepper->value());
    return changed;
}

// Works in one direction: false hides the five widgets of the pre-alarm row, while true leaves
// them as they are.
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
    // QRect holds integers, so the casts are needed to match the %f conversions.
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

// The slider and stepper slots call each other through setValue, and the comparison ends the
// exchange. Dragging to 80 sets the stepper to 80; its slot finds the slider at 80 already and
// stops there.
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

// Both labels are derived from the one slider, so the shares add up to 100: at 25 they read 75%
// and 25%.
void SettingViewController::Event_ratio_slider_action()
{
    const int v = Event_ratio_slider->value();
    Event_ratio_normal_Text->setText(QString::asprintf("%d%c", 100 - v, '%'));
    Event_ratio_event_Text->setText(QString::asprintf("%d%c", v, '%'));
}
