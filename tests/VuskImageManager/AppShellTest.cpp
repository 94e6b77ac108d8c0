#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include <QAction>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QWindow>

#include "ModelTestSupport.h"
#include "PaintProbe.h"
#include "app/Application.h"
#include "app/MainWindow.h"
#include "app/WindowFloor.h"
#include "model/FolderPanel.h"
#include "model/Theme.h"
#include "views/ContentView.h"
#include "views/library/LibraryTable.h"
#include "views/log/LogPane.h"
#include "views/sharing/FileTypesRow.h"
#include "views/sharing/ShareCard.h"
#include "views/sidebar/Sidebar.h"
#include "views/status/StatusStrip.h"

namespace vusk {
namespace {

class AppShell : public ::testing::Test {
protected:
    void SetUp() override {
        model = std::make_unique<ShareModel>(testing::testEnvironment(SettingsStore::inMemory()));
        window = std::make_unique<MainWindow>(*model);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // Makes the content area the given size, as far as the window lets it.
    void resizeContent(int width, int height) {
        const QSize frame = window->size() - window->content()->size();
        window->resize(frame + QSize(width, height));
        QCoreApplication::processEvents();
    }

    QSize content() const { return window->content()->size(); }

    std::unique_ptr<ShareModel> model;
    std::unique_ptr<MainWindow> window;
};

TEST_F(AppShell, WindowNeverShrinksBelowTheFloor) {
    EXPECT_EQ(window->content()->minimumSize(), QSize(1160, 600));
    EXPECT_GE(content().width(), 1160);
    EXPECT_GE(content().height(), 600);

    resizeContent(1000, 700);
    EXPECT_EQ(content(), QSize(1160, 700));
    resizeContent(1200, 500);
    EXPECT_EQ(content(), QSize(1200, 600));
    resizeContent(1300, 800);
    EXPECT_EQ(content(), QSize(1300, 800));
}

// A minimum changed by anyone else is put back at the next resize.
TEST_F(AppShell, FloorComesBackAfterTheMinimumWasChanged) {
    window->content()->setMinimumSize(800, 400);
    resizeContent(900, 450);
    EXPECT_EQ(window->content()->minimumSize(), QSize(1160, 600));
    EXPECT_GE(content().width(), 1160);
    EXPECT_GE(content().height(), 600);
}

// A size set on the platform's window from outside (as a desktop without a window manager lets
// any program do) bypasses the widget's own minimum: the window grows back, in the short
// direction only.
TEST_F(AppShell, WindowMadeSmallerFromOutsideGrowsBack) {
    const QSize least = window->minimumSizeHint();
    ASSERT_EQ(least.width(), 1160);
    struct Case {
        QSize outside;
        QSize after;
    };
    for (const Case& c :
         {Case{{1000, least.height() + 100}, {1160, least.height() + 100}},
          Case{{1300, least.height() - 100}, {1300, least.height()}}, Case{{900, 300}, least}}) {
        SCOPED_TRACE(c.outside.width());
        window->windowHandle()->resize(c.outside);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->size() == c.after; }))
            << window->width() << " x " << window->height();
        EXPECT_GE(content().width(), 1160);
        EXPECT_GE(content().height(), 600);
    }
}

// The window opens on an X11 or Wayland session, or on a platform the person named; anything
// else is told apart before Qt looks for a platform.
TEST(DesktopSession, FoundInTheEnvironmentOrChosenByThePerson) {
    const char* names[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    std::vector<std::optional<QByteArray>> saved;
    for (const char* name : names)
        saved.push_back(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name))
                                                        : std::nullopt);
    struct Case {
        const char* display;
        const char* wayland;
        const char* platform;
        std::vector<std::string> args;
        bool available;
    };
    const std::vector<std::string> plain{"vusk-image-manager"};
    const std::vector<Case> cases{
        {nullptr, nullptr, nullptr, plain, false},
        {"", "", "", plain, false},
        {":0", nullptr, nullptr, plain, true},
        {nullptr, "wayland-0", nullptr, plain, true},
        {nullptr, nullptr, "offscreen", plain, true},
        {nullptr, nullptr, nullptr, {"vusk-image-manager", "-platform", "offscreen"}, true},
    };
    for (const Case& c : cases) {
        const char* values[] = {c.display, c.wayland, c.platform};
        for (int i = 0; i < 3; ++i) {
            if (values[i])
                qputenv(names[i], values[i]);
            else
                qunsetenv(names[i]);
        }
        EXPECT_EQ(desktopSessionAvailable(c.args), c.available)
            << (c.display ? c.display : "-") << " " << (c.wayland ? c.wayland : "-") << " "
            << (c.platform ? c.platform : "-") << " " << c.args.size();
    }
    for (int i = 0; i < 3; ++i) {
        if (saved[i])
            qputenv(names[i], *saved[i]);
        else
            qunsetenv(names[i]);
    }
}

