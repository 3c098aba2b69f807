// SPDX-License-Identifier: GPL-3.0-or-later
#include "alert.h"

#include "bundle.h"
#include "dispatch.h"
#include "segue.h"

#include <QAbstractButton>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <memory>
#include <mutex>
#include <vector>

namespace platform {
namespace {

std::mutex g_mutex;
std::function<int(const AlertInfo&)>& test_handler() {
    static std::function<int(const AlertInfo&)> h;
    return h;
}

AlertInfo make_info(const AlertSpec& spec, bool sheet) {
    AlertInfo info;
    info.message = spec.message.isEmpty() ? localized("POPUP_TITLE_WARNING") : spec.message;
    info.informative = spec.informative;
    QStringList keys = spec.button_keys.isEmpty() ? QStringList{QStringLiteral("BUTTON_OK")} : spec.button_keys;
    for (const QString& k : keys) info.buttons << localized(k);
    info.sheet = sheet;
    info.icon = spec.icon;
    return info;
}

// Builds the box; `buttons` receives the button widgets in order.
QMessageBox* make_box(QWidget* parent, const AlertInfo& info, std::vector<QAbstractButton*>* buttons) {
    auto* box = new QMessageBox(parent);
    box->setIcon(info.icon == AlertIcon::Information ? QMessageBox::Information : QMessageBox::Warning);
    box->setWindowTitle(info.message);
    box->setText(info.message);
    box->setInformativeText(info.informative);
    for (int i = 0; i < info.buttons.size(); ++i) {
        QMessageBox::ButtonRole role = i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole;
        buttons->push_back(box->addButton(info.buttons[i], role));
    }
    if (!buttons->empty()) {
        box->setDefaultButton(static_cast<QPushButton*>(buttons->front()));
        box->setEscapeButton(buttons->back());
    }
    return box;
}

int code_of(QMessageBox* box, const std::vector<QAbstractButton*>& buttons) {
    QAbstractButton* clicked = box->clickedButton();
    for (size_t i = 0; i < buttons.size(); ++i)
        if (buttons[i] == clicked) return kAlertFirstButton + static_cast<int>(i);
    return kAlertFirstButton + static_cast<int>(buttons.empty() ? 0 : buttons.size() - 1);
}

// Keeps a box above its window until it is answered: when the window is
// raised or activated again (by the program, or by a window manager that
// stacks it over the box), the box comes back on top. Lives as a child of
// the box, so it goes with it.
class KeepAbove : public QObject {
public:
    explicit KeepAbove(QMessageBox* box) : QObject(box), box_(box) {}
    bool eventFilter(QObject*, QEvent* ev) override {
        if (ev->type() == QEvent::WindowActivate || ev->type() == QEvent::ZOrderChange ||
            ev->type() == QEvent::Show) {
            QPointer<QMessageBox> box = box_;
            QTimer::singleShot(0, box_, [box] {
                if (!box || !box->isVisible()) return;
                box->raise();
                box->activateWindow();
            });
        }
        return false;
    }

private:
    QMessageBox* box_;
};

void keep_above_parent(QMessageBox* box, QWidget* parent) {
    if (!parent) return;
    parent->window()->installEventFilter(new KeepAbove(box));
}

std::function<int(const AlertInfo&)> current_handler() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return test_handler();
}

}  // namespace

void alert_set_test_handler(std::function<int(const AlertInfo&)> handler) {
    std::lock_guard<std::mutex> lock(g_mutex);
    test_handler() = std::move(handler);
}

namespace {

// Shows a box that deletes itself on close; the completion is tied to the
// box, so it is dropped when the box goes with its parent unanswered.
QMessageBox* open_box(QWidget* parent, const AlertInfo& info, Qt::WindowModality modality,
                      std::function<void(int)> completion) {
    if (auto handler = current_handler()) {
        int code = handler(info);
        if (completion) dispatch_async_main([completion, code] { completion(code); });
        return nullptr;
    }
    auto buttons = std::make_shared<std::vector<QAbstractButton*>>();
    QMessageBox* box = make_box(parent, info, buttons.get());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(modality);
    keep_above_parent(box, parent);
    QObject::connect(box, &QDialog::finished, box, [box, buttons, completion](int) {
        if (completion) completion(code_of(box, *buttons));
    });
    // open() would make any box window-modal. A sheet waits for the one
    // already up over its window.
    if (modality == Qt::WindowModal) segue_show_window_modal(box);
    else box->show();
    return box;
}

}  // namespace

QMessageBox* alert_open_modal(QWidget* parent, const AlertSpec& spec, std::function<void(int)> completion) {
    return open_box(parent, make_info(spec, false), Qt::ApplicationModal, std::move(completion));
}

QMessageBox* alert_show_sheet(QWidget* parent, const QString& informative, std::function<void(int)> completion) {
    AlertSpec spec;
    spec.informative = informative;
    return alert_show_sheet(parent, spec, std::move(completion));
}

QMessageBox* alert_show_sheet(QWidget* parent, const AlertSpec& spec, std::function<void(int)> completion) {
    return open_box(parent, make_info(spec, true), parent ? Qt::WindowModal : Qt::ApplicationModal,
                    std::move(completion));
}

}  // namespace platform
