#include <QApplication>

#include "app/JsonSettings.h"

#include <gtest/gtest.h>

// The widgets need one application object for the whole run; the platform is chosen by the
// environment (offscreen under CTest). The offscreen platform's own screen, 800 x 600, is smaller
// than the window's floor: the widgets run on one of a desktop's size instead, so that a sheet or
// a popover as tall as its rows has the room that a person's screen gives it.
int main(int argc, char* argv[]) {
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen")
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" VUSK_TEST_SCREEN_CONFIG);
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    // Settings files are written by a thread of their own: nothing is left half written when
    // the process ends.
    vusk::JsonSettings::syncAll();
    return status;
}
