// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup_glue.h"

#include "BackupController.h"
#include "ViewController.h"
#include "player_ctx.h"
#include "openGLView.h"

void backup_register_segue()
{
    BackupWindowHooks hooks;
    // The hooks read g_player_ctx when called, not at registration, so while the controller is
    // null, play and closed do nothing.
    hooks.play = [] {
        if (auto* vc = static_cast<ViewController*>(g_player_ctx.view_controller)) vc->exportReplay();
    };
    hooks.closed = [] {
        if (auto* vc = static_cast<ViewController*>(g_player_ctx.view_controller)) vc->exportClosed();
    };
    hooks.prepareImage = [](int ch) {
        auto* view = static_cast<openGLView*>(g_player_ctx.gl_view);
        // With no picture view the caller gets -1 instead of a call through null.
        return view ? view->prepareImage(ch) : -1;
    };
    BackupController::registerSegue(std::move(hooks));
}
