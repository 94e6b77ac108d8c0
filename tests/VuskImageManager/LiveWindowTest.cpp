// The built application on a real X11 display (a virtual one, Xvfb), driven with real input
// events and looked at as a person sees it: the window's pixels, read back from the display,
// against the snapshot mode's picture of the same state at the same size.

#include "AppProcess.h"
#include "LoopbackSupport.h"
#include "MirrorTestSupport.h"
#include "PaintProbe.h"
#include "ProdosVolume.h"
#include "ViewTestSupport.h"

#include "app/MainWindow.h"
#include "model/Theme.h"
#include "views/ContentView.h"
#include "views/categories/CategoriesEditors.h"
#include "views/categories/CategoriesSheet.h"
#include "views/library/LibraryTable.h"
#include "views/mirror/LocalList.h"
#include "views/mirror/LocalPanel.h"
#include "views/sharing/ShareCard.h"
#include "views/sidebar/LocalSection.h"
#include "views/sidebar/Sidebar.h"
#include "views/sidebar/SidebarTree.h"
#include "views/style/A2Button.h"
#include "views/title/LookToggle.h"
#include "views/title/TitleRow.h"

#include <QAction>
#include <QElapsedTimer>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include <sys/time.h>

namespace vusk {
namespace {

using K = TableState::KindFilter;
using testing::sameColor;

constexpr int windowW = 1240;
constexpr int contentH = 860;

// The window's pixels from xwd's dump: a ZPixmap of 24 or 32 bits a pixel, as a true-colour
// display gives it.
QImage readXwd(const QByteArray& data) {
    const auto card = [&data](int i) {
        const auto* b = reinterpret_cast<const unsigned char*>(data.constData()) + 4 * i;
        return quint32(b[0]) << 24 | quint32(b[1]) << 16 | quint32(b[2]) << 8 | quint32(b[3]);
    };
    if (data.size() < 100)
        return {};
    const quint32 headerSize = card(0);
    const quint32 format = card(2);
    const auto width = static_cast<int>(card(4));
    const auto height = static_cast<int>(card(5));
    const bool lsbFirst = card(7) == 0;
    const quint32 bits = card(11);
    const qsizetype line = card(12);
    const quint32 masks[3] = {card(14), card(15), card(16)};
    const qsizetype start = qsizetype(headerSize) + qsizetype(card(19)) * 12;
    if (format != 2 || (bits != 24 && bits != 32) || width <= 0 || height <= 0 ||
        data.size() < start + line * height || masks[0] == 0 || masks[1] == 0 || masks[2] == 0)
        return {};
    const int bytes = static_cast<int>(bits / 8);
    QImage image(width, height, QImage::Format_RGB32);
    const auto* pixels = reinterpret_cast<const unsigned char*>(data.constData()) + start;
    int shifts[3];
    for (int c = 0; c < 3; ++c)
        shifts[c] = std::countr_zero(masks[c]);
    for (int y = 0; y < height; ++y) {
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        const unsigned char* p = pixels + y * line;
        for (int x = 0; x < width; ++x, p += bytes) {
            quint32 v = 0;
            for (int i = 0; i < bytes; ++i)
                v |= quint32(p[lsbFirst ? i : bytes - 1 - i]) << (8 * i);
            out[x] = qRgb(int((v & masks[0]) >> shifts[0]) & 0xff,
                          int((v & masks[1]) >> shifts[1]) & 0xff,
                          int((v & masks[2]) >> shifts[2]) & 0xff);
        }
    }
    return image;
}

struct Ran {
    bool ok = false;
    QByteArray out;
};

Ran run(const QString& program, const QStringList& args, const QProcessEnvironment& env,
        int ms = 20000) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(ms)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return {p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, p.readAllStandardOutput()};
}

bool closeTo(QColor a, QColor b, int tolerance = 10) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// A peer that has the request answered whole some times in turn on one kept-alive connection,
// sends it once more, reads up to read bytes of that answer and resets the connection
// (SO_LINGER with no time), as a card that is switched off in the middle of a download does;
// false when the share could not be reached or ended the connection itself.
bool resetAfter(std::uint16_t port, const std::string& request, std::size_t read,
                int answeredBefore) {
    const int fd = testing::connectLoopback(port);
    if (fd < 0)
        return false;
    const timeval patience{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    std::string pending;
    std::vector<char> buffer(65536);
    const auto fill = [&] {
        const auto n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n > 0)
            pending.append(buffer.data(), static_cast<std::size_t>(n));
        return n > 0;
    };
    const auto sendAll = [&] {
        for (std::size_t sent = 0; sent < request.size();) {
            const auto n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    };
    bool ok = true;
    for (int i = 0; ok && i < answeredBefore; ++i) {
        ok = sendAll();
        while (ok && pending.find("\r\n\r\n") == std::string::npos)
            ok = fill();
        if (!ok)
            break;
        const auto headEnd = pending.find("\r\n\r\n") + 4;
        const auto at = pending.find("\r\nContent-Length: ");
        const std::size_t length =
            at < headEnd ? std::stoull(pending.substr(at + 18, headEnd - at - 18)) : 0;
        while (ok && pending.size() < headEnd + length)
            ok = fill();
        if (ok)
            pending.erase(0, headEnd + length);
    }
    ok = ok && sendAll();
    pending.clear();
    while (ok && pending.size() < read && fill()) {
    }
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
    return ok;
}

// Whether a process has SIGPIPE ignored, from the mask of ignored signals the system shows.
bool ignoresSigpipe(qint64 pid) {
    std::istringstream status(
        testing::readFile(std::filesystem::path("/proc") / std::to_string(pid) / "status"));
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("SigIgn:"))
            return (std::stoull(line.substr(7), nullptr, 16) & (1ULL << (SIGPIPE - 1))) != 0;
    return false;
}

// A library folder's bytes: a small ProDOS volume.
void putImage(const std::filesystem::path& path) {
    viewtest::writeFile(path, testing::bootableVolume(280, "LIVE"));
}

// Everything the window's states are compared by: the display, two libraries, the first with
// a downloaded mirror beside it, and the places the window's layout puts its parts, measured on
// the same code in this process.
class LiveWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (const char* tool : {"Xvfb", "xdotool", "xwd"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
                missing = tool;
                return;
            }
        world = new testing::MirrorWorld;
        world->publish({
            {"Alpha Quest", "alpha.po", "G", "", true, false, 1},
            {"Beta Paint", "beta.po"},
            {"Gamma Learn", "gamma.po", "G", "", true},
        });
        world->make();
        ASSERT_TRUE(world->runJob("download"));
        world->putDisk("mine.po", std::string(1024, 'm'));
        world->model.reset();
        for (const char* rel : {"Games/arcade.po", "Games/Old/maze.po", "Music/intro.po",
                                "Music/Tracks/one.po", "Tools/copy.po", "top.po"})
            putImage(world->library / rel);
        second = world->temp.path() / "Second Library";
        for (const char* rel : {"Other/x.po", "Zeta/y.po"})
            putImage(second / rel);

        // Without -noreset the server starts over each time its last client leaves (every
        // xdotool run), and a window connecting meanwhile finds no display.
        xvfb = new QProcess;
        xvfb->start(QStringLiteral("Xvfb"),
                    {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                     QStringLiteral("0"),
                     QStringLiteral("%1x%2x24").arg(screenSize.width()).arg(screenSize.height()),
                     QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                     QStringLiteral("-noreset")});
        QElapsedTimer clock;
        clock.start();
        while (!xvfb->canReadLine() && clock.elapsed() < 30000)
            xvfb->waitForReadyRead(200);
        display = QStringLiteral(":") + QString::fromLatin1(xvfb->readLine().trimmed());
        ASSERT_GT(display.size(), 1) << "Xvfb did not start";
        for (int i = 0; i < 300 && !xdo({QStringLiteral("getmouselocation")}).ok; ++i)
            QTest::qWait(100);
    }

