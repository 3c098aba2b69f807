// SPDX-License-Identifier: GPL-3.0-or-later
// Platform tests run inside one QApplication (widgets need it). Under
// gtest_discover_tests each test is its own process.
#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no display.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return RUN_ALL_TESTS();
    // Only the GL and alert tests need the X display (alerts are checked on
    // the screen, also under a window manager); everything else runs on Qt's
    // offscreen platform, which keeps a busy Xvfb out of the picture.
    const std::string filter = ::testing::GTEST_FLAG(filter);
    if (!std::getenv("QT_QPA_PLATFORM") && filter != "*" && filter.find("GlFormat") == std::string::npos &&
        filter.find("Alerts") == std::string::npos)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
