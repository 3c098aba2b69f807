// SPDX-License-Identifier: GPL-3.0-or-later
#include "SettingViewController.h"
#include "SettingViewController_common.h"

#include <QLabel>
#include <QVBoxLayout>

// Builds a page with one word-wrapped text, kept at the top by the stretch below it; the page has
// no parent yet, so the caller takes ownership.
#define ODR_LOG_MODULE "settings"
#include "odr_log.h"

using namespace setting_view;

QWidget* SettingViewController::buildDiskTab()
{
    auto* tab = new QWidget;
    auto* col = new QVBoxLayout(tab);
    auto* text = new QLabel(tr_("SETUP_DISK_TEXT"), tab);
    text->setWordWrap(true);
    describe(text, tr_("SETUP_TAB_DISK"));
    col->addWidget(text);
    col->addStretch(1);
    return tab;
}