    static void TearDownTestSuite() {
        if (xvfb != nullptr) {
            xvfb->terminate();
            xvfb->waitForFinished(5000);
            delete xvfb;
            xvfb = nullptr;
        }
        delete world;
        world = nullptr;
    }

    void SetUp() override {
        if (missing != nullptr)
            GTEST_SKIP() << missing << " is missing (scripts/install-deps.sh)";
    }

    void TearDown() override {
        if (app_.state() != QProcess::NotRunning) {
            app_.terminate();
            if (!app_.waitForFinished(10000))
                app_.kill();
            app_.waitForFinished();
        }
    }

    static QProcessEnvironment displayEnvironment(const std::filesystem::path& root) {
        QProcessEnvironment env = testing::appEnvironment(root);
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // The X keyboard library copies names with strndup from buffers that are not
        // NUL-terminated, which is correct; the sanitizer's strict string checks take that for
        // an overflow.
        if (env.contains(QStringLiteral("ASAN_OPTIONS")))
            env.insert(QStringLiteral("ASAN_OPTIONS"),
                       env.value(QStringLiteral("ASAN_OPTIONS"))
                           .replace(QStringLiteral("strict_string_checks=1"),
                                    QStringLiteral("strict_string_checks=0")));
        return env;
    }

    static Ran xdo(const QStringList& args) {
        return run(QStringLiteral("xdotool"), args, displayEnvironment(world->temp.path()));
    }

    // A settings file that names the library, its mirror folder and the look, and any more
    // settings given.
    static std::filesystem::path
    settingsRoot(const std::string& name, const std::filesystem::path& library,
                 const std::string& look, const nlohmann::json& more = nlohmann::json::object()) {
        const auto root = world->temp.path() / name;
        std::filesystem::create_directories(root / "runtime");
        std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        nlohmann::json settings = {
            {"folder", library.string()},
            {"theme", look},
            {"zum.localdir." + world->library.string(), world->mirror.string()}};
        settings.update(more);
        viewtest::writeFile(root / "home/.config/VuskImageManager/settings.json", settings.dump());
        return root;
    }

    // Snapshot mode's picture of a library in a look at the window's content size, with more
    // arguments and settings when given.
    static QImage snapshot(const std::filesystem::path& library, const std::string& look,
                           const QStringList& more = {},
                           const nlohmann::json& settings = nlohmann::json::object()) {
        static int n = 0;
        const auto root = settingsRoot("snap" + std::to_string(++n), library, look, settings);
        const QString png = QString::fromStdString((root / "out.png").string());
        QStringList args{QStringLiteral("--snapshot"),
                         png,
                         QString::fromStdString(library.string()),
                         QStringLiteral("--theme"),
                         QString::fromStdString(look),
                         QStringLiteral("--size"),
                         QStringLiteral("%1x%2").arg(windowW).arg(contentH)};
        args += more;
        QProcessEnvironment env = testing::appEnvironment(root);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        if (!run(QStringLiteral(VUSK_TEST_APP_PATH), args, env, 60000).ok)
            return {};
        return QImage(png).convertToFormat(QImage::Format_RGB32);
    }

    // Starts the application on the display with a library (the first unless another is given)
    // in a look and waits for its window; the window is placed at the screen's corner, its
    // content at the snapshot's size.
    void launch(const std::string& look, const nlohmann::json& more = nlohmann::json::object(),
                const std::filesystem::path& library = world->library) {
        const auto root = settingsRoot("live", library, look, more);
        app_.setProcessEnvironment(displayEnvironment(root));
        app_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app_.start(QStringLiteral(VUSK_TEST_APP_PATH), {});
        ASSERT_TRUE(app_.waitForStarted());
        for (int i = 0; i < 3 && window_.isEmpty(); ++i)
            window_ = newWindow({});
        ASSERT_FALSE(window_.isEmpty())
            << "no window appeared" << (app_.state() == QProcess::Running ? "" : ": it ended");
        // The content's top: the menu bar lies above it. Found where the window's title row
        // meets the snapshot's.
        xdo({QStringLiteral("windowmove"), window_, QStringLiteral("0"), QStringLiteral("0")});
        xdo({QStringLiteral("windowsize"), window_, QString::number(windowW),
             QString::number(contentH + 60)});
        const QImage gs = snapshot(library, look);
        ASSERT_FALSE(gs.isNull());
        for (int i = 0; i < 50 && top_ < 0; ++i) {
            const QImage shot = capture();
            if (shot.width() == windowW)
                top_ = contentTop(shot, gs);
            if (top_ < 0)
                QTest::qWait(100);
        }
        ASSERT_GE(top_, 0) << "the window's content is nowhere like the snapshot's";
        xdo({QStringLiteral("windowsize"), window_, QString::number(windowW),
             QString::number(contentH + top_)});
        for (int i = 0; i < 50 && capture().height() != contentH + top_; ++i)
            QTest::qWait(100);
        ASSERT_EQ(capture().height(), contentH + top_);
    }

