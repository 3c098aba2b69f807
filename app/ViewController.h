// SPDX-License-Identifier: GPL-3.0-or-later
// The main window and its controller: card and folder, recording list,
// transport and channel controls, time text, alerts and start-up/teardown.
//
// Every method runs on the main thread. The read thread reaches the window
// only through the frame callback (frame_callback.cpp), which posts or hands
// over calls to the main thread; the one field it reads directly is
// g_ChannelMode (atomic). The controller commands the read thread through
// g_player_ctx and CFS_READ_start only. It owns the frame queues and the
// decoders it creates in viewDidLoad (released by the delegate at the end,
// or by the destructor when the window goes first).
#pragma once

#include <QMainWindow>
#include <QMargins>
#include <QPointer>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "RecordingList.h"
#include "configManager.h"
#include "fwdl.h"
#include "sdinfo.h"
#include "view_mode.h"

class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QSlider;
class QTableView;
class QTimer;
class QGroupBox;
class QFrame;
class QHBoxLayout;
class openGLView;
class CustomWebView;
class MapController;
class AudioController;
struct tCFS_HANDLE;

class ViewController : public QMainWindow {
    Q_OBJECT
public:

    explicit ViewController(QWidget* parent = nullptr);
    ~ViewController() override;

    // Outlets.
    QTableView* TableView = nullptr;
    RecordingList* ArrayController = nullptr;
    QLineEdit* Text_Path = nullptr;
    QPushButton* Button_Path = nullptr;
    QGroupBox* BOX_Folder = nullptr;
    QLabel* Image_Logo = nullptr;
    QLabel* PathControl = nullptr;
    QGroupBox* Box_Controller = nullptr;
    QSlider* Player_Slider = nullptr;
    QSlider* Sound_slider = nullptr;
    QLabel* Player_TimeText = nullptr;
    QLabel* Player_DateText = nullptr;
    QPushButton* Button_Backup = nullptr;
    QPushButton* Button_CH = nullptr;
    QPushButton* Button_Single = nullptr;
    QPushButton* Button_Multi = nullptr;
    QPushButton* Button_REW = nullptr;
    QPushButton* Button_Play = nullptr;
    QPushButton* Button_FFW = nullptr;
    QPushButton* Button_Resize = nullptr;
    QPushButton* Button_Audio = nullptr;
    QPushButton* Button_Setting = nullptr;
    openGLView* Player_OPENGL = nullptr;
    CustomWebView* webView = nullptr;
    QLabel* mapOffText = nullptr;
    QPushButton* mapOnOffButton = nullptr;
    QLabel* mapGuideText = nullptr;
    MapController* map = nullptr;  // the map's state and actions
    QWidget* mapArea = nullptr;    // the web view with its texts and buttons over it

    // View mode: written on the main thread, read by the frame callback on the
    // read thread.
    std::atomic<int> g_ChannelMode{kViewChannel0};
    char b_LockSlider = 0;
    char isFirst = 1;
    std::optional<RecordingRow> m_current_objectDict;
    QString playButtonImage;  // "player_play.png" or "player_pause.png"
    float volume() const;  // the sound output's volume
    std::unique_ptr<AudioController> audioController;  // null: no sound output

    // Copies of the shared records.
    static tSDINFO get_SDINFO();
    static BB_SETTING get_SETTINGS();
    static tBB_VERSION get_BB_VERSION();
    static FIRMWARE_VERSION get_FIRMWARE_VERSION();
    static VIEWER_VERSION get_VIEWER_VERSION(bool server);

    int scanODR();
    QString getEventName(int code);
    bool checkNewPathAvailable(const char* path);
    bool PlayerPlay();
    bool PlayerFFW();
    bool PlayerREW();
    int selectedRow() const;
    // The export dialog's turns (backup_glue.cpp): a clip replays the open
    // event through the read thread (the play button's action); when the
    // dialog closes the player goes back, paused, to where the export found it.
    void exportReplay();
    void exportClosed();
    // Sent by the password popup after a correct entry (PasswordController.cpp).
    static void PasswordResult(bool ok, const QByteArray& ID, const QByteArray& password);
    // Sent by the password popup when it closes without a correct entry: the
    // slider and time text are cleared while the recording waits for its password.
    void PasswordCancelled();
    // While the open recording waits for its password: opens the popup again
    // (unless it is open) and returns true; otherwise false.
    bool askPasswordAgain();

public slots:
    void viewDidLoad();
    void viewDidAppear();
    void firmwareVersionCheck();

    void TableSelected();
    void Push_Path();
    // path: the file system's bytes (the command line's, or a second
    // launch's); shown decoded, opened as it is.
    void openODRfromOutside(const QByteArray& path);

