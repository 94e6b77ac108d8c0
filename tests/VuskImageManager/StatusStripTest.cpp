/*
 * Checks the texts, fonts, colours and positions of the items that a StatusStrip lays out, and
 * some of the pixels it paints. The widget tests build a model with ModelFixture, give the strip a
 * width of 900 and its hinted height, then read items() or render it. Look and writability are
 * changed on the model alone, and the strip is expected to show the change at the next call of
 * items().
 */
#include "PaintProbe.h"
#include "ViewTestSupport.h"

#include "views/status/StatusStrip.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace vusk {
namespace {

using testing::countColor;
using testing::pixel;
using testing::render;
using testing::sameColor;
using viewtest::ModelFixture;

// Keeps the strip's order, so comparing the whole list also catches an item that is missing, added
// or misplaced.
QStringList texts(const StatusStrip& strip) {
    QStringList all;
    for (const StatusStrip::Item& item : strip.items()) {
        all.append(item.text);
    }
    return all;
}

TEST(StatusStrip, CountTexts) {
    struct TrackCase {
        std::size_t tracks, pending;
        const char* text;
    };
    // No tracks and none pending gives an empty text, but pending work alone still shows, with a
    // count of 0.
    for (const TrackCase& c : std::vector<TrackCase>{{0, 0, ""},
                                                     {0, 3, "0 tracks (3 transcoding)"},
                                                     {1, 0, "1 track"},
                                                     {1, 1, "1 track (1 transcoding)"},
                                                     {12, 0, "12 tracks"}}) {
        EXPECT_EQ(StatusStrip::tracksText(c.tracks, c.pending), QString::fromUtf8(c.text));
    }
    for (const auto& [files, text] : std::vector<std::pair<std::int64_t, const char*>>{
             {0, ""}, {1, "1 file in files/"}, {12, "12 files in files/"}}) {
        EXPECT_EQ(StatusStrip::filesText(files), QString::fromUtf8(text));
    }
    // Kilobytes are cut off, not rounded: 1048575 bytes is just under 1024 KB and reads 1023 KB.
    // Megabytes carry one decimal, so 1572864 / 1048576 reads 1.5 MB.
    for (const auto& [bytes, text] :
         std::vector<std::pair<std::uint64_t, const char*>>{{1023, "1023 B"},
                                                            {1024, "1 KB"},
                                                            {1048575, "1023 KB"},
                                                            {1048576, "1.0 MB"},
                                                            {1572864, "1.5 MB"}}) {
        EXPECT_EQ(StatusStrip::byteString(bytes), QString::fromUtf8(text));
    }
}

TEST(StatusStrip, AtLaunchInEachLook) {
    ModelFixture f;
    f.make();
    StatusStrip strip(*f.model);
    strip.resize(900, strip.sizeHint().height());
    EXPECT_EQ(texts(strip), QStringList({"SHARING STOPPED", "req 0", "served 0 B", "WRITABLE"}));
    const Theme& ph = Theme::phosphor();
    // This is a copy, so it must be fetched again after the look changes. Index 3 is the write tag
    // as long as no track or file count stands before it.
    std::vector<StatusStrip::Item> items = strip.items();
    EXPECT_EQ(items[0].color, ph.dim);
    EXPECT_TRUE(items[0].font.bold());
    EXPECT_EQ(items[0].font.pixelSize(), 12);
    EXPECT_EQ(items[1].color, ph.dim);
    EXPECT_EQ(items[1].font.pixelSize(), 11);
    EXPECT_EQ(items[3].color, ph.warn);
    EXPECT_EQ(strip.lightColor(), ph.faint);
    // The write tag sits at the right edge, 4 points in.
    EXPECT_NEAR(items[3].rect.right(), strip.width() - 4, 0.5);
    EXPECT_EQ(items[1].rect.left() - items[0].rect.right(), 14);

    QImage img = render(strip, ph.background, 2);
    EXPECT_TRUE(sameColor(pixel(img, strip.lightRect().center()), ph.faint));
    EXPECT_GT(countColor(img, items[3].rect, ph.warn), 5);
    EXPECT_GT(countColor(img, items[0].rect, ph.dim), 5);

    f.model->setUiTheme(UITheme::gs);
    const Theme& gs = Theme::gsFinder();
    EXPECT_EQ(texts(strip), QStringList({"Sharing stopped", "req 0", "served 0 B", "Writable"}));
    items = strip.items();
    QColor seventy(Qt::white);
    seventy.setAlphaF(0.7f);
    // Compared with its alpha, so the item must hold the translucent white itself, not a blended
    // result.
    EXPECT_EQ(items[0].color, seventy);
    EXPECT_EQ(items[1].color, seventy);
    EXPECT_EQ(items[3].color, QColor::fromRgbF(1.0f, 0.85f, 0.40f));
    EXPECT_EQ(strip.lightColor(), gs.faint);
    img = render(strip, gs.background, 2);
    EXPECT_TRUE(sameColor(pixel(img, strip.lightRect().center()), gs.faint));
}

TEST(StatusStrip, WriteTagFollowsWritableAtOnce) {
    ModelFixture f;
    f.make();
    StatusStrip strip(*f.model);
    strip.resize(900, strip.sizeHint().height());
    // No events are processed before items() is read, so the strip cannot put this update off.
    f.model->setWritable(false);
    EXPECT_EQ(strip.items().back().text, "READ-ONLY");
    EXPECT_EQ(strip.items().back().color, Theme::phosphor().dim);
    f.model->setUiTheme(UITheme::gs);
    EXPECT_EQ(strip.items().back().text, "Read-Only");
    f.model->setWritable(true);
    EXPECT_EQ(strip.items().back().text, "Writable");
}

TEST(StatusStrip, LibraryTracksAreCounted) {
    // Declared before the fixture, so the folder is removed after the model is gone.
    QTemporaryDir dir;
    const std::filesystem::path library = std::filesystem::path(dir.path().toStdString());
    viewtest::writeFile(library / "Music" / "Theme.pcm", std::string(21973, '\x80'));
    ModelFixture f;
    f.settings.setValue("folder", library.string());
    f.make();
    // The count is read from a settled model; without that the list below would prove nothing.
    ASSERT_TRUE(f.settle());
    StatusStrip strip(*f.model);
    strip.resize(900, strip.sizeHint().height());
    EXPECT_EQ(texts(strip),
              QStringList({"SHARING STOPPED", "req 0", "served 0 B", "1 track", "WRITABLE"}));
}

} // namespace
} // namespace vusk
