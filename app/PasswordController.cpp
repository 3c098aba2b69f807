// SPDX-License-Identifier: GPL-3.0-or-later
#include "PasswordController.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <cstring>
#include <string.h>  // explicit_bzero

#include "ViewController.h"
#include "alert.h"
#include "app_text.h"
#include "cfs_read.h"
#include "player_ctx.h"
#include "segue.h"

QByteArray g_acceptedID;
QByteArray g_acceptedPassword;

namespace {

constexpr size_t kFieldSize = 80;  // user ID and password fields of a recording

// Overwrites the bytes before letting them go. Our copies are never shared
// (see ownCopy), so data() does not detach here.
void wipe(QByteArray& b)
{
    if (!b.isEmpty()) explicit_bzero(b.data(), static_cast<size_t>(b.size()));
    b.clear();
}

// A copy with a buffer of its own, so that wiping it touches nobody else's.
QByteArray ownCopy(const QByteArray& b) { return QByteArray(b.constData(), b.size()); }

// A stored text field: at most 80 bytes, up to its first NUL byte.
QByteArray fieldText(const char* field) { return QByteArray(field, static_cast<qsizetype>(strnlen(field, kFieldSize))); }

// True when the recording waiting in the read thread stores exactly this pair.
bool storedPairIs(const QByteArray& id, const QByteArray& password)
{
    char sid[kFieldSize];
    char spw[kFieldSize];
    bool same = CFS_READ_get_id(sid) == 1 && CFS_READ_get_password(spw) == 1 && fieldText(sid) == id;
    if (same) {
        QByteArray p = fieldText(spw);
        same = p == password;
        wipe(p);
    }
    explicit_bzero(spw, sizeof(spw));
    return same;
}

}  // namespace

// ------------------------------------------------------------ the window

void ViewController::PasswordCheck()
{
    // A report overtaken by another load, or by the thread's end: nothing waits.
    if (CFS_READ_password_pending() == 0) return;
    char id[kFieldSize];
    if (CFS_READ_get_id(id) == 0) {
        CFS_READ_password_release(&g_player_ctx);  // no recording open: the thread reports that itself
        return;
    }
    if (storedPairIs(g_acceptedID, g_acceptedPassword)) {
        CFS_READ_password_release(&g_player_ctx);
        return;
    }
    // Once per stop: Play pressed before the thread's report came has asked
    // already, and a second popup would replace the first (and an alert over
    // it) a moment later.
    const uint32_t stop = CFS_READ_password_stop();
    if (stop == m_passwordAskedFor) return;
    m_passwordAskedFor = stop;
    // Nothing plays until the password is given.
    setPlayImage("player_play.png");
    QMetaObject::invokeMethod(
        this, [this] { platform::segue_perform(QStringLiteral("toPasswordPopup"), this); }, Qt::QueuedConnection);
}

void ViewController::PasswordResult(bool ok, const QByteArray& ID, const QByteArray& password)
{
    if (!ok) return;
    // Only the recording that stores this very pair goes on: a popup left over
    // from an earlier load unlocks nothing else.
    if (CFS_READ_password_pending() == 1 && storedPairIs(ID, password)) {
        const bool plays = player_ctx_status(&g_player_ctx) == PB_PLAY;
        CFS_READ_password_release(&g_player_ctx);
        auto* vc = static_cast<ViewController*>(g_player_ctx.view_controller);
        if (vc && plays) vc->setPlayImage("player_pause.png");
    }
    wipe(g_acceptedID);
    wipe(g_acceptedPassword);
    g_acceptedID = ownCopy(ID);
    g_acceptedPassword = ownCopy(password);
}

void ViewController::PasswordCancelled()
{
    m_passwordAskedFor = 0;  // Play asks again
    if (CFS_READ_password_pending() == 0) return;
    // Nothing of the locked recording is shown: no position, no time.
    PLAYER_CTX& ctx = g_player_ctx;
    ctx.slider_total.store(0);
    ctx.slider_pos.store(0);
    player_ctx_set_time_text(&ctx, "");
    if (sliderTimer) sliderTimer->stop();
    m_pendingSliderValue = 0;
    m_sliderFromCode = true;
    Player_Slider->setMaximum(0);
    Player_Slider->setValue(0);
    m_sliderFromCode = false;
    Player_TimeText->setText(QString());
    setPlayImage("player_play.png");
}

bool ViewController::askPasswordAgain()
{
    if (CFS_READ_password_pending() == 0) return false;
    for (PasswordController* p : findChildren<PasswordController*>(Qt::FindDirectChildrenOnly))
        if (p->isOpen()) return true;
    PasswordCheck();
    return true;
}

// ------------------------------------------------------------- the popup