QMenu* helpMenu(QMainWindow& window) {
    for (auto* action : window.menuBar()->actions())
        if (action->menu() && action->text().remove(u'&') == QStringLiteral("Help"))
            return action->menu();
    return nullptr;
}

TEST_F(AppShell, HelpMenuOffersConversionToolsAndCategories) {
    auto* help = helpMenu(*window);
    ASSERT_NE(help, nullptr);
    QStringList titles;
    for (auto* action : help->actions())
        titles << action->text();
    EXPECT_EQ(titles, (QStringList{"Conversion Tools...", "Apple II Categories..."}));
    for (auto* action : window->menuBar()->actions()) {
        if (!action->menu())
            continue;
        for (auto* item : action->menu()->actions())
            EXPECT_FALSE(item->text().remove(u'&').startsWith(QStringLiteral("New")));
    }

    std::atomic<int> probes = 0;
    auto environment = testing::testEnvironment(SettingsStore::inMemory());
    environment.probeTools = [&] {
        ++probes;
        ConversionTools::Status none;
        none.ffmpegPath = "/usr/bin/ffmpeg";
        return probes == 1 ? none : ConversionTools::Status{};
    };
    ShareModel counted(environment);
    MainWindow other(counted);
    // The launch's search runs on a worker thread.
    ASSERT_TRUE(testing::waitFor([&] { return counted.conversionState().probed(); }));
    EXPECT_EQ(probes, 1);
    EXPECT_TRUE(counted.conversionState().conversion().ffmpegPath);
    other.conversionToolsAction()->trigger();
    EXPECT_FALSE(counted.conversionState().showHelp()); // not before the fresh search is in
    ASSERT_TRUE(testing::waitFor([&] { return counted.conversionState().showHelp(); }));
    EXPECT_EQ(probes, 2);
    EXPECT_FALSE(counted.conversionState().conversion().ffmpegPath); // the second search's result
    EXPECT_FALSE(counted.folderTree().showCategories());
    other.categoriesAction()->trigger();
    EXPECT_TRUE(counted.folderTree().showCategories());
    EXPECT_EQ(probes, 2);
}