    // The application's windows on the display, as xdotool names them.
    static QStringList windows() {
        const Ran found =
            xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                 QStringLiteral("--classname"), QStringLiteral("vusk-image-manager")});
        return QString::fromLatin1(found.out).split('\n', Qt::SkipEmptyParts);
    }

    // A window that shows up besides the ones known; empty when none does in time.
    static QString newWindow(const QStringList& known) {
        for (int i = 0; i < 300; ++i) {
            for (const QString& w : windows())
                if (!known.contains(w))
                    return w;
            QTest::qWait(100);
        }
        return {};
    }

    // A window's place and size on the screen, as xdotool reports them.
    static QRect geometryOf(const QString& window) {
        const Ran where =
            xdo({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
        QRect r;
        for (const QString& line : QString::fromLatin1(where.out).split('\n')) {
            const int value = line.section('=', 1).toInt();
            if (line.startsWith(QStringLiteral("X=")))
                r.moveLeft(value);
            else if (line.startsWith(QStringLiteral("Y=")))
                r.moveTop(value);
            else if (line.startsWith(QStringLiteral("WIDTH=")))
                r.setWidth(value);
            else if (line.startsWith(QStringLiteral("HEIGHT=")))
                r.setHeight(value);
        }
        return r;
    }

    static QImage capture(const QString& window) {
        const Ran dump =
            run(QStringLiteral("xwd"), {QStringLiteral("-silent"), QStringLiteral("-id"), window},
                displayEnvironment(world->temp.path()));
        return dump.ok ? readXwd(dump.out) : QImage();
    }
    QImage capture() const { return capture(window_); }

    // The content's distance from the window's top, where the title rows agree; -1 for none.
    static int contentTop(const QImage& live, const QImage& snap) {
        int best = -1;
        int bestScore = 0;
        for (int dy = 0; dy <= 60; ++dy) {
            int score = 0;
            for (int y = 2; y < 60; y += 3)
                for (int x = 0; x < windowW; x += 4)
                    if (y + dy < live.height() &&
                        closeTo(live.pixelColor(x, y + dy), snap.pixelColor(2 * x, 2 * y), 4))
                        ++score;
            if (score > bestScore) {
                bestScore = score;
                best = dy;
            }
        }
        // Most of the title rows agree, not a few flat points.
        return bestScore > 20 * (windowW / 4) * 8 / 10 ? best : -1;
    }

    // A real click at a point of the content, then the pointer leaves the window so that no
    // hover or help text is in the picture.
    void click(QPointF at) {
        const QPoint p = at.toPoint() + QPoint(0, top_);
        xdo({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(p.x()),
             QString::number(p.y()), QStringLiteral("click"), QStringLiteral("1")});
        QTest::qWait(150);
        xdo({QStringLiteral("mousemove"), QStringLiteral("--sync"),
             QString::number(screenSize.width() - 10), QString::number(screenSize.height() - 10)});
    }

    // A real click at a point of the window itself, its menu bar included (the window lies at
    // the screen's corner), then the pointer leaves the window.
    void clickWindow(QPoint at) {
        xdo({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(at.x()),
             QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")});
        QTest::qWait(150);
        xdo({QStringLiteral("mousemove"), QStringLiteral("--sync"),
             QString::number(screenSize.width() - 10), QString::number(screenSize.height() - 10)});
    }

    // A real click at a point of another window of the application, given in its own
    // coordinates.
    static void clickIn(const QString& window, QPoint at) {
        const QPoint p = geometryOf(window).topLeft() + at;
        xdo({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(p.x()),
             QString::number(p.y()), QStringLiteral("click"), QStringLiteral("1")});
    }

    // A window's size once it has one (a new window is 1 x 1 until it is given its own).
    static QRect settledGeometry(const QString& window) {
        QRect r;
        for (int i = 0; i < 100 && (r = geometryOf(window)).height() <= 1; ++i)
            QTest::qWait(100);
        return r;
    }

    // Waits until the window is gone from the display; false when it stays.
    static bool gone(const QString& window) {
        for (int i = 0; i < 100; ++i) {
            if (!windows().contains(window))
                return true;
            QTest::qWait(100);
        }
        return false;
    }

    // Asks a window to close as a window manager's close button does: the WM_DELETE_WINDOW
    // message of the WM_PROTOCOLS it takes part in.
    static bool closeWindow(const QString& window) {
        xcb_connection_t* connection = xcb_connect(display.toLatin1().constData(), nullptr);
        const bool connected = xcb_connection_has_error(connection) == 0;
        if (connected) {
            const auto atom = [connection](const char* name) {
                const auto cookie =
                    xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
                xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
                const xcb_atom_t found = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
                std::free(reply);
                return found;
            };
            xcb_client_message_event_t message{};
            message.response_type = XCB_CLIENT_MESSAGE;
            message.format = 32;
            message.window = window.toUInt();
            message.type = atom("WM_PROTOCOLS");
            message.data.data32[0] = atom("WM_DELETE_WINDOW");
            message.data.data32[1] = XCB_CURRENT_TIME;
            xcb_send_event(connection, 0, message.window, XCB_EVENT_MASK_NO_EVENT,
                           reinterpret_cast<const char*>(&message));
            // A request still unread when its connection closes may be dropped by the X server
            // (a busy one drops it now and then): a reply to a later request means it was read.
            std::free(
                xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        }
        xcb_disconnect(connection);
        return connected;
    }

    // The window is on the display (mapped), as opposed to hidden or gone.
    static bool viewable(const QString& window) {
        xcb_connection_t* connection = xcb_connect(display.toLatin1().constData(), nullptr);
        bool shown = false;
        if (xcb_connection_has_error(connection) == 0) {
            const auto cookie = xcb_get_window_attributes(connection, window.toUInt());
            xcb_get_window_attributes_reply_t* reply =
                xcb_get_window_attributes_reply(connection, cookie, nullptr);
            shown = reply != nullptr && reply->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(reply);
        }
        xcb_disconnect(connection);
        return shown;
    }

    // Where each thread of a process that does not end is, when gdb is at hand.
    static QString threadsOf(qint64 pid) {
        const QString gdb = QStandardPaths::findExecutable(QStringLiteral("gdb"));
        if (gdb.isEmpty())
            return QStringLiteral("(no gdb to show where its threads are)");
        QProcess trace;
        trace.setProcessChannelMode(QProcess::MergedChannels);
        trace.start(gdb, {QStringLiteral("-p"), QString::number(pid), QStringLiteral("-batch"),
                          QStringLiteral("-ex"), QStringLiteral("thread apply all bt 12")});
        trace.waitForFinished(60000);
        return QString::fromLocal8Bit(trace.readAll());
    }

    static void key(const QString& keys) {
        xdo({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("60"), keys});
    }

    // The share of a region's flat places where the live window shows the snapshot's colour:
    // points every few where the snapshot's picture is one colour all around, so that text
    // drawn at another scale does not count, but a ground of another colour or a ghost does.
    double agreement(const QImage& live, const QImage& snap, const QRect& region) const {
        return agreement(live, snap, region, top_);
    }
    static double agreement(const QImage& live, const QImage& snap, const QRect& region, int top) {
        // Along the line only: the scan lines of the 8-bit look change from point to point down.
        const auto flat = [&snap](int x, int y) {
            const QRgb c = snap.pixel(2 * x, 2 * y);
            for (int dy = 0; dy <= 1; ++dy)
                for (int dx = -4; dx <= 5; ++dx)
                    if (snap.pixel(2 * x + dx, 2 * y + dy) != c)
                        return false;
            return true;
        };
        int same = 0;
        int all = 0;
        for (int y = region.top(); y <= region.bottom(); y += 3)
            for (int x = region.left(); x <= region.right(); x += 3) {
                if (!flat(x, y))
                    continue;
                ++all;
                if (closeTo(live.pixelColor(x, y + top), snap.pixelColor(2 * x, 2 * y)))
                    ++same;
            }
        return all == 0 ? 0 : double(same) / all;
    }

    QColor at(const QImage& live, QPointF p) const {
        return live.pixelColor(p.toPoint() + QPoint(0, top_));
    }

    // Waits until every region shows what the snapshot shows (a repaint may still be on its
    // way), and reports the regions that never do.
    void expectLike(const QImage& snap, const std::vector<std::pair<const char*, QRect>>& regions,
                    const char* state) {
        ASSERT_FALSE(snap.isNull()) << state;
        std::vector<double> scores;
        // A repaint follows its cause within a frame or two on a quiet machine; on a loaded one it
        // may take seconds, and a match ends the wait at once.
        constexpr int tries = 100;
        for (int i = 0; i < tries; ++i) {
            const QImage live = capture();
            scores.clear();
            const bool sized = live.height() == contentH + top_;
            bool ok = sized;
            for (const auto& [name, rect] : regions) {
                scores.push_back(sized ? agreement(live, snap, rect) : 0);
                ok = ok && scores.back() >= 0.98;
            }
            if (ok)
                return;
            if (i == tries - 1 && !qEnvironmentVariableIsEmpty("VUSK_LIVE_DUMP")) {
                live.save(qEnvironmentVariable("VUSK_LIVE_DUMP") + "/" + state + "-live.png");
                snap.save(qEnvironmentVariable("VUSK_LIVE_DUMP") + "/" + state + "-snap.png");
            }
            QTest::qWait(100);
        }
        for (std::size_t i = 0; i < regions.size(); ++i)
            EXPECT_GE(scores[i], 0.98) << state << ": " << regions[i].first;
    }

    static inline const char* missing = nullptr;
    // The display's one screen; a suite may ask for another before it starts.
    static inline QSize screenSize{1600, 1000};
    static inline testing::MirrorWorld* world = nullptr;
    static inline std::filesystem::path second;
    static inline QProcess* xvfb = nullptr;
    static inline QString display;

    QProcess app_;
    QString window_;
    int top_ = -1;
};

// The window's layout at the snapshot's size, measured in this process on the same code: where
// the rows, buttons and panels are.
struct Layout {
    explicit Layout(const std::filesystem::path& library, const std::filesystem::path& mirror) {
        f.settings.setValue("folder", library.string());
        f.settings.setValue("theme", "gs");
        f.settings.setValue("zum.localdir." + library.string(), mirror.string());
        f.make();
        EXPECT_TRUE(f.settle());
        f.model->attachLocal();
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return f.model->mirror().sideRows().size() > 1; }, 10000));
        view = std::make_unique<ContentView>(*f.model, false);
        view->setAttribute(Qt::WA_DontShowOnScreen);
        view->setFixedSize(windowW, contentH);
        view->show();
        QApplication::processEvents();
    }

    QRect in(const QWidget* w) const { return QRect(w->mapTo(view.get(), QPoint()), w->size()); }
    QPointF in(const QWidget* w, QPointF p) const {
        return QPointF(w->mapTo(view.get(), QPoint())) + p;
    }
    QPointF kind(K k) const {
        const SidebarTree* tree = view->sidebar()->tree();
        return in(tree, QRectF(tree->rowRect(*tree->kindRow(k))).center());
    }
    // A place of a row's ground, left of its texts.
    QPointF kindGround(K k) const {
        const SidebarTree* tree = view->sidebar()->tree();
        const QRect r = tree->rowRect(*tree->kindRow(k));
        return in(tree, QPointF(3, r.center().y()));
    }
    QPointF folderGround(const std::optional<std::string>& path) const {
        const SidebarTree* tree = view->sidebar()->tree();
        const QRect r = tree->rowRect(*tree->folderRow(path));
        return in(tree, QPointF(3, r.center().y()));
    }
    QPointF folder(const std::optional<std::string>& path) const {
        const SidebarTree* tree = view->sidebar()->tree();
        const auto* row = tree->folderRow(path);
        return in(tree, {tree->triangleRect(*row).right() + 30, row->top + row->height / 2.0});
    }
    // The sidebar's ground: the panel below its folders, above the mirror's section that stands
    // at the panel's foot.
    QRect sidebarGround() const {
        const QRect panel = in(view->sidebar()).adjusted(4, 0, -8, -8);
        const QWidget* foot = view->sidebar()->foot();
        const int bottom =
            foot != nullptr && foot->isVisible() ? in(foot).top() - 12 : panel.bottom();
        return QRect(QPoint(panel.left(), in(view->sidebar()->tree()).bottom() + 12),
                     QPoint(panel.right(), bottom));
    }

    viewtest::ModelFixture f;
    std::unique_ptr<ContentView> view;
};

// The Help menu of a window.
QMenu* helpMenu(const QMainWindow& window) {
    for (QAction* action : window.menuBar()->actions())
        if (action->menu() != nullptr && action->text().remove(u'&') == QStringLiteral("Help"))
            return action->menu();
    return nullptr;
}

// The whole window for a library in a look, measured in this process on the same code, its
// content at the snapshot's size: where its menu bar's Help title and menu items, its look toggle
// and its categories sheet's buttons are. Edits made in the application are made here too.
struct WindowProbe {
    WindowProbe(const std::filesystem::path& library, UITheme look) {
        f.settings.setValue("folder", library.string());
        f.settings.setValue("theme", rawValue(look));
        f.settings.setValue("advertise", false);
        f.make();
        EXPECT_TRUE(f.settle());
        window = std::make_unique<MainWindow>(*f.model);
        window->setAttribute(Qt::WA_DontShowOnScreen);
        window->show();
        window->resize(windowW, contentH + window->menuBar()->height());
        QApplication::processEvents();
    }

    void setLook(UITheme look) {
        f.model->setUiTheme(look);
        QApplication::processEvents();
    }

    // The Help title's centre, in the window.
    QPoint helpTitle() const {
        const QMenuBar* bar = window->menuBar();
        return bar->mapTo(window.get(),
                          bar->actionGeometry(helpMenu(*window)->menuAction()).center());
    }
    // An item's centre, in the open Help menu.
    QPoint helpItem(QAction* item) const {
        return helpMenu(*window)->actionGeometry(item).center();
    }
    // A look's half of the look toggle, in the content.
    QPointF toggle(UITheme look) const {
        const LookToggle* t = window->content()->titleRow()->lookToggle();
        return QPointF(t->mapTo(window->content(), QPoint())) +
               QRectF(t->segmentRect(look)).center();
    }
    // The centre of a part of the categories sheet as it is laid out at a size, in the sheet.
    QPoint inSheet(QSize size, const std::function<QWidget*(CategoriesSheet&)>& part) const {
        CategoriesSheet sheet(*f.model, false);
        sheet.setAttribute(Qt::WA_DontShowOnScreen);
        // Fixed: a window of its own would be held to its layout's least height, which counts
        // the wrapped texts at a narrower width.
        sheet.setFixedSize(size);
        sheet.show();
        QApplication::processEvents();
        const QWidget* w = part(sheet);
        return w->mapTo(&sheet, w->rect().center());
    }

    viewtest::ModelFixture f;
    std::unique_ptr<MainWindow> window;
};

TEST_F(LiveWindow, TheWindowPaintsWhatTheSnapshotPaints) {
    Layout layout(world->library, world->mirror);
    ContentView& view = *layout.view;
    const QRect sidebar = layout.in(view.sidebar()).adjusted(2, 2, -4, -4);
    const QRect table = layout.in(view.libraryTable()).adjusted(2, 2, -2, -2);
    const QRect card = layout.in(view.shareCard()).adjusted(2, 2, -4, -4);
    const QRect ground = layout.sidebarGround();
    ASSERT_GT(ground.height(), 20) << "the rows leave no ground to look at";
    const std::vector<std::pair<const char*, QRect>> all = {
        {"sidebar", sidebar}, {"table", table}, {"sharing card", card}};

    ASSERT_NO_FATAL_FAILURE(launch("gs"));
    const QImage gs = snapshot(world->library, "gs");
    expectLike(gs, all, "at launch");
    {
        const QImage live = capture();
        for (const QPointF p :
             {QPointF(ground.center()), QPointF(ground.topLeft()) + QPointF(6, 6)})
            EXPECT_TRUE(sameColor(at(live, p), Theme::gsFinder().panel)) << "the sidebar's ground";
    }

    // A look switch repaints everything in the other look, with no trace of the first.
    const LookToggle* toggle = view.titleRow()->lookToggle();
    click(layout.in(toggle, QRectF(toggle->segmentRect(UITheme::eightBit)).center()));
    const QImage eight = snapshot(world->library, "8bit");
    expectLike(eight, all, "after the switch to the 8-bit look");
    {
        // The panel's rounded corners show the window's ground.
        const QImage live = capture();
        layout.f.model->setUiTheme(UITheme::eightBit);
        QApplication::processEvents();
        const QRect side = layout.in(view.sidebar());
        layout.f.model->setUiTheme(UITheme::gs);
        QApplication::processEvents();
        for (const QPoint corner :
             {side.topLeft(), side.topRight(), side.bottomLeft(), side.bottomRight()})
            EXPECT_TRUE(sameColor(at(live, corner), Theme::phosphor().background))
                << "the sidebar's corner at " << corner.x() << ", " << corner.y();
    }
    click(layout.in(toggle, QRectF(toggle->segmentRect(UITheme::gs)).center()));
    expectLike(gs, all, "after the switch back");

    // A kind and a folder chosen: only they are drawn selected; the rows left go back to the
    // panel's ground.
    click(layout.kind(K::audio));
    click(layout.folder("Music"));
    {
        const Theme& t = Theme::gsFinder();
        QImage live;
        for (int i = 0; i < 20; ++i) {
            live = capture();
            if (sameColor(at(live, layout.folderGround("Music")), t.accent))
                break;
            QTest::qWait(100);
        }
        EXPECT_TRUE(sameColor(at(live, layout.kindGround(K::audio)), t.accent));
        EXPECT_TRUE(sameColor(at(live, layout.kindGround(K::all)), t.panel))
            << "the kind chosen before still looks selected";
        EXPECT_TRUE(sameColor(at(live, layout.folderGround("Music")), t.accent));
        EXPECT_TRUE(sameColor(at(live, layout.folderGround(std::nullopt)), t.panel))
            << "the folder chosen before still looks selected";
        EXPECT_GE(agreement(live, gs, ground), 0.98) << "the sidebar's ground";
    }
    click(layout.kind(K::all));
    click(layout.folder(std::nullopt));

    // The mirror's panel in place of the table, its row selected in the sidebar.
    LocalSection* section = view.findChild<LocalSection*>();
    ASSERT_NE(section, nullptr);
    click(layout.in(section, section->headerRect().center()));
    layout.f.model->selectLocal(MirrorState::Sel::of(MirrorState::Sel::Kind::all));
    QApplication::processEvents();
    // The whole panel: its list and titles, and the row of buttons below, where a faded
    // button must be drawn as the window draws it.
    const QRect mirrorPanel = layout.in(view.localPanel()).adjusted(2, 2, -4, -4);
    expectLike(snapshot(world->library, "gs", {QStringLiteral("--local"), QStringLiteral("all")}),
               {{"sidebar", sidebar}, {"mirror panel", mirrorPanel}}, "with the mirror's panel");

    // Another library: its folders and counts only.
    // The path is typed only once the chooser is on the screen: typed before, it goes to the main
    // window, and the chooser that opens after it holds the window modal (a close is then ignored).
    click(layout.kind(K::all));
    const QStringList before = windows();
    click(layout.in(view.shareCard()->chooseButton(),
                    QRectF(view.shareCard()->chooseButton()->rect()).center()));
    const QString chooser = newWindow(before);
    ASSERT_FALSE(chooser.isEmpty()) << "the folder chooser never showed";
    xdo({QStringLiteral("windowfocus"), QStringLiteral("--sync"), chooser});
    xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
         QString::fromStdString(second.string())});
    key(QStringLiteral("Return"));
    bool chosen = false;
    for (int i = 0; i < 300 && !chosen; ++i) {
        chosen = !windows().contains(chooser);
        if (!chosen)
            QTest::qWait(100);
    }
    ASSERT_TRUE(chosen) << "the folder chooser stayed open after Return";
    const QImage other = snapshot(second, "gs");
    expectLike(other, all, "after the library switch");

    // A look chosen just before the window is closed: the process ends, and the settings file
    // names the look and the library last chosen.
    const QPoint eightBit =
        layout.in(toggle, QRectF(toggle->segmentRect(UITheme::eightBit)).center()).toPoint() +
        QPoint(0, top_);
    xdo({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(eightBit.x()),
         QString::number(eightBit.y()), QStringLiteral("click"), QStringLiteral("1")});
    // Once the window has gone, the process may still be writing the settings to a busy disk:
    // it is given time.
    ASSERT_TRUE(viewable(window_)) << "the window is shown before it is closed";
    ASSERT_TRUE(closeWindow(window_));
    bool ended = false;
    for (int i = 0; i < 600 && !ended && viewable(window_); ++i)
        ended = app_.waitForFinished(100);
    if (!ended && !viewable(window_))
        ended = app_.waitForFinished(90000);
    ASSERT_TRUE(ended) << "the process goes on, its window "
                       << (viewable(window_) ? "still shown" : "gone") << "\n"
                       << threadsOf(app_.processId()).toStdString();
    EXPECT_EQ(app_.exitStatus(), QProcess::NormalExit);
    const auto settings = nlohmann::json::parse(
        testing::readFile(world->temp.path() / "live/home/.config/VuskImageManager/settings.json"),
        nullptr, false);
    ASSERT_TRUE(settings.is_object());
    EXPECT_EQ(settings.value("theme", ""), "8bit");
    EXPECT_EQ(settings.value("folder", ""), second.string());
}

