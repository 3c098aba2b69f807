// The picture area of the main window: decodes one queued video frame per
// glDraw call on the main thread and has the YUV renderer draw it into the
// rectangle its channel has in the current channel mode. Keeps each
// channel's last I-frame picture (own plane copies) to lay stills out again.
#pragma once

#include <QElapsedTimer>
#include <QOpenGLWidget>
#include <QTimer>

#include <cstdint>

#include "engine_ref.h"

class openGLView : public QOpenGLWidget {
    Q_OBJECT
public:
    explicit openGLView(QWidget* parent = nullptr);
    ~openGLView() override;

    void initGL();
    void prepareOpenGL();
    void reshape();
    void glSetViewRect(int ch);
    void glDraw(int ch);
    void setChannelMode(int mode);
    void screenReset();
    void SetFullScreen();
    int prepareImage(int ch);

    int channelMode() const { return m_nChannel_mode; }
    int viewWidth() const { return gw; }
    int viewHeight() const { return gh; }
    bool isPrepared() const { return lastIFrame_ch0 != nullptr; }
    const tDEC_PICTURE* lastIFrame(int ch) const { return ch == 1 ? lastIFrame_ch1 : lastIFrame_ch0; }
    bool isFullScreenMode() const { return m_fullScreen; }
    // Rectangle (x, y up from the bottom, w, h) of a channel in a mode, in view units.
    static void channelRect(int mode, int ch, int w, int h, int out[4]);

signals:
    void doubleClicked();
    // The first picture this view has drawn.
    void firstPictureDrawn();
    void fullScreenChanged(bool on);

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    void clearView(bool flush);
    void present();
    bool beginGL();
    void endGL();
    void drawKept(int ch);
    void keepPicture(tDEC_PICTURE* rec, const tDEC_PICTURE& pic);
    static void emptyPicture(tDEC_PICTURE* rec);

    int m_nChannel_mode = 0;
    int gw = 0, gh = 0;
    int gw_before = 0, gh_before = 0;
    tDEC_PICTURE* lastIFrame_ch0 = nullptr;
    tDEC_PICTURE* lastIFrame_ch1 = nullptr;
    uint8_t isFirst = 0;
    bool m_fullScreen = false;
    bool m_inGL = false;
    bool m_drewPicture = false;
    // Presentation at most once per display refresh; drawing goes on into the
    // framebuffer between presentations.
    QElapsedTimer m_lastPresent;
    QTimer m_presentTimer;
};
