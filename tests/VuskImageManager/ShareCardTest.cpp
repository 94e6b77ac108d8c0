#include "PaintProbe.h"
#include "ViewTestSupport.h"

#include "../ShareCore/ProdosVolume.h"
#include "model/LookFont.h"
#include "views/ContentView.h"
#include "views/sharing/FileTypesRow.h"
#include "views/sharing/PortField.h"
#include "views/sharing/ShareCard.h"
#include "views/style/A2Button.h"
#include "views/style/A2Toggle.h"
#include "views/style/CategoryBadge.h"
#include "views/style/InverseChip.h"
#include "views/style/LineText.h"

#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace vusk {
namespace {

using viewtest::ModelFixture;

// The lowest pixel row, in the widget's coordinates, painted close to a colour within a strip of
// columns of a rectangle: the bottom of the glyphs there, one row above their baseline when
// they have no descenders.
int lowestInk(const QImage& img, const QRect& area, int columns, const QColor& ink) {
    int lowest = -1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x < area.left() + columns && x <= area.right(); ++x) {
            if (testing::sameColor(img.pixelColor(x, y), ink, 60)) {
                lowest = y;
            }
        }
    }
    return lowest;
}

// A label's first line of text.
QRect firstLine(const QLabel& label) {
    QRect r = label.geometry();
    r.setHeight(QFontMetrics(label.font()).height());
    return r;
}

QRect firstLine(const FileTypesText& text) {
    QRect r = text.geometry();
    r.setHeight(text.lineHeight());
    return r;
}

// The main view with a library of one bootable ProDOS image at its top and, when asked, one in
// a sub-folder.
struct CardFixture : ModelFixture {
    QTemporaryDir dir;
    std::filesystem::path library;
    std::unique_ptr<ContentView> view;
    ShareCard* card = nullptr;

    void withLibrary(bool subfolder = false) {
        library = std::filesystem::path(dir.path().toStdString()) / "Library";
        viewtest::writeFile(library / "Total Replay.po", testing::bootableVolume(280, "TOTAL"));
        if (subfolder) {
            viewtest::writeFile(library / "Games" / "Arcade.po",
                                testing::bootableVolume(280, "ARCADE"));
        }
        settings.setValue("folder", library.string());
    }

    void open(bool snapshot = false) {
        settings.setValue("advertise", false);
        // The test model finds no converters: the window's opening would put the modal
        // conversion tools sheet over the card, and keys would go to the sheet.
        settings.setValue("zum.conversionHelpDismissed", true);
        make();
        ASSERT_TRUE(settle());
        view = std::make_unique<ContentView>(*model, snapshot);
        view->resize(1160, 700);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        card = view->shareCard();
    }

    QLineEdit* portField() const { return card->portField()->field(); }

    // Clears the field and types the text one key at a time.
    void type(const QString& text) {
        QLineEdit* field = portField();
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }

    // Pastes the text over the whole field.
    void paste(const QString& text) {
        QLineEdit* field = portField();
        QApplication::clipboard()->setText(text);
        field->setFocus();
        field->selectAll();
        QTest::keySequence(field, QKeySequence::Paste);
    }

    bool startSharing() {
        model->setPort(viewtest::freePort());
        QTest::mouseClick(card->startStopButton(), Qt::LeftButton);
        return QTest::qWaitFor([this] { return model->share().sharing(); }, 30000);
    }
};

TEST(ShareCard, NoFolderShowsDimHintAndDisablesStart) {
    for (UITheme look : allUIThemes) {
        CardFixture f;
        f.settings.setValue("theme", rawValue(look));
        f.open();
        const Theme& t = Theme::of(look);
        EXPECT_EQ(f.card->folderText()->fullText(),
                  look == UITheme::gs ? "no folder selected" : "NO FOLDER SELECTED");
        EXPECT_EQ(f.card->folderText()->color(), t.dim);
        EXPECT_FALSE(f.card->startStopButton()->isEnabled());
        EXPECT_FALSE(f.card->returnShortcut()->isEnabled());
        EXPECT_FALSE(f.card->legend()->isVisible());
        EXPECT_FALSE(f.card->errorLine()->isVisible());
    }
}

