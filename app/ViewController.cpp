// SPDX-License-Identifier: GPL-3.0-or-later
#include "ViewController.h"
#include "accessible_widgets.h"
#include "keyboard.h"
#include "backup_glue.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QSlider>
#include <QStandardPaths>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>


#include <cstring>
#include <ctime>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "AudioController.h"
#include "alert.h"
#include "catalog.h"
#define ODR_LOG_MODULE "app"
#include "odr_log.h"
#include "dispatch.h"
#include "cfs.h"
#include "cfs_read.h"
#include "dec.h"
#include "gl2.h"
#include "player_ctx.h"
#include "queue.h"
#include "window_state.h"
#include "frame_callback.h"
#include "openGLView.h"
#include "bundle.h"
#include "startup_records.h"
#include "userdirs.h"
#include "PasswordController.h"
#include "CustomWebView.h"
#include "MapController.h"
#include "embedded_window.h"
#include "sdcard.h"
#include "segue.h"
#include "app_text.h"
#include "SettingViewController.h"

namespace {

// The player context as the window uses it (main thread).
PLAYER_CTX& pctx() { return g_player_ctx; }
int32_t pctx_status() { return player_ctx_status(&g_player_ctx); }
void pctx_set_status(int32_t s) { player_ctx_set_status(&g_player_ctx, s); }
bool pctx_has_thread() { return g_player_ctx.read_thread_set.load() != 0; }

// The picture keeps this size (16:9) while the window changes; the whole
// window fits 1024 x 720.
constexpr int kViewWidth = 720;
constexpr int kViewHeight = 405;

QString documentsFolder() { return platform::user_documents_dir(); }

void logNow(const char* func, int line)
{
    time_t now = time(nullptr);
    char buf[64];
    ctime_r(&now, buf);
    odr_log(ODR_LOG_DIAG, ODR_LOG_MODULE, func, line, "%s", buf);
}

QString textOr(const char* key, const char* fallback)
{
    QString t = app_text(key);
    return t.isEmpty() ? QString::fromUtf8(fallback) : t;
}

// Reached by Tab and pressed with Space or Return; a click leaves the
// keyboard where it is (in the list, whose arrow keys open rows).
QPushButton* makeButton(QWidget* parent, const QString& text)
{
    auto* b = new QPushButton(text, parent);
    b->setFocusPolicy(Qt::TabFocus);
    return b;
}

// Keys that move the list's selection: the row they select is opened when
// the key is let go.
bool movesListSelection(int key)
{
    switch (key) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        return true;
    default:
        return false;
    }
}

// A left click on the slider's track jumps to the entry under the pointer
// (the toolkit's default moves one page).
class JumpClickStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* opt, const QWidget* w, QStyleHintReturn* ret) const override
    {
        if (hint == QStyle::SH_Slider_AbsoluteSetButtons) return Qt::LeftButton;
        return QProxyStyle::styleHint(hint, opt, w, ret);
    }
};

// The position slider, telling a value the pointer set (a click on the
// track, which jumps there) from one a key, the wheel or an assistive action
// set by steps.
class PositionSlider : public QSlider {
public:
    using QSlider::QSlider;
    bool pointerSets() const { return m_pointer; }

protected:
    // A double click's second press comes here too.
    void mousePressEvent(QMouseEvent* e) override
    {
        m_pointer = true;
        QSlider::mousePressEvent(e);
        m_pointer = false;
    }

private:
    bool m_pointer = false;
};

// The recording list: the row shown stays selected whatever moves the list.
// A table in single selection deselects a selected row that a Ctrl-move (the
// window turns Home and End into Ctrl+Home and Ctrl+End) or a Ctrl+click
// lands on; here it selects it again instead.
// Qt's table tells assistive technology that the keyboard went to the new
// current cell whenever the current cell changes, also while the keyboard
// is elsewhere (on Next, in the menu bar, during playback): there, the list
// tells only the row's selection change.
class RowList : public QTableView {
public:
    using QTableView::QTableView;

protected:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override
    {
        if (hasFocus()) QTableView::currentChanged(current, previous);
        else QAbstractItemView::currentChanged(current, previous);  // Qt's table adds only the focus report
    }

    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index, const QEvent* event) const override
    {
        const QItemSelectionModel::SelectionFlags flags = QTableView::selectionCommand(index, event);
        if (index.isValid() && (flags & QItemSelectionModel::Deselect))
            return QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
        return flags;
    }
};

// Runs fn once the window is on screen (mapped and exposed), checking every
// 20 ms for at most 2 s; then runs it anyway.
void whenExposed(QWidget* w, std::function<void()> fn, int tries = 100)
{
    QPointer<QWidget> guard(w);
    QTimer::singleShot(tries == 100 ? 0 : 20, w, [guard, fn = std::move(fn), tries]() mutable {
        if (!guard) return;
        QWindow* h = guard->windowHandle();
        if ((h && h->isExposed()) || tries <= 0) fn();
        else whenExposed(guard, std::move(fn), tries - 1);
    });
}

// The explanation of a control (tooltip and accessible description), from
// the localized texts. A control that shows a text (a text button, a label
// showing a value) is named by that text; one that shows none gets nameKey's
// short name.
void describe(QWidget* w, const char* tipKey, const char* nameKey = nullptr)
{
    const QString t = app_text(tipKey);
    w->setToolTip(t);
    w->setAccessibleDescription(t);
    if (nameKey) w->setAccessibleName(app_text(nameKey));
}

}  // namespace

ViewController::ViewController(QWidget* parent) : QMainWindow(parent)
{
    platform::accessible_widgets_install();
    platform::keyboard_install();
    buildLayout();
    viewDidLoad();
    backup_register_segue();
}