// The menu bar and the menu it opens are painted in the look, not in the toolkit's grey, and
// follow a look switch: the bar's ground is the look's panel over a line of its border, the
// open menu the same within its border, the item under the pointer inverse in the accent. The
// bar keeps its height through the switch: the window's content does not move.
TEST_F(AppShell, TheMenuBarIsPaintedInTheLook) {
    QMenuBar* bar = window->menuBar();
    QMenu* help = helpMenu(*window);
    ASSERT_NE(help, nullptr);
    const QColor grey(0x2b, 0x2b, 0x2b);
    const QPoint contentAt = window->content()->mapTo(window.get(), QPoint());
    const int barHeight = bar->height();
    for (const UITheme look : {UITheme::gs, UITheme::eightBit, UITheme::gs}) {
        SCOPED_TRACE(rawValue(look));
        model->setUiTheme(look);
        QApplication::processEvents();
        const Theme& theme = Theme::of(look);
        EXPECT_EQ(bar->height(), barHeight);
        EXPECT_EQ(window->content()->mapTo(window.get(), QPoint()), contentAt);

        // Black text on the IIGS look's light ground is smoothed through every grey: the toolkit's
        // own is looked for in the 8-bit look, where no neutral grey belongs.
        const QImage img = testing::render(*bar);
        const QRectF whole(QPointF(), bar->size());
        if (theme.isPhosphor) {
            EXPECT_EQ(testing::countColor(img, whole, grey, 2), 0) << "the toolkit's grey";
        }
        const QPointF ground(bar->width() - 20, bar->height() / 2.0);
        EXPECT_TRUE(testing::sameColor(testing::pixel(img, ground), theme.panel));
        EXPECT_TRUE(
            testing::sameColor(testing::pixel(img, QPointF(bar->width() - 20, bar->height() - 0.5)),
                               theme.panelStroke));
        const QRect title = bar->actionGeometry(help->menuAction());
        EXPECT_GT(testing::countColor(img, title, theme.text, 40), 5) << "the title's text";

        // Open, its first item under the pointer.
        help->popup(bar->mapToGlobal(title.bottomLeft()));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(help));
        help->setActiveAction(help->actions().front());
        QApplication::processEvents();
        const QImage menu = testing::render(*help);
        const QRectF all(QPointF(), help->size());
        if (theme.isPhosphor) {
            EXPECT_EQ(testing::countColor(menu, all, grey, 2), 0) << "the toolkit's grey";
        }
        for (const QPointF edge : {QPointF(0.5, help->height() / 2.0),
                                   QPointF(help->width() - 0.5, help->height() / 2.0),
                                   QPointF(help->width() / 2.0, 0.5)})
            EXPECT_TRUE(testing::sameColor(testing::pixel(menu, edge), theme.panelStroke))
                << "the open menu's edge at " << edge.x() << ", " << edge.y();
        const QRect first = help->actionGeometry(help->actions().front());
        const QRect second = help->actionGeometry(help->actions().back());
        EXPECT_TRUE(testing::sameColor(
            testing::pixel(menu, QPointF(first.left() + 2, first.center().y())), theme.accent))
            << "the item under the pointer";
        EXPECT_TRUE(testing::sameColor(
            testing::pixel(menu, QPointF(second.left() + 2, second.center().y())), theme.panel));
        EXPECT_GT(testing::countColor(menu, second, theme.text, 40), 5) << "an item's text";
        help->hide();
    }
}

// The window's first frame is its only one while nothing changes, in both looks: no view is laid
// out again after it (the file types row, whose height for a width is asked while the window is
// settled, included), and no label (the address the person can select) lays its text out while
// painted and asks for a second frame. A second frame right
// after the first keeps the window from answering while the display takes in the first.
TEST(FirstFrame, NothingIsPaintedTwiceWhenTheWindowAppears) {
    for (UITheme look : allUIThemes) {
        SCOPED_TRACE(look == UITheme::gs ? "IIGS look" : "8-bit look");
        ShareModel model(testing::testEnvironment(SettingsStore::inMemory()));
        model.setUiTheme(look);
        MainWindow window(model);
        ASSERT_TRUE(testing::waitFor([&] { return model.conversionState().probed(); }));
        ContentView& content = *window.content();
        // Everything but the title row, whose prompt blinks in the 8-bit look.
        testing::PaintCount paints({content.shareCard(), content.sidebar(), content.libraryTable(),
                                    content.logPane(), content.statusStrip()});
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_TRUE(testing::waitFor([&] { return paints.of(content.shareCard()) > 0; }));
        testing::runFramesUntilQuiet(paints);
        for (const auto& [widget, times] : paints.ofEach())
            EXPECT_EQ(times, 1) << widget->metaObject()->className() << " "
                                << widget->objectName().toStdString();
    }
}

