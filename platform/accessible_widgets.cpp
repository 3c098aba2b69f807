// SPDX-License-Identifier: GPL-3.0-or-later
#include "accessible_widgets.h"

#include <QAccessible>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QHash>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSignalBlocker>
#include <QTableView>
#include <QTabBar>
#include <QToolButton>
#include <QWindow>
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

#include <algorithm>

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

// Marks c's current entry selected (and current) in its pop-up list. Qt
// does so only when the list opens, and leaves the mark on what was picked
// there when the value changes later.
void markCurrentEntry(QComboBox* c)
{
    QAbstractItemView* list = c->view();
    QItemSelectionModel* sel = list ? list->selectionModel() : nullptr;
    if (!sel) return;
    const QModelIndex entry = c->model()->index(c->currentIndex(), c->modelColumn(), c->rootModelIndex());
    if (!entry.isValid()) {
        sel->clear();
        return;
    }
    if (sel->currentIndex() == entry && sel->isSelected(entry)) return;
    // A closed list changes quietly: a list's new current entry is reported
    // focused, and the keyboard is not in a closed list. The list shows the
    // mark when it opens.
    const QSignalBlocker quiet(list->isVisible() ? nullptr : sel);
    sel->setCurrentIndex(entry, QItemSelectionModel::ClearAndSelect);
}

// Keeps each combo box's list marking its current entry, from the time the
// combo box is first polished (before it is first shown).
class CurrentEntryMarker : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Polish) {
            if (auto* c = qobject_cast<QComboBox*>(o); c && !c->property(kMarked).toBool()) {
                c->setProperty(kMarked, true);
                QObject::connect(c, &QComboBox::currentIndexChanged, c, [c] { markCurrentEntry(c); });
                markCurrentEntry(c);
            }
        }
        return false;
    }

private:
    static constexpr const char* kMarked = "_odr_list_marks_current";
};

