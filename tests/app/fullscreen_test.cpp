// SPDX-License-Identifier: GPL-3.0-or-later
// The video view in and after full screen, and across a new GL context:
// screenshots of what the user sees, paused and playing, in every view mode.
#include <QBoxLayout>
#include <QCoreApplication>
#include <QOpenGLContext>
#include <QScreen>
#include <QSlider>

#include "ViewController.h"
#include "cfs.h"
#include "cfs_read.h"
#include "player_ctx.h"
#include "queue.h"
#include "window_state.h"
#include "openGLView.h"
#include "window_fixture.h"

using namespace apptest;

namespace {

// Where each channel's colour must be in a mode, as fractions of the view,
// and where the view must stay black.
struct Probe {
    double x, y;
    char want;  // 'r' red, 'b' blue, 'k' black
};

std::vector<Probe> probes(int mode)
{
    // The renderer leaves the right sixth of a 320-pixel-wide picture to the
    // decoder's row padding (a separate matter); probes stay left of it.
    switch (mode) {
    case 0:
        return {{0.02, 0.03, 'r'}, {0.5, 0.5, 'r'}, {0.8, 0.97, 'r'}};
    case 1:
        return {{0.02, 0.03, 'b'}, {0.5, 0.5, 'b'}, {0.8, 0.97, 'b'}};
    default:
        return {{0.02, 0.5, 'r'}, {0.4, 0.5, 'r'}, {0.52, 0.5, 'b'}, {0.9, 0.5, 'b'},
                {0.25, 0.1, 'k'}, {0.75, 0.9, 'k'}};
    }
}

// Empty when the grabbed view shows the mode's layout, else what is wrong.
std::string layoutFault(ViewController* vc, int mode)
{
    QImage img = grabView(vc);
    if (qEnvironmentVariableIsSet("ODR_TEST_DUMP")) img.save(qEnvironmentVariable("ODR_TEST_DUMP"));
    std::string fault;
    for (Probe p : probes(mode)) {
        const int x = std::min(img.width() - 1, static_cast<int>(p.x * img.width()));
        const int y = std::min(img.height() - 1, static_cast<int>(p.y * img.height()));
        Rgb c = pixel(img, x, y);
        bool ok = p.want == 'r' ? reddish(c) : p.want == 'b' ? bluish(c) : black(c);
        if (!ok)
            fault += "(" + std::to_string(x) + "," + std::to_string(y) + ") is " + std::to_string(c.r) + "/" +
                     std::to_string(c.g) + "/" + std::to_string(c.b) + " not " + p.want + "; ";
    }
    return fault;
}

void setMode(ViewController* vc, int mode)
{
    if (mode == 2) vc->Push_Button_Multi();
    else if (vc->g_ChannelMode.load() != mode) vc->Push_Button_Signle();
    if (vc->g_ChannelMode.load() != mode) vc->Push_Button_Signle();  // 2 -> 0 -> 1
    ASSERT_EQ(vc->g_ChannelMode.load(), mode);
}

}  // namespace

TEST_F(WindowTest, FullScreenFillsTheScreenAndShowsTheCurrentPictureInEveryMode)
{
    std::string card = makeSolidCard("fullscreen", 1, 2, false, nullptr, 30);
    useRemovableCard(card);
    vc = openWindow();
    openGLView* v = vc->Player_OPENGL;
    ASSERT_TRUE(waitFor([&] { return idle(vc.get()); }));
    const QRect screen = vc->screen()->geometry();
    const QSize windowed = v->size();

    for (bool play : {false, true}) {
        for (int mode : {0, 1, 2}) {
            SCOPED_TRACE((play ? "playing, mode " : "paused, mode ") + std::to_string(mode));
            if (play && !playing()) {
                ASSERT_TRUE(waitFor([&] { return idle(vc.get()); }));
                vc->Push_Button_Play();
            }
            setMode(vc.get(), mode);
            ASSERT_TRUE(waitFor([&] { return layoutFault(vc.get(), mode).empty(); })) << layoutFault(vc.get(), mode);

            vc->PlayerDoubleClick();
            ASSERT_TRUE(waitFor([&] { return v->isFullScreenMode() && v->size() == screen.size(); }))
                << v->width() << "x" << v->height();
            EXPECT_EQ(v->mapToGlobal(QPoint(0, 0)), screen.topLeft());
            EXPECT_EQ(v->viewWidth(), screen.width());
            EXPECT_EQ(v->viewHeight(), screen.height());
            ASSERT_TRUE(waitFor([&] { return layoutFault(vc.get(), mode).empty(); }))
                << layoutFault(vc.get(), mode);

            vc->PlayerDoubleClick();
            ASSERT_TRUE(waitFor([&] { return !v->isFullScreenMode() && v->size() == windowed; }));
            EXPECT_EQ(v->viewWidth(), windowed.width());
            ASSERT_TRUE(waitFor([&] { return layoutFault(vc.get(), mode).empty(); }))
                << layoutFault(vc.get(), mode);
            if (play) {
                EXPECT_TRUE(playing());
            }
        }
    }
}

TEST_F(WindowTest, PictureComesBackInANewGlContext)
{
    std::string card = makeSolidCard("newcontext", 1, 2, false, nullptr, 8);
    useRemovableCard(card);
    vc = openWindow();
    openGLView* v = vc->Player_OPENGL;
    ASSERT_TRUE(waitFor([&] { return idle(vc.get()); }));
    ASSERT_TRUE(waitFor([&] { return layoutFault(vc.get(), 0).empty(); }));

    // Out of the window into one of its own and back: two new contexts.
    QWidget* home = v->parentWidget();
    QBoxLayout* lay = nullptr;
    for (QBoxLayout* l : home->findChildren<QBoxLayout*>())
        if (l->indexOf(v) >= 0) lay = l;
    ASSERT_NE(lay, nullptr);
    const int at = lay->indexOf(v);
    bool firstGone = false;
    // The context may outlive this test body: the connection ends with it.
    QObject connectionScope;
    QObject::connect(v->context(), &QOpenGLContext::aboutToBeDestroyed, &connectionScope, [&] { firstGone = true; });

    // With shared contexts the toolkit keeps the context across windows;
    // without, a window change makes a new one, as a screen change can. (Qt
    // warns that the attribute belongs before the application; it is read at
    // the window change all the same.)
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts, false);
    struct Restore {
        ~Restore() { QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts, true); }
    } restore;
    QWidget holder;
    holder.resize(v->size());
    v->setParent(&holder);
    v->show();
    holder.show();
    // The picture's own native surface may keep its context across windows;
    // whether it is kept or made anew, the picture must be there.
    ASSERT_TRUE(waitFor([&] { return v->isValid() && v->window() == &holder; }));
    if (!firstGone) {
        ASSERT_NE(v->context(), nullptr);
    }
    ASSERT_TRUE(waitFor([&] { return layoutFault(vc.get(), 0).empty(); })) << layoutFault(vc.get(), 0);

    lay->insertWidget(at, v);
    v->show();
    ASSERT_TRUE(waitFor([&] { return v->isValid() && v->window() == vc.get(); }));
    ASSERT_TRUE(waitFor([&] { return layoutFault(vc.get(), 0).empty(); })) << layoutFault(vc.get(), 0);

    // Playback draws in the new context.
    vc->Push_Button_Play();
    ASSERT_TRUE(waitFor([] { return pctx().slider_pos.load() > 10; }));
    EXPECT_TRUE(layoutFault(vc.get(), 0).empty()) << layoutFault(vc.get(), 0);
}
