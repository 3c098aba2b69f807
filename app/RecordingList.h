// SPDX-License-Identifier: GPL-3.0-or-later
// The recording list's rows and their order: one row per event of every
// recording under the root, kept sorted by date and time (a stable order for
// equal times, so the listing order decides between them).
#pragma once

#include <QAbstractTableModel>
#include <QByteArray>
#include <QString>
#include <QVector>

#include <cstdint>

struct RecordingRow {
    QString dateTime;   // "YYYY-MM-DD hh:mm:ss"
    QString eventName;  // localized
    bool isEventFolder = false;
    int maxCam = 0;
    uint32_t filepos = 0;
    int event_idx = 0;
    int event_id = 0;
    QString filename;   // full path, as shown (decoded; a byte that is not UTF-8 shows as U+FFFD)
    QByteArray path;    // full path as the file system names it: what is opened
};

class RecordingList : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { DateColumn = 0, EventColumn = 1 };

    explicit RecordingList(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;

    // Adds a row at its place in the date-and-time order (after equal ones).
    void addObject(const RecordingRow& row);
    void removeAll();
    // Replaces every row by rows, already in date-and-time order.
    void setAll(QVector<RecordingRow>&& rows);
    const RecordingRow& row(int i) const { return m_rows[i]; }
    int count() const { return static_cast<int>(m_rows.size()); }

private:
    QVector<RecordingRow> m_rows;
};
