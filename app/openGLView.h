// SPDX-License-Identifier: GPL-3.0-or-later
// The picture area of the main window: decodes one queued video frame per
// glDraw call on the main thread and has the YUV renderer draw it into the
// rectangle its channel has in the current channel mode. Keeps each
// channel's last I-frame picture (own plane copies) to lay stills out again
// and for the snapshot, and each channel's last decoded picture (a reference
// to the decoder's picture, no copy) to draw again what is on screen after a
// size change, full screen or a new GL context. All calls on the main thread.
//
// The picture has a native GL surface of its own (a QOpenGLWindow in the
// layout through a window container), so presenting it does not compose the
// whole window. Pictures are drawn into an offscreen framebuffer of the
// surface's size that the view owns; a presentation copies it to the surface.
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <cstdint>

#include "dec.h"
#include "view_mode.h"

class QOpenGLContext;
class QOpenGLFramebufferObject;
class PictureSurface;

class openGLView : public QWidget {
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
    // Draws each shown channel's last decoded picture again, playing or not.
    void redrawCurrent();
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

    // The surface's GL context (null before the surface is first shown).
    QOpenGLContext* context() const;
    bool isValid() const;
    void makeCurrent();
    void doneCurrent();
    // The picture as drawn (offscreen framebuffer), as the surface shows it.
    QImage grabFramebuffer();

signals:
    void doubleClicked();
    // The first picture this view has drawn.
    void firstPictureDrawn();
    void fullScreenChanged(bool on);
    // Right before the view asks for its next presentation (at most once per
    // display refresh): other widgets of the window that change with the
    // picture update now, so that one composition of the window shows both.
    void presenting();
    // The surface has put a presentation on the screen.
    void frameSwapped();

protected:
    void keyReleaseEvent(QKeyEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    friend class PictureSurface;
    // Called by the surface with its context current.
    void initializeGL();
    void resizeGL(int w, int h);
    void paintGL();
    // Offscreen framebuffer of the surface's device size (made anew on a size change).
    void makeFramebuffer();

    PictureSurface* m_surface = nullptr;
    QOpenGLFramebufferObject* m_fbo = nullptr;

    void clearView(bool flush);
    void present();
    bool beginGL();
    void endGL();
    void drawKept(int ch);
    void keepPicture(tDEC_PICTURE* rec, const tDEC_PICTURE& pic);
    static void emptyPicture(tDEC_PICTURE* rec);
    void drawPicture(int ch, const tDEC_PICTURE* rec);
    // The context goes (reparenting, screen change): the renderer's program
    // and textures go with it; initializeGL sets them up in the new one.
    void releaseGL();

    int m_nChannel_mode = 0;
    int gw = 0, gh = 0;
    int gw_before = 0, gh_before = 0;
    tDEC_PICTURE* lastIFrame_ch0 = nullptr;
    tDEC_PICTURE* lastIFrame_ch1 = nullptr;
    // Last decoded picture per channel, kept by reference (DEC_keep_last).
    AVFrame* m_current[2] = {};
    uint8_t isFirst = 0;
    bool m_fullScreen = false;
    bool m_inGL = false;
    bool m_drewPicture = false;
    // Presentation at most once per display refresh; drawing goes on into the
    // framebuffer between presentations.
    QElapsedTimer m_lastPresent;
    QTimer m_presentTimer;
    // Two-camera view: channels (bit per channel) drawn since the last
    // presentation; the window is presented once both are in place, or when
    // m_pairTimer runs out for a camera whose partner does not come.
    unsigned m_pairDrawn = 0;
    QTimer m_pairTimer;
    void presentPicture(int ch);
};
