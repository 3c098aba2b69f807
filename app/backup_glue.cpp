#include "backup_glue.h"

#include "BackupController.h"
#include "ViewController.h"
#include "engine_ref.h"
#include "openGLView.h"

void backup_register_segue()
{
    BackupWindowHooks hooks;
    hooks.play = [] {
        if (auto* vc = static_cast<ViewController*>(pctx().view_controller)) vc->Push_Button_Play();
    };
    hooks.prepareImage = [](int ch) {
        auto* view = static_cast<openGLView*>(pctx().gl_view);
        return view ? view->prepareImage(ch) : -1;
    };
    BackupController::registerSegue(std::move(hooks));
}