// The categories sheet opened from the sidebar is as tall as its content and shows what the
// sheet's snapshot shows; its add-folder popover has the panel's ground, stays open after a
// folder is added while others are left, and takes no click with it when it closes.
TEST_F(LiveWindow, TheCategoriesSheetAndItsPopover) {
    Layout layout(world->library, world->mirror);
    ASSERT_NO_FATAL_FAILURE(launch("gs"));
    const SidebarTree* tree = layout.view->sidebar()->tree();
    const QStringList main = windows();
    click(layout.in(tree, tree->tinyRect(SidebarTree::Tiny::categories).center()));
    const QString sheetWindow = newWindow(main);
    ASSERT_FALSE(sheetWindow.isEmpty()) << "no sheet";
    const QImage snap =
        snapshot(world->library, "gs", {QStringLiteral("--sheet"), QStringLiteral("categories")});
    ASSERT_FALSE(snap.isNull());
    QImage live;
    for (int i = 0; i < 30; ++i) {
        live = capture(sheetWindow);
        if (live.size() * 2 == snap.size() &&
            agreement(live, snap, QRect(QPoint(), live.size()).adjusted(4, 4, -4, -4), 0) >= 0.98)
            break;
        QTest::qWait(100);
    }
    EXPECT_EQ(live.size() * 2, snap.size()) << "as tall as its content";
    EXPECT_GE(agreement(live, snap, QRect(QPoint(), live.size()).adjusted(4, 4, -4, -4), 0), 0.98);

    // The sheet's buttons where this process's sheet has them.
    CategoriesSheet sheet(*layout.f.model, false);
    sheet.setAttribute(Qt::WA_DontShowOnScreen);
    sheet.resize(live.size());
    sheet.show();
    QApplication::processEvents();
    const Ran where =
        xdo({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), sheetWindow});
    QPoint origin;
    for (const QString& line : QString::fromLatin1(where.out).split('\n')) {
        if (line.startsWith(QStringLiteral("X=")))
            origin.setX(line.mid(2).toInt());
        if (line.startsWith(QStringLiteral("Y=")))
            origin.setY(line.mid(2).toInt());
    }
    const auto press = [&](QWidget* w) {
        const QPoint p = origin + w->mapTo(&sheet, w->rect().center());
        xdo({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(p.x()),
             QString::number(p.y()), QStringLiteral("click"), QStringLiteral("1")});
    };
    const QStringList open = windows();
    press(sheet.addButton());
    const QString popover = newWindow(open);
    ASSERT_FALSE(popover.isEmpty()) << "no popover";
    QImage pop;
    for (int i = 0; i < 20 && (pop = capture(popover)).isNull(); ++i)
        QTest::qWait(100);
    ASSERT_FALSE(pop.isNull());
    const Theme& t = Theme::gsFinder();
    EXPECT_TRUE(sameColor(pop.pixelColor(pop.width() - 6, pop.height() / 2), t.panel))
        << "the popover's ground";
    EXPECT_GT(testing::countColor(pop, QRectF(0, 0, 40, pop.height()), Qt::black, 40), 10)
        << "the folder glyphs' outlines";

    // A click on the first folder adds it; the popover stays for the next one.
    xdo({QStringLiteral("mousemove"), QStringLiteral("--sync"),
         QString::number(sheet.addButton()->mapTo(&sheet, QPoint(40, 0)).x() + origin.x()),
         QString::number(
             sheet.addButton()->mapTo(&sheet, QPoint(0, sheet.addButton()->height())).y() +
             origin.y() + 6 + 12),
         QStringLiteral("click"), QStringLiteral("1")});
    QTest::qWait(500);
    EXPECT_TRUE(windows().contains(popover)) << "the popover closed after one folder";

    // Escape closes it; one click on Done then closes the sheet.
    key(QStringLiteral("Escape"));
    QTest::qWait(300);
    press(sheet.doneButton());
    bool closed = false;
    for (int i = 0; i < 30 && !closed; ++i) {
        closed = !windows().contains(sheetWindow);
        if (!closed)
            QTest::qWait(100);
    }
    EXPECT_TRUE(closed) << "Done needed another click";
}