// A combo box as Qt presents it (its pop-up list, its line edit when
// editable, the press and show-menu actions), named by its label. Its value
// is its text (read-only, as a screen reader reads a combo box's value),
// and its list marks the entry it shows, whoever changed it.
class NamedComboBox : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit NamedComboBox(QComboBox* c) : QAccessibleWidget(c, QAccessible::ComboBox) {}

    QComboBox* combo() const { return static_cast<QComboBox*>(widget()); }

    void* interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    // The text interface: the value, with no caret and no selection.
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int start, int end) const override
    {
        const QString v = value();
        if (end < 0 || end > v.size()) end = int(v.size());
        start = std::clamp(start, 0, end);
        return v.mid(start, end - start);
    }
    int characterCount() const override { return int(value().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* start, int* end) const override
    {
        *start = 0;
        *end = characterCount();
        return {};
    }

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

// One cell (or header) of a table as Qt presents it, focused only while the
// table is shown and has the keyboard: Qt marks the view's current cell
// focused even while the keyboard is elsewhere, and a combo box's list keeps
// the keyboard a moment after it closed, until its window is active again.
// Everything else is Qt's own cell's.
class TableCell : public QAccessibleInterface, public QAccessibleTableCellInterface, public QAccessibleActionInterface {
public:
    TableCell(QAbstractItemView* view, QAccessible::Id cell) : m_view(view), m_cell(cell) {}

    QAccessibleInterface* cell() const { return QAccessible::accessibleInterface(m_cell); }

    void* interface_cast(QAccessible::InterfaceType t) override
    {
        QAccessibleInterface* c = cell();
        if (!c) return nullptr;
        if (t == QAccessible::TableCellInterface)
            return c->tableCellInterface() ? static_cast<QAccessibleTableCellInterface*>(this) : nullptr;
        if (t == QAccessible::ActionInterface)
            return c->actionInterface() ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
        return c->interface_cast(t);
    }
    bool isValid() const override { return m_view && cell() && cell()->isValid(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return cell() ? cell()->window() : nullptr; }
    QAccessible::Role role() const override { return cell() ? cell()->role() : QAccessible::NoRole; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s = cell()->state();
        s.focused = s.focused && m_view->isVisible() && m_view->hasFocus();
        return s;
    }
    QRect rect() const override { return cell() ? cell()->rect() : QRect(); }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_view.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override { return cell() ? cell()->text(t) : QString(); }
    void setText(QAccessible::Text t, const QString& text) override
    {
        if (cell()) cell()->setText(t, text);
    }

    // The cell's own table-cell and action interfaces, as Qt's cell has them
    // (none once Qt dropped the cell, after a change of the list).
    QAccessibleTableCellInterface* c() const { return cell() ? cell()->tableCellInterface() : nullptr; }
    QAccessibleActionInterface* a() const { return cell() ? cell()->actionInterface() : nullptr; }
    bool isSelected() const override { return c() && c()->isSelected(); }
    QList<QAccessibleInterface*> columnHeaderCells() const override
    {
        return c() ? c()->columnHeaderCells() : QList<QAccessibleInterface*>();
    }
    QList<QAccessibleInterface*> rowHeaderCells() const override
    {
        return c() ? c()->rowHeaderCells() : QList<QAccessibleInterface*>();
    }
    int columnIndex() const override { return c() ? c()->columnIndex() : -1; }
    int rowIndex() const override { return c() ? c()->rowIndex() : -1; }
    int columnExtent() const override { return c() ? c()->columnExtent() : 0; }
    int rowExtent() const override { return c() ? c()->rowExtent() : 0; }
    QAccessibleInterface* table() const override { return parent(); }
    QStringList actionNames() const override { return a() ? a()->actionNames() : QStringList(); }
    void doAction(const QString& action) override
    {
        if (a()) a()->doAction(action);
    }
    QStringList keyBindingsForAction(const QString& action) const override
    {
        return a() ? a()->keyBindingsForAction(action) : QStringList();
    }

private:
    QPointer<QAbstractItemView> m_view;
    QAccessible::Id m_cell;
};

// A table view, or a combo box's list, as Qt presents it, its cells (and
// headers) each a TableCell. Qt's own interface for the view is kept to
// answer everything else. A table's row selected by an assistive action
// opens as a click opens it (opens_rows); a combo box's list only marks it.
class Table : public QAccessibleInterface, public QAccessibleTableInterface {
public:
    Table(QAbstractItemView* view, QAccessibleInterface* qt, bool opens_rows)
        : m_view(view), m_qt(QAccessible::uniqueId(qt)), m_object(view), m_opensRows(opens_rows)
    {
    }
    ~Table() override
    {
        for (QAccessible::Id id : std::as_const(m_cells)) QAccessible::deleteAccessibleInterface(id);
        if (QAccessible::accessibleInterface(m_qt)) QAccessible::deleteAccessibleInterface(m_qt);
    }

    QAccessibleInterface* qt() const { return QAccessible::accessibleInterface(m_qt); }

    // The TableCell for Qt's cell (the same one each time).
    QAccessibleInterface* wrap(QAccessibleInterface* cell) const
    {
        if (!cell) return nullptr;
        const QAccessible::Id id = QAccessible::uniqueId(cell);
        if (QAccessible::Id w = m_cells.value(id)) {
            if (QAccessibleInterface* i = QAccessible::accessibleInterface(w)) return i;
        }
        auto* w = new TableCell(m_view, id);
        m_cells.insert(id, QAccessible::registerAccessibleInterface(w));
        return w;
    }
    QList<QAccessibleInterface*> wrap(const QList<QAccessibleInterface*>& cells) const
    {
        QList<QAccessibleInterface*> list;
        for (QAccessibleInterface* c : cells) list.append(wrap(c));
        return list;
    }
    static QAccessibleInterface* unwrap(const QAccessibleInterface* i)
    {
        auto* cell = dynamic_cast<const TableCell*>(i);
        return cell ? cell->cell() : const_cast<QAccessibleInterface*>(i);
    }

    void* interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
        return qt() ? qt()->interface_cast(t) : nullptr;
    }
    bool isValid() const override { return m_view && qt() && qt()->isValid(); }
    QObject* object() const override { return m_object; }
    QWindow* window() const override { return qt() ? qt()->window() : nullptr; }
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation match) const override
    {
        return qt() ? qt()->relations(match) : decltype(relations(match))();
    }
    QAccessibleInterface* focusChild() const override { return qt() ? wrap(qt()->focusChild()) : nullptr; }
    QAccessibleInterface* childAt(int x, int y) const override { return qt() ? wrap(qt()->childAt(x, y)) : nullptr; }
    QAccessibleInterface* parent() const override { return qt() ? qt()->parent() : nullptr; }
    QAccessibleInterface* child(int index) const override { return qt() ? wrap(qt()->child(index)) : nullptr; }
    int childCount() const override { return qt() ? qt()->childCount() : 0; }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return qt() ? qt()->indexOfChild(unwrap(child)) : -1;
    }
    QString text(QAccessible::Text t) const override { return qt() ? qt()->text(t) : QString(); }
    void setText(QAccessible::Text t, const QString& text) override
    {
        if (qt()) qt()->setText(t, text);
    }
    QRect rect() const override { return qt() ? qt()->rect() : QRect(); }
    QAccessible::Role role() const override { return qt() ? qt()->role() : QAccessible::Table; }
    QAccessible::State state() const override { return qt() ? qt()->state() : QAccessible::State(); }

    QAccessibleTableInterface* t() const { return qt()->tableInterface(); }
    QAccessibleInterface* caption() const override { return t()->caption(); }
    QAccessibleInterface* summary() const override { return t()->summary(); }
    QAccessibleInterface* cellAt(int row, int column) const override { return wrap(t()->cellAt(row, column)); }
    int selectedCellCount() const override { return t()->selectedCellCount(); }
    QList<QAccessibleInterface*> selectedCells() const override { return wrap(t()->selectedCells()); }
    QString columnDescription(int column) const override { return t()->columnDescription(column); }
    QString rowDescription(int row) const override { return t()->rowDescription(row); }
    int selectedColumnCount() const override { return t()->selectedColumnCount(); }
    int selectedRowCount() const override { return t()->selectedRowCount(); }
    int columnCount() const override { return t()->columnCount(); }
    int rowCount() const override { return t()->rowCount(); }
    QList<int> selectedColumns() const override { return t()->selectedColumns(); }
    QList<int> selectedRows() const override { return t()->selectedRows(); }
    bool isColumnSelected(int column) const override { return t()->isColumnSelected(column); }
    bool isRowSelected(int row) const override { return t()->isRowSelected(row); }
    // A row selected by an assistive action (a cell's Toggle, the table's
    // row selection) is taken as a click on it: the current cell moves to
    // it with the selection, and the view's clicked() acts on it. Qt alone
    // selects it and leaves everything else where it was.
    bool selectRow(int row) override
    {
        if (!t()->selectRow(row)) return false;
        if (!m_opensRows) return true;
        QItemSelectionModel* sel = m_view ? m_view->selectionModel() : nullptr;
        if (!sel) return true;
        const QModelIndex current = sel->currentIndex();
        const QModelIndex cell =
            m_view->model()->index(row, current.isValid() ? current.column() : 0, m_view->rootIndex());
        if (!cell.isValid() || !sel->isSelected(cell)) return true;
        sel->setCurrentIndex(cell, QItemSelectionModel::NoUpdate);
        emit m_view->clicked(cell);
        return true;
    }
    bool selectColumn(int column) override { return t()->selectColumn(column); }
    bool unselectRow(int row) override { return t()->unselectRow(row); }
    bool unselectColumn(int column) override { return t()->unselectColumn(column); }
    void modelChange(QAccessibleTableModelChangeEvent* event) override
    {
        // Qt's interface drops the cells it had; their TableCells go with them.
        t()->modelChange(event);
        for (auto it = m_cells.begin(); it != m_cells.end();) {
            if (QAccessible::accessibleInterface(it.key())) {
                ++it;
                continue;
            }
            QAccessible::deleteAccessibleInterface(it.value());
            it = m_cells.erase(it);
        }
    }