void PasswordController::registerSegue()
{
    platform::segue_register(QStringLiteral("toPasswordPopup"), [](QObject* sender) {
        auto* vc = qobject_cast<ViewController*>(sender);
        if (!vc) return;
        // A popup still open (or waiting for its turn) belongs to an earlier load.
        for (PasswordController* old : vc->findChildren<PasswordController*>(Qt::FindDirectChildrenOnly))
            if (old->isOpen()) old->reject();
        platform::segue_show_window_modal(new PasswordController(vc));
    });
}

void PasswordController::forgetAccepted()
{
    wipe(g_acceptedID);
    wipe(g_acceptedPassword);
}

PasswordController::PasswordController(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("PasswordController"));
    setWindowTitle(app_text("PASSWORD_TITLE"));

    auto* message = new QLabel(app_text("PASSWORD_MESSAGE"), this);
    message->setWordWrap(true);
    Text_ID = new QLineEdit(this);
    Text_ID->setObjectName(QStringLiteral("Text_ID"));
    Text_ID->setReadOnly(true);
    Text_ID->setFocusPolicy(Qt::NoFocus);
    Text_Password = new QLineEdit(this);
    Text_Password->setObjectName(QStringLiteral("Text_Password"));
    Text_Password->setEchoMode(QLineEdit::Password);
    Text_Password->setMaxLength(static_cast<int>(kFieldSize));
    Buttoon_OK = new QPushButton(app_text("BUTTON_OK"), this);
    Buttoon_OK->setObjectName(QStringLiteral("Buttoon_OK"));
    Buttoon_OK->setDefault(true);
    Button_Cancel = new QPushButton(app_text("BUTTON_CANCEL"), this);
    Button_Cancel->setObjectName(QStringLiteral("Button_Cancel"));

    const struct {
        QWidget* w;
        const char* name;
        const char* tip;
    } texts[] = {
        {Text_ID, "PASSWORD_LABEL_ID", "PASSWORD_TIP_ID"},
        {Text_Password, "PASSWORD_LABEL_PASSWORD", "PASSWORD_TIP_PASSWORD"},
        {Buttoon_OK, "BUTTON_OK", "PASSWORD_TIP_OK"},
        {Button_Cancel, "BUTTON_CANCEL", "PASSWORD_TIP_CANCEL"},
    };
    for (const auto& t : texts) {
        t.w->setAccessibleName(app_text(t.name));
        t.w->setToolTip(app_text(t.tip));
        t.w->setAccessibleDescription(app_text(t.tip));
    }

    auto* form = new QFormLayout();
    form->addRow(app_text("PASSWORD_LABEL_ID"), Text_ID);
    form->addRow(app_text("PASSWORD_LABEL_PASSWORD"), Text_Password);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(Button_Cancel);
    buttons->addWidget(Buttoon_OK);
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(message);
    lay->addLayout(form);
    lay->addLayout(buttons);
    setMinimumWidth(360);

    connect(Buttoon_OK, &QPushButton::clicked, this, &PasswordController::Push_OK);
    connect(Button_Cancel, &QPushButton::clicked, this, &PasswordController::Push_Cancel);
    viewDidLoad();
}

PasswordController::~PasswordController()
{
    wipe(string_password);
}

void PasswordController::viewDidLoad()
{
    m_hasStored = false;
    if (CFS_READ_has_password() != 1) return;
    char id[kFieldSize];
    if (CFS_READ_get_id(id) == 0) return;
    string_id = fieldText(id);
    char pw[kFieldSize];
    if (CFS_READ_get_password(pw) == 1) {
        string_password = fieldText(pw);
        Text_ID->setText(QString::fromUtf8(string_id));
        m_hasStored = true;
    }
    explicit_bzero(pw, sizeof(pw));
}

void PasswordController::viewDidAppear() {}

void PasswordController::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    Text_Password->setFocus();
    viewDidAppear();
}

void PasswordController::Push_OK()
{
    // The recording changed under the popup, or stores no password any more:
    // there is nothing to unlock, and nothing is woken.
    if (!m_hasStored) {
        reject();
        return;
    }
    QByteArray typed = Text_Password->text().toUtf8();
    const bool same = typed == string_password;
    wipe(typed);
    if (!same) {
        // No nested loop: the popup may be cancelled (and deleted) while the
        // alert is up; the alert then goes with it and nothing comes back here.
        platform::AlertSpec spec;
        spec.informative = app_text("POPUP_MESSAGE_INVALID_PASSWORD");
        QPointer<PasswordController> self(this);
        platform::alert_open_modal(this, spec, [self](int) {
            if (!self) return;
            self->Text_Password->selectAll();
            self->Text_Password->setFocus();
        });
        return;
    }
    ViewController::PasswordResult(true, string_id, string_password);
    accept();
}

void PasswordController::Push_Cancel() { reject(); }

void PasswordController::done(int r)
{
    // Setting a new text also drops the field's undo history.
    Text_Password->setText(QString());
    m_finished = true;
    QDialog::done(r);
    if (r != QDialog::Accepted)
        if (auto* vc = qobject_cast<ViewController*>(parentWidget())) vc->PasswordCancelled();
}
