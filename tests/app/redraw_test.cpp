// SPDX-License-Identifier: GPL-3.0-or-later
// Presentation of the window while a recording plays: one composition of the
// window per video frame (the slider and time text come with the picture, the
// two-camera view shows both pictures at once), and the slider and time text
// still end on the latest values; the time text changes at most every 0.5 s;
// a redraw while paused shows the picture that was on screen.
#include <QElapsedTimer>
#include <QLabel>
#include <QSlider>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "ViewController.h"
#include "openGLView.h"
#include "player_ctx.h"
#include "view_mode.h"
#include "window_fixture.h"

using namespace apptest;

TEST_F(WindowTest, OneCompositionPerVideoFrameWithSliderAndTimeUpToDate)
{
    struct Case {
        const char* name;
        int cams;
        bool both;
    };
    const Case cases[] = {
        {"one camera", 1, false},
        {"two cameras, one shown", 2, false},
        {"two cameras side by side", 2, true},
    };
    constexpr int kSeconds = 3, kFps = 10;  // the fixture's recordings run at 10 fps
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string card = makeSolidCard(std::string("redraw") + std::to_string(c.cams) + (c.both ? "b" : "s"), 2,
                                         c.cams, false, nullptr, kSeconds);
        useRemovableCard(card);
        vc = openWindow();
        ASSERT_TRUE(waitFor([&] { return vc->ArrayController->count() == 2 && idle(vc.get()); }));
        if (c.both) vc->Push_Button_Multi();
        waitFor([] { return false; }, 200);

        // Every presentation of the picture ends in a frame swap of the view.
        int compositions = 0;
        auto conn = QObject::connect(vc->Player_OPENGL, &openGLView::frameSwapped, [&] { ++compositions; });
        vc->Push_Button_Play();
        // As long as it takes on this machine, while the position moves on.
        ASSERT_TRUE(waitWhileProgressing([&] { return vc->selectedRow() == 1; },
                                         [] { return static_cast<long long>(pctx().slider_pos.load()); }));
        QObject::disconnect(conn);
        const int frames = kSeconds * kFps;
        EXPECT_GE(compositions, frames / 2);  // the pictures were shown
        // One per picture, and a few for the button, the row selection and the
        // time text; a repaint per slider or label change made 55 to 69.
        EXPECT_LE(compositions, frames + frames / 2);

        // Paused: the slider and the time text show the last frame's values.
        ASSERT_TRUE(waitFor([] { return pctx().slider_pos.load() > 3; }));
        vc->Push_Button_Play();
        ASSERT_EQ(pctx_status(), PB_PAUSE);
        EXPECT_TRUE(waitFor([&] {
            char text[PLAYER_TIME_TEXT_SIZE];
            player_ctx_get_time_text(&g_player_ctx, text, sizeof(text));
            return vc->Player_Slider->value() == pctx().slider_pos.load() &&
                   vc->Player_TimeText->text() == QString::fromUtf8(text);
        }));
        closeWindow(vc);
    }
}

// Frames one second apart are not paced (a gap of a second or more starts the
// schedule afresh), so each picture brings a new time of day at once: the
// time text still changes at most every 0.5 s, with a picture or alone.
TEST_F(WindowTest, TimeTextChangesAtMostEveryHalfSecond)
{
    std::string root = tempDir("timetext");
    makeCardLayout(root, false);
    odrgen::RecordingSpec r = solidSpec(1, 1, 1, 60);
    ASSERT_TRUE(odrgen::write_recording(root + "/data/REC_0.odr", r));
    useRemovableCard(root);
    vc = openWindow();
    ASSERT_TRUE(waitFor([&] { return vc->ArrayController->count() == 1 && idle(vc.get()); }));

    QString shown = vc->Player_TimeText->text();
    int changes = 0, pictures = 0;
    auto look = [&] {
        if (vc->Player_TimeText->text() != shown) {
            shown = vc->Player_TimeText->text();
            ++changes;
        }
    };
    // Runs after the window's own handler of the same signal.
    auto conn = QObject::connect(vc->Player_OPENGL, &openGLView::presenting, [&] {
        ++pictures;
        look();
    });
    QElapsedTimer stretch;
    stretch.start();
    vc->Push_Button_Play();
    const bool far = waitWhileProgressing(
        [&] {
            look();
            const int total = pctx().slider_total.load();
            return total > 0 && pctx().slider_pos.load() >= total * 2 / 3;
        },
        [] { return static_cast<long long>(pctx().slider_pos.load()); });
    const qint64 ms = stretch.elapsed();
    QObject::disconnect(conn);
    ASSERT_TRUE(far);
    EXPECT_GE(pictures, 3);
    EXPECT_LE(changes, ms / 500 + 1) << pictures << " pictures in " << ms << " ms";
    // Paused, it comes to the time of the latest picture.
    vc->Push_Button_Play();
    EXPECT_TRUE(waitFor([&] {
        char text[PLAYER_TIME_TEXT_SIZE];
        player_ctx_get_time_text(&g_player_ctx, text, sizeof(text));
        return vc->Player_TimeText->text() == QString::fromUtf8(text) && !vc->Player_TimeText->text().isEmpty();
    }));
}