TEST(ShareCard, HomeFolderIsWrittenAsTilde) {
    const QString home = QDir::homePath();
    EXPECT_EQ(ShareCard::tildePath(home + "/Apple II"), "~/Apple II");
    EXPECT_EQ(ShareCard::tildePath(home), "~");
    EXPECT_EQ(ShareCard::tildePath("/srv/media"), "/srv/media");
    EXPECT_EQ(ShareCard::tildePath(home + "x/media"), home + "x/media");
}

TEST(ShareCard, FixedTexts) {
    CardFixture f;
    f.open();
    EXPECT_EQ(FileTypesRow::plainText(),
              "Disk images .po  .hdv  .2mg  (ProDOS order, up to 32 MB, not .dsk or .woz)    "
              "Audio .mp3  .m4a  .wav  .aif  .flac  .ogg  .pcm    Pictures .jpg  .png  .gif  "
              ".shr");
    QStringList bright;
    for (const auto& run : FileTypesText::runs())
        if (run.bright)
            bright.append(run.text);
    EXPECT_EQ(bright, (QStringList{".po  .hdv  .2mg", ".mp3  .m4a  .wav  .aif  .flac  .ogg  .pcm",
                                   ".jpg  .png  .gif  .shr"}));
    EXPECT_EQ(f.card->hint()->text(), ShareCard::hintText());
    EXPECT_TRUE(f.card->hint()->text().startsWith("On the Apple II: hold M at power-on"));
    EXPECT_EQ(f.card->chooseButton()->text(), "Choose...");
    EXPECT_EQ(f.card->writableToggle()->text(), "Writable");
    EXPECT_EQ(f.card->announceToggle()->text(), "Announce on LAN");
    EXPECT_EQ(f.card->urlText()->fullText(), QString::fromStdString(f.model->shareURL()));
    EXPECT_EQ(f.card->portField()->label()->fullText(), "Port");
}

TEST(ShareCard, PortTextsThatSetThePort) {
    struct Case {
        QString text;
        std::optional<std::uint16_t> port;
    };
    const std::vector<Case> cases{
        {"8271", 8271},
        {"1024", 1024},
        {"65535", 65535},
        {"80", std::nullopt},
        {"1023", std::nullopt},
        {"65536", std::nullopt},
        {"0", std::nullopt},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"8 2 7 2", 8272},
        {"port 9000!", 9000},
        {QString::fromUtf8("8\u0662"
                           "72"),
         std::nullopt}, // an Arabic-Indic digit among them
        {QString::fromUtf8("\u00BD"
                           "2048"),
         std::nullopt},                            // a fraction is numeric, not a digit
        {"99999999999999999999999", std::nullopt}, // too large for 64 bits
        {"000008271", 8271},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PortField::portFromText(c.text), c.port) << c.text.toStdString();
    }
}

TEST(ShareCard, EditingThePortFieldSetsThePortAtOnce) {
    CardFixture f;
    f.open();
    QLineEdit* field = f.portField();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), "8271");
    EXPECT_EQ(field->width(), 56);

    f.type("80");
    EXPECT_EQ(f.model->port(), 8271);
    EXPECT_EQ(field->text(), "80") << "the field keeps what was typed";

    // Each keystroke counts: 1, 10 and 102 are refused, 1024 is taken.
    f.type("1024");
    EXPECT_EQ(f.model->port(), 1024);
    ASSERT_TRUE(f.stored("port"));
    EXPECT_EQ(*f.stored("port"), 1024);

    // Whole texts pasted over the field, one edit each.
    const std::vector<std::pair<QString, int>> pastes{
        {"65535", 65535}, {"65536", 65535}, {"0", 65535}, {"8 2 7 2", 8272}, {"letters", 8272},
    };
    for (const auto& [text, port] : pastes) {
        f.paste(text);
        EXPECT_EQ(f.model->port(), port) << text.toStdString();
    }

    // Typed keystroke by keystroke, 65536 passes through 6553 on its way.
    f.type("65536");
    EXPECT_EQ(f.model->port(), 6553);

    // Return does nothing more; once the field is left it shows the model's port again.
    f.paste("8272");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(f.model->port(), 8272);
    f.paste("99");
    field->clearFocus();
    Q_EMIT field->editingFinished();
    EXPECT_EQ(field->text(), "8272");

    // The address shows the new port at once.
    EXPECT_TRUE(f.card->urlText()->fullText().endsWith(":8272/"));
}

TEST(ShareCard, SnapshotShowsThePortAsText) {
    CardFixture f;
    f.open(true);
    EXPECT_EQ(f.portField(), nullptr);
    EXPECT_EQ(f.card->portField()->label()->fullText(), "Port 8271");
}