void ViewController::buildLayout()
{
    setWindowTitle(QStringLiteral("odrview"));
    auto* central = new QWidget(this);
    auto* top = m_topLayout = new QHBoxLayout(central);

    // Left: folder controls and the list, in a column of fixed width.
    auto* leftBox = m_leftBox = new QWidget(central);
    leftBox->setFixedWidth(270);
    auto* left = new QVBoxLayout(leftBox);
    left->setContentsMargins(0, 0, 0, 0);
    BOX_Folder = new QGroupBox(leftBox);
    auto* folderLay = new QVBoxLayout(BOX_Folder);
    Image_Logo = new QLabel(QStringLiteral("odrview"), BOX_Folder);
    Image_Logo->setAlignment(Qt::AlignCenter);
    auto* pathRow = new QHBoxLayout();
    Text_Path = new QLineEdit(BOX_Folder);
    Text_Path->setMinimumWidth(60);
    Text_Path->setReadOnly(true);
    Text_Path->setFocusPolicy(Qt::NoFocus);
    Button_Path = makeButton(BOX_Folder, textOr("BUTTON_FOLDER", "Folder..."));
    Button_Path->setObjectName(QStringLiteral("Button_Path"));
    pathRow->addWidget(Text_Path, 1);
    pathRow->addWidget(Button_Path);
    PathControl = new QLabel(BOX_Folder);
    PathControl->setTextInteractionFlags(Qt::NoTextInteraction);
    folderLay->addWidget(Image_Logo);
    folderLay->addLayout(pathRow);
    folderLay->addWidget(PathControl);
    left->addWidget(BOX_Folder);

    TableView = new RowList(leftBox);
    TableView->setObjectName(QStringLiteral("TableView"));
    TableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    TableView->setSelectionMode(QAbstractItemView::SingleSelection);
    TableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TableView->verticalHeader()->setVisible(false);
    TableView->horizontalHeader()->setStretchLastSection(true);
    TableView->setWordWrap(false);
    // Tab leaves the list for the next control (rows are chosen with the arrows).
    TableView->setTabKeyNavigation(false);
    TableView->setColumnWidth(0, 150);
    left->addWidget(TableView, 1);
    top->addWidget(leftBox);

    // Right: picture, controls and the map area.
    auto* right = new QVBoxLayout();
    Player_OPENGL = new openGLView(central);
    Player_OPENGL->setObjectName(QStringLiteral("Player_OPENGL"));
    Player_OPENGL->setFixedSize(kViewWidth, kViewHeight);
    right->addWidget(Player_OPENGL);

    Box_Controller = new QGroupBox(central);
    Box_Controller->setFixedWidth(kViewWidth);
    auto* ctl = new QVBoxLayout(Box_Controller);
    auto* position = new PositionSlider(Qt::Horizontal, Box_Controller);
    Player_Slider = position;
    Player_Slider->setObjectName(QStringLiteral("Player_Slider"));
    Player_Slider->setFocusPolicy(Qt::TabFocus);
    Player_Slider->setRange(0, 0);
    auto* jumpStyle = new JumpClickStyle;
    jumpStyle->setParent(Player_Slider);
    Player_Slider->setStyle(jumpStyle);
    ctl->addWidget(Player_Slider);
    auto* row = new QHBoxLayout();
    auto* row2 = new QHBoxLayout();
    Player_DateText = new QLabel(Box_Controller);
    Player_TimeText = new QLabel(Box_Controller);
    QStyle* st = style();
    Button_REW = makeButton(Box_Controller, QString());
    Button_REW->setIcon(st->standardIcon(QStyle::SP_MediaSkipBackward));
    Button_Play = makeButton(Box_Controller, QString());
    Button_FFW = makeButton(Box_Controller, QString());
    Button_FFW->setIcon(st->standardIcon(QStyle::SP_MediaSkipForward));
    Button_CH = makeButton(Box_Controller, textOr("BUTTON_CHANNEL", "CH"));
    Button_Single = makeButton(Box_Controller, textOr("BUTTON_SINGLE", "Single"));
    Button_Multi = makeButton(Box_Controller, textOr("BUTTON_MULTI", "Multi"));
    // The view buttons show which view is on (and CH whether channel 1 sets the pace).
    for (QPushButton* b : {Button_CH, Button_Single, Button_Multi}) b->setCheckable(true);
    Button_Backup = makeButton(Box_Controller, textOr("BUTTON_BACKUP", "Export"));
    Button_Setting = makeButton(Box_Controller, textOr("BUTTON_SETTING", "Settings"));
    Button_Resize = makeButton(Box_Controller, QString());
    Button_Audio = makeButton(Box_Controller, QString());
    Button_Audio->setIcon(st->standardIcon(QStyle::SP_MediaVolume));
    Sound_slider = new QSlider(Qt::Horizontal, Box_Controller);
    Sound_slider->setFocusPolicy(Qt::TabFocus);
    Sound_slider->setRange(0, 100);
    Sound_slider->setFixedWidth(100);
    row->addWidget(Player_DateText);
    row->addWidget(Player_TimeText);
    row->addStretch(1);
    row->addWidget(Button_REW);
    row->addWidget(Button_Play);
    row->addWidget(Button_FFW);
    row->addStretch(1);
    row->addWidget(Button_Audio);
    row->addWidget(Sound_slider);
    for (QPushButton* b : {Button_CH, Button_Single, Button_Multi, Button_Backup, Button_Setting})
        row2->addWidget(b);
    row2->addStretch(1);
    row2->addWidget(Button_Resize);
    ctl->addLayout(row);
    ctl->addLayout(row2);
    right->addWidget(Box_Controller);

    map = new MapController(this);
    mapArea = map->buildArea(central);
    mapArea->setMinimumHeight(120);
    webView = map->webView;
    mapOffText = map->mapOffText;
    mapOnOffButton = map->mapOnOffButton;
    mapGuideText = map->mapGuideText;
    right->addWidget(mapArea, 1);
    top->addLayout(right, 1);
    setCentralWidget(central);
    resize(1024, 720);

    // Tab order: folder, list, transport, view, export and settings, window
    // size, sound; the map (created last) follows.
    QWidget* const order[] = {Button_Path, TableView, Button_REW, Button_Play, Button_FFW, Player_Slider,
                              Button_CH, Button_Single, Button_Multi, Button_Backup, Button_Setting,
                              Button_Resize, Button_Audio, Sound_slider};
    for (size_t i = 1; i < std::size(order); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
    // Full screen from the keyboard: the desktop's key for it, and F11.
    auto* fullScreen = new QAction(this);
    QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::FullScreen);
    if (!keys.contains(QKeySequence(Qt::Key_F11))) keys.append(QKeySequence(Qt::Key_F11));
    fullScreen->setShortcuts(keys);
    fullScreen->setShortcutContext(Qt::WindowShortcut);
    fullScreen->setAutoRepeat(false);
    addAction(fullScreen);
    connect(fullScreen, &QAction::triggered, this, &ViewController::PlayerDoubleClick);

    // Actions.
    connect(Button_Path, &QPushButton::clicked, this, &ViewController::Push_Path);
    connect(Button_Play, &QPushButton::clicked, this, &ViewController::Push_Button_Play);
    connect(Button_REW, &QPushButton::clicked, this, &ViewController::Push_Button_REW);
    connect(Button_FFW, &QPushButton::clicked, this, &ViewController::Push_Button_FFW);
    // A press turns a view button over; the action decides, and the buttons
    // then show the view that is on.
    connect(Button_CH, &QPushButton::toggled, this, &ViewController::Push_Button_CH);
    connect(Button_Single, &QPushButton::toggled, this, &ViewController::Push_Button_Signle);
    connect(Button_Multi, &QPushButton::toggled, this, &ViewController::Push_Button_Multi);
    connect(Button_Backup, &QPushButton::clicked, this, &ViewController::Push_Button_Backup);
    connect(Button_Setting, &QPushButton::clicked, this, &ViewController::Push_Button_Setting);
    connect(Button_Resize, &QPushButton::clicked, this, &ViewController::Push_Button_Resize);
    connect(Button_Audio, &QPushButton::clicked, this, &ViewController::Push_Button_Audio);
    connect(Sound_slider, &QSlider::valueChanged, this, [this] {
        refreshSoundButton();
        if (!m_sliderFromCode) Slider_Volume();
    });
    connect(Player_Slider, &QSlider::sliderPressed, this, [this] {
        m_sliderPressValue = Player_Slider->value();
        SliderLock(1);
    });
    connect(Player_Slider, &QSlider::sliderReleased, this, [this] {
        SliderLock(0);
        slidingStopped();
        // A click has jumped already when it was pressed; a drag jumps now.
        if (Player_Slider->value() != m_sliderPressValue) SliderAction();
    });
    connect(Player_Slider, &QSlider::valueChanged, this, [this, position](int value) {
        const int before = std::exchange(m_sliderValue, value);
        if (m_sliderFromCode || Player_Slider->isSliderDown()) return;
        // A step back (a key, the wheel, an assistive action) shows the
        // picture at or before the new value: the one after it may be the
        // picture shown already. A step forward and a pointer jump show the
        // picture at or after it.
        SliderAction(value < before && !position->pointerSets());
    });
    connect(Player_OPENGL, &openGLView::doubleClicked, this, &ViewController::PlayerDoubleClick);
    connect(Player_OPENGL, &openGLView::fullScreenChanged, this, &ViewController::setFullScreenLayout);
    connect(Player_OPENGL, &openGLView::presenting, this, &ViewController::applyWithPicture);
    translateControls();
    awakeFromNib();
    qApp->installEventFilter(this);
}

