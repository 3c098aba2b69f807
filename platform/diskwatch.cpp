// SPDX-License-Identifier: GPL-3.0-or-later
#define ODR_LOG_MODULE "platform"
#include "odr_log.h"
#include "diskwatch.h"

#include "dispatch.h"

#include <QFileSystemWatcher>
#include <QPointer>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

namespace platform {
namespace {

// Turns changes of the mount table into callbacks. start() takes a first volume list and arms the
// triggers; each of them ends in recheck(), which compares a new list with current_ and then
// replaces it. The key joins mount point and device, so another device at the same path is
// reported as one volume gone and one added.
std::string key_of(const Volume& v) { return v.path + '\n' + v.device; }

}  // namespace

DiskWatch::DiskWatch(Callback appeared, Callback disappeared, QObject* parent)
    : QObject(parent), appeared_(std::move(appeared)), disappeared_(std::move(disappeared)) {}

DiskWatch::~DiskWatch() { stop(); }

bool DiskWatch::start() {
    if (running_) return true;
    path_ = QString::fromStdString(volumes_proc_root() + "/self/mountinfo");
    const bool real_proc = path_.startsWith(QLatin1String("/proc/"));
    fd_ = ::open(path_.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    // When volumes_have_fake() is true, a table that cannot be opened is accepted: fd_ stays -1,
    // no watcher is made and the change listener is the trigger that remains.
    if (fd_ < 0 && !volumes_have_fake()) {
        ODR_PLOG("odrview: cannot watch %s", qPrintable(path_));
        return false;
    }
    // This is the baseline: volumes present now are not reported as appeared.
    current_ = volumes_list();
    if (fd_ >= 0 && real_proc) {
        notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Exception, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] { on_table_changed(); });
    } else if (fd_ >= 0) {
        file_watcher_ = new QFileSystemWatcher(QStringList{path_}, this);
        connect(file_watcher_, &QFileSystemWatcher::fileChanged, this, [this] {
            // A file replaced by rename drops out of the watch list: add it again.
            if (!file_watcher_->files().contains(path_)) file_watcher_->addPath(path_);
            recheck();
        });
    }
    QPointer<DiskWatch> self(this);
    // The watcher may be stopped or deleted before the queued task runs, so both are tested inside
    // the task.
    listener_id_ = volumes_add_change_listener([self] {
        dispatch_async_main([self] {
            if (self && self->running_) self->recheck();
        });
    });
    running_ = true;
    return true;
}

void DiskWatch::stop() {
    if (!running_) return;
    running_ = false;
    volumes_remove_change_listener(listener_id_);
    listener_id_ = 0;
    // The notifier must go before its descriptor is closed below.
    delete notifier_;
    notifier_ = nullptr;
    delete file_watcher_;
    file_watcher_ = nullptr;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void DiskWatch::on_table_changed() {
    // The kernel keeps flagging the file until it is read through this descriptor.
    char buf[4096];
    ::lseek(fd_, 0, SEEK_SET);
    while (::read(fd_, buf, sizeof buf) > 0) {
    }
    recheck();
}

void DiskWatch::recheck() {
    if (!running_) return;
    std::vector<Volume> now = volumes_list();
    std::set<std::string> old_keys, new_keys;
    for (const Volume& v : current_) old_keys.insert(key_of(v));
    for (const Volume& v : now) new_keys.insert(key_of(v));
    std::vector<Volume> gone, added;
    for (const Volume& v : current_)
        if (!new_keys.count(key_of(v))) gone.push_back(v);
    for (const Volume& v : now)
        if (!old_keys.count(key_of(v))) added.push_back(v);
    // Stored before the callbacks run, so one that calls recheck() does not get the same change
    // reported again.
    current_ = std::move(now);
    // A callback may stop or delete the watcher: check after each one.
    QPointer<DiskWatch> self(this);
    // Local copies keep the function being called alive if it deletes the watcher.
    Callback disappeared = disappeared_, appeared = appeared_;
    for (const Volume& v : gone) {
        // self comes first because running_ is a member and cannot be read after deletion.
        if (!self || !running_) return;
        if (disappeared) disappeared(v);
    }
    for (const Volume& v : added) {
        if (!self || !running_) return;
        if (appeared) appeared(v);
    }
}

}  // namespace platform
