// SPDX-License-Identifier: GPL-3.0-or-later
// What assistive technology calls a window's controls, checked the way a
// screen reader and a voice-control user meet them: a control that shows a
// text is named by that text, and a label showing a value has no fixed name
// that would hide it. Header-only; main thread, on live widgets.
#pragma once

#include <QAbstractButton>
#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QWidget>

#include <algorithm>
#include <string>
#include <vector>

namespace a11y_test {

// The name a screen reader reads for w (its own text when no name is set).
inline QString accessible_name(QWidget* w)
{
    QAccessibleInterface* i = QAccessible::queryAccessibleInterface(w);
    return i ? i->text(QAccessible::Name) : QString();
}

// Text shown by a button, without its mnemonic marks.
inline QString shown_text(const QAbstractButton* b)
{
    QString t = b->text();
    t.remove(QLatin1Char('&'));
    return t.trimmed();
}

// Every control under root (root included) whose set accessible name hides
// what it shows: a button with a text whose name does not hold that text, a
// label with a name of its own. Each fault as "Class 'name' shows 'text'".
inline std::vector<std::string> names_hiding_texts(QWidget* root)
{
    std::vector<std::string> faults;
    QList<QWidget*> all = root->findChildren<QWidget*>();
    all.prepend(root);
    for (QWidget* w : all) {
        const QString name = w->accessibleName();
        if (name.isEmpty()) continue;
        QString shown;
        bool hides = false;
        if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            // A sign alone ("+", a play symbol) is a picture: the name says it in words.
            shown = shown_text(b);
            const bool words = std::any_of(shown.begin(), shown.end(), [](QChar c) { return c.isLetterOrNumber(); });
            hides = words && !name.contains(shown, Qt::CaseInsensitive);
        } else if (auto* l = qobject_cast<QLabel*>(w)) {
            shown = l->text();
            hides = true;
        }
        if (hides)
            faults.push_back(std::string(w->metaObject()->className()) + " '" + name.toStdString() + "' shows '" +
                             shown.toStdString() + "'");
    }
    return faults;
}

// Every list (combo box) under root that a screen reader would name by an
// entry it holds instead of its label, or not at all: "'name' (entries ...)".
inline std::vector<std::string> lists_named_by_entries(QWidget* root)
{
    std::vector<std::string> faults;
    for (QComboBox* c : root->findChildren<QComboBox*>()) {
        const QString name = accessible_name(c);
        bool byEntry = name.isEmpty();
        for (int i = 0; i < c->count(); ++i) byEntry = byEntry || name == c->itemText(i);
        if (byEntry) faults.push_back("'" + name.toStdString() + "' (entries " + c->itemText(0).toStdString() + " ...)");
    }
    return faults;
}

}  // namespace a11y_test