TEST(ShareCard, TogglesDriveTheSettings) {
    CardFixture f;
    f.open();
    A2Toggle* writable = f.card->writableToggle();
    A2Toggle* announce = f.card->announceToggle();
    EXPECT_TRUE(writable->isChecked());
    EXPECT_FALSE(announce->isChecked()) << "the fixture turns announcing off";

    QTest::mouseClick(writable, Qt::LeftButton);
    EXPECT_FALSE(f.model->writable());
    EXPECT_EQ(*f.stored("writable"), false);
    EXPECT_FALSE(writable->isChecked());

    QTest::mouseClick(announce, Qt::LeftButton);
    EXPECT_TRUE(f.model->advertise());
    EXPECT_EQ(*f.stored("advertise"), true);
    QTest::mouseClick(announce, Qt::LeftButton);
    EXPECT_FALSE(f.model->advertise());
}

TEST(ShareCard, CopyPutsTheAddressOnTheClipboardAndSaysCopied) {
    CardFixture f;
    f.open();
    QApplication::clipboard()->clear();
    A2Button* copy = f.card->copyButton();
    EXPECT_EQ(copy->text(), "Copy");
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), f.model->shareURL());
    EXPECT_EQ(copy->text(), "Copied");
    ASSERT_TRUE(QTest::qWaitFor([&] { return copy->text() == "Copy"; }, 10000));
}

TEST(ShareCard, StartAndStopSharingWithARealServer) {
    CardFixture f;
    f.withLibrary();
    f.open();
    A2Button* button = f.card->startStopButton();
    const Theme& t = Theme::phosphor();
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->text(), "START SHARING");
    EXPECT_EQ(button->buttonStyle().tint(), t.accent);
    EXPECT_TRUE(button->buttonStyle().prominent);
    EXPECT_EQ(f.card->urlText()->color(), t.dim);

    ASSERT_TRUE(f.startSharing());
    EXPECT_EQ(button->text(), "STOP SHARING");
    EXPECT_EQ(button->buttonStyle().tint(), t.warn);
    EXPECT_FALSE(f.card->announceToggle()->isEnabled());
    EXPECT_FALSE(f.portField()->isEnabled());
    EXPECT_TRUE(f.card->writableToggle()->isEnabled());
    EXPECT_EQ(f.card->urlText()->color(), QColor(Qt::white));

    // Writable stays switchable while sharing.
    QTest::mouseClick(f.card->writableToggle(), Qt::LeftButton);
    EXPECT_FALSE(f.model->writable());

    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.model->share().sharing(); }, 10000));
    EXPECT_EQ(button->text(), "START SHARING");
    EXPECT_TRUE(f.card->announceToggle()->isEnabled());
    EXPECT_TRUE(f.portField()->isEnabled());

    f.model->setUiTheme(UITheme::gs);
    EXPECT_EQ(button->text(), "Start Sharing");
}

// While the server is being made (on a worker), the card already stands as while sharing:
// nothing can be typed into a start that took the old port, and a second click stops the start
// instead of making another server.
TEST(ShareCard, AStartUnderWayCountsAsSharingAndASecondClickStopsIt) {
    CardFixture f;
    f.withLibrary();
    f.open();
    const Theme& t = Theme::phosphor();
    f.model->setPort(viewtest::freePort());
    A2Button* button = f.card->startStopButton();
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(f.model->share().starting());
    EXPECT_FALSE(f.model->share().sharing());
    EXPECT_EQ(button->text(), "STOP SHARING");
    EXPECT_EQ(button->buttonStyle().tint(), t.warn);
    EXPECT_FALSE(f.card->announceToggle()->isEnabled());
    EXPECT_FALSE(f.portField()->isEnabled());
    EXPECT_TRUE(f.card->writableToggle()->isEnabled());
    EXPECT_EQ(f.card->urlText()->color(), t.dim); // nobody listens yet

    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(f.model->share().starting());
    EXPECT_EQ(button->text(), "START SHARING");
    EXPECT_TRUE(f.card->announceToggle()->isEnabled());
    EXPECT_TRUE(f.portField()->isEnabled());
    // The server made meanwhile is dropped when it comes back from the worker.
    QTest::qWait(1000);
    EXPECT_FALSE(
        viewtest::curl({QStringLiteral("http://127.0.0.1:") + QString::number(f.model->port()) +
                        QStringLiteral("/vusk-volumes.json")})
            .size());
    EXPECT_FALSE(f.model->share().sharing());
    EXPECT_EQ(button->text(), "START SHARING");

    // Once the listener is up, the card reads as before.
    ASSERT_TRUE(f.startSharing());
    EXPECT_FALSE(f.model->share().starting());
    EXPECT_EQ(button->text(), "STOP SHARING");
    EXPECT_EQ(f.card->urlText()->color(), QColor(Qt::white));
    f.model->stop();
}