void ViewController::translateControls()
{
    describe(Button_Path, "TIP_FOLDER");
    describe(Text_Path, "TIP_PATH", "TIP_PATH");
    describe(PathControl, "TIP_PATH");
    describe(TableView, "TIP_LIST", "NAME_LIST");
    describe(Player_OPENGL, "TIP_VIEW", "NAME_VIEW");
    describe(Player_Slider, "TIP_SLIDER", "NAME_POSITION");
    describe(Player_DateText, "TIP_DATE");
    describe(Player_TimeText, "TIP_TIME");
    describe(Button_REW, "TIP_REW", "NAME_PREVIOUS");
    describe(Button_FFW, "TIP_FFW", "NAME_NEXT");
    describe(Button_CH, "TIP_CHANNEL");
    describe(Button_Single, "TIP_SINGLE");
    describe(Button_Multi, "TIP_MULTI");
    describe(Button_Backup, "TIP_BACKUP");
    describe(Button_Setting, "TIP_SETTING");
    describe(Sound_slider, "TIP_VOLUME", "TIP_VOLUME");
    refreshPlayName();
    refreshSoundButton();
    refreshResizeButton();
    refreshViewButtons();
}

// Full screen: the picture alone fills the screen, without margins; the
// view takes its real size from the resize that follows.
void ViewController::setFullScreenLayout(bool on)
{
    if (on) {
        // The picture, the one control left, has the keyboard (Space plays,
        // the arrows open rows, Esc leaves); whichever control had it gets
        // it back afterwards. Taken before the others hide, so that the
        // keyboard does not wander into a window that is going away.
        m_focusBeforeFullScreen = QApplication::focusWidget();
        if (!m_focusBeforeFullScreen) m_focusBeforeFullScreen = focusWidget();
        if (QApplication::activeWindow() && QApplication::activeWindow() != this)
            QApplication::setActiveWindow(this);
        Player_OPENGL->setFocusPolicy(Qt::StrongFocus);
        Player_OPENGL->setFocus(Qt::OtherFocusReason);
    }
    m_leftBox->setVisible(!on);
    Box_Controller->setVisible(!on);
    mapArea->setVisible(!on);
    if (QWidget* bar = menuWidget()) bar->setVisible(!on);  // menuBar() would make one
    if (on) {
        m_windowedMargins = m_topLayout->contentsMargins();
        m_topLayout->setContentsMargins(0, 0, 0, 0);
        Player_OPENGL->setMinimumSize(0, 0);
        Player_OPENGL->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        m_windowedGeometry = geometry();
        // Without a window manager nobody else gives the window the screen.
        if (QScreen* s = screen()) setGeometry(s->geometry());
        showFullScreen();
    } else {
        m_topLayout->setContentsMargins(m_windowedMargins);
        showNormal();
        Player_OPENGL->setFixedSize(kViewWidth, kViewHeight);
        if (m_windowedGeometry.isValid()) setGeometry(m_windowedGeometry);
        QWidget* back = m_focusBeforeFullScreen;
        if (!back || back == Player_OPENGL || !back->isVisible() || !back->isEnabled()) back = TableView;
        if (back->window() == this) back->setFocus(Qt::OtherFocusReason);
        else embedded_window::focus_control(back, Qt::OtherFocusReason);
        Player_OPENGL->setFocusPolicy(Qt::NoFocus);
        m_focusBeforeFullScreen = nullptr;
    }
}

void ViewController::awakeFromNib() { ODR_LOG("#############\n"); }

void ViewController::viewDidLayout() { ODR_LOG("#############\n"); }

QSize ViewController::windowWillResize(const QSize& proposed)
{
    ODR_LOG("%f * %f\n", static_cast<double>(proposed.width()), static_cast<double>(proposed.height()));
    return proposed;
}

void ViewController::resizeEvent(QResizeEvent* e)
{
    windowWillResize(e->size());
    QMainWindow::resizeEvent(e);
    refreshResizeButton();
    viewDidLayout();
}

void ViewController::inspect() { PlayerPlay(); }

ViewController::~ViewController()
{
    qApp->removeEventFilter(this);
    PLAYER_CTX& ctx = pctx();
    if (pctx_has_thread()) destroy_READ_Thread(&ctx);
    PasswordController::forgetAccepted();
    if (textTimer) textTimer->stop();
    if (timeAloneTimer) timeAloneTimer->stop();
    sdcard_unregister_disk_callbacks();
    if (ctx.queue_video_ch0) queue_destroy(ctx.queue_video_ch0);
    if (ctx.queue_video_ch1) queue_destroy(ctx.queue_video_ch1);
    if (ctx.queue_audio) queue_destroy(ctx.queue_audio);
    ctx.queue_video_ch0 = ctx.queue_video_ch1 = ctx.queue_audio = nullptr;
    audioController.reset();  // the read thread has ended: no more sound comes
    // The decoders belong to the application's end; release them here as well
    // when the window goes first, so nothing is left behind.
    if (ctx.dec_ch0) DEC_close(ctx.dec_ch0);
    if (ctx.dec_ch1) DEC_close(ctx.dec_ch1);
    ctx.dec_ch0 = ctx.dec_ch1 = nullptr;
    if (cfs_handle) cfs_close(cfs_handle);
    cfs_handle = nullptr;
    if (ctx.view_controller == this) ctx.view_controller = nullptr;
    if (ctx.gl_view == Player_OPENGL) ctx.gl_view = nullptr;
}

void ViewController::viewDidLoad()
{
    ODR_LOG("#############\n");
    isFirst = 1;
    m_current_objectDict.reset();
    cfs_handle = nullptr;
    b_LockSlider = 0;
    g_ChannelMode = kViewChannel0;
    g_lastSelectedRow = -1;
    SettingViewController_registerSegue(this);  // "toSetting"

    if (sdcard_scan(0)) {
        Text_Path->setText(QString::fromUtf8(SDINFO.path));
        PathControl->setText(QUrl::fromLocalFile(QString::fromUtf8(SDINFO.path)).toString());
    } else {
        Text_Path->setText(documentsFolder());
        PathControl->setText(QUrl::fromLocalFile(documentsFolder()).toString());
    }
    sdcard_register_disk_callbacks();

    startup_read_records();  // SETTINGS, BB_VERSION, model and firmware version

    if (SDINFO.valid) Text_Path->setText(QString::fromUtf8(SDINFO.path));
    updateButtons();

    TableView->setModel(ArrayController = new RecordingList(this));
    TableView->setColumnWidth(RecordingList::DateColumn, 150);
    connect(TableView, &QTableView::clicked, this, [this] {
        // A click on the row that waits for its password asks for it again.
        if (selectedRow() == g_lastSelectedRow && askPasswordAgain()) return;
        TableSelected();
    });

    PLAYER_CTX& ctx = pctx();
    ctx.queue_video_ch0 = queue_create(QUEUE_VIDEO_SIZE, nullptr);
    ctx.queue_video_ch1 = queue_create(QUEUE_VIDEO_SIZE, nullptr);
    ctx.queue_audio = queue_create(QUEUE_AUDIO_SIZE, nullptr);

    ctx.dec_ch0 = nullptr;
    ctx.dec_ch1 = nullptr;
    DEC_init();
    DEC_open(&ctx.dec_ch0);
    DEC_open(&ctx.dec_ch1);

    pctx_set_status(PB_PAUSE);
    ctx.view_controller = this;
    ctx.gl_view = Player_OPENGL;
    ctx.cur_channel.store(0);
    ctx.jump_frame.store(-1);
    ctx.last_iframe_ch0.store(-1);
    ctx.last_iframe_ch1.store(-1);
    PasswordController::forgetAccepted();
    PasswordController::registerSegue();

    audioController = AudioController::create();
    setPlayImage("player_play.png");
    SetTimeText();
    UICustomizing();
}

