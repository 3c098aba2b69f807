// SPDX-License-Identifier: GPL-3.0-or-later
#define ODR_LOG_MODULE "platform"
#include "odr_log.h"
#include "segue.h"

#include "dispatch.h"

#include <QDialog>
#include <QPointer>

#include <cstdio>
#include <map>
#include <mutex>

namespace platform {
namespace {

std::mutex g_mutex;
std::map<QString, SegueHandler>& registry() {
    static std::map<QString, SegueHandler> r;
    return r;
}

}  // namespace

void segue_register(const QString& identifier, SegueHandler handler) {
    std::lock_guard<std::mutex> lock(g_mutex);
    registry()[identifier] = std::move(handler);
}

void segue_unregister(const QString& identifier) {
    std::lock_guard<std::mutex> lock(g_mutex);
    registry().erase(identifier);
}

bool segue_is_registered(const QString& identifier) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return registry().count(identifier) != 0;
}

bool segue_perform(const QString& identifier, QObject* sender) {
    if (!segue_is_registered(identifier)) {
        ODR_PLOG("odrview: no window for segue \"%s\"\n", qPrintable(identifier));
        return false;
    }
    QPointer<QObject> guard(sender);
    dispatch_async_main([identifier, guard]() {
        SegueHandler handler;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            auto it = registry().find(identifier);
            if (it == registry().end()) return;  // unregistered meanwhile
            handler = it->second;
        }
        handler(guard.data());
    });
    return true;
}

void segue_show_window_modal(QDialog* dialog) {
    if (!dialog) return;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(dialog->parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->open();
}

}  // namespace platform