TEST(ShareCard, ReturnStartsSharing) {
    CardFixture f;
    f.withLibrary();
    f.open();
    f.view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.view.get()));
    f.model->setPort(viewtest::freePort());
    EXPECT_TRUE(f.card->returnShortcut()->isEnabled());
    QTest::keyClick(f.view.get(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.model->share().sharing(); }, 30000));
    f.model->stop();
}

TEST(ShareCard, FailedStartShowsTheError) {
    CardFixture f;
    f.withLibrary();
    f.open();
    // Something else holds the port on every address.
    viewtest::PortHolder holder;
    ASSERT_NE(holder.port, 0);
    f.model->setPort(holder.port);
    QTest::mouseClick(f.card->startStopButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.model->share().lastError().has_value(); }, 30000));
    EXPECT_FALSE(f.model->share().sharing());
    QLabel* error = f.card->errorLine();
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text().toStdString(), "ERROR: " + *f.model->share().lastError());
    EXPECT_TRUE(error->font().bold());
    EXPECT_EQ(error->palette().color(QPalette::WindowText), Theme::phosphor().error);
    EXPECT_EQ(f.card->startStopButton()->text(), "START SHARING");
}

TEST(ShareCard, LegendShowsWithFoldersAndOpensTheCategories) {
    CardFixture f;
    f.withLibrary(true);
    f.open();
    ASSERT_FALSE(f.model->library().folders().empty());
    EXPECT_TRUE(f.card->legend()->isVisible());
    CategoryBadge* badge = f.card->legendBadge();
    EXPECT_TRUE(badge->isOn());
    QTest::mouseClick(badge, Qt::LeftButton);
    EXPECT_TRUE(f.model->folderTree().showCategories());
}

// The chip's words and the first line of the list stand on one baseline, in either look: the
// chip is a bold face inside padding, the list a regular face with no padding, so tops aligned
// would set the chip's words lower.
TEST(ShareCard, FileTypesChipSharesTheFirstLinesBaseline) {
    for (const Theme* theme : {&Theme::phosphor(), &Theme::gsFinder()}) {
        SCOPED_TRACE(theme->isPhosphor ? "phosphor" : "IIGS");
        FileTypesRow row(*theme);
        row.resize(600, row.heightForWidth(600) > 0 ? row.heightForWidth(600) : 60);
        const QImage img = testing::render(row, theme->background);
        const auto* chip = row.findChild<InverseChip*>();
        ASSERT_NE(chip, nullptr);
        // "Fi" in the chip, "Dis" in the list: no descenders in either.
        const QRect chipText = chip->geometry().adjusted(5, 0, 0, 0);
        const int chipBottom = lowestInk(img, chipText, 10, theme->chipFG);
        const int listBottom = lowestInk(img, firstLine(*row.text()), 18, theme->dim);
        ASSERT_GE(chipBottom, 0);
        ASSERT_GE(listBottom, 0);
        EXPECT_EQ(chipBottom, listBottom);
    }
}

