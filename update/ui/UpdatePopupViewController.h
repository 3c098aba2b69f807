// SPDX-License-Identifier: GPL-3.0-or-later
// The update popup: for the camera firmware and for the viewer, either the
// server's newer version with a button that opens the download popup, or the
// up-to-date note. Opened by the start-up check through "toUpdatePopup"; it
// reads g_FIRMWARE_VERSION, g_VIEWER_VERSION and BB_VERSION as the check left
// them. Main thread only; the segue deletes it when it closes.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

class UpdatePopupViewController : public QDialog {
    Q_OBJECT
public:
    explicit UpdatePopupViewController(QWidget* parent = nullptr);

    QLabel* text_firmware = nullptr;
    QPushButton* button_firmware = nullptr;
    QLabel* text_viewer = nullptr;
    QPushButton* button_viewer = nullptr;
    QPushButton* button_GO = nullptr;

    // Fills the window from the records (each time it comes on screen).
    void viewDidAppear();
    void viewDidDisappear();

public slots:
    void push_firmwareButton();
    void push_viewerButton();
    void push_GoButton();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
};
