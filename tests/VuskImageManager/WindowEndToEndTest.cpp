/*
 * Drives a real main window through one start and stop of sharing and checks it against the model
 * and real HTTP answers. The fixture's model owns the state; the window is built on it, and two
 * helpers read the status strip's items back as text. Clicks and requests take effect
 * asynchronously, so each phase waits on a condition before it compares values, and later phases
 * need the earlier ones.
 */
#include "ViewTestSupport.h"

#include "../ShareCore/ProdosVolume.h"
#include "app/MainWindow.h"
#include "views/ContentView.h"
#include "views/log/LogPane.h"
#include "views/sharing/ShareCard.h"
#include "views/status/StatusStrip.h"
#include "views/style/A2Button.h"

#include <QListView>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace vusk {
namespace {

// The request counter as the status strip shows it.
std::uint64_t shownRequests(const StatusStrip& strip) {
    for (const StatusStrip::Item& item : strip.items()) {
        if (item.text.startsWith(QStringLiteral("req "))) {
            // Skips the four characters of the prefix: "req 12" gives 12. Text that is not a plain
            // number gives 0, the same as a missing item.
            return item.text.mid(4).toULongLong();
        }
    }
    return 0;
}

// Returns the whole text of the first item with this prefix, or an empty string. "SHARING" finds
// both states, so callers compare the full result.
QString shownText(const StatusStrip& strip, const QString& start) {
    for (const StatusStrip::Item& item : strip.items()) {
        if (item.text.startsWith(start)) {
            return item.text;
        }
    }
    return {};
}

// The real window offscreen over a library of ProDOS images: Start Sharing is clicked, the card's
// first requests are made with curl on loopback, and the window shows what the share did.
TEST(WindowEndToEnd, SharingALibraryFromTheWindow) {
    // Declared before the fixture, so the folder outlives the model that scans it.
    QTemporaryDir dir;
    const std::filesystem::path library = std::filesystem::path(dir.path().toStdString()) / "Lib";
    const std::string total = testing::bootableVolume(280, "TOTAL");
    viewtest::writeFile(library / "Total Replay.po", total);
    viewtest::writeFile(library / "Games" / "Arcade.po", testing::bootableVolume(1600, "ARCADE"));

    viewtest::ModelFixture f;
    f.settings.setValue("folder", library.string());
    f.settings.setValue("advertise", false);
    f.make();
    ASSERT_TRUE(f.settle());
    ASSERT_EQ(f.model->library().images().size(), 2u);

    MainWindow window(*f.model);
    window.resize(1200, 760);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ContentView* view = window.content();
    ShareCard* card = view->shareCard();
    StatusStrip* strip = view->statusStrip();
    A2Button* button = card->startStopButton();

    const std::uint16_t port = viewtest::freePort();
    // Zero means that no socket could be bound and listened on.
    ASSERT_NE(port, 0);
    f.model->setPort(port);
    EXPECT_EQ(shownText(*strip, "SHARING"), "SHARING STOPPED");

    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.model->share().sharing(); }, 30000));
    EXPECT_EQ(button->text(), "STOP SHARING");
    EXPECT_EQ(shownText(*strip, "SHARING"), "SHARING");
    EXPECT_EQ(strip->lightColor(), QColor::fromRgbF(0.25f, 0.86f, 0.40f));

    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    const std::uint64_t before = shownRequests(*strip);
    // The helper blocks this thread without running its event loop, so the server has to answer
    // from elsewhere, and the strip catches up only in the later wait.
    const QByteArray page = viewtest::curl({base + "/vusk-volumes.json"});
    ASSERT_FALSE(page.isEmpty());
    EXPECT_TRUE(page.contains("Total Replay")) << page.toStdString();
    EXPECT_TRUE(page.contains("Arcade")) << page.toStdString();

    // The range includes both ends: 1535 - 1024 + 1 = 512 bytes.
    const QByteArray block = viewtest::curl({"-r", "1024-1535", base + "/Total%20Replay.po"});
    ASSERT_EQ(block.size(), 512);
    EXPECT_EQ(block, QByteArray::fromStdString(total.substr(1024, 512)));

    // The status comes back to the window: the counter and the image's read light move.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownRequests(*strip) >= before + 2; }, 10000));
    EXPECT_EQ(shownRequests(*strip), f.model->share().requests());
    EXPECT_NE(shownText(*strip, "served "), "served 0 B");
    // Images are keyed by their path below the library folder. Listing both volumes leaves Arcade
    // at none; only the ranged request counts as a read.
    EXPECT_EQ(f.model->share().activityFor("Total Replay.po"), ShareState::Activity::read);
    EXPECT_EQ(f.model->share().activityFor("Games/Arcade.po"), ShareState::Activity::none);

    // The log pane shows the server's lines.
    QListView* lines = view->logPane()->list();
    ASSERT_TRUE(QTest::qWaitFor([&] { return lines->model()->rowCount() > 0; }, 10000));
    EXPECT_EQ(static_cast<std::size_t>(lines->model()->rowCount()),
              f.model->share().logLines().size());

    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.model->share().sharing(); }, 10000));
    EXPECT_EQ(button->text(), "START SHARING");
    EXPECT_EQ(shownText(*strip, "SHARING"), "SHARING STOPPED");
    // The helper returns an empty body when curl fails, and the same URL gave a page while
    // sharing.
    EXPECT_TRUE(viewtest::curl({"--max-time", "5", base + "/vusk-volumes.json"}).isEmpty())
        << "nothing answers once stopped";
}

} // namespace
} // namespace vusk
