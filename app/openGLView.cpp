// SPDX-License-Identifier: GPL-3.0-or-later
#include "openGLView.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QCoreApplication>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QOpenGLWindow>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "gl2.h"
#include "player_ctx.h"

#define ODR_LOG_MODULE "app"
#include "odr_log.h"

// The native surface: its GL work is the view's; keys and double clicks go
// to the view, so the window's shortcuts see them as from any other widget.
class PictureSurface : public QOpenGLWindow {
public:
    // Without partial updates the surface's old content cannot be relied on, so paintGL has to
    // fill the whole surface each time.
    explicit PictureSurface(openGLView* view) : QOpenGLWindow(QOpenGLWindow::NoPartialUpdate), m_view(view)
    {
        setFlag(Qt::WindowDoesNotAcceptFocus);
    }

protected:
    void initializeGL() override { m_view->initializeGL(); }
    void resizeGL(int w, int h) override { m_view->resizeGL(w, h); }
    void paintGL() override { m_view->paintGL(); }
    void keyPressEvent(QKeyEvent* e) override { QCoreApplication::sendEvent(m_view, e); }
    void keyReleaseEvent(QKeyEvent* e) override { QCoreApplication::sendEvent(m_view, e); }
    void mouseDoubleClickEvent(QMouseEvent* e) override
    {
        e->accept();
        emit m_view->doubleClicked();
    }

private:
    openGLView* m_view;
};

openGLView::openGLView(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    m_surface = new PictureSurface(this);
    QWidget* box = QWidget::createWindowContainer(m_surface, this);
    box->setFocusPolicy(Qt::NoFocus);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(box);
    connect(m_surface, &QOpenGLWindow::frameSwapped, this, &openGLView::frameSwapped);
    m_presentTimer.setSingleShot(true);
    // Does what the immediate path of present() does. Restarting the clock here makes the next 16
    // ms count from this late presentation.
    connect(&m_presentTimer, &QTimer::timeout, this, [this] {
        m_lastPresent.restart();
        emit presenting();
        m_surface->update();
    });
    m_pairTimer.setSingleShot(true);
    m_pairTimer.setInterval(40);
    // The partner camera did not come within 40 ms: show the one that did, and start the next pair
    // from nothing.
    connect(&m_pairTimer, &QTimer::timeout, this, [this] {
        m_pairDrawn = 0;
        present();
    });
}

openGLView::~openGLView()
{
    // The renderer's program and textures live in the surface's context,
    // which ends with the surface (a child of the container).
    if (context()) disconnect(context(), nullptr, this, nullptr);
    // Needs the surface and its context alive, so it comes before the child widgets go. The
    // disconnect above keeps the context's later aboutToBeDestroyed from calling into a view that
    // is already half destroyed.
    releaseGL();
    DEC_free_kept(&m_current[0]);
    DEC_free_kept(&m_current[1]);
    emptyPicture(lastIFrame_ch0);
    emptyPicture(lastIFrame_ch1);
    std::free(lastIFrame_ch0);
    std::free(lastIFrame_ch1);
    lastIFrame_ch0 = lastIFrame_ch1 = nullptr;
}

// The two single-channel modes fill the view; every other mode puts the channels side by side at
// half size, centred in height. For 800 x 600, channel 0 gets (0, 150, 400, 300) and channel 1
// gets (400, 150, 400, 300). Halves round down, so an odd width leaves its last column bare.
void openGLView::channelRect(int mode, int ch, int w, int h, int out[4])
{
    if (mode == kViewChannel0 || mode == kViewChannel1) {
        out[0] = 0; out[1] = 0; out[2] = w; out[3] = h;
        return;
    }
    out[0] = ch == 0 ? 0 : w / 2;
    out[1] = h / 4;
    out[2] = w / 2;
    out[3] = h / 2;
}

QOpenGLContext* openGLView::context() const { return m_surface ? m_surface->context() : nullptr; }

bool openGLView::isValid() const { return m_surface && m_surface->isValid(); }

void openGLView::makeCurrent()
{
    m_surface->makeCurrent();
    // The surface's own makeCurrent selects the default framebuffer, so the offscreen one has to
    // be bound again each time or drawing would miss it.
    if (m_fbo) m_fbo->bind();
}

void openGLView::doneCurrent() { m_surface->doneCurrent(); }

QImage openGLView::grabFramebuffer()
{
    if (!isValid() || !m_fbo) return QImage();
    // Inside an open GL section the context is already current and must stay so for the caller;
    // only a context made current here is released here.
    bool own = !m_inGL;
    if (own) makeCurrent();
    QImage img = m_fbo->toImage();
    if (own) doneCurrent();
    return img;
}

