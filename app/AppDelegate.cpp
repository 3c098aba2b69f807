// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppDelegate.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include "app_text.h"
#include "dec.h"
#include "cfs_read.h"
#include "player_ctx.h"
#include "queue.h"
#include "ViewController.h"

// Open requests and shutdown both work on the global g_player_ctx, the first to reach the view
// controller and the second to take down the read thread, decoders and queues kept there.
AppDelegate::AppDelegate(QObject* parent) : QObject(parent) {}

void AppDelegate::buildMenu(QMainWindow* window)
{
    Menu_ViewerName = window->menuBar()->addMenu(QStringLiteral("odrview"));
    Menu_Quit = Menu_ViewerName->addAction(app_text("MENU_QUIT"));
    Menu_Quit->setShortcut(QKeySequence::Quit);
    Menu_Quit->setMenuRole(QAction::QuitRole);
    QObject::connect(Menu_Quit, &QAction::triggered, qApp, &QCoreApplication::quit);
}

bool AppDelegate::openFile(const QByteArray& path)
{
    if (path.isEmpty()) return false;
    // The context holds the view controller as an untyped pointer, so the cast is right only while
    // a ViewController is stored there; with null the request is dropped.
    auto* vc = static_cast<ViewController*>(g_player_ctx.view_controller);
    if (vc) vc->openODRfromOutside(path);
    return false;
}

void AppDelegate::openFiles(const QByteArrayList& paths)
{
    if (paths.isEmpty()) return;
    auto* vc = static_cast<ViewController*>(g_player_ctx.view_controller);
    // Only the first path is used: of three files, the other two are ignored.
    if (vc) vc->openODRfromOutside(paths.first());
}

void AppDelegate::applicationWillTerminate()
{
    PLAYER_CTX& ctx = g_player_ctx;
    // The thread goes before the decoders and queues, so that it is not left using freed ones.
    destroy_READ_Thread(&ctx);
    if (ctx.dec_ch0) DEC_close(ctx.dec_ch0);
    if (ctx.dec_ch1) DEC_close(ctx.dec_ch1);
    // Cleared pointers make a second call skip the closes above.
    ctx.dec_ch0 = ctx.dec_ch1 = nullptr;
    if (ctx.queue_video_ch0) queue_destroy(ctx.queue_video_ch0);
    if (ctx.queue_video_ch1) queue_destroy(ctx.queue_video_ch1);
    if (ctx.queue_audio) queue_destroy(ctx.queue_audio);
    ctx.queue_video_ch0 = ctx.queue_video_ch1 = ctx.queue_audio = nullptr;
}