void ViewController::showEvent(QShowEvent* e)
{
    QMainWindow::showEvent(e);
    viewDidAppear();
}

void ViewController::viewDidAppear()
{
    ODR_LOG("#############\n");
    m_sliderFromCode = true;
    Sound_slider->setValue(static_cast<int>(volume() * 100.f + 0.5f));
    m_sliderFromCode = false;
    if (isFirst == 1) {
        map->setDefaults();
        // The new window takes the keyboard, in the list: the arrow keys open
        // rows through the list's own handling. Without a window manager
        // nothing else would make the window active before a click.
        activateWindow();
        TableView->setFocus(Qt::OtherFocusReason);
        if (SDINFO.valid == 1) {
            if (SDINFO.notWritable == 1) {
                // Once, over the window, when the window is on screen.
                whenExposed(this, [this] {
                    platform::AlertSpec spec;
                    spec.informative = app_text("POPUP_MESSAGE_FORMAT");
                    platform::alert_show_sheet(this, spec, [](int r) { ODR_LOG("%ld\n", static_cast<long>(r)); });
                });
            }
            g_ChannelMode = kViewChannel0;
            if (Player_OPENGL) {
                Player_OPENGL->initGL();
                Player_OPENGL->prepareOpenGL();
                Player_OPENGL->setChannelMode(kViewChannel0);
            }
            QMetaObject::invokeMethod(
                this,
                [this] {
                    scanODR();
                    firmwareVersionCheck();
                },
                Qt::QueuedConnection);
        }
        isFirst = 0;
    } else {
        isFirst = 0;
    }
    ODR_LOG("######\n");
    ODR_PLOG("bundlePath : %s", QCoreApplication::applicationDirPath().toUtf8().constData());
}

void ViewController::firmwareVersionCheck() { update_check_at_startup(this); }

tSDINFO ViewController::get_SDINFO() { return SDINFO; }
BB_SETTING ViewController::get_SETTINGS() { return SETTINGS; }
tBB_VERSION ViewController::get_BB_VERSION() { return BB_VERSION; }
FIRMWARE_VERSION ViewController::get_FIRMWARE_VERSION() { return g_FIRMWARE_VERSION; }
VIEWER_VERSION ViewController::get_VIEWER_VERSION(bool server) { return g_VIEWER_VERSION[server ? 1 : 0]; }

// ---------------------------------------------------------------- the list

QString ViewController::getEventName(int code)
{
    static const char* keys[] = {
        "EVENTNAME_NORMAL",       "EVENTNAME_EMERGENCY",     "EVENTNAME_IMPACT",         "EVENTNAME_OVERSPEED",
        "EVENTNAME_SUDDENSTOP",   "EVENTNAME_SUDDENFAST",    "EVENTNAME_PARKING_ENTER",  "EVENTNAME_PARKING_LEAVE",
        "EVENTNAME_MOTION",       "EVENTNAME_PARKING",       "EVENTNAME_WIFISTART",      "EVENTNAME_WIFICONNECTION",
        "EVENTNAME_WIFIEND",
    };
    if (code >= 0 && code <= 12) return app_text(keys[code]);
    return app_text("EVENTNAME_UNKNOWN");
}

