// SPDX-License-Identifier: GPL-3.0-or-later
// The download popup: picks the download folder, asks the server again (off
// the main thread), starts the engine's download and polls its progress every
// 0.5 s until it completes (Done), fails (an alert that says what failed) or
// is cancelled.
// Opened through "toDownloadPopup" (update popup) or "settingtoDownloadPopup"
// (settings window) after setDownloadMode. Main thread only; the popup owns
// its FWDL_CTX from the check's result to Push_Cancel (or its destruction).
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>

#include "fwdl.h"
#include "update_check.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

// 1: the next download popup fetches firmware; 0: the viewer.
extern uint8_t g_downloadMode;
void setDownloadMode(uint8_t mode);

class DownloadController : public QDialog {
    Q_OBJECT
public:
    explicit DownloadController(QWidget* parent = nullptr);
    ~DownloadController() override;

    QLabel* Text_Path = nullptr;
    QLabel* Text_Progress = nullptr;
    QLabel* Text_Percentage = nullptr;
    QProgressBar* Indicator = nullptr;
    QPushButton* Button_Cancel = nullptr;

    QString downloadPath;
    FWDL_CTX* fwdl = nullptr;
    QTimer* timer = nullptr;

    // The download folder: the card's "update" folder in firmware mode when
    // the card has one, else the user's Documents folder. An update folder
    // that is a link leading off the card is refused (an alert, no check).
    static QString chooseDownloadFolder(bool firmware);

    void viewDidLoad();
    void viewDidAppear() {}
    void showAlert(const QString& text);
    // The "download failed" alert, followed by why (when not empty).
    void showFailure(const QString& why);
    // The alert that the card's update folder leads off the card.
    void showOutside();

public slots:
    void Push_Cancel();
    void downloadStatusCheck();

protected:
    void reject() override;

private:
    void checkDone(odr_update::CheckResult& result);
    QString runFailureText(int result) const;
    void scheduleCheck();
    void forgetTimer();
    void stopDownload();
    bool firmware_ = true;
    bool closing_ = false;
};