// The list's lines and height come from its fonts' metrics, and keep the look of the paragraph
// of rich text it was: at every width from its widest word to one line, in either look, its lines
// begin where a wrapped paragraph of the same runs (bold extensions) begins them, it is as tall
// as a wrapping label of that paragraph, and it draws what that label draws.
TEST(ShareCard, FileTypesListWrapsWhereAParagraphOfItsTextWraps) {
    for (const Theme* theme : {&Theme::phosphor(), &Theme::gsFinder()}) {
        SCOPED_TRACE(theme->isPhosphor ? "phosphor" : "IIGS");
        FileTypesRow row(*theme);
        const FileTypesText& list = *row.text();
        QString html = QStringLiteral("<span style=\"white-space: pre-wrap;\">");
        for (const auto& run : FileTypesText::runs())
            html += QStringLiteral("<span style=\"color: %1;%2\">%3</span>")
                        .arg((run.bright ? theme->text : theme->dim).name(),
                             run.bright ? QStringLiteral(" font-weight: bold;") : QString(),
                             run.text.toHtmlEscaped());
        html += QStringLiteral("</span>");
        QLabel paragraph;
        paragraph.setTextFormat(Qt::RichText);
        paragraph.setWordWrap(true);
        paragraph.setFont(LookFont::of(*theme, 11));
        paragraph.setText(html);
        QTextDocument document;
        document.setDocumentMargin(0);
        document.setDefaultFont(LookFont::of(*theme, 11));
        document.setHtml(html);

        std::set<std::size_t> lineCounts;
        const int oneLine = list.sizeHint().width();
        for (int width = list.minimumSizeHint().width(); width <= oneLine + 4; ++width) {
            document.setTextWidth(width);
            document.size(); // lays the paragraph out
            std::vector<int> starts;
            const QTextBlock block = document.begin();
            for (int i = 0; i < block.layout()->lineCount(); ++i)
                starts.push_back(block.layout()->lineAt(i).textStart());
            ASSERT_EQ(list.lineStarts(width), starts) << "at " << width;
            ASSERT_EQ(list.heightForWidth(width), paragraph.heightForWidth(width))
                << "at " << width;
            lineCounts.insert(starts.size());
        }
        EXPECT_GE(lineCounts.size(), 4u) << "the widths tried wrap the list onto few line counts";
        EXPECT_TRUE(lineCounts.count(1) != 0);

        // And it draws what the paragraph draws, pixel for pixel.
        FileTypesText drawn;
        drawn.setLook(LookFont::of(*theme, 11), theme->dim, theme->text);
        for (const int width : {300, 700, oneLine}) {
            SCOPED_TRACE(width);
            drawn.resize(width, drawn.heightForWidth(width));
            paragraph.resize(width, paragraph.heightForWidth(width));
            const QImage ours = testing::render(drawn, theme->panel);
            const QImage theirs = testing::render(paragraph, theme->panel);
            ASSERT_EQ(ours.size(), theirs.size());
            int differ = 0;
            for (int y = 0; y < ours.height(); ++y)
                for (int x = 0; x < ours.width(); ++x)
                    differ += ours.pixel(x, y) != theirs.pixel(x, y) ? 1 : 0;
            EXPECT_EQ(differ, 0);
            EXPECT_GT(testing::countColor(ours, ours.rect(), theme->text, 40), 20);
        }
    }
}

TEST(ShareCard, LegendBadgeSharesTheFirstLinesBaseline) {
    CardFixture f;
    f.withLibrary(true);
    f.open();
    for (const Theme* theme : {&Theme::phosphor(), &Theme::gsFinder()}) {
        SCOPED_TRACE(theme->isPhosphor ? "phosphor" : "IIGS");
        f.model->setUiTheme(theme->isPhosphor ? UITheme::eightBit : UITheme::gs);
        QWidget* legend = f.card->legend();
        legend->layout()->activate();
        const QImage img = testing::render(*legend, theme->background);
        const CategoryBadge* badge = f.card->legendBadge();
        const QLabel* text = legend->findChild<QLabel*>();
        ASSERT_NE(text, nullptr);
        // "mar" has no descenders; its ink ends one row above the baseline.
        const int textBottom = lowestInk(img, firstLine(*text), 20, theme->dim);
        ASSERT_GE(textBottom, 0);
        const double badgeBaseline = badge->geometry().top() + badge->baseline();
        EXPECT_NEAR(textBottom + 1, badgeBaseline, 0.5);
    }
}

TEST(ShareCard, ChooseAsksForAFolderAndSwitchesToIt) {
    CardFixture f;
    f.withLibrary();
    f.settings.remove("folder");
    f.pickFolder = [&f] {
        return std::optional<std::string>(f.library.string());
    };
    f.open();
    EXPECT_FALSE(f.card->startStopButton()->isEnabled());
    QTest::mouseClick(f.card->chooseButton(), Qt::LeftButton);
    EXPECT_EQ(f.model->folderPath(), f.library.string());
    EXPECT_EQ(*f.stored("folder"), f.library.string());
    EXPECT_EQ(f.card->folderText()->fullText(),
              ShareCard::tildePath(QString::fromStdString(f.library.string())));
    EXPECT_EQ(f.card->folderText()->color(), Theme::phosphor().text);
    EXPECT_TRUE(f.card->startStopButton()->isEnabled());
    EXPECT_TRUE(f.settle());
}