int ViewController::selectedRow() const
{
    if (!TableView || !TableView->selectionModel()) return -1;
    const QModelIndexList rows = TableView->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void ViewController::selectRow(int row)
{
    QModelIndex idx = ArrayController->index(row, 0);
    TableView->selectionModel()->select(idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    TableView->selectionModel()->setCurrentIndex(idx, QItemSelectionModel::NoUpdate);
    TableView->scrollTo(idx);
}

int ViewController::scanODR()
{
    logNow(__func__, __LINE__);
    PLAYER_CTX& ctx = pctx();
    ctx.thread_run.store(0);
    if (ArrayController->count() > 0) {
        ArrayController->removeAll();
        ODR_LOG_RAW("\n");
    }
    PasswordController::forgetAccepted();
    destroy_READ_Thread(&ctx);
    // The last recording's position goes with the list; the new list's
    // pictures report their own.
    ctx.slider_pos.store(0);
    ctx.slider_total.store(0);
    player_ctx_set_time_text(&ctx, "");
    if (sliderTimer) sliderTimer->stop();
    m_sliderFromCode = true;
    Player_Slider->setRange(0, 0);
    m_sliderFromCode = false;
    SetTimeText();
    applyTimeText();  // at once: the old time must not stand beside the new list
    startReadThread();
    m_emptyEnds = 0;
    refreshPlayImage();

    // One pass over the root: collected, sorted once, logged once per folder.
    const CatalogResult found = catalog_scan(SDINFO.path, SDINFO.flatFolder != 0, SDINFO.hasEvent == 1,
                                             sizeof(ctx.open_path));
    for (const CatalogFolder& f : found.folders)
        ODR_LOG("%s : %d files, %d rows\n", f.folder.c_str(), f.files, f.rows);
    ODR_LOG_RAW("############################################\n");
    ODR_LOG_RAW("ODR SCAN START\n");
    ODR_LOG_RAW("TOTAL : %d\tNORMAL : %d\tEVENT : %d\n", found.normal_files + found.event_files, found.normal_files,
                found.event_files);
    for (const std::string& path : found.too_long)
        ODR_LOG("path too long to open (%zu bytes), skipped: %s\n", path.size(), path.c_str());
    for (const std::string& path : found.failed)
        ODR_LOG("failed to cfs_load %s\n", path.c_str());
    QVector<RecordingRow> rows;
    rows.reserve(static_cast<qsizetype>(found.rows.size()));
    for (const CatalogRow& c : found.rows) {
        RecordingRow r;
        r.dateTime = QString::fromStdString(c.date_time());
        r.event_id = c.event_id;
        r.eventName = getEventName(r.event_id);
        r.isEventFolder = false;
        r.maxCam = c.cam_count;
        r.filepos = c.filepos;
        r.event_idx = c.event_idx;
        r.path = QByteArray::fromStdString(c.path);
        r.filename = QFile::decodeName(r.path);
        rows.push_back(std::move(r));
    }
    ArrayController->setAll(std::move(rows));
    ODR_LOG_RAW("ODR SCAN FINISH(%d)\n", ArrayController->count());
    ODR_LOG_RAW("############################################\n");
    TableView->reset();
    if (ArrayController->count() > 0) selectRow(0);
    int opened = g_lastSelectedRow;
    TableSelected();
    // Opening the first row has woken the read thread already; a second wake
    // would make it show the block's next key frame instead of its first.
    if (g_lastSelectedRow == opened) CFS_READ_start(&ctx);
    logNow(__func__, __LINE__);
    return ArrayController->count();
}

void ViewController::TableSelected()
{
    int sel = selectedRow();
    // The row opened last is open already, unless Esc ended its read thread.
    if (g_lastSelectedRow == sel && pctx_has_thread()) return;
    ODR_LOG("%ld %ld %ld\n", static_cast<long>(sel), static_cast<long>(sel >= 0 ? 0 : -1), static_cast<long>(sel));
    openSelectedRow(OpenAs::Stopped);
}

void ViewController::ensureReadThread()
{
    if (pctx_has_thread()) return;
    startReadThread();
}

void ViewController::startReadThread()
{
    PLAYER_CTX& ctx = pctx();
    // What the last thread left in the queues (a hand-over it gave up on its
    // way out) belongs to the recording it played.
    queue_reset(ctx.queue_video_ch0);
    queue_reset(ctx.queue_video_ch1);
    queue_reset(ctx.queue_audio);
    if (audioController) {
        audioController->clear();
        audioController->playWhenReady();
    }
    ctx.saved_status.store(PB_STOP);
    pctx_set_status(PB_STOP);
    init_CFS_READ_Thread(&ctx);
}

bool ViewController::openSelectedRow(OpenAs how)
{
    PLAYER_CTX& ctx = pctx();
    int sel = selectedRow();
    if (sel < 0) return false;
    m_current_objectDict = ArrayController->row(sel);
    const RecordingRow& r = *m_current_objectDict;
    const QByteArray& fn = r.path;
    if (how == OpenAs::Stopped) {
        ODR_LOG("item(%lu) datetime : %s\neventname : %s\t is Event Folder : %d\tmaxCam : %ld\tfilepos : %lu\t "
                "event_idx : %ld\tevent_id : %ld\nfilename : %s\n",
                static_cast<unsigned long>(sel), r.dateTime.toUtf8().constData(), r.eventName.toUtf8().constData(),
                r.isEventFolder ? 1 : 0, static_cast<long>(r.maxCam), static_cast<unsigned long>(r.filepos),
                static_cast<long>(r.event_idx), static_cast<long>(r.event_id), fn.constData());
    }
    if (static_cast<size_t>(fn.size()) >= sizeof(ctx.open_path)) {
        ODR_LOG("path too long to open (%lld bytes), refused\n", static_cast<long long>(fn.size()));
        return false;
    }
    ensureReadThread();
    if (Player_OPENGL) Player_OPENGL->screenReset();
    if (r.dateTime.size() >= 10) Player_DateText->setText(r.dateTime.left(10));
    ctx.max_cam.store(r.maxCam);
    showCameraCount(r.maxCam);
    if (how == OpenAs::Stopped) {
        m_sliderFromCode = true;
        Player_Slider->setMaximum(ctx.slider_total.load());
        m_sliderFromCode = false;
        if (audioController) {
            audioController->clear();
            audioController->playWhenReady();
        }
        g_lastSelectedRow = sel;
        queue_reset(ctx.queue_video_ch0);
        queue_reset(ctx.queue_video_ch1);
        queue_reset(ctx.queue_audio);
        ctx.skip_pframes.store(0);
    }
    frame_callback_row_opened();
    player_ctx_post_load(&ctx, fn.constData(), r.filepos, pctx_status());
    ODR_LOG("next file : %s\n", fn.constData());
    CFS_READ_start(&ctx);
    if (how == OpenAs::Playing) setPlayImage("player_pause.png");
    return true;
}

// ---------------------------------------------------------- root changes

bool ViewController::checkNewPathAvailable(const char* path)
{
    int count = sdcard_check_new_path(path);
    updateButtons();
    return count >= 1;
}

void ViewController::rootChange(const QString& shownPath)
{
    PLAYER_CTX& ctx = pctx();
    destroy_READ_Thread(&ctx);
    if (ctx.dec_ch0) DEC_close(ctx.dec_ch0);
    if (ctx.dec_ch1) DEC_close(ctx.dec_ch1);
    ctx.dec_ch0 = nullptr;
    ctx.dec_ch1 = nullptr;
    DEC_open(&ctx.dec_ch0);
    DEC_open(&ctx.dec_ch1);
    Text_Path->setText(shownPath);
    g_lastSelectedRow = -1;
    QMetaObject::invokeMethod(
        this,
        [this] {
            scanODR();
            startup_reload_settings();
        },
        Qt::QueuedConnection);
}

void ViewController::Push_Path()
{
    ODR_LOG("\n");
    // Stopped, not woken; a row still loading is loaded first and stops then.
    player_ctx_command(&pctx(), [](int32_t) -> PLAYER_COMMAND { return {PB_STOP, PLAYER_JUMP_KEEP}; });
    refreshPlayImage();
    auto* panel = new QFileDialog(this);
    panel->setObjectName(QStringLiteral("folderPanel"));
    panel->setFileMode(QFileDialog::Directory);
    panel->setOption(QFileDialog::ShowDirsOnly, true);
    panel->setOption(QFileDialog::ReadOnly, true);
    panel->setOption(QFileDialog::DontUseNativeDialog, true);
    panel->setDirectory(Text_Path->text());
    connect(panel, &QFileDialog::finished, this, [this, panel](int result) {
        panel->hide();
        if (result != QDialog::Accepted) return;
        const QStringList files = panel->selectedFiles();
        if (files.isEmpty()) return;
        QByteArray p = QFile::encodeName(files.first());
        if (!checkNewPathAvailable(p.constData())) return;
        ODR_LOG_RAW("%s\n", p.constData());
        rootChange(files.first());
    });
    // A sheet: when it closes, this window has the keyboard again, on Folder...
    platform::segue_show_window_modal(panel);
}

void ViewController::openODRfromOutside(const QByteArray& path)
{
    ODR_LOG("!!!!!!!!!!!!!!!!!!!\n");
    if (pctx().backup_mode.load() == 1) return;
    if (!checkNewPathAvailable(path.constData())) return;
    pctx_set_status(PB_STOP);
    refreshPlayImage();
    QPointer<ViewController> self(this);
    const QString shown = QFile::decodeName(path);
    QTimer::singleShot(1500, this, [self, shown] {
        if (self) self->rootChange(shown);
    });
}

// ------------------------------------------------------------ transport

void ViewController::setPlayImage(const char* name)
{
    playButtonImage = QString::fromLatin1(name);
    const QPixmap picture = platform::bundle_image(QString::fromLatin1(name));
    const QIcon icon = picture.isNull() ? QIcon() : QIcon(picture);
    if (!icon.isNull()) {
        Button_Play->setIcon(icon);
        Button_Play->setText(QString());
    } else {
        Button_Play->setText(std::strcmp(name, "player_play.png") == 0 ? QStringLiteral("\u25B6")
                                                                       : QStringLiteral("\u23F8"));
    }
    refreshPlayName();
}

// The play button is named as its picture shows: Play or Pause.
void ViewController::refreshPlayName()
{
    const bool pause = playButtonImage == QLatin1String("player_pause.png");
    describe(Button_Play, pause ? "TIP_PAUSE" : "TIP_PLAY", pause ? "NAME_PAUSE" : "NAME_PLAY");
}

// The sound button shows and is named by what the volume is: on or off.
void ViewController::refreshSoundButton()
{
    const bool on = Sound_slider->value() > 0;
    Button_Audio->setIcon(style()->standardIcon(on ? QStyle::SP_MediaVolume : QStyle::SP_MediaVolumeMuted));
    describe(Button_Audio, "TIP_AUDIO", on ? "NAME_SOUND_ON" : "NAME_SOUND_OFF");
}

void ViewController::refreshPlayImage()
{
    const int st = pctx_status();
    const bool running = st == PB_PLAY || st == PB_JUMP || st == PB_CHANGE_CH ||
                         (st == PB_LOAD && pctx().saved_status.load() == PB_PLAY);
    const char* want = running ? "player_pause.png" : "player_play.png";
    if (playButtonImage != QLatin1String(want)) setPlayImage(want);
}

void ViewController::Push_Button_Play()
{
    ODR_LOG("\n");
    m_emptyEnds = 0;
    if (askPasswordAgain()) return;  // nothing plays before its password
    if (!pctx_has_thread()) {
        // Esc ended the read thread: open the selected row again, playing.
        if (selectedRow() < 0) return;
        ensureReadThread();
        pctx_set_status(PB_PLAY);
        g_lastSelectedRow = selectedRow();
        PlayerPlay();
        return;
    }
    // A row still loading (Space right after a key opened it) is loaded
    // first; the press then acts on it as the button shows it: it plays once
    // loaded, or, when it is to play on (the button shows Pause), it pauses.
    bool pause = false;
    player_ctx_command(&pctx(), [&](int32_t st) -> PLAYER_COMMAND {
        pause = st == PB_PLAY;
        return {pause ? PB_PAUSE : PB_PLAY, PLAYER_JUMP_KEEP};
    });
    if (pause) {
        if (audioController) audioController->pause();
        setPlayImage("player_play.png");
        return;
    }
    setPlayImage("player_pause.png");
    CFS_READ_start(&pctx());
    if (audioController) audioController->playWhenReady();
}

void ViewController::Push_Button_Pause()
{
    ODR_LOG("\n");
    PlayerPause();
}

void ViewController::Push_Button_REW()
{
    ODR_LOG("\n");
    PlayerREW();
}

void ViewController::Push_Button_FFW()
{
    ODR_LOG("\n");
    PlayerFFW();
}

void ViewController::PlayerPause()
{
    player_ctx_command(&pctx(), [](int32_t) -> PLAYER_COMMAND { return {PB_PAUSE, PLAYER_JUMP_KEEP}; });
    if (audioController) audioController->pause();
}

bool ViewController::stepRow(int delta)
{
    int n = ArrayController->count();
    if (n <= 0) return false;
    g_lastSelectedRow = -1;
    int sel = selectedRow();
    int row;
    if (delta > 0) row = (sel < 0 || sel >= n - 1) ? 0 : sel + 1;
    else row = (sel <= 0) ? n - 1 : sel - 1;
    selectRow(row);
    if (audioController) audioController->clear();
    if (pctx_status() != PB_PLAY) TableSelected();
    else PlayerPlay();
    return true;
}

bool ViewController::PlayerFFW() { return stepRow(1); }

bool ViewController::PlayerREW() { return stepRow(-1); }

bool ViewController::PlayerPlay() { return openSelectedRow(OpenAs::Playing); }

void ViewController::endOfEvent(bool showedFrame)
{
    if (showedFrame) {
        m_emptyEnds = 0;
        PlayerFFW();
        return;
    }
    // A row without pictures: when not playing, it stays selected.
    if (pctx_status() != PB_PLAY) return;
    // Playing: go on to the next row, but around the list once at most.
    if (++m_emptyEnds >= ArrayController->count()) {
        m_emptyEnds = 0;
        pctx_set_status(PB_STOP);
        refreshPlayImage();
        showFailedAlert();
        return;
    }
    PlayerFFW();
}

void ViewController::SliderAction(bool back)
{
    ODR_LOG("%f\n", static_cast<double>(Player_Slider->value()));
    if (CFS_READ_password_pending()) return;
    PLAYER_CTX& ctx = pctx();
    const int value = Player_Slider->value();
    bool wake = false;
    // A row still loading is loaded first; the command then acts on it.
    player_ctx_command(&ctx, [&](int32_t st) -> PLAYER_COMMAND {
        if (st == PB_PAUSE || st == PB_STOP) {
            wake = true;
            return {PB_STOP, value, back};
        }
        return {PB_JUMP, value, back};
    });
    if (wake) CFS_READ_start(&ctx);
}

void ViewController::SliderLock(int state)
{
    b_LockSlider = state == 1 ? 1 : 0;
    ODR_PLOG("%ld %ld", 1L, static_cast<long>(state));
}

void ViewController::SliderClick() { ODR_LOG("\n"); }

void ViewController::slidingStopped() { ODR_PLOG("Stop sliding"); }

void ViewController::SetSliderMaxValue(int v)
{
    if (Player_Slider->maximum() == v) return;
    m_sliderFromCode = true;
    Player_Slider->setMaximum(v);
    m_sliderFromCode = false;
}

void ViewController::SetSliderCurrentValue(int v)
{
    // Shown with the next picture (presenting), or after a short while when
    // no picture comes, so that the slider never repaints the window alone.
    m_pendingSliderValue = v;
    if (!sliderTimer) {
        sliderTimer = new QTimer(this);
        sliderTimer->setSingleShot(true);
        sliderTimer->setInterval(100);
        connect(sliderTimer, &QTimer::timeout, this, &ViewController::applySliderValue);
    }
    if (!sliderTimer->isActive()) sliderTimer->start();
}

void ViewController::applyWithPicture()
{
    if (sliderTimer && sliderTimer->isActive()) {
        sliderTimer->stop();
        applySliderValue();
    }
    if (m_timeTextDue) applyTimeText();
}

void ViewController::applySliderValue()
{
    int v = m_pendingSliderValue;
    if (Player_Slider->value() == v || b_LockSlider) return;
    m_sliderFromCode = true;
    Player_Slider->setValue(v);
    m_sliderFromCode = false;
}

void ViewController::Push_Button_CH()
{
    ODR_LOG("\n");
    if (g_ChannelMode == kViewChannel1 || CFS_READ_password_pending()) {
        refreshViewButtons();
        return;
    }
    PLAYER_CTX& ctx = pctx();
    int ch = ctx.cur_channel.load() == 1 ? 0 : 1;
    bool wake = false;
    player_ctx_command(&ctx, [&](int32_t st) -> PLAYER_COMMAND {
        ctx.cur_channel.store(ch);
        if (st != PB_PLAY) {
            wake = true;
            return {PB_STOP, ctx.last_iframe_ch0.load()};
        }
        return {PB_CHANGE_CH, PLAYER_JUMP_KEEP};
    });
    if (wake) CFS_READ_start(&ctx);
    refreshViewButtons();
}

void ViewController::PlayerRefresh()
{
    if (CFS_READ_password_pending()) return;
    PLAYER_CTX& ctx = pctx();
    const int32_t target = ctx.last_iframe_ch1.load();
    bool wake = false;
    player_ctx_command(&ctx, [&](int32_t st) -> PLAYER_COMMAND {
        if (st == PB_PAUSE || st == PB_STOP) {
            wake = true;
            return {PB_STOP, target};
        }
        return {PB_JUMP, target};
    });
    if (wake) {
        ODR_LOG("Jump %d\n", ctx.jump_frame.load());
        CFS_READ_start(&ctx);
    }
}

void ViewController::Push_Button_Signle()
{
    ODR_LOG("\n");
    PLAYER_CTX& ctx = pctx();
    if (ctx.max_cam.load() == 1) {
        g_ChannelMode = kViewChannel0;
        ctx.cur_channel.store(0);
        refreshViewButtons();
        return;
    }
    g_ChannelMode = g_ChannelMode == kViewChannel0 ? kViewChannel1 : kViewChannel0;
    if (pctx_status() == PB_PLAY) ctx.skip_pframes.store(1);
    if (Player_OPENGL) Player_OPENGL->setChannelMode(g_ChannelMode);
    ctx.cur_channel.store(g_ChannelMode == kViewChannel1 ? 1 : 0);
    refreshViewButtons();
}

void ViewController::Push_Button_Multi()
{
    ODR_LOG("\n");
    if (g_ChannelMode == kViewBoth) {
        refreshViewButtons();
        return;
    }
    PLAYER_CTX& ctx = pctx();
    if (ctx.max_cam.load() >= 1) {
        if (pctx_status() == PB_PLAY) ctx.skip_pframes.store(1);
        g_ChannelMode = kViewBoth;
    } else {
        g_ChannelMode = kViewChannel0;
    }
    if (Player_OPENGL) Player_OPENGL->setChannelMode(g_ChannelMode);
    refreshViewButtons();
}

// Single is on while one camera is shown, Both while both are; CH while
// channel 1 sets the pace. Set without their toggled signal: a state shown
// is no press.
void ViewController::refreshViewButtons()
{
    const int mode = g_ChannelMode.load();
    const struct {
        QPushButton* b;
        bool on;
    } states[] = {
        {Button_Single, mode != kViewBoth},
        {Button_Multi, mode == kViewBoth},
        {Button_CH, pctx().cur_channel.load() == 1},
    };
    for (const auto& st : states) {
        const QSignalBlocker quiet(st.b);
        st.b->setChecked(st.on);
    }
}

// The window-size button is named by what a press does: a window 1024 wide
// fills the screen, any other size goes back to 1024 x 720.
void ViewController::refreshResizeButton()
{
    if (!Button_Resize) return;
    const bool maximize = width() == 1024;
    Button_Resize->setIcon(style()->standardIcon(maximize ? QStyle::SP_TitleBarMaxButton
                                                          : QStyle::SP_TitleBarNormalButton));
    describe(Button_Resize, "TIP_RESIZE", maximize ? "NAME_MAXIMIZE" : "NAME_RESTORE");
}

void ViewController::Push_Button_Resize()
{
    ODR_LOG("\n");
    if (isFullScreen()) return;
    // Sizes are the window's own area, without the window manager's frame;
    // the frame (title bar included) stays inside the screen's usable area.
    QScreen* s = screen();
    QRect area = s ? s->availableGeometry() : QRect(0, 0, 1280, 1024);
    const QRect frame = frameGeometry(), inner = geometry();
    const QMargins border(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                          frame.bottom() - inner.bottom());
    if (inner.width() == 1024) {
        setGeometry(area.marginsRemoved(border));
    } else {
        resize(1024, 720);
        move(area.topLeft());  // places the frame
    }
}

void ViewController::PlayerDoubleClick()
{
    ODR_LOG("\n");
    if (!Player_OPENGL) return;
    QPointer<openGLView> v(Player_OPENGL);
    QMetaObject::invokeMethod(
        this,
        [v] {
            if (v) v->SetFullScreen();
        },
        Qt::QueuedConnection);
}

void ViewController::Push_Button_Audio()
{
    ODR_LOG("\n");
    if (!audioController) return;
    const float v = audioController->getVolume() == 0.0f ? 0.5f : 0.0f;
    m_sliderFromCode = true;
    Sound_slider->setValue(static_cast<int>(v * 100.f + 0.5f));
    m_sliderFromCode = false;
    audioController->setVolume(v);
}

float ViewController::volume() const { return audioController ? audioController->getVolume() : 0.0f; }

void ViewController::AudioPlayrate(float rate)
{
    if (audioController) audioController->setPlayRate(rate);
}

void ViewController::Slider_Volume()
{
    ODR_LOG("%f\n", Sound_slider->value() / 100.0);
    if (audioController) audioController->setVolume(static_cast<float>(Sound_slider->value()) / 100.f);
}

void ViewController::Push_Button_Backup()
{
    ODR_LOG("\n");
    if (CFS_READ_password_pending()) return;  // no export of a recording before its password
    QByteArray text = QStringLiteral("%1_%2\n").arg(Player_DateText->text(), Player_TimeText->text()).toUtf8();
    char name[256];
    size_t n = 0;
    for (char c : text) {
        if (c == ':' || c == '-' || c == '\n') continue;
        if (c == ' ') break;
        if (n >= 255) break;
        name[n++] = c;
    }
    name[n] = 0;
    std::strncpy(g_player_ctx.backup_name, name, sizeof(g_player_ctx.backup_name) - 1);
    g_player_ctx.backup_name[sizeof(g_player_ctx.backup_name) - 1] = 0;
    // Playback pauses once the export window exists; until then it plays on.
    // A row still loading to play counts as playing.
    if (player_ctx_effective_status(&g_player_ctx) == PB_PLAY &&
        platform::segue_is_registered(QStringLiteral("toBackupPopup"))) {
        Push_Button_Pause();
        refreshPlayImage();
    }
    QMetaObject::invokeMethod(
        this, [this] { platform::segue_perform(QStringLiteral("toBackupPopup"), this); }, Qt::QueuedConnection);
}

void ViewController::Push_Button_Setting()
{
    ODR_LOG("\n");
    if (platform::segue_is_registered(QStringLiteral("toSetting"))) {
        PlayerPause();
        refreshPlayImage();
    }
    QMetaObject::invokeMethod(
        this, [this] { platform::segue_perform(QStringLiteral("toSetting"), this); }, Qt::QueuedConnection);
}

void ViewController::exportReplay()
{
    m_exportFrom = Player_Slider->value();
    Push_Button_Play();
}

void ViewController::exportClosed()
{
    if (m_exportFrom >= 0 && pctx_has_thread() && pctx_status() != PB_LOAD) {
        // The clip's run read the event to its end (or was stopped): the read
        // thread shows the entry where the player stood and stops there, as a
        // slider move while paused does.
        PLAYER_CTX& ctx = pctx();
        ctx.jump_frame.store(m_exportFrom);
        pctx_set_status(PB_STOP);
        CFS_READ_start(&ctx);
    }
    m_exportFrom = -1;
    refreshPlayImage();
    refreshViewButtons();  // the export may have chosen the other channel
}

void ViewController::Push_MapOnOff() { map->Push_MapOnOff(); }

void ViewController::keyUp(int key)
{
    ODR_LOG("%d\n", key);
    switch (key) {
    case Qt::Key_Down:
    case Qt::Key_Up:
    case Qt::Key_PageDown:
    case Qt::Key_PageUp:
    case Qt::Key_Home:
    case Qt::Key_End:
        // The list has moved its selection: the row selected is the row shown.
        TableSelected();
        break;
    case Qt::Key_Space:
        Push_Button_Play();
        break;
    case Qt::Key_Escape:
        // In full screen Esc only leaves it; outside it ends the read thread,
        // and the next opened row starts a new one.
        if (Player_OPENGL && Player_OPENGL->isFullScreenMode()) {
            Player_OPENGL->SetFullScreen();
            break;
        }
        destroy_READ_Thread(&pctx());
        pctx_set_status(PB_STOP);  // nothing plays without a read thread
        refreshPlayImage();
        break;
    default:
        break;
    }
}

bool ViewController::eventFilter(QObject* obj, QEvent* ev)
{
    // An Esc that went down here is forgotten when the window loses the
    // keyboard: its release goes to another window, or to none of ours.
    if (ev->type() == QEvent::WindowDeactivate && obj == this) m_escDown = false;
    if (ev->type() != QEvent::KeyPress && ev->type() != QEvent::KeyRelease) return false;
    auto* ke = static_cast<QKeyEvent*>(ev);
    const int key = ke->key();
    const bool press = ev->type() == QEvent::KeyPress;
    // A key the window leaves alone; an Esc let go there (in a dialog or
    // alert that came up, the menu bar, the map) forgets its press here.
    const auto notTheWindows = [&] {
        if (key == Qt::Key_Escape && !press && !ke->isAutoRepeat()) m_escDown = false;
        return false;
    };
    // A window's own native surface gets the key first and hands it to
    // the widget that has the keyboard.
    auto* w = qobject_cast<QWidget*>(obj);
    if (!w) return false;
    if (w->window() != this || QApplication::activeModalWidget()) return notTheWindows();
    // The menu bar has the keyboard after Alt: its keys are its own (Esc
    // leaves it, and the keyboard goes back where it was).
    if (qobject_cast<QMenuBar*>(w)) return notTheWindows();
    // Keys inside the map stay with the map (its container passes them on
    // to the map's control that has the focus).
    if (webView && (w == webView || webView->isAncestorOf(w))) return notTheWindows();
    if (mapArea && mapArea->isAncestorOf(w)) return notTheWindows();

    // Esc is the window's wherever the keyboard is. It acts when let go, and
    // only when it went down here too: an Esc that closed the menu bar's
    // keyboard mode or a dialog ends nothing when its release comes here.
    if (key == Qt::Key_Escape) {
        if (ke->isAutoRepeat()) return true;
        if (press) m_escDown = true;
        else if (std::exchange(m_escDown, false)) keyUp(key);
        return true;
    }
    // The player's keys where the list or the picture has the keyboard (or
    // nothing has); a focused button or slider keeps its own.
    const bool list = w == TableView;
    const bool picture = w == Player_OPENGL || (w == this && !focusWidget());
    if (!list && !picture) return false;
    if (key == Qt::Key_Space) {
        if (!press && !ke->isAutoRepeat()) keyUp(key);
        return true;
    }
    if (press) {
        if (!ke->isAutoRepeat()) m_rowAtKeyPress = selectedRow();
        // Home and End go to the list's first and last row (a table's own
        // would go to the row's first and last column). In full screen the
        // picture has the keyboard: the list, hidden, moves its selection as
        // it would itself.
        const bool ends = key == Qt::Key_Home || key == Qt::Key_End;
        if ((picture && movesListSelection(key)) || (list && ends && !(ke->modifiers() & Qt::ControlModifier))) {
            QKeyEvent copy(QEvent::KeyPress, key, ke->modifiers() | (ends ? Qt::ControlModifier : Qt::NoModifier),
                           ke->text(), ke->isAutoRepeat(), ke->count());
            QApplication::sendEvent(TableView, &copy);
            return true;
        }
        return false;
    }
    if (ke->isAutoRepeat()) return movesListSelection(key);
    const int before = m_rowAtKeyPress;
    m_rowAtKeyPress = kNoKeyDown;
    if (movesListSelection(key)) {
        keyUp(key);
        return true;
    }
    // Any other key that moved the selection (typing the start of a row's
    // text) opens the row selected as well.
    if (list && before != kNoKeyDown && selectedRow() != before) TableSelected();
    return false;
}

// -------------------------------------------------------- texts and alerts

void ViewController::SetTimeText()
{
    if (!textTimer) {
        textTimer = new QTimer(this);
        textTimer->setSingleShot(true);
        connect(textTimer, &QTimer::timeout, this, &ViewController::SetTimeText);
        timeAloneTimer = new QTimer(this);
        timeAloneTimer->setSingleShot(true);
        timeAloneTimer->setInterval(100);
        connect(timeAloneTimer, &QTimer::timeout, this, &ViewController::applyTimeText);
    }
    textTimer->stop();
    // Applied with the next picture, or alone when none comes soon.
    m_timeTextDue = true;
    if (!timeAloneTimer->isActive()) timeAloneTimer->start();
}

void ViewController::applyTimeText()
{
    m_timeTextDue = false;
    timeAloneTimer->stop();
    char text[PLAYER_TIME_TEXT_SIZE];
    player_ctx_get_time_text(&g_player_ctx, text, sizeof(text));
    Player_TimeText->setText(QString::fromUtf8(text));
    // The next change 0.5 s after this one at the soonest.
    textTimer->start(500);
}

void ViewController::showFailedAlert()
{
    refreshPlayImage();
    QString info = app_text("FAILED_TO_PLAY");
    if (m_current_objectDict && !m_current_objectDict->filename.isEmpty())
        info = QStringLiteral("%1 - %2").arg(info, m_current_objectDict->filename);
    // One failure, one alert: a run started again on a recording that failed
    // (Play, a late wake) ends with no picture and reports the failure once
    // more; while the alert for that recording is up, no second one is
    // stacked over it.
    if (m_failedAlert && m_failedAlert->isVisible() && m_failedAlertText == info) return;
    platform::AlertSpec spec;
    spec.informative = info;
    m_failedAlert = platform::alert_open_modal(this, spec);
    m_failedAlertText = info;
}

void ViewController::updateButtons()
{
    bool on = SDINFO.valid == 1;
    for (QPushButton* b : {Button_Single, Button_Multi, Button_Play, Button_FFW, Button_REW, Button_Backup})
        b->setEnabled(on);
}

void ViewController::UICustomizing()
{
    // The controls and the picture keep their size when the window changes.
    Box_Controller->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// ------------------------------------------------- frame callback helpers

// PasswordCheck: PasswordController.cpp.

void ViewController::GPSUpdate(const void* fix) { map->GPSUpdate(fix); }

void ViewController::_InputDataToQueue()
{
    tQUEUE* q = pctx().queue_audio;
    if (!q) return;
    if (queue_count(q) <= 0) {
        ODR_LOG("AudioQueue Empty\n");
        return;
    }
    tQUEUE_SEGS segs;
    if (queue_peek(q, &segs) != 0) return;
    // While a row is being opened, what still arrives is the rest of the row
    // being left (a hand-over that was under way): it is not played.
    if (pctx_status() == PB_LOAD) {
        queue_pop(q);
        return;
    }
    // A record split at the ring's end reaches the output whole.
    if (audioController) {
        if (segs.seg2_len == 0) {
            audioController->enqueueData(segs.seg1, static_cast<int>(segs.seg1_len));
        } else {
            std::vector<uint8_t> joined(segs.seg1_len + segs.seg2_len);
            std::memcpy(joined.data(), segs.seg1, segs.seg1_len);
            std::memcpy(joined.data() + segs.seg1_len, segs.seg2, segs.seg2_len);
            audioController->enqueueData(joined.data(), static_cast<int>(joined.size()));
        }
    }
    queue_pop(q);
}

// A one-camera row shows channel 0 alone and has no channel buttons.
void ViewController::showCameraCount(int maxCam)
{
    const bool two = maxCam >= 2;
    if (!two)
        Push_Button_Signle();
    Button_CH->setEnabled(two);
    Button_Single->setEnabled(two);
    Button_Multi->setEnabled(two);
    refreshViewButtons();
}
