#include "openGLView.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QScreen>

#include <cstdlib>
#include <cstring>

#define ODR_LOG_MODULE "app"
#include "odr_log.h"

openGLView::openGLView(QWidget* parent) : QOpenGLWidget(parent)
{
    // Drawing happens outside paintGL; keep the framebuffer between frames.
    setUpdateBehavior(QOpenGLWidget::PartialUpdate);
    setFocusPolicy(Qt::NoFocus);
    m_presentTimer.setSingleShot(true);
    connect(&m_presentTimer, &QTimer::timeout, this, [this] {
        m_lastPresent.restart();
        update();
    });
}

openGLView::~openGLView()
{
    // The renderer's program and textures live in this view's context.
    if (context() && isValid()) {
        makeCurrent();
        gl2_term();
        doneCurrent();
    }
    emptyPicture(lastIFrame_ch0);
    emptyPicture(lastIFrame_ch1);
    std::free(lastIFrame_ch0);
    std::free(lastIFrame_ch1);
    lastIFrame_ch0 = lastIFrame_ch1 = nullptr;
}

void openGLView::channelRect(int mode, int ch, int w, int h, int out[4])
{
    if (mode == 0 || mode == 1) {
        out[0] = 0; out[1] = 0; out[2] = w; out[3] = h;
        return;
    }
    out[0] = ch == 0 ? 0 : w / 2;
    out[1] = h / 4;
    out[2] = w / 2;
    out[3] = h / 2;
}

bool openGLView::beginGL()
{
    if (!context() || !isValid()) return false;
    if (m_inGL) return true;
    makeCurrent();
    m_inGL = true;
    return true;
}

void openGLView::endGL()
{
    if (!m_inGL) return;
    m_inGL = false;
    doneCurrent();
    present();
}

void openGLView::present()
{
    constexpr qint64 kFrameMs = 16;
    if (m_presentTimer.isActive()) return;
    qint64 since = m_lastPresent.isValid() ? m_lastPresent.elapsed() : kFrameMs;
    if (since >= kFrameMs) {
        m_lastPresent.restart();
        update();
    } else {
        m_presentTimer.start(static_cast<int>(kFrameMs - since));
    }
}

void openGLView::clearView(bool flush)
{
    bool own = !m_inGL;
    if (!beginGL()) return;
    QOpenGLFunctions* f = context()->functions();
    f->glClearColor(0.f, 0.f, 0.f, 1.f);
    f->glClear(GL_COLOR_BUFFER_BIT);
    if (flush) f->glFlush();
    if (own) endGL();
}

void openGLView::initializeGL()
{
    // The context exists now: prepare the renderer and the picture records.
    prepareOpenGL();
}

void openGLView::paintGL()
{
    // Pictures are drawn by glDraw and setChannelMode; nothing to do here.
}

void openGLView::resizeGL(int, int)
{
    reshape();
}

void openGLView::initGL()
{
    // QOpenGLWidget owns its context and presentation; making it current is
    // all that is left to do here.
    if (beginGL()) endGL();
}

void openGLView::prepareOpenGL()
{
    bool own = !m_inGL;
    if (beginGL()) {
        clearView(true);
        qreal dpr = devicePixelRatioF();
        (void)gl2_init(static_cast<int>(gw * dpr), static_cast<int>(gh * dpr), 0);
        if (own) endGL();
    }
    if (!lastIFrame_ch0) lastIFrame_ch0 = static_cast<tDEC_PICTURE*>(std::calloc(1, sizeof(tDEC_PICTURE)));
    if (!lastIFrame_ch1) lastIFrame_ch1 = static_cast<tDEC_PICTURE*>(std::calloc(1, sizeof(tDEC_PICTURE)));
    isFirst = 1;
}

void openGLView::reshape()
{
    if (!m_fullScreen) {
        gw = width();
        gh = height();
    }
    bool own = !m_inGL;
    beginGL();
    clearView(true);
    qreal dpr = devicePixelRatioF();
    gl2_set_view_size(static_cast<int>(gw * dpr), static_cast<int>(gh * dpr));
    if (lastIFrame_ch0 && lastIFrame_ch0->width != 0 && isFirst == 0) setChannelMode(m_nChannel_mode);
    isFirst = 0;
    if (own) endGL();
}

void openGLView::glSetViewRect(int ch)
{
    if (!m_fullScreen) {
        gw = width();
        gh = height();
    }
    int r[4];
    channelRect(m_nChannel_mode, ch, gw, gh, r);
    qreal dpr = devicePixelRatioF();
    gl2_set_viewport(static_cast<int>(r[0] * dpr), static_cast<int>(r[1] * dpr), static_cast<int>(r[2] * dpr),
                     static_cast<int>(r[3] * dpr), 0);
}