// A categories sheet that sits at the bottom of the screen opens its add-folder popover above
// the button, whole on the screen and without a scroll bar; after an add the popover is as tall
// as the rows left, still against the button.
// Its own suite, on its own display, so that its time is its own.
class LiveSheetPopover : public LiveWindow {};

TEST_F(LiveSheetPopover, ThePopoverOfALowSheetStaysOnTheScreen) {
    Layout layout(world->library, world->mirror);
    // One category: four folders to add, as in a library whose sheet sits low.
    const nlohmann::json hub = {{"cats", nlohmann::json::array({{{"path", "Tools"}}})},
                                {"prefixSubfolder", false}};
    ASSERT_NO_FATAL_FAILURE(launch("gs", {{"zum.hub." + world->library.string(), hub}}));
    for (const char* off : {"Games", "Music"})
        layout.f.model->toggleCategory(off);
    ASSERT_EQ(layout.f.model->folderTree().hubCandidates().size(), 4u);

    const SidebarTree* tree = layout.view->sidebar()->tree();
    const QStringList main = windows();
    click(layout.in(tree, tree->tinyRect(SidebarTree::Tiny::categories).center()));
    const QString sheetWindow = newWindow(main);
    ASSERT_FALSE(sheetWindow.isEmpty()) << "no sheet";
    QRect sheetAt;
    for (int i = 0; i < 30 && (sheetAt = geometryOf(sheetWindow)).height() <= 1; ++i)
        QTest::qWait(100);
    // Down to the screen's bottom edge.
    constexpr int screenH = 1000;
    xdo({QStringLiteral("windowmove"), sheetWindow, QString::number(sheetAt.x()),
         QString::number(screenH - sheetAt.height())});
    for (int i = 0; i < 30 && geometryOf(sheetWindow).bottom() != screenH - 1; ++i)
        QTest::qWait(100);
    sheetAt = geometryOf(sheetWindow);
    ASSERT_EQ(sheetAt.bottom(), screenH - 1);

    // The sheet's button where this process's sheet has it.
    CategoriesSheet sheet(*layout.f.model, false);
    sheet.setAttribute(Qt::WA_DontShowOnScreen);
    // Fixed: a window of its own would be held to its layout's least height, which counts the
    // wrapped texts at a narrower width, and would put the button lower than the live sheet has it.
    sheet.setFixedSize(sheetAt.size());
    sheet.show();
    QApplication::processEvents();
    const QRect button(sheetAt.topLeft() + sheet.addButton()->mapTo(&sheet, QPoint()),
                       sheet.addButton()->size());
    ASSERT_LT(screenH - button.bottom(), 60) << "the button sits low";
    const QStringList open = windows();
    xdo({QStringLiteral("mousemove"), QStringLiteral("--sync"),
         QString::number(button.center().x()), QString::number(button.center().y()),
         QStringLiteral("click"), QStringLiteral("1")});
    const QString popover = newWindow(open);
    ASSERT_FALSE(popover.isEmpty()) << "no popover";
    QRect pop;
    for (int i = 0; i < 30 && (pop = geometryOf(popover)).height() <= 1; ++i)
        QTest::qWait(100);
    const QRect screen(0, 0, 1600, screenH);
    EXPECT_TRUE(screen.contains(pop))
        << "the popover runs off the screen: y " << pop.y() << ", " << pop.height() << " high";
    EXPECT_LE(pop.bottom(), button.top()) << "the popover covers the button";
    // As tall as its four rows: each row's label shows a folder's name, none is cut away.
    const int rowH = (pop.height() - 2 * AddFolderPopover::padding) / 4;
    EXPECT_GT(rowH, 12);

    // A click on the first folder adds it; the popover stays, one row shorter, at the button,
    // which the sheet, one category taller, has moved down.
    xdo({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(pop.x() + 40),
         QString::number(pop.y() + AddFolderPopover::padding + rowH / 2), QStringLiteral("click"),
         QStringLiteral("1")});
    QRect after;
    int buttonTop = button.top();
    for (int i = 0; i < 300; ++i) {
        after = geometryOf(popover);
        const QRect sheetNow = geometryOf(sheetWindow);
        buttonTop = button.top() + (sheetNow.bottom() - sheetAt.bottom());
        if (after.height() == pop.height() - rowH && sheetNow.height() > sheetAt.height() &&
            after.bottom() == buttonTop - 1)
            break;
        QTest::qWait(100);
    }
    EXPECT_TRUE(windows().contains(popover)) << "the popover closed after one folder";
    EXPECT_EQ(after.height(), pop.height() - rowH) << "a blank band where the folder was";
    EXPECT_EQ(after.bottom(), buttonTop - 1) << "still against the button";
    EXPECT_TRUE(screen.contains(after));

    key(QStringLiteral("Escape"));
}