namespace {

// Mean difference of two grabs of the same size, over all channels (0..255).
double meanDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.isNull()) return 255.0;
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const QRgb* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const QRgb* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col)
            sum += std::abs(qRed(p[col]) - qRed(q[col])) + std::abs(qGreen(p[col]) - qGreen(q[col])) +
                   std::abs(qBlue(p[col]) - qBlue(q[col]));
    }
    return sum / (3.0 * x.width() * x.height());
}

}  // namespace

// Paused inside a group of pictures (the recording has one key frame only, and
// its picture moves with every frame), every redraw shows the picture that was
// on screen, not the group's key frame.
TEST_F(WindowTest, RedrawWhilePausedShowsThePictureOnScreen)
{
    constexpr int kFps = 10, kSeconds = 8;
    std::string root = tempDir("redrawmoving");
    makeCardLayout(root, false);
    odrgen::RecordingSpec r = solidSpec(1, kFps, kFps * kSeconds, kSeconds);
    std::string err;
    r.units[0] = odrgen::encode_h264(odrgen::channel_params(0, 320, 240, kFps, kFps * kSeconds, kFps * kSeconds), &err);
    ASSERT_FALSE(r.units[0].empty()) << err;
    ASSERT_TRUE(odrgen::write_recording(root + "/data/REC_0.odr", r, nullptr, &err)) << err;
    useRemovableCard(root);
    vc = openWindow();
    openGLView* v = vc->Player_OPENGL;
    ASSERT_TRUE(waitFor([&] { return vc->ArrayController->count() == 1 && idle(vc.get()); }));
    const QImage keyFrame = grabView(vc.get());

    vc->Push_Button_Play();
    ASSERT_TRUE(waitFor([] { return playing() && pctx().slider_pos.load() > 20; }));
    vc->Push_Button_Play();  // pause
    ASSERT_TRUE(waitFor([&] { return idle(vc.get()); }));
    waitFor([] { return false; }, 100);  // the last presentation
    const QImage shown = grabView(vc.get());
    ASSERT_GT(meanDifference(shown, keyFrame), 1.0) << "the picture did not move";

    struct Case {
        const char* name;
        std::function<void()> redraw;
    };
    const Case cases[] = {
        {"size change", [&] { v->reshape(); }},
        {"full screen and back",
         [&] {
             const QSize windowed = v->size();
             vc->PlayerDoubleClick();
             ASSERT_TRUE(waitFor([&] { return v->isFullScreenMode() && v->size() != windowed; }));
             vc->PlayerDoubleClick();
             ASSERT_TRUE(waitFor([&] { return !v->isFullScreenMode() && v->size() == windowed; }));
         }},
        {"redraw as a new GL context does", [&] { v->redrawCurrent(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.redraw();
        waitFor([] { return false; }, 150);
        const QImage again = grabView(vc.get());
        if (qEnvironmentVariableIsSet("ODR_TEST_DUMP")) {
            shown.save(qEnvironmentVariable("ODR_TEST_DUMP") + "_shown.png");
            keyFrame.save(qEnvironmentVariable("ODR_TEST_DUMP") + "_key.png");
            again.save(qEnvironmentVariable("ODR_TEST_DUMP") + "_" + c.name + ".png");
        }
        EXPECT_LT(meanDifference(again, shown), 1.0);
    }
}
