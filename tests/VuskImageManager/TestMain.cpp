#include <QApplication>

#include <gtest/gtest.h>

// The widgets need one application object for the whole run; the platform is chosen by the
// environment (offscreen under CTest).
int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