// The window's sheets and menus as a person reaches them: through the Help menu, with real
// clicks, on the application's display, against this process's window of the same state.
class LiveSheets : public LiveWindow {
protected:
    // Opens the Help menu with a click on its title; the menu's window, or empty.
    QString openHelp(const WindowProbe& probe) {
        const QStringList before = windows();
        clickWindow(probe.helpTitle());
        const QString menu = newWindow(before);
        if (!menu.isEmpty())
            settledGeometry(menu);
        return menu;
    }

    // Opens the categories sheet from the Help menu; the sheet's window, or empty.
    QString openCategories(const WindowProbe& probe) {
        const QString menu = openHelp(probe);
        if (menu.isEmpty())
            return {};
        const QStringList open = windows();
        clickIn(menu, probe.helpItem(probe.window->categoriesAction()));
        const QString sheet = newWindow(open);
        if (!sheet.isEmpty())
            settledGeometry(sheet);
        return sheet;
    }

    // A click on a part of the categories sheet, where this process's sheet has it.
    static void pressInSheet(const QString& sheet, const WindowProbe& probe,
                             const std::function<QWidget*(CategoriesSheet&)>& part) {
        clickIn(sheet, probe.inSheet(geometryOf(sheet).size(), part));
    }

    // Waits until the sheet's window is as large as the snapshot draws the sheet and shows what
    // it shows, and reports where it never does; the sheet's height.
    static int expectSheetLike(const QString& sheet, const QImage& snap, const std::string& state) {
        EXPECT_FALSE(snap.isNull()) << state;
        if (snap.isNull())
            return -1;
        QImage live;
        const auto whole = [&] {
            return QRect(QPoint(), live.size()).adjusted(4, 4, -4, -4);
        };
        bool like = false;
        for (int i = 0; i < 100 && !like; ++i) {
            live = capture(sheet);
            like = live.size() * 2 == snap.size() && agreement(live, snap, whole(), 0) >= 0.98;
            if (!like)
                QTest::qWait(100);
        }
        if (!like && !qEnvironmentVariableIsEmpty("VUSK_LIVE_DUMP")) {
            const QString dump =
                qEnvironmentVariable("VUSK_LIVE_DUMP") + "/" + QString::fromStdString(state);
            live.save(dump + "-live.png");
            snap.save(dump + "-snap.png");
        }
        EXPECT_EQ(live.width() * 2, snap.width()) << state;
        EXPECT_EQ(live.height() * 2, snap.height())
            << state << ": the window's sheet is " << live.height() << " high, the snapshot's "
            << snap.height() / 2;
        if (live.size() * 2 == snap.size()) {
            EXPECT_GE(agreement(live, snap, whole(), 0), 0.98) << state;
        }
        return live.height();
    }
};