private:
    QPointer<QAbstractItemView> m_view;
    QAccessible::Id m_qt;
    QObject* m_object;
    bool m_opensRows;
    mutable QHash<QAccessible::Id, QAccessible::Id> m_cells;  // Qt's cell -> its TableCell
};

// Qt's own interface for a table or list view, made while our factory
// stands aside.
QAccessibleInterface* qtTable(QAbstractItemView* view)
{
    static bool asking = false;
    if (asking) return nullptr;
    asking = true;
    QAccessibleInterface* qt = QAccessible::queryAccessibleInterface(view);
    asking = false;
    return qt && qt->tableInterface() ? qt : nullptr;
}

// The viewport of a scroll area (the page of a text box): the scroll area
// takes its keyboard focus for it, and Qt then marks both focused, so a
// screen reader would land on the viewport, which has no name. Focused only
// when it has the keyboard itself.
class Viewport : public QAccessibleWidget {
public:
    explicit Viewport(QWidget* w) : QAccessibleWidget(w, QAccessible::Client) {}
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.focused = s.focused && QApplication::focusWidget() == widget();
        return s;
    }
};

bool isViewport(QObject* object)
{
    auto* w = qobject_cast<QWidget*>(object);
    auto* area = w ? qobject_cast<QAbstractScrollArea*>(w->parentWidget()) : nullptr;
    return area && area->viewport() == w;
}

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
    if (auto* v = qobject_cast<QTableView*>(object); v && className == QLatin1String(object->metaObject()->className()))
        if (QAccessibleInterface* qt = qtTable(v)) return new Table(v, qt, true);
    // A combo box's list: its entry for the value stays marked (and current)
    // while the list is closed, and is focused only while the list has the
    // keyboard.
    if (auto* v = qobject_cast<QAbstractItemView*>(object); v && className == QLatin1String("QComboBoxListView"))
        if (QAccessibleInterface* qt = qtTable(v)) return new Table(v, qt, false);
    if (className == QLatin1String("QTabBar"))
        if (auto* b = qobject_cast<QTabBar*>(object)) return new TabBar(b);
    if (className == QLatin1String("QWidget") && isViewport(object)) return new Viewport(static_cast<QWidget*>(object));
    return nullptr;
}

constexpr const char* kQuiet = "odrAccessibleQuiet";

QAccessible::UpdateHandler g_nextHandler = nullptr;

// Passes on every event but a quiet widget's name change, to the handler
// installed before, else to the platform's assistive-technology bridge.
void tellUnlessQuiet(QAccessibleEvent* e)
{
    if (!accessible_told(e)) return;
    if (g_nextHandler) {
        g_nextHandler(e);
        return;
    }
    QPlatformIntegration* platform = QGuiApplicationPrivate::platformIntegration();
    if (QPlatformAccessibility* bridge = platform ? platform->accessibility() : nullptr)
        bridge->notifyAccessibilityUpdate(e);
}

}  // namespace

void accessible_widgets_install()
{
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(factory);
    g_nextHandler = QAccessible::installUpdateHandler(tellUnlessQuiet);
    qApp->installEventFilter(new CurrentEntryMarker(qApp));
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

void accessible_quiet(QWidget* w)
{
    if (w) w->setProperty(kQuiet, true);
}

bool accessible_told(const QAccessibleEvent* e)
{
    if (e->type() != QAccessible::NameChanged) return true;
    const QObject* o = e->object();
    return !o || !o->property(kQuiet).toBool();
}

}  // namespace platform
