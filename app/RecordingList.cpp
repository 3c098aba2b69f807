// SPDX-License-Identifier: GPL-3.0-or-later
#include "RecordingList.h"

#include <algorithm>

#include "app_text.h"

RecordingList::RecordingList(QObject* parent) : QAbstractTableModel(parent) {}

int RecordingList::rowCount(const QModelIndex& parent) const
{
    // Rows hang only under the invalid root index; a cell, as parent, must report none or views
    // would treat the table as a tree.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int RecordingList::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant RecordingList::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size()) return {};
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    const RecordingRow& r = m_rows[index.row()];
    if (role == Qt::ToolTipRole) return r.filename;
    return index.column() == DateColumn ? r.dateTime : r.eventName;
}

QVariant RecordingList::headerData(int section, Qt::Orientation o, int role) const
{
    if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return section == DateColumn ? app_text("LIST_COLUMN_DATE") : app_text("LIST_COLUMN_EVENT");
}

void RecordingList::addObject(const RecordingRow& row)
{
    // Finds the first row later than the new one; the fixed-width date text sorts chronologically
    // as a plain string. With times 10:00, 10:05, 10:05, 10:10, a new 10:05 gets position 3.
    auto at = std::upper_bound(m_rows.begin(), m_rows.end(), row.dateTime,
                               [](const QString& t, const RecordingRow& r) { return t < r.dateTime; });
    // Taken before the insert, which may reallocate the rows and invalidate the iterator.
    int pos = static_cast<int>(at - m_rows.begin());
    beginInsertRows(QModelIndex(), pos, pos);
    m_rows.insert(pos, row);
    endInsertRows();
}

void RecordingList::removeAll()
{
    // An empty list skips the reset, which would make attached views drop their selection for
    // nothing.
    if (m_rows.isEmpty()) return;
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

void RecordingList::setAll(QVector<RecordingRow>&& rows)
{
    // The order is not checked here, yet addObject's binary search relies on it.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}