    void Push_Button_Play();
    void Push_Button_Pause();
    void Push_Button_REW();
    void Push_Button_FFW();
    // Jumps to the slider's value: shows the key frames at or after it, or
    // with back (a step back) those at or before it.
    void SliderAction(bool back = false);
    void SliderLock(int state);
    void SliderClick();
    void slidingStopped();
    void Push_Button_CH();
    void Push_Button_Signle();
    void Push_Button_Multi();
    void Push_Button_Resize();
    void PlayerDoubleClick();
    void Push_Button_Audio();
    void Slider_Volume();
    void Push_Button_Backup();
    void Push_Button_Setting();
    void Push_MapOnOff();
    void keyUp(int qtKey);

    void PlayerPause();
    void PlayerRefresh();
    void inspect();
    // The read thread reached the end of the open event; showedFrame tells
    // whether its run showed any picture.
    void endOfEvent(bool showedFrame);
    // Play button picture: what a press would do now.
    void refreshPlayImage();
    void SetSliderMaxValue(int v);
    void SetSliderCurrentValue(int v);
    void SetTimeText();
    void showFailedAlert();
    void updateButtons();
    void UICustomizing();
    void PasswordCheck();
    void GPSUpdate(const void* fix);
    void _InputDataToQueue();
    void AudioPlayrate(float rate);

protected:
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* obj, QEvent* ev) override;

    // Window callbacks that only log.
    void awakeFromNib();
    void viewDidLayout();
    QSize windowWillResize(const QSize& proposed);

private:
    void showCameraCount(int maxCam);
    void buildLayout();
    void rootChange(const QString& shownPath);
    void selectRow(int row);
    void setPlayImage(const char* name);
    // Names of the icon-only buttons that change: as their picture shows.
    void refreshPlayName();
    void refreshSoundButton();
    // The checked states of the view buttons, from the view mode and channel.
    void refreshViewButtons();
    // The window-size button's picture and name: what a press does now.
    void refreshResizeButton();
    // Opens the selected row. Stopped: as a row click (queues emptied, the
    // status kept); playing: as PlayerPlay (the status kept for after the load).
    enum class OpenAs { Stopped, Playing };
    bool openSelectedRow(OpenAs how);
    // Moves the selection by delta rows, wrapping, and opens the row there.
    bool stepRow(int delta);
    // A read thread for the next explicit open after Esc ended the last one.
    void ensureReadThread();
    // Starts a read thread, stopped, with empty frame queues and no queued
    // sound (the one before must have ended).
    void startReadThread();
    void setFullScreenLayout(bool on);
    void translateControls();

    // The time text changes at most every 0.5 s (textTimer's chain); each
    // change waits for the next picture, or timeAloneTimer when none comes.
    QTimer* textTimer = nullptr;
    QTimer* timeAloneTimer = nullptr;
    bool m_timeTextDue = false;
    void applyTimeText();
    // Position reports come with every frame; the slider takes the latest at
    // most once per display refresh, since every repaint recomposes the window.
    QTimer* sliderTimer = nullptr;
    QPointer<QMessageBox> m_failedAlert;  // the failure alert on screen, if any
    QString m_failedAlertText;
    int m_pendingSliderValue = 0;
    // The read thread's password stop whose popup is up or on its way (0:
    // none, or it was cancelled): asked for once, by the thread's report or
    // by Play, whichever comes first.
    uint32_t m_passwordAskedFor = 0;
    void applySliderValue();
    // The slider (and the time text when due), brought up to date as the picture is presented.
    void applyWithPicture();
    tCFS_HANDLE* cfs_handle = nullptr;
    bool m_sliderFromCode = false;
    int m_sliderPressValue = -1;
    int m_sliderValue = 0;  // the position slider's value before its latest change
    // Ends in a row that showed no picture since the last one that did.
    int m_emptyEnds = 0;
    // Set while an export's clip has the read thread: the slider entry to go back to.
    int m_exportFrom = -1;
    QWidget* m_leftBox = nullptr;
    QHBoxLayout* m_topLayout = nullptr;
    QMargins m_windowedMargins;
    QRect m_windowedGeometry;
    // The control that had the keyboard before full screen.
    QPointer<QWidget> m_focusBeforeFullScreen;
    // The list's selected row when the key being pressed went down in the
    // list or the picture; kNoKeyDown when no key went down there.
    static constexpr int kNoKeyDown = -2;
    int m_rowAtKeyPress = kNoKeyDown;
    // Esc went down where the window takes it (see eventFilter).
    bool m_escDown = false;
};