// A look switch gives the file types row the height of its text in the new look's font before
// the switch's first frame: at the window's least width the list takes one line in the IIGS look
// and two in the 8-bit look's wider font, and every paint of the list after the switch finds it
// at its new height, in the card grown or shrunk with it. Both ways.
TEST(LookSwitch, TheFileTypesRowTakesItsNewHeightInTheSwitchsFrame) {
    for (UITheme from : allUIThemes) {
        const UITheme to = from == UITheme::gs ? UITheme::eightBit : UITheme::gs;
        SCOPED_TRACE(from == UITheme::gs ? "from the IIGS look" : "from the 8-bit look");
        ShareModel model(testing::testEnvironment(SettingsStore::inMemory()));
        model.setUiTheme(from);
        MainWindow window(model);
        window.resize(window.minimumSize().width(), 800);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_TRUE(testing::waitFor([&] { return model.conversionState().probed(); }));
        ShareCard& card = *window.content()->shareCard();
        FileTypesRow& row = *card.fileTypes();
        FileTypesText& text = *row.text();
        testing::PaintCount quiet({&card});
        testing::runFramesUntilQuiet(quiet);
        // The list may stand taller than its lines beside the chip, never shorter.
        ASSERT_EQ(row.height(), row.heightForWidth(row.width()));
        ASSERT_GE(text.height(), text.heightForWidth(text.width()));
        const int before = row.height();
        const std::size_t linesBefore = text.lineStarts(text.width()).size();
        const int cardBefore = card.height();

        // The heights the row and the card had at each of their paints.
        struct Heights : QObject {
            std::vector<std::pair<int, int>> seen;
            FileTypesRow* row = nullptr;
            ShareCard* card = nullptr;
            bool eventFilter(QObject*, QEvent* event) override {
                if (event->type() == QEvent::Paint)
                    seen.emplace_back(row->height(), card->height());
                return false;
            }
        } heights;
        heights.row = &row;
        heights.card = &card;
        text.installEventFilter(&heights);
        model.setUiTheme(to);
        testing::PaintCount paints({&card});
        testing::runFramesUntilQuiet(paints);
        text.removeEventFilter(&heights);

        ASSERT_NE(text.lineStarts(text.width()).size(), linesBefore)
            << "the list takes as many lines in both looks at this width; the test shows nothing";
        const int after = row.heightForWidth(row.width());
        ASSERT_NE(after, before);
        EXPECT_EQ(row.height(), after);
        EXPECT_GE(text.height(), text.heightForWidth(text.width()));
        ASSERT_FALSE(heights.seen.empty()) << "the row was not painted after the switch";
        for (const auto& [rowHeight, cardHeight] : heights.seen) {
            EXPECT_EQ(rowHeight, after) << "a paint of the list in the row at its old height";
            EXPECT_EQ(cardHeight, card.height()) << "a paint of the card at another height";
        }
        EXPECT_NE(card.height(), cardBefore);
    }
}

TEST(FolderPanel, ChooserAsksForOneFolderWithItsTexts) {
    std::unique_ptr<QFileDialog> dialog(makeLibraryFolderDialog());
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), QStringLiteral("Share This Folder"));
    auto* message = dialog->findChild<QLabel*>(QStringLiteral("libraryFolderMessage"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(),
              QStringLiteral("Pick your library folder. Subfolders are included. Disk images "
                             "(.po, .hdv, .2mg), audio (.mp3, .wav, .pcm, ...), pictures (.jpg, "
                             ".png, .shr)"));
    dialog->show();
    EXPECT_TRUE(message->isVisible());
}

TEST(FolderPanel, CancelledChooserChangesNothing) {
    testing::TempFolder temp;
    auto store = SettingsStore::inMemory();
    auto environment = testing::testEnvironment(store);
    environment.pickFolder = [] {
        return std::optional<std::string>();
    };
    ShareModel model(environment);
    model.chooseFolder();
    EXPECT_EQ(model.folderPath(), "");
    EXPECT_FALSE(store.value("folder"));

    environment.pickFolder = [&] {
        return std::optional<std::string>(temp.path().string());
    };
    ShareModel picking(environment);
    picking.chooseFolder();
    EXPECT_EQ(picking.folderPath(), temp.path().string());
    EXPECT_EQ(*store.value("folder"), temp.path().string());
    ASSERT_TRUE(testing::waitForScans(picking));
}

} // namespace
} // namespace vusk
