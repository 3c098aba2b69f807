// SPDX-License-Identifier: GPL-3.0-or-later
// Presentation of the window while a recording plays: one composition of the
// window per video frame (the slider and time text come with the picture, the
// two-camera view shows both pictures at once), and the slider and time text
// still end on the latest values.
#include <QLabel>
#include <QSlider>

#include <cstring>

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
        ASSERT_TRUE(waitFor([&] { return vc->selectedRow() == 1; }, 20000));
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