// The categories sheet opened from the Help menu is as tall as the snapshot draws it for the same
// categories at every edit, in each look: two rows, one taken off, the last taken off, the empty
// sheet reopened in the other look, and the defaults put back. It shrinks as rows go.
class LiveSheetHeights : public LiveSheets {};

TEST_F(LiveSheetHeights, TheSheetIsAsTallAsTheSnapshotAtEveryEdit) {
    const auto library = world->temp.path() / "Two Folders";
    for (const char* rel : {"Alpha/a.po", "Beta/b.po"})
        putImage(library / rel);
    WindowProbe probe(library, UITheme::gs);
    ASSERT_NO_FATAL_FAILURE(launch("gs", nlohmann::json::object(), library));
    const std::string key = "zum.hub." + library.string();
    // The snapshot of the sheet with the categories this process's model holds.
    const auto snap = [&](const std::string& look) {
        nlohmann::json settings = nlohmann::json::object();
        if (const auto stored = probe.f.stored(key))
            settings[key] = *stored;
        return snapshot(library, look, {QStringLiteral("--sheet"), QStringLiteral("categories")},
                        settings);
    };
    const auto offButton = [](const std::string& path) {
        return [path](CategoriesSheet& sheet) -> QWidget* {
            return sheet.row(path)->offButton();
        };
    };

    QString sheet = openCategories(probe);
    ASSERT_FALSE(sheet.isEmpty()) << "no sheet";
    const int two = expectSheetLike(sheet, snap("gs"), "two rows");
    pressInSheet(sheet, probe, offButton("Alpha"));
    probe.f.model->toggleCategory("Alpha");
    const int one = expectSheetLike(sheet, snap("gs"), "one row taken off");
    pressInSheet(sheet, probe, offButton("Beta"));
    probe.f.model->toggleCategory("Beta");
    const int none = expectSheetLike(sheet, snap("gs"), "the last row taken off");
    EXPECT_LT(one, two);
    EXPECT_LT(none, one);

    pressInSheet(sheet, probe, [](CategoriesSheet& s) -> QWidget* { return s.doneButton(); });
    ASSERT_TRUE(gone(sheet)) << "Done left the sheet open";
    click(probe.toggle(UITheme::eightBit));
    probe.setLook(UITheme::eightBit);
    // The window takes the click once the switch has been painted: the Help title moves with
    // the look's font.
    expectLike(snapshot(library, "8bit"), {{"title row", QRect(8, 4, windowW - 16, 36)}},
               "8-bit look");
    sheet = openCategories(probe);
    ASSERT_FALSE(sheet.isEmpty()) << "no sheet in the 8-bit look";
    expectSheetLike(sheet, snap("8bit"), "reopened empty in the 8-bit look");
    pressInSheet(sheet, probe, [](CategoriesSheet& s) -> QWidget* { return s.resetButton(); });
    probe.f.model->setHubOverride(std::nullopt);
    expectSheetLike(sheet, snap("8bit"), "the defaults put back");
    pressInSheet(sheet, probe, [](CategoriesSheet& s) -> QWidget* { return s.doneButton(); });
    EXPECT_TRUE(gone(sheet)) << "Done left the sheet open";
}

// On a screen taller than the window, fifteen categories and fifteen folders to add: over a
// window at its floor the sheet is as tall as all its rows, taller than the window, as the
// snapshot draws it, and its "Add Folder..." popover is as tall as all its rows, whole on the
// screen, its edge in the 8-bit look's panel border all round.
class LiveTallSheet : public LiveSheets {
protected:
    static void SetUpTestSuite() {
        screenSize = QSize(1600, 1750);
        LiveSheets::SetUpTestSuite();
    }
};

TEST_F(LiveTallSheet, FifteenRowsAndTheirPopoverWithoutScrolling) {
    const auto library = world->temp.path() / "Fifteen Folders";
    for (int i = 1; i <= 15; ++i) {
        const std::string name = (i < 10 ? "F0" : "F") + std::to_string(i);
        putImage(library / name / "a.po");
        putImage(library / name / "Inner" / "b.po");
    }
    WindowProbe probe(library, UITheme::eightBit);
    ASSERT_EQ(probe.f.model->folderTree().hub().cats.size(), 15u);
    ASSERT_EQ(probe.f.model->folderTree().hubCandidates().size(), 15u);
    ASSERT_NO_FATAL_FAILURE(launch("8bit", nlohmann::json::object(), library));
    // The window at its floor.
    xdo({QStringLiteral("windowsize"), window_, QStringLiteral("1160"),
         QString::number(600 + top_)});
    for (int i = 0; i < 50 && capture().height() != 600 + top_; ++i)
        QTest::qWait(100);
    ASSERT_EQ(capture().height(), 600 + top_);

    const QString sheet = openCategories(probe);
    ASSERT_FALSE(sheet.isEmpty()) << "no sheet";
    const int height = expectSheetLike(
        sheet, snapshot(library, "8bit", {QStringLiteral("--sheet"), QStringLiteral("categories")}),
        "fifteen rows");
    EXPECT_GT(height, 600 + top_) << "no taller than the window";
    EXPECT_TRUE(QRect(QPoint(), screenSize).contains(geometryOf(sheet)));

    // This process's popover, on a screen as tall: as tall as its rows.
    int rows = 0;
    {
        CategoriesSheet here(*probe.f.model, false);
        here.show();
        QTest::mouseClick(here.addButton(), Qt::LeftButton);
        for (QAbstractButton* row : here.popover()->rows())
            rows += row->sizeHint().height();
        here.popover()->hide();
    }
    const QStringList open = windows();
    pressInSheet(sheet, probe, [](CategoriesSheet& s) -> QWidget* { return s.addButton(); });
    const QString popover = newWindow(open);
    ASSERT_FALSE(popover.isEmpty()) << "no popover";
    const QRect pop = settledGeometry(popover);
    EXPECT_EQ(pop.height(), rows + 2 * AddFolderPopover::padding) << "not as tall as its rows";
    EXPECT_TRUE(QRect(QPoint(), screenSize).contains(pop));
    const Theme& t = Theme::phosphor();
    QImage shot;
    for (int i = 0; i < 20 && (shot = capture(popover)).isNull(); ++i)
        QTest::qWait(100);
    ASSERT_FALSE(shot.isNull());
    const int w = shot.width();
    const int h = shot.height();
    for (const QPoint p :
         {QPoint(0, h / 2), QPoint(w - 1, h / 2), QPoint(w / 2, 0), QPoint(w / 2, h - 1)})
        EXPECT_TRUE(sameColor(shot.pixelColor(p), t.panelStroke))
            << "the popover's edge at " << p.x() << ", " << p.y();
    EXPECT_TRUE(sameColor(shot.pixelColor(2, 2), t.panel)) << "the popover's ground";
    key(QStringLiteral("Escape"));
}

