#include <QApplication>

#include "app/JsonSettings.h"

#include <gtest/gtest.h>

// The widgets need one application object for the whole run; the platform is chosen by the
// environment (offscreen under CTest).
int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    // Settings files are written by a thread of their own: nothing is left half written when
    // the process ends.
    vusk::JsonSettings::syncAll();
    return status;
}
