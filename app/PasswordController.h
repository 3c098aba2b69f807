// SPDX-License-Identifier: GPL-3.0-or-later
// The password popup of a protected recording ("toPasswordPopup") and the
// window's last accepted user ID and password.
//
// Main thread only. When the read thread stops on a recording that stores a
// password, ViewController::PasswordCheck (defined with this class) lets it go
// on at once if the stored pair equals the accepted one, and otherwise opens
// this popup. The popup copies the stored pair when it is built, compares the
// typed text with the stored password byte for byte (UTF-8, case-sensitive)
// and on a match calls ViewController::PasswordResult, which lets the thread go
// on and remembers the pair. Until then the read thread drops every command of
// the window except a new load (CFS_READ_password_pending).
//
// Secrets: neither password is ever logged or shown. The popup owns its copy of
// the stored password and wipes it when it is destroyed; the typed text is
// wiped from our own buffers after the comparison and taken out of the field
// when the popup closes. g_acceptedPassword is wiped before it is replaced.
#pragma once

#include <QByteArray>
#include <QDialog>

class QLineEdit;
class QPushButton;

// The pair accepted last: empty at start-up and after every list scan.
extern QByteArray g_acceptedID;
extern QByteArray g_acceptedPassword;

class PasswordController : public QDialog {
    Q_OBJECT
public:
    // parent: the main window; the popup is shown window-modally over it.
    explicit PasswordController(QWidget* parent);
    ~PasswordController() override;

    // Registers "toPasswordPopup": the sender must be the main window.
    static void registerSegue();
    // Forgets the accepted pair (start-up, list scan, teardown).
    static void forgetAccepted();
    // On screen, or waiting for another sheet of the window to close.
    bool isOpen() const { return !m_finished; }

    QByteArray string_id;        // stored user ID of the recording (bytes as stored)
    QLineEdit* Text_ID = nullptr;
    QLineEdit* Text_Password = nullptr;  // shows no characters
    QPushButton* Buttoon_OK = nullptr;
    QPushButton* Button_Cancel = nullptr;

public slots:
    void viewDidLoad();
    void viewDidAppear();
    void Push_OK();
    void Push_Cancel();

protected:
    void done(int r) override;
    void showEvent(QShowEvent* e) override;

private:
    QByteArray string_password;  // stored password; wiped in the destructor
    bool m_hasStored = false;    // the stored pair could be read when the popup was built
    bool m_finished = false;     // answered or closed
};