// Needs the context current, as it deletes and creates GL objects. Sizes are device pixels rounded
// down, at least 1 for a surface without a size yet: 401 x 301 at a ratio of 1.25 gives 501 x 376.
void openGLView::makeFramebuffer()
{
    const qreal dpr = m_surface->devicePixelRatio();
    const QSize size(std::max(1, static_cast<int>(m_surface->width() * dpr)),
                     std::max(1, static_cast<int>(m_surface->height() * dpr)));
    // An unchanged size keeps the framebuffer and the picture in it.
    if (m_fbo && m_fbo->size() == size) return;
    delete m_fbo;
    m_fbo = new QOpenGLFramebufferObject(size);
    m_fbo->bind();
}

// Opens a GL section, or joins the one already open. Callers note !m_inGL beforehand as "own" and
// call endGL only when it was true, so nested drawing neither releases the context early nor asks
// for extra presentations. False means nothing may be drawn.
bool openGLView::beginGL()
{
    if (!context() || !isValid() || !m_fbo) return false;
    if (m_inGL) return true;
    makeCurrent();
    m_inGL = true;
    return true;
}

// Closes the section and asks for a presentation. Does nothing when none is open, so it may also
// follow a beginGL that failed.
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
    // The presentation already waiting will copy whatever the framebuffer holds by then, this
    // drawing included.
    if (m_presentTimer.isActive()) return;
    // Before the first presentation the clock is invalid; counting that as a full interval
    // presents at once. Later, 10 ms since the last one starts the timer for the remaining 6 ms,
    // and 20 ms presents immediately.
    qint64 since = m_lastPresent.isValid() ? m_lastPresent.elapsed() : kFrameMs;
    if (since >= kFrameMs) {
        m_lastPresent.restart();
        emit presenting();
        m_surface->update();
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
    // The context exists now (first time, or anew after reparenting or a
    // screen change): prepare the renderer and the picture records.
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &openGLView::releaseGL,
            static_cast<Qt::ConnectionType>(Qt::UniqueConnection | Qt::DirectConnection));
    // Must come before prepareOpenGL, because beginGL refuses to open a section without a
    // framebuffer.
    makeFramebuffer();
    prepareOpenGL();
    // The framebuffer is not ready inside initializeGL; draw right after.
    QTimer::singleShot(0, this, &openGLView::redrawCurrent);
}

// Serves both the destructor and a context about to end. Renderer and framebuffer are freed while
// their context is current. The null m_fbo then makes beginGL and paintGL refuse until
// initializeGL has made a new one.
void openGLView::releaseGL()
{
    if (!context() || !isValid()) return;
    m_surface->makeCurrent();
    gl2_term();
    delete m_fbo;
    m_fbo = nullptr;
    doneCurrent();
}

void openGLView::paintGL()
{
    // Pictures are drawn by glDraw and setChannelMode into the offscreen
    // framebuffer; a presentation copies it to the surface.
    if (!m_fbo) return;
    const QRect r(QPoint(0, 0), m_fbo->size());
    // The null target is the surface's default framebuffer. One rectangle does for both sides
    // because m_fbo has the surface's device size.
    QOpenGLFramebufferObject::blitFramebuffer(nullptr, r, m_fbo, r);
}

void openGLView::resizeGL(int, int)
{
    // A framebuffer of the new size, and the pictures drawn again into it.
    if (!m_fbo || !isValid()) return;
    // Only the context is needed here, as makeFramebuffer may replace m_fbo; reshape binds the new
    // one when it opens its section.
    m_surface->makeCurrent();
    makeFramebuffer();
    reshape();
    // Asked for directly, past the 16 ms limit of present(), so the new size does not wait for the
    // timer.
    m_surface->update();
}

void openGLView::initGL()
{
    // The surface owns its context and presentation; making it current is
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
    // Made once and kept across contexts, so stills can be drawn again in a new one. The zeroed
    // record has a null first plane, which stands for "no picture" throughout this class.
    if (!lastIFrame_ch0) lastIFrame_ch0 = static_cast<tDEC_PICTURE*>(std::calloc(1, sizeof(tDEC_PICTURE)));
    if (!lastIFrame_ch1) lastIFrame_ch1 = static_cast<tDEC_PICTURE*>(std::calloc(1, sizeof(tDEC_PICTURE)));
    isFirst = 1;
}

// Runs after every size change the toolkit has carried out (also the
// asynchronous one of full screen): the renderer gets the view's real size in
// device pixels, and the current pictures are drawn again.
void openGLView::reshape()
{
    gw = width();
    gh = height();
    bool own = !m_inGL;
    beginGL();
    qreal dpr = devicePixelRatioF();
    gl2_set_view_size(static_cast<int>(gw * dpr), static_cast<int>(gh * dpr));
    // Joins the section opened above, so renderer size and pictures change together under one
    // presentation request.
    redrawCurrent();
    isFirst = 0;
    if (own) endGL();
}

