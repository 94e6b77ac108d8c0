/*
 * Checks that a plain top-level widget can be shown, given an existing QApplication.
 */
#include <QWidget>

#include <gtest/gtest.h>

TEST(AppSmoke, WidgetShowsOffscreen) {
    QWidget w;
    w.resize(200, 100);
    w.show();
    EXPECT_TRUE(w.isVisible());
}