// The menu bar and its open menu are in the look, with none of the toolkit's grey, and follow a
// look switch; the 8-bit window has no toolkit grey anywhere.
class LiveMenuBar : public LiveSheets {};

TEST_F(LiveMenuBar, TheMenuBarAndItsMenuAreInTheLook) {
    WindowProbe probe(world->library, UITheme::gs);
    ASSERT_NO_FATAL_FAILURE(launch("gs"));
    const QColor grey(0x2b, 0x2b, 0x2b);
    for (const UITheme look : {UITheme::gs, UITheme::eightBit}) {
        SCOPED_TRACE(rawValue(look));
        const Theme& t = Theme::of(look);
        if (look == UITheme::eightBit) {
            click(probe.toggle(UITheme::eightBit));
            probe.setLook(UITheme::eightBit);
        }
        const QPoint ground(windowW - 20, top_ / 2);
        const QPoint line(windowW - 20, top_ - 1);
        QImage live;
        for (int i = 0; i < 100; ++i) {
            live = capture();
            if (sameColor(live.pixelColor(ground), t.panel) &&
                sameColor(live.pixelColor(line), t.panelStroke))
                break;
            QTest::qWait(100);
        }
        EXPECT_TRUE(sameColor(live.pixelColor(ground), t.panel)) << "the bar's ground";
        EXPECT_TRUE(sameColor(live.pixelColor(line), t.panelStroke)) << "the bar's bottom line";
        // Black text on the IIGS look's light ground is smoothed through every grey: the
        // toolkit's own is looked for in the 8-bit look, where no neutral grey belongs.
        if (t.isPhosphor) {
            EXPECT_EQ(testing::countColor(live, live.rect(), grey, 2), 0)
                << "the toolkit's grey in the 8-bit window";
        }

        const QString menu = openHelp(probe);
        ASSERT_FALSE(menu.isEmpty()) << "no Help menu";
        QImage shot;
        for (int i = 0; i < 20 && (shot = capture(menu)).isNull(); ++i)
            QTest::qWait(100);
        ASSERT_FALSE(shot.isNull());
        if (t.isPhosphor) {
            EXPECT_EQ(testing::countColor(shot, shot.rect(), grey, 2), 0)
                << "the toolkit's grey in the menu";
        }
        EXPECT_TRUE(sameColor(shot.pixelColor(0, shot.height() / 2), t.panelStroke))
            << "the menu's edge";
        EXPECT_TRUE(sameColor(shot.pixelColor(shot.width() - 6, shot.height() - 3), t.panel))
            << "the menu's ground";
        key(QStringLiteral("Escape"));
        EXPECT_TRUE(gone(menu)) << "Escape left the menu open";
    }
}

// The application shares from its window, as a person starts it, and peers reset their
// connections in the middle of every kind of reply: a whole image and a range sent from the
// page cache, documents built in memory, a request cut short, some after answers on the same
// kept-alive connection. The share goes on answering, and right. The application runs with
// SIGPIPE at its default, which would end it.
TEST_F(LiveWindow, SharingOutlivesPeersThatResetMidReply) {
    static constexpr std::size_t BigBlocks = 16384; // 8 MiB, far more than the sockets hold
    const auto big = world->library / "Big.po";
    std::string bytes = testing::bootableVolume(BigBlocks, "BIG");
    std::mt19937 noise(7);
    for (std::size_t i = 8 * 512; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(noise());
    viewtest::writeFile(big, bytes);
    struct Removed {
        std::filesystem::path path;
        ~Removed() {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    } removed{big};

    Layout layout(world->library, world->mirror);
    const std::uint16_t port = testing::freePort();
    ASSERT_NO_FATAL_FAILURE(launch("gs", {{"port", port}, {"advertise", false}}));
    ASSERT_FALSE(ignoresSigpipe(app_.processId()))
        << "the application was started with SIGPIPE ignored: a reset would prove nothing";

    const A2Button* start = layout.view->shareCard()->startStopButton();
    click(layout.in(start, QRectF(start->rect()).center()));
    const std::string catalog = "GET /vusk-volumes.json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::optional<std::string> first;
    for (int i = 0; i < 600 && !(first && first->starts_with("HTTP/1.1 200")); ++i) {
        first = testing::httpRequest(
            port,
            "GET /vusk-volumes.json HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        if (!first)
            QTest::qWait(100);
    }
    ASSERT_TRUE(first && first->starts_with("HTTP/1.1 200")) << "the share never answered";

    const std::string image =
        "GET /Big.po HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    const std::string range =
        "GET /Big.po HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=1024-6291455\r\n\r\n";
    const std::string page = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const struct {
        const char* what;
        std::string request;
        std::size_t read;   // bytes of the last answer read before the reset
        int answeredBefore; // answers to the same request read whole before it
    } cases[] = {
        {"whole image, nothing read", image, 0, 0},
        {"whole image, its head read", image, 100, 0},
        {"whole image, 4 KiB read", image, 4096, 0},
        {"whole image, 1 MiB read", image, 1048576, 0},
        {"range, nothing read", range, 0, 0},
        {"range, 4 KiB read", range, 4096, 0},
        {"range, 2 MiB read", range, 2097152, 0},
        {"range after ranges", range, 4096, 3},
        {"status page, nothing read", page, 0, 0},
        {"status page after one", page, 100, 1},
        {"catalog page, nothing read", catalog, 0, 0},
        {"catalog page after two", catalog, 100, 2},
        {"a request cut short", "GET /Big.po HTTP/1.1\r\nHo", 0, 0},
    };
    const auto blockRead = [&] {
        return testing::httpRequest(port, "GET /Big.po HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                          "Range: bytes=4096-4607\r\nConnection: close\r\n\r\n");
    };
    for (int round = 1; round <= 2; ++round) {
        for (const auto& c : cases)
            ASSERT_TRUE(resetAfter(port, c.request, c.read, c.answeredBefore))
                << "round " << round << ", " << c.what << ": the share was not there";
        // A block read still answers, with the image's bytes.
        const auto block = blockRead();
        ASSERT_TRUE(block) << "round " << round << ": no answer to a block read";
        EXPECT_TRUE(block->starts_with("HTTP/1.1 206")) << block->substr(0, 80);
        EXPECT_TRUE(block->ends_with(bytes.substr(4096, 512))) << "round " << round;
    }
    const auto whole = testing::httpRequest(port, image);
    ASSERT_TRUE(whole);
    EXPECT_TRUE(whole->ends_with(bytes)) << "the whole image is not what the library holds";
    QTest::qWait(0);
    EXPECT_EQ(app_.state(), QProcess::Running);
}

} // namespace
} // namespace vusk