// Sets where the next render of channel ch lands, so it has to precede that render. In the
// two-camera view of 800 x 600 at a ratio of 1.5, channel 1's (400, 150, 400, 300) becomes (600,
// 225, 600, 450).
void openGLView::glSetViewRect(int ch)
{
    gw = width();
    gh = height();
    int r[4];
    channelRect(m_nChannel_mode, ch, gw, gh, r);
    qreal dpr = devicePixelRatioF();
    gl2_set_viewport(static_cast<int>(r[0] * dpr), static_cast<int>(r[1] * dpr), static_cast<int>(r[2] * dpr),
                     static_cast<int>(r[3] * dpr), 0);
}

void openGLView::keepPicture(tDEC_PICTURE* rec, const tDEC_PICTURE& pic)
{
    if (!rec) return;
    // Frees the previous copies first; the assignment below overwrites their only pointers.
    emptyPicture(rec);
    // The second and third planes have half the rows. Strides of 1920, 960 and 960 with height
    // 1080 give 2073600, 518400 and 518400 bytes. Row padding is copied too, so the strides stay
    // valid for the copy.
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

// Frees the planes but not the record, which stays usable. Zeroing it makes a second call
// harmless.
void openGLView::emptyPicture(tDEC_PICTURE* rec)
{
    if (!rec) return;
    for (int i = 0; i < 3; ++i) std::free(rec->planes[i]);
    std::memset(rec, 0, sizeof(*rec));
}

void openGLView::glDraw(int ch)
{
    PLAYER_CTX& ctx = g_player_ctx;
    glSetViewRect(ch);
    bool iframe_only = false;
    if (g_player_ctx.max_cam.load(std::memory_order_relaxed) == 2) {
        // With two cameras, the one not shown in a single-channel mode is decoded for I-frames
        // only: in kViewChannel0 that is channel 1. In the two-camera view neither is restricted.
        if (m_nChannel_mode == kViewChannel0) iframe_only = ch != 0;
        else if (m_nChannel_mode == kViewChannel1) iframe_only = ch != 1;
    } else {
        m_nChannel_mode = kViewChannel0;
    }
    tDEC_PICTURE pic;
    // Zeroed so that a first plane found set after decoding means decode_frame delivered a picture
    // to keep.
    std::memset(&pic, 0, sizeof(pic));
    tDEC_HANDLE* dec = ch == 0 ? ctx.dec_ch0 : ctx.dec_ch1;
    // Compared again after decoding: a changed count shows that this call produced a new picture,
    // and only then is the kept reference replaced.
    const uint32_t decoded = dec ? dec->pictures : 0;
    if (ch == 0) {
        decode_frame(ctx.queue_video_ch0, ctx.dec_ch0, &pic, iframe_only ? 1 : 0);
        if (pic.planes[0]) keepPicture(lastIFrame_ch0, pic);
    } else {
        decode_frame(ctx.queue_video_ch1, ctx.dec_ch1, &pic, iframe_only ? 1 : 0);
        if (pic.planes[0]) keepPicture(lastIFrame_ch1, pic);
    }
    // The channel's newest picture, the one on screen when it is shown.
    if (dec && dec->pictures != decoded) DEC_keep_last(dec, &m_current[ch == 0 ? 0 : 1]);
    // A camera that is not shown only keeps its I-frames; its rectangle is
    // the shown camera's, which already holds the right picture.
    if (iframe_only) return;
    if (!beginGL()) return;
    int r = gl2_render();
    if (r == -1) clearView(false);
    // Closed by hand instead of through endGL, which would present at once; presentPicture may
    // have to hold this picture back for the other camera's.
    m_inGL = false;
    doneCurrent();
    presentPicture(ch);
    // Emitted once in the view's life, and only after a render that returned 0.
    if (r == 0 && !m_drewPicture) {
        m_drewPicture = true;
        emit firstPictureDrawn();
    }
}

// Keeps the two cameras in step. Channel 0 sets bit 1 and starts the timer; channel 1 then makes
// the mask 3, which clears it, stops the timer and presents both together. Channel 0 twice in a
// row presents on the second call and goes on waiting for channel 1.
void openGLView::presentPicture(int ch)
{
    const bool both = m_nChannel_mode != kViewChannel0 && m_nChannel_mode != kViewChannel1 &&
                      g_player_ctx.max_cam.load(std::memory_order_relaxed) == 2;
    if (!both) {
        // Forgets a half pair left from the two-camera view, so it cannot complete a later one.
        m_pairDrawn = 0;
        present();
        return;
    }
    const unsigned bit = ch == 1 ? 2u : 1u;
    if (m_pairDrawn & bit) {
        // The same camera again before its partner: show what is there.
        m_pairDrawn = bit;
        present();
        m_pairTimer.start();
        return;
    }
    m_pairDrawn |= bit;
    if (m_pairDrawn == 3u) {
        m_pairDrawn = 0;
        m_pairTimer.stop();
        present();
    } else {
        m_pairTimer.start();
    }
}

void openGLView::drawKept(int ch) { drawPicture(ch, ch == 1 ? lastIFrame_ch1 : lastIFrame_ch0); }

// Expects an open GL section, which it does not check. Without a picture nothing is drawn, and the
// area keeps the black its callers cleared it to.
void openGLView::drawPicture(int ch, const tDEC_PICTURE* rec)
{
    glSetViewRect(ch);
    if (rec && rec->planes[0]) {
        uint8_t* planes[3] = {rec->planes[0], rec->planes[1], rec->planes[2]};
        int32_t strides[3] = {rec->strides[0], rec->strides[1], rec->strides[2]};
        gl2_set_frame(rec->width, rec->height, 0, planes, strides);
        gl2_render();
    }
}

void openGLView::redrawCurrent()
{
    bool own = !m_inGL;
    if (!beginGL()) return;
    clearView(true);
    // shown() returns pointers into this array, so it has to outlive the drawPicture calls below.
    tDEC_PICTURE current[2] = {};
    auto shown = [&](int ch) -> const tDEC_PICTURE* {
        // The last decoded picture comes first, as it is what was on screen; the I-frame copy
        // stands in when no usable one is kept.
        if (DEC_kept_picture(m_current[ch], &current[ch]) == 0 && current[ch].width > 0) return &current[ch];
        return ch == 1 ? lastIFrame_ch1 : lastIFrame_ch0;
    };
    if (m_nChannel_mode == kViewChannel0) drawPicture(0, shown(0));
    else if (m_nChannel_mode == kViewChannel1) drawPicture(1, shown(1));
    else {
        drawPicture(0, shown(0));
        drawPicture(1, shown(1));
    }
    if (own) endGL();
}

void openGLView::setChannelMode(int m)
{
    // With one camera every mode above 0 falls back to 0.
    if (g_player_ctx.max_cam.load(std::memory_order_relaxed) == 1 && m > 0) m = 0;
    bool own = !m_inGL;
    beginGL();
    // The new layout may cover less than the old: going from one channel to both at height 600
    // leaves 150 rows bare above and below.
    clearView(true);
    m_nChannel_mode = m;
    // During play the next glDraw calls fill the new layout; otherwise the kept stills are laid
    // out here. The m_inGL test covers a beginGL that failed, since drawKept needs an open
    // section.
    if (lastIFrame_ch0 && lastIFrame_ch1 && player_ctx_status(&g_player_ctx) != PB_PLAY && m_inGL) {
        if (m == kViewChannel0) drawKept(0);
        else if (m == kViewChannel1) drawKept(1);
        else if (m == kViewBoth) {
            drawKept(0);
            drawKept(1);
        }
    }
    if (own) endGL();
}

// Drops both kinds of kept picture before clearing, or the next redrawCurrent would bring the old
// recording back. The records stay allocated for the next one.
void openGLView::screenReset()
{
    emptyPicture(lastIFrame_ch0);
    emptyPicture(lastIFrame_ch1);
    DEC_drop_kept(m_current[0]);
    DEC_drop_kept(m_current[1]);
    clearView(true);
}

// Only hands the kept picture to the renderer and draws nothing. Returns -1 when the channel has
// none, otherwise the renderer's result.
int openGLView::prepareImage(int ch)
{
    tDEC_PICTURE* rec = ch == 1 ? lastIFrame_ch1 : lastIFrame_ch0;
    if (!rec || !rec->planes[0]) return -1;
    return gl2_set_frame(rec->width, rec->height, 0, rec->planes, rec->strides);
}

void openGLView::SetFullScreen()
{
    // The window lays itself out anew; the size reaches the renderer through
    // reshape once the toolkit has carried the change out.
    if (!m_fullScreen) {
        gw_before = gw;
        gh_before = gh;
        m_fullScreen = true;
        emit fullScreenChanged(true);
    } else {
        // The earlier size serves until the layout has run; reshape then replaces it with the real
        // one.
        gw = gw_before;
        gh = gh_before;
        m_fullScreen = false;
        emit fullScreenChanged(false);
    }
    redrawCurrent();
}

// Accepted so that releases, including those the surface forwards, end here and do not travel on
// to the parent widget.
void openGLView::keyReleaseEvent(QKeyEvent* e) { e->accept(); }

void openGLView::mouseDoubleClickEvent(QMouseEvent* e)
{
    e->accept();
    emit doubleClicked();
}