// A colour as the card shows it: plain, or under one of the phosphor look's scan lines.
bool plainOrScanned(const QColor& actual, const QColor& expected) {
    QColor line(Qt::black);
    line.setAlphaF(0.22f);
    return testing::sameColor(actual, expected) ||
           testing::sameColor(actual, testing::over(line, expected));
}

// While sharing the port cannot change, and its control says so as Announce on LAN does: the
// field's ground, outline and digits and the "Port" text fade over the card; stopped, they are
// whole again.
TEST(ShareCard, ThePortFieldLooksDisabledWhileSharing) {
    for (UITheme look : allUIThemes) {
        CardFixture f;
        f.withLibrary();
        f.settings.setValue("theme", rawValue(look));
        f.open();
        const Theme& t = Theme::of(look);
        const char* name = t.isPhosphor ? "8bit" : "gs";
        const QColor ground = t.isPhosphor ? t.background : QColor(Qt::white);
        const QColor outline = t.isPhosphor ? t.faint : QColor(Qt::black);
        QLineEdit* field = f.portField();
        LineText* label = f.card->portField()->label();
        A2Toggle* announce = f.card->announceToggle();
        struct Seen {
            QColor ground, outline, announce;
            int fullInk = 0;
            int fadedInk = 0;
        };
        const QColor fadedDim = testing::over(t.dim, t.panel, A2Toggle::disabledOpacity);
        const auto seen = [&] {
            QApplication::processEvents();
            const QImage img = testing::render(*f.view, QColor(255, 0, 255), 2);
            const QPointF at = field->mapTo(f.view.get(), QPoint());
            const QPointF mark = announce->mapTo(f.view.get(), QPoint());
            const QRectF text(label->mapTo(f.view.get(), QPoint()), label->size());
            return Seen{testing::pixel(img, at + QPointF(1.75, field->height() / 2.0)),
                        testing::pixel(img, at + QPointF(0.25, field->height() / 2.0)),
                        testing::pixel(img, mark + QPointF(6, announce->height() / 2.0)),
                        testing::countColor(img, text, t.dim, 6),
                        testing::countColor(img, text, fadedDim, 6)};
        };

        const Seen idle = seen();
        EXPECT_TRUE(plainOrScanned(idle.ground, ground)) << name;
        EXPECT_TRUE(plainOrScanned(idle.outline, outline)) << name;
        EXPECT_GT(idle.fullInk, 3) << name;

        ASSERT_TRUE(f.startSharing()) << name;
        EXPECT_FALSE(field->isEnabled()) << name;
        const qreal faded = A2Toggle::disabledOpacity;
        const Seen sharing = seen();
        EXPECT_TRUE(plainOrScanned(sharing.ground, testing::over(ground, t.panel, faded)))
            << name << ": the ground is drawn as when the field could be used";
        EXPECT_TRUE(plainOrScanned(sharing.outline, testing::over(outline, t.panel, faded)))
            << name;
        EXPECT_GT(sharing.fadedInk, 3) << name << ": \"Port\" fades with its field";
        EXPECT_EQ(sharing.fullInk, 0) << name;
        if (!t.isPhosphor) {
            // The toggle's white mark and the field's white ground fade alike.
            EXPECT_TRUE(testing::sameColor(sharing.ground, sharing.announce)) << name;
        }

        QTest::mouseClick(f.card->startStopButton(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !f.model->share().sharing(); }, 10000)) << name;
        const Seen stopped = seen();
        EXPECT_TRUE(plainOrScanned(stopped.ground, ground)) << name;
        EXPECT_TRUE(plainOrScanned(stopped.outline, outline)) << name;
    }
}

TEST(ShareCard, ChipsOfTheAddressRowFollowSharing) {
    CardFixture f;
    f.open();
    InverseChip* chip = f.card->urlChip();
    const Theme& t = Theme::phosphor();
    QColor faded = t.chipBG;
    faded.setAlphaF(0.6f);
    const QImage img = testing::render(*chip, t.panel, 2);
    EXPECT_TRUE(testing::sameColor(testing::pixel(img, {2.5, chip->height() / 2.0}),
                                   testing::over(faded, t.panel)));
}

} // namespace
} // namespace vusk
