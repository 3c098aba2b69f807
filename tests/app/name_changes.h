// SPDX-License-Identifier: GPL-3.0-or-later
// The name changes a window sends to assistive technology, recorded in the
// process as a screen reader meets them, and the focus and selection changes
// and value changes beside them. Header-only; main thread, one recorder at a
// time. Needs Qt's private Gui headers (Qt6::GuiPrivate).
#pragma once

#include <QAccessible>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

#include <functional>
#include <string>
#include <vector>

#include "accessible_widgets.h"

namespace a11y_test {

// Records, while it lives, each name change with the name the object then
// had and whether it was on screen, of the changes the window passes on to
// assistive technology (not those of a quiet label). Qt sends such changes
// only while accessibility is on (a screen reader switches it on over the
// bus): the recorder switches it on for its life when it was off, and puts
// back the handler before it when it goes.
class NameChanges {
public:
    // only: which changes to keep (all when empty), asked at each change.
    explicit NameChanges(std::function<bool()> only = {}) : m_only(std::move(only))
    {
        QPlatformIntegration* platform = QGuiApplicationPrivate::platformIntegration();
        m_platform = platform ? platform->accessibility() : nullptr;
        m_wasActive = m_platform && m_platform->isActive();
        s_current = this;
        m_generation = ++s_generations;
        m_previous = QAccessible::installUpdateHandler(&NameChanges::record);
        if (m_platform && !m_wasActive) m_platform->setActive(true);
    }
    ~NameChanges()
    {
        if (m_platform && !m_wasActive) m_platform->setActive(false);
        QAccessible::installUpdateHandler(m_previous);
        s_current = nullptr;
    }
    NameChanges(const NameChanges&) = delete;
    NameChanges& operator=(const NameChanges&) = delete;

    // False where the platform has no accessibility to switch on.
    bool recording() const { return QAccessible::isActive(); }
    void clear()
    {
        m_changes.clear();
        m_unread = 0;
        m_generation = ++s_generations;
    }
    // The names o was announced with on screen since the last clear, in
    // order (a screen reader passes over an object that is not shown).
    std::vector<std::string> of(const QObject* o) const
    {
        std::vector<std::string> names;
        for (const Change& c : m_changes)
            if (c.type == QAccessible::NameChanged && c.object == o && c.showing) names.push_back(c.name.toStdString());
        return names;
    }
    // Every name change of o since the last clear, shown or not.
    std::vector<std::string> allOf(const QObject* o) const
    {
        std::vector<std::string> names;
        for (const Change& c : m_changes)
            if (c.type == QAccessible::NameChanged && c.object == o) names.push_back(c.name.toStdString());
        return names;
    }
    // The texts o's value changes were told with (a progress bar's "51%").
    std::vector<std::string> valuesOf(const QObject* o) const
    {
        std::vector<std::string> values;
        for (const Change& c : m_changes)
            if (c.type == QAccessible::ValueChanged && c.object == o) values.push_back(c.name.toStdString());
        return values;
    }
    // The objects focus was reported on since the last clear (for an item
    // of a view, the view), with the reported item's name.
    std::vector<std::pair<const QObject*, std::string>> focusReports() const
    {
        std::vector<std::pair<const QObject*, std::string>> reports;
        for (const Change& c : m_changes)
            if (c.type == QAccessible::Focus) reports.emplace_back(c.object, c.name.toStdString());
        return reports;
    }
    // How many selection changes o told since the last clear.
    int selectionChangesOf(const QObject* o) const
    {
        int n = 0;
        for (const Change& c : m_changes)
            n += c.object == o && (c.type == QAccessible::Selection || c.type == QAccessible::SelectionAdd ||
                                   c.type == QAccessible::SelectionRemove || c.type == QAccessible::SelectionWithin);
        return n;
    }

    // From now on each name change's name is read lag_ms after it was sent,
    // as a screen reader on the bus reads it: it asks for the name when it
    // gets to the change, and is told the name the object has by then.
    void readNamesAfter(int lag_ms) { m_lagMs = lag_ms; }
    // Name changes whose name is still to be read.
    int unread() const { return m_unread; }

private:
    struct Change {
        QAccessible::Event type;
        const QObject* object;
        QString name;  // for a value change, the value's text
        bool showing;
    };

    static bool kept(QAccessible::Event t)
    {
        switch (t) {
        case QAccessible::NameChanged:
        case QAccessible::ValueChanged:
        case QAccessible::Focus:
        case QAccessible::Selection:
        case QAccessible::SelectionAdd:
        case QAccessible::SelectionRemove:
        case QAccessible::SelectionWithin:
            return true;
        default:
            return false;
        }
    }

    static void record(QAccessibleEvent* e)
    {
        NameChanges* self = s_current;
        if (self->m_previous) self->m_previous(e);
        if (!kept(e->type()) || !platform::accessible_told(e) || (self->m_only && !self->m_only())) return;
        QAccessibleInterface* i = e->accessibleInterface();
        if (!i) return;
        const QString text = i->text(e->type() == QAccessible::ValueChanged ? QAccessible::Value : QAccessible::Name);
        self->m_changes.push_back({e->type(), e->object(), text, !i->state().invisible});
        if (e->type() != QAccessible::NameChanged || self->m_lagMs <= 0) return;
        // Read later, unless this recorder was cleared or has gone by then.
        ++self->m_unread;
        const size_t at = self->m_changes.size() - 1;
        QPointer<QObject> object(e->object());
        QTimer::singleShot(self->m_lagMs, Qt::PreciseTimer, [self, at, object, generation = self->m_generation] {
            if (s_current != self || generation != s_generations) return;
            --self->m_unread;
            QAccessibleInterface* later = object ? QAccessible::queryAccessibleInterface(object) : nullptr;
            if (later && at < self->m_changes.size()) self->m_changes[at].name = later->text(QAccessible::Name);
        });
    }

    static inline NameChanges* s_current = nullptr;
    static inline int s_generations = 0;  // one for each recorder and each clear
    std::function<bool()> m_only;
    QPlatformAccessibility* m_platform = nullptr;
    bool m_wasActive = false;
    QAccessible::UpdateHandler m_previous = nullptr;
    std::vector<Change> m_changes;
    int m_lagMs = 0;
    int m_unread = 0;
    int m_generation = 0;
};

}  // namespace a11y_test
