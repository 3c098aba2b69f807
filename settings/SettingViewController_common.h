// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers shared by the settings window's frame and its tab files
// (SettingViewController*.cpp): localized texts, accessible names, record
// text fields. Main thread only, like the window.
#pragma once

#include <QAbstractButton>
#include <QByteArray>
#include <QComboBox>
#include <QLabel>
#include <QString>
#include <QWidget>

#include <algorithm>
#include <cstring>

#include "bundle.h"

namespace setting_view {

constexpr int kCarMax = 99;     // car and driver texts
constexpr int kIdMax = 31;      // user ID and password
inline const char* const kModelFullHD = "PLOV/PX310";

inline QString tr_(const char* key) { return platform::localized(key); }

// Accessible name and tooltip of a control, in the current language. A label
// is named by the text it shows, and so is a button with a text unless name
// holds that text: there name only explains (tooltip and description).
inline void describe(QWidget* w, const QString& name, const QString& tip = QString())
{
    const QString explanation = tip.isEmpty() ? name : tip;
    w->setToolTip(explanation);
    w->setAccessibleDescription(explanation);
    const auto* b = qobject_cast<QAbstractButton*>(w);
    const QString shown = b ? b->text().remove(QLatin1Char('&')) : QString();
    if (qobject_cast<QLabel*>(w) || (!shown.isEmpty() && !name.contains(shown))) return;
    w->setAccessibleName(name);
}

// Tooltip and accessible description of a field that a label names (the
// label's buddy): its accessible name is the label's text, as shown.
inline void explain(QWidget* w, const QString& tip)
{
    w->setToolTip(tip);
    w->setAccessibleDescription(tip);
}

inline QString joined(const char* groupKey, const char* key)
{
    return tr_(groupKey) + QStringLiteral(": ") + tr_(key);
}

inline QLabel* caption(const char* key, QWidget* parent)
{
    auto* l = new QLabel(tr_(key), parent);
    describe(l, tr_(key));
    return l;
}

// Marks the controls as being filled by the window itself for its lifetime.
class FillingScope {
public:
    explicit FillingScope(int& depth) : depth_(depth) { ++depth_; }
    ~FillingScope() { --depth_; }
    FillingScope(const FillingScope&) = delete;
    FillingScope& operator=(const FillingScope&) = delete;

private:
    int& depth_;
};

// A label for field, tied to it (its buddy: the label-for relation).
inline QLabel* captionFor(const char* key, QWidget* field, QWidget* parent)
{
    QLabel* l = caption(key, parent);
    l->setBuddy(field);
    return l;
}

// Field text of the record (not necessarily terminated) as a QString.
inline QString fieldText(const char* field, size_t size)
{
    return QString::fromUtf8(field, int(strnlen(field, size)));
}

// Copies a text into a record field, cut to fit, the rest cleared.
inline void setField(char* field, size_t size, const QByteArray& text)
{
    std::memset(field, 0, size);
    std::memcpy(field, text.constData(), std::min(size - 1, size_t(text.size())));
}

// Selects entry i of a pop-up when it exists; otherwise keeps the selection.
inline void selectEntry(QComboBox* c, int i)
{
    if (i >= 0 && i < c->count()) c->setCurrentIndex(i);
}

}  // namespace setting_view
