// SPDX-License-Identifier: GPL-3.0-or-later
// Mount watcher: tells the main thread when volumes appear or disappear.
//
//   auto* watch = new platform::DiskWatch(
//       [](const platform::Volume& v) { /* appeared */ },
//       [](const platform::Volume& v) { /* disappeared */ });
//   watch->start();     // false when the mount table cannot be opened
//   ...
//   delete watch;       // or watch->stop(); no callback runs after either
//
// The mount table is <proc>/self/mountinfo (see volumes.h for the proc root).
// The real /proc file is watched with a QSocketNotifier: the kernel flags it
// (POLLPRI) whenever the mount table changes. Any other file (a test's fake
// table) is watched with QFileSystemWatcher instead, and recheck() re-reads it on
// demand. Each change is diffed against the last volume list (volumes_list(), so
// fake volume lists count too) by mount point and device, and the callbacks run on
// the thread that owns the watcher (the main thread): disappeared ones first.
// Changing the fake volume list makes every started watcher re-check, queued.
#pragma once

#include "volumes.h"

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

class QSocketNotifier;
class QFileSystemWatcher;

namespace platform {

class DiskWatch : public QObject {
    Q_OBJECT
public:
    using Callback = std::function<void(const Volume&)>;

    DiskWatch(Callback appeared, Callback disappeared, QObject* parent = nullptr);
    ~DiskWatch() override;

    bool start();
    void stop();
    bool running() const { return running_; }

    // Re-read the mount table now and report what changed since the last read.
    void recheck();

    // The volumes as last read.
    const std::vector<Volume>& current() const { return current_; }

private:
    void on_table_changed();

    Callback appeared_;
    Callback disappeared_;
    std::vector<Volume> current_;
    bool running_ = false;
    int fd_ = -1;
    QString path_;
    QSocketNotifier* notifier_ = nullptr;
    QFileSystemWatcher* file_watcher_ = nullptr;
    int listener_id_ = 0;
};

}  // namespace platform