void openGLView::keepPicture(tDEC_PICTURE* rec, const tDEC_PICTURE& pic)
{
    if (!rec) return;
    emptyPicture(rec);
    size_t sizes[3] = {
        static_cast<size_t>(pic.strides[0]) * static_cast<size_t>(pic.height),
        static_cast<size_t>(pic.strides[1]) * static_cast<size_t>(pic.height / 2),
        static_cast<size_t>(pic.strides[2]) * static_cast<size_t>(pic.height / 2),
    };
    *rec = pic;
    for (int i = 0; i < 3; ++i) {
        rec->planes[i] = nullptr;
        if (!pic.planes[i] || pic.strides[i] <= 0 || sizes[i] == 0) continue;
        auto* copy = static_cast<uint8_t*>(std::malloc(sizes[i]));
        if (!copy) {
            emptyPicture(rec);
            return;
        }
        std::memcpy(copy, pic.planes[i], sizes[i]);
        rec->planes[i] = copy;
    }
}

void openGLView::emptyPicture(tDEC_PICTURE* rec)
{
    if (!rec) return;
    for (int i = 0; i < 3; ++i) std::free(rec->planes[i]);
    std::memset(rec, 0, sizeof(*rec));
}

void openGLView::glDraw(int ch)
{
    PLAYER_CTX& ctx = pctx();
    glSetViewRect(ch);
    bool iframe_only = false;
    if (pctx_max_cam() == 2) {
        if (m_nChannel_mode == 0) iframe_only = ch != 0;
        else if (m_nChannel_mode == 1) iframe_only = ch != 1;
    } else {
        m_nChannel_mode = 0;
    }
    tDEC_PICTURE pic;
    std::memset(&pic, 0, sizeof(pic));
    if (ch == 0) {
        decode_frame(ctx.queue_video_ch0, ctx.dec_ch0, &pic, iframe_only ? 1 : 0);
        if (pic.planes[0]) keepPicture(lastIFrame_ch0, pic);
    } else {
        decode_frame(ctx.queue_video_ch1, ctx.dec_ch1, &pic, iframe_only ? 1 : 0);
        if (pic.planes[0]) keepPicture(lastIFrame_ch1, pic);
    }
    if (!beginGL()) return;
    int r = gl2_render();
    if (r == -1) clearView(false);
    endGL();
    if (r == 0 && !m_drewPicture) {
        m_drewPicture = true;
        emit firstPictureDrawn();
    }
}

void openGLView::drawKept(int ch)
{
    glSetViewRect(ch);
    tDEC_PICTURE* rec = ch == 1 ? lastIFrame_ch1 : lastIFrame_ch0;
    if (rec && rec->planes[0]) {
        gl2_set_frame(rec->width, rec->height, 0, rec->planes, rec->strides);
        gl2_render();
    }
}

void openGLView::setChannelMode(int m)
{
    if (pctx_max_cam() == 1 && m > 0) m = 0;
    bool own = !m_inGL;
    beginGL();
    clearView(true);
    m_nChannel_mode = m;
    if (lastIFrame_ch0 && lastIFrame_ch1 && pctx_status() != PB_PLAY && m_inGL) {
        if (m == 0) drawKept(0);
        else if (m == 1) drawKept(1);
        else if (m == 2) {
            drawKept(0);
            drawKept(1);
        }
    }
    if (own) endGL();
}

void openGLView::screenReset()
{
    emptyPicture(lastIFrame_ch0);
    emptyPicture(lastIFrame_ch1);
    clearView(true);
}

int openGLView::prepareImage(int ch)
{
    tDEC_PICTURE* rec = ch == 1 ? lastIFrame_ch1 : lastIFrame_ch0;
    if (!rec || !rec->planes[0]) return -1;
    return gl2_set_frame(rec->width, rec->height, 0, rec->planes, rec->strides);
}

void openGLView::SetFullScreen()
{
    if (!m_fullScreen) {
        clearView(false);
        gw_before = gw;
        gh_before = gh;
        m_fullScreen = true;
        emit fullScreenChanged(true);
        QRect screen = window()->screen() ? window()->screen()->geometry() : QRect(0, 0, gw, gh);
        gw = screen.width();
        gh = screen.height();
        qreal dpr = devicePixelRatioF();
        gl2_set_view_size(static_cast<int>(gw * dpr), static_cast<int>(gh * dpr));
    } else {
        gw = gw_before;
        gh = gh_before;
        m_fullScreen = false;
        emit fullScreenChanged(false);
    }
    setChannelMode(m_nChannel_mode);
}

void openGLView::keyReleaseEvent(QKeyEvent* e) { e->accept(); }

void openGLView::mouseDoubleClickEvent(QMouseEvent* e)
{
    e->accept();
    emit doubleClicked();
}
