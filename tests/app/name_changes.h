// SPDX-License-Identifier: GPL-3.0-or-later
// The name changes a window sends to assistive technology, recorded in the
// process as a screen reader meets them. Header-only; main thread, one
// recorder at a time. Needs Qt's private Gui headers (Qt6::GuiPrivate).
#pragma once

#include <QAccessible>
#include <QGuiApplication>
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

#include <functional>
#include <string>
#include <vector>

namespace a11y_test {

// Records, while it lives, each name change with the name the object then
// had and whether it was on screen. Qt sends such changes only while
// accessibility is on (a screen reader switches it on over the bus): the
// recorder switches it on for its life when it was off, and puts back the
// handler before it when it goes.
class NameChanges {
public:
    // only: which changes to keep (all when empty), asked at each change.
    explicit NameChanges(std::function<bool()> only = {}) : m_only(std::move(only))
    {
        QPlatformIntegration* platform = QGuiApplicationPrivate::platformIntegration();
        m_platform = platform ? platform->accessibility() : nullptr;
        m_wasActive = m_platform && m_platform->isActive();
        s_current = this;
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
    void clear() { m_changes.clear(); }
    // The names o was announced with on screen since the last clear, in
    // order (a screen reader passes over an object that is not shown).
    std::vector<std::string> of(const QObject* o) const
    {
        std::vector<std::string> names;
        for (const Change& c : m_changes)
            if (c.object == o && c.showing) names.push_back(c.name.toStdString());
        return names;
    }

private:
    struct Change {
        const QObject* object;
        QString name;
        bool showing;
    };

    static void record(QAccessibleEvent* e)
    {
        NameChanges* self = s_current;
        if (self->m_previous) self->m_previous(e);
        if (e->type() != QAccessible::NameChanged || (self->m_only && !self->m_only())) return;
        QAccessibleInterface* i = e->accessibleInterface();
        if (i) self->m_changes.push_back({e->object(), i->text(QAccessible::Name), !i->state().invisible});
    }

    static inline NameChanges* s_current = nullptr;
    std::function<bool()> m_only;
    QPlatformAccessibility* m_platform = nullptr;
    bool m_wasActive = false;
    QAccessible::UpdateHandler m_previous = nullptr;
    std::vector<Change> m_changes;
};

}  // namespace a11y_test
