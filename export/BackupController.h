// SPDX-License-Identifier: GPL-3.0-or-later
// The export dialog: saves the chosen channel's current picture as a PNG file
// in the user's Pictures folder, or replays the open event block through the
// read thread in backup mode and has the clip sink write it as a .MOV file in
// the user's Movies folder, showing the progress every 0.2 s.
//
// Main thread only. Shown window-modally over the player window through the
// segue "toBackupPopup" (registerSegue), deleted when it closes. The dialog
// owns no export state: the sink (backup_sink.h) owns the writer, and every
// way the dialog leaves the screen during a clip export stops the feed,
// closes the writer and deletes the unfinished file.
#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>

class QButtonGroup;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTimer;

// A one-column group of radio buttons picked by row.
class RadioMatrix : public QWidget {
    Q_OBJECT
public:
    RadioMatrix(const QStringList& rows, QWidget* parent = nullptr);
    int selectedRow() const;
    void selectCellAtRow(int row);
    QRadioButton* cellAtRow(int row) const;

signals:
    // Another row became the chosen one (by the user or by selectCellAtRow).
    void activated();

private:
    QButtonGroup* m_group;
};

// What the dialog asks of the player window.
struct BackupWindowHooks {
    std::function<void()> play;              // the window's play/pause button action
    std::function<int(int ch)> prepareImage; // the channel's last key frame to the renderer
    std::function<void()> closed;            // the dialog left the screen: the window takes its player back
};

class BackupController : public QDialog {
    Q_OBJECT
public:
    BackupController(QWidget* parent, BackupWindowHooks hooks);
    ~BackupController() override;

    // Registers the dialog under "toBackupPopup"; the sender's window is its parent.
    static void registerSegue(BackupWindowHooks hooks);

    // Fields.
    int32_t g_img_width = 0;
    int32_t g_img_height = 0;
    QTimer* timer_progress = nullptr;

    // Outlets.
    RadioMatrix* Matrix_mode = nullptr;   // row 0 still picture, row 1 video clip
    RadioMatrix* Cam_Select = nullptr;    // row 0 channel 0, row 1 channel 1
    RadioMatrix* Audio_Select = nullptr;  // row 0 with sound, row 1 without
    QPushButton* Button_OK = nullptr;
    QPushButton* Button_Cancel = nullptr;
    QPushButton* Button_Done = nullptr;
    QProgressBar* Progress = nullptr;
    QFrame* Vertical_Line = nullptr;
    QLabel* Label_Progress = nullptr;
    QLabel* Label_Finish = nullptr;

    // True from the start of a clip export until its end is shown or it is stopped.
    bool exporting() const { return m_exporting; }

public slots:
    void Push_Mode();
    void Push_camMode();
    void Push_Audio();
    void Push_OK();
    void Push_Cancel();
    void Push_Done();
    bool onSaveImage();
    bool onSaveVideo();
    void updateProgress();
    void showFinish(bool failed);
    void cancelMP4();

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    void viewDidLoad();
    void viewDidAppear();
    void viewDidDisappear();
    // Stops a running clip export: no more frames, writer closed, the
    // unfinished clip deleted (a file of the clip's name stays as it was).
    void stopExport();
    void exportFailed();

    BackupWindowHooks m_hooks;
    bool m_exporting = false;
};
