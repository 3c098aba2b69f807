// SPDX-License-Identifier: GPL-3.0-or-later
#include "accessible_widgets.h"

#include <QAccessible>
#include <QAbstractItemView>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>
#include <QComboBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTabBar>
#include <QToolButton>
#include <QWindow>

namespace platform {
namespace {

QString stripMnemonic(QString text)
{
    // "&&" stands for a shown '&'; a lone '&' marks the mnemonic.
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

// The text of the label that names w (a QLabel beside it whose buddy it is).
QString buddyText(const QWidget* w)
{
    const QWidget* parent = w->parentWidget();
    if (!parent) return {};
    for (const QLabel* l : parent->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        if (l->buddy() == w) return stripMnemonic(l->text()).trimmed();
    return {};
}

// A combo box as Qt presents it (its pop-up list, its line edit when
// editable, the press and show-menu actions), named by its label.
class NamedComboBox : public QAccessibleWidget {
public:
    explicit NamedComboBox(QComboBox* c) : QAccessibleWidget(c, QAccessible::ComboBox) {}

    QComboBox* combo() const { return static_cast<QComboBox*>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name: {
            QString name = combo()->accessibleName();
            if (name.isEmpty()) name = buddyText(combo());
            return name.isEmpty() ? value() : name;
        }
        case QAccessible::Value: return value();
        default: return QAccessibleWidget::text(t);
        }
    }

    int childCount() const override { return combo()->isEditable() ? 2 : 1; }
    QAccessibleInterface* child(int index) const override
    {
        if (index == 0) return QAccessible::queryAccessibleInterface(combo()->view());
        if (index == 1 && combo()->isEditable()) return QAccessible::queryAccessibleInterface(combo()->lineEdit());
        return nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (!child) return -1;
        if (child->object() == combo()->view()) return 0;
        if (combo()->isEditable() && child->object() == combo()->lineEdit()) return 1;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        if (combo()->isEditable() && combo()->lineEdit()->rect().contains(combo()->lineEdit()->mapFromGlobal(QPoint(x, y))))
            return child(1);
        return nullptr;
    }

    QStringList actionNames() const override
    {
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override
    {
        if (action == showMenuAction() || action == pressAction()) {
            if (combo()->view()->isVisible())
                combo()->hidePopup();
            else
                combo()->showPopup();
            return;
        }
        QAccessibleWidget::doAction(action);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QString value() const { return combo()->isEditable() ? combo()->lineEdit()->text() : combo()->currentText(); }
};

// One page tab of a tab bar: selectable, selected when it is the current
// one, focused only when the tab bar also has the keyboard; pressing it
// makes it current.
class PageTab : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    PageTab(QTabBar* bar, int index) : m_bar(bar), m_index(index) {}

    void* interface_cast(QAccessible::InterfaceType t) override
    {
        return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    bool isValid() const override { return m_bar && m_index < m_bar->count(); }
    QObject* object() const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::PageTab; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        if (QAccessibleInterface* p = parent()) s = p->state();
        const bool current = m_index == m_bar->currentIndex();
        s.selectable = true;
        s.selected = current;
        s.focusable = m_bar->focusPolicy() != Qt::NoFocus;
        s.focused = current && m_bar->hasFocus();
        s.disabled = !m_bar->isTabEnabled(m_index) || !m_bar->isEnabled();
        s.invisible = !m_bar->isTabVisible(m_index) || !m_bar->isVisible();
        return s;
    }
    QRect rect() const override
    {
        if (!isValid()) return {};
        const QRect r = m_bar->tabRect(m_index);
        return QRect(m_bar->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_bar.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override
    {
        if (!isValid()) return {};
        switch (t) {
        case QAccessible::Name: {
            const QString name = m_bar->accessibleTabName(m_index);
            return name.isEmpty() ? stripMnemonic(m_bar->tabText(m_index)) : name;
        }
        case QAccessible::Description: return m_bar->tabToolTip(m_index);
        case QAccessible::Help: return m_bar->tabWhatsThis(m_index);
        default: return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override
    {
        if (isValid() && action == pressAction()) m_bar->setCurrentIndex(m_index);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    int index() const { return m_index; }

private:
    QPointer<QTabBar> m_bar;
    int m_index;
};

// A tab bar: its page tabs, then its two scroll buttons, as Qt lists them.
class TabBar : public QAccessibleWidget {
public:
    explicit TabBar(QTabBar* bar) : QAccessibleWidget(bar, QAccessible::PageTabList) {}
    ~TabBar() override
    {
        for (QAccessible::Id id : std::as_const(m_tabs)) QAccessible::deleteAccessibleInterface(id);
    }

    QTabBar* bar() const { return static_cast<QTabBar*>(widget()); }

    int childCount() const override { return bar()->count() + 2; }
    QAccessibleInterface* child(int index) const override
    {
        if (index < 0) return nullptr;
        if (index < bar()->count()) {
            if (QAccessible::Id id = m_tabs.value(index)) return QAccessible::accessibleInterface(id);
            auto* tab = new PageTab(bar(), index);
            m_tabs.insert(index, QAccessible::registerAccessibleInterface(tab));
            return tab;
        }
        const QList<QToolButton*> scroll = bar()->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly);
        const qsizetype i = index - bar()->count();
        return i < scroll.size() ? QAccessible::queryAccessibleInterface(scroll[i]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (!child) return -1;
        if (child->role() == QAccessible::PageTab && child->parent() == this)
            return static_cast<const PageTab*>(child)->index();
        const QList<QToolButton*> scroll = bar()->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly);
        for (qsizetype i = 0; i < scroll.size(); ++i)
            if (child->object() == scroll[i]) return int(bar()->count() + i);
        return -1;
    }
    QAccessibleInterface* focusChild() const override
    {
        return bar()->hasFocus() && bar()->currentIndex() >= 0 ? child(bar()->currentIndex()) : nullptr;
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && bar()->accessibleName().isEmpty()) {
            // The current tab, as Qt names the bar.
            const int i = bar()->currentIndex();
            const QString name = bar()->accessibleTabName(i);
            return name.isEmpty() ? stripMnemonic(bar()->tabText(i)) : name;
        }
        return QAccessibleWidget::text(t);
    }

private:
    mutable QHash<int, QAccessible::Id> m_tabs;
};

// The application: its windows on screen. Qt lists every top-level window,
// shown or not, among them the never shown window a QQuickWidget (the web
// view's page) renders into, which it titles "Offscreen".
class ShownWindows : public QAccessibleApplication {
public:
    int childCount() const override { return int(shown().size()); }
    QAccessibleInterface* child(int index) const override
    {
        const QList<QAccessibleInterface*> s = shown();
        return index >= 0 && index < s.size() ? s[index] : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return int(shown().indexOf(const_cast<QAccessibleInterface*>(child)));
    }

private:
    static bool isShown(const QObject* o)
    {
        if (o && o->isWidgetType()) return static_cast<const QWidget*>(o)->isVisible();
        if (auto* w = qobject_cast<const QWindow*>(o)) return w->isVisible();
        return false;
    }
    QList<QAccessibleInterface*> shown() const
    {
        QList<QAccessibleInterface*> list;
        for (int i = 0, n = QAccessibleApplication::childCount(); i < n; ++i)
            if (QAccessibleInterface* c = QAccessibleApplication::child(i); c && isShown(c->object())) list.append(c);
        return list;
    }
};

QAccessibleInterface* factory(const QString& className, QObject* object)
{
    if (object == qApp && object) return new ShownWindows;
    if (className == QLatin1String("QComboBox"))
        if (auto* c = qobject_cast<QComboBox*>(object)) return new NamedComboBox(c);
    if (className == QLatin1String("QTabBar"))
        if (auto* b = qobject_cast<QTabBar*>(object)) return new TabBar(b);
    return nullptr;
}

}  // namespace

void accessible_widgets_install()
{
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(factory);
    // The application's interface made before is made again by the factory.
    QAccessibleInterface* app = QAccessible::queryAccessibleInterface(qApp);
    if (app && !dynamic_cast<ShownWindows*>(app)) QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(app));
}

void accessible_announce(QWidget* w)
{
    if (!w) return;
    QAccessibleEvent name(w, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&name);
}

}  // namespace platform
