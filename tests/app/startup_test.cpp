// SPDX-License-Identifier: GPL-3.0-or-later
// The viewer's own start-up (odrview_main, as the installed program runs it),
// in this process under Xvfb: once its event loop runs with the window up,
// Qt's own texts are read and the viewer is asked to quit.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QString>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app_main.h"
#include "bundle.h"
#include "volumes.h"

namespace {

QString g_lookIn;  // Qt's file chooser text, as the running viewer has it

// Once the viewer's main event loop runs and its window is up (start-up done).
void readOnceRunning()
{
    QTimer::singleShot(0, [] {
        const auto widgets = QApplication::topLevelWidgets();
        const bool shown = std::any_of(widgets.begin(), widgets.end(), [](QWidget* w) { return w->isVisible(); });
        if (QThread::currentThread()->loopLevel() == 0 || !shown) {
            readOnceRunning();
            return;
        }
        g_lookIn = QCoreApplication::translate("QFileDialog", "Look in:");
        QCoreApplication::exit(0);
    });
}
Q_COREAPP_STARTUP_FUNCTION(readOnceRunning)

bool hangul(const QString& t)
{
    return std::any_of(t.begin(), t.end(), [](QChar c) { return c.unicode() >= 0xAC00 && c.unicode() <= 0xD7A3; });
}

}  // namespace

// Started in Korean, the viewer's start-up installs Qt's own catalogue too:
// its file choosers, standard buttons and context menus speak Korean.
TEST(ViewerStartUp, QtOwnTextsSpeakTheLanguageOfOurs)
{
    char home[] = "/tmp/odrview-startup.XXXXXX";
    ASSERT_NE(mkdtemp(home), nullptr);
    setenv("HOME", home, 1);
    setenv("XDG_CONFIG_HOME", (std::string(home) + "/.config").c_str(), 1);
    platform::bundle_set_locale(QStringLiteral("ko_KR"));
    platform::volumes_set_fake({});
    char name[] = "odrview";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(odrview_main(1, argv), 0);
    EXPECT_TRUE(hangul(g_lookIn)) << g_lookIn.toStdString();
    std::filesystem::remove_all(home);
}
