/*
 * Checks the sheet that shows a library picture beside its Super Hi-Res conversion. Helpers write
 * real files into temporary folders, describe them in a StillPic and open the sheet on it; since
 * the files are read in the background, a test first waits for isLoaded() and only then looks at
 * texts, pictures and painted pixels. Striped test images make blending visible, as a mix of red
 * and blue is neither colour. The last tests go through ContentView, where setting the model's
 * preview picture opens the dialog, and closing the dialog clears that picture again.
 */
#include "ModelTestSupport.h"
#include "PaintProbe.h"
#include "ViewTestSupport.h"

#include "views/ContentView.h"
#include "views/sheets/SheetPresenter.h"
#include "views/sheets/StillPicPreviewSheet.h"
#include "views/style/A2Button.h"
#include "views/style/LineText.h"

#include <QImage>
#include <QImageWriter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace vusk {
namespace {

using testing::TempFolder;

// A Super Hi-Res screen whose every row alternates red and blue pixels, cut to the given size.
std::string stripedShr(std::size_t size = StillPic::shrBytes) {
    // Zero is a working default here: the 200 bytes from 32000, one per row, then select 320 mode
    // and palette 0 for their rows, so only the pixels and two palette entries need setting.
    std::string bytes(size, '\0');
    // A row takes 160 bytes, two pixels to a byte, so 200 rows fill 32000. The smaller bound keeps
    // a deliberately short file, such as one of 1000 bytes, from being written past its end.
    for (std::size_t i = 0; i < std::min<std::size_t>(size, 32000); ++i) {
        bytes[i] = 0x12; // colours 1 and 2, left pixel first
    }
    // The palettes lie behind the pixels and row bytes, so a file cut short gets none. An entry
    // takes two bytes: colour 1 starts at offset 2 and colour 2 at offset 4.
    if (size >= StillPic::shrBytes) {
        // Palette 0: colour 1 red (0x0F00), colour 2 blue (0x000F), little-endian words.
        bytes[32200 + 2] = 0x00;
        bytes[32200 + 3] = 0x0F;
        bytes[32200 + 4] = 0x0F;
        bytes[32200 + 5] = 0x00;
    }
    return bytes;
}

// These match the palette entries of stripedShr exactly: a four-bit component of F comes out as
// 255.
const QColor red(255, 0, 0);
const QColor blue(0, 0, 255);
const QColor photo(200, 120, 40);

// A picture of the library and its Super Hi-Res file, named as the catalog names them.
StillPic picture(const std::filesystem::path& source, const std::filesystem::path& shr,
                 const std::string& fileName) {
    // Passing the same path as source and shr describes a picture that has no separate original.
    // The preview's name is appended to the whole file name, so "short.shr" gives
    // "short.shr_preview.png"; a test that supplies a preview must write it under that name.
    StillPic pic;
    pic.fileName = fileName;
    pic.displayName = std::filesystem::path(fileName).stem().string();
    pic.sourceURL = source;
    pic.sourceName = source.filename().string();
    pic.shrURL = shr;
    pic.previewURL = shr.string() + "_preview.png";
    return pic;
}

// Returns void because ASSERT_TRUE needs it. A failed save leaves only this helper, and the
// calling test runs on with the failure recorded.
void savePicture(const std::filesystem::path& path, const QImage& image, const char* format) {
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(image.save(QString::fromStdString(path.string()), format));
}

QImage plain(int w, int h, const QColor& color) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(color);
    return img;
}

// A shown sheet together with a count of its close calls. The close action captures this object's
// address, so an Opened has to stay where it was built and must not be moved.
struct Opened {
    std::unique_ptr<StillPicPreviewSheet> sheet;
    int closes = 0;

    // A constructor cannot use the ASSERT macros, so a window that never appears is recorded as a
    // failure and the test goes on. Activating the layout gives the panes their geometry at once
    // instead of at a later event.
    explicit Opened(const StillPic& pic, const Theme& theme = Theme::phosphor()) {
        sheet = std::make_unique<StillPicPreviewSheet>(pic, theme, [this] { ++closes; });
        sheet->resize(sheet->minimumSize());
        sheet->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
        sheet->layout()->activate();
    }

    // Loaded means that reading has finished, not that it succeeded: the tests with undecodable
    // files expect true here as well.
    bool load() {
        return testing::waitFor([&] { return sheet->isLoaded(); });
    }
};

// Every pixel of the picture's area (less a pixel at its edges) is one of the two colours: the
// picture was enlarged without blending its pixels.
int blendedPixels(PictureFrame& frame, const QColor& a, const QColor& b) {
    // The result is the area less the pixels matching either colour, so 0 means that none was
    // mixed. The rectangle is first widened to whole pixels, then inset by one, because an edge
    // pixel may be only partly covered: an extent from 10.4 to 20.6 covers pixels 10 to 20, of
    // which 11 to 19 are counted. The two colours must differ by more than the tolerance, or a
    // pixel would be subtracted twice.
    const QImage img = testing::render(frame);
    const QRect area = frame.pictureRect().toAlignedRect().adjusted(1, 1, -1, -1);
    return area.width() * area.height() - testing::countColor(img, area, a, 2) -
           testing::countColor(img, area, b, 2);
}

TEST(PicturePreview, ConvertedJpegBesideItsSharpConversion) {
    // JPEG support comes from a Qt plugin, so its absence is reported here rather than as a
    // puzzling failure further down.
    ASSERT_TRUE(QImageWriter::supportedImageFormats().contains("jpg"));
    TempFolder library;
    TempFolder cache;
    const auto jpeg = library / "Photos/cat.jpg";
    // The colour is later compared with a tolerance of 8, as JPEG compression does not keep it
    // exactly.
    savePicture(jpeg, plain(64, 48, photo), "JPG");
    const auto shr = cache.write("cat-1a2b.shr", stripedShr());
    // The conversion lies in another folder under another name, so "cat" and "cat.jpg" can only
    // come from the item's display name and its source, not from "cat-1a2b.shr".
    Opened o(picture(jpeg, shr, "Photos/cat.shr"));
    ASSERT_TRUE(o.load());

    EXPECT_EQ(o.sheet->nameText()->fullText(), "cat");
    PreviewPane* left = o.sheet->originalPane();
    EXPECT_EQ(left->titleText()->fullText(), "Original");
    EXPECT_EQ(left->subtitleText()->fullText(), "cat.jpg");
    ASSERT_FALSE(left->frame()->picture().isNull());
    EXPECT_EQ(left->frame()->picture().size(), QSize(64, 48));
    EXPECT_TRUE(left->frame()->smooth());
    const QImage leftImg = testing::render(*left->frame());
    EXPECT_TRUE(testing::sameColor(testing::pixel(leftImg, left->frame()->pictureRect().center()),
                                   photo, 8));

    PreviewPane* right = o.sheet->shrPane();
    EXPECT_EQ(right->titleText()->fullText(), "SHR  320 x 200");
    EXPECT_EQ(right->subtitleText()->fullText(), "what the CDA paints");
    ASSERT_EQ(right->frame()->picture().size(), QSize(320, 200));
    EXPECT_FALSE(right->frame()->smooth());
    // Enlarged to fill the pane at 16:10 with hard pixel edges.
    o.sheet->resize(1400, 700);
    // The frame's picture rectangle follows from its size, so the layout has to be applied before
    // it is measured.
    o.sheet->layout()->activate();
    // More than 480 pixels wide means a real enlargement; at 1:1 there would be nothing to blend
    // and the check below would prove little.
    EXPECT_GT(right->frame()->pictureRect().width(), 320 * 1.5);
    EXPECT_NEAR(right->frame()->pictureRect().width() / right->frame()->pictureRect().height(), 1.6,
                0.01);
    EXPECT_EQ(blendedPixels(*right->frame(), red, blue), 0);
}

TEST(PicturePreview, ShrWithoutSourceAskedForTheJpeg) {
    TempFolder library;
    const auto shr = library.write("Art/title.shr", stripedShr());
    // Shares the picture's stem, so it shows that a matching name alone does not make a file the
    // original.
    library.write("Art/title.txt", "not a picture");
    Opened o(picture(shr, shr, "Art/title.shr"));
    ASSERT_TRUE(o.load());
    PreviewPane* left = o.sheet->originalPane();
    EXPECT_EQ(left->subtitleText()->fullText(), "no source scan in this folder");
    EXPECT_TRUE(left->frame()->picture().isNull());
    EXPECT_EQ(left->frame()->message(), "Drop the jpeg next to the .shr to compare.");
    EXPECT_EQ(o.sheet->shrPane()->frame()->picture().size(), QSize(320, 200));
}

TEST(PicturePreview, UnreadableSourceNamedWithTheDropHint) {
    TempFolder library;
    const auto shr = library.write("Art/title.shr", stripedShr());
    // The item names only the .shr itself, yet the sheet is expected to find this neighbour by its
    // stem. The subtitle then names the file, while the frame falls back to the hint because the
    // content cannot be decoded.
    library.write("Art/title.jpg", "this is no jpeg");
    Opened o(picture(shr, shr, "Art/title.shr"));
    ASSERT_TRUE(o.load());
    PreviewPane* left = o.sheet->originalPane();
    EXPECT_EQ(left->subtitleText()->fullText(), "title.jpg");
    EXPECT_EQ(left->frame()->message(), "Drop the jpeg next to the .shr to compare.");
}

TEST(PicturePreview, ShortShrFallsBackToThePreviewPictureUnblended) {
    TempFolder library;
    const auto shr = library.write("short.shr", stripedShr(32711));
    // A 4:3 preview of two colour blocks, enlarged without blending either.
    QImage preview(4, 3, QImage::Format_RGB32);
    // A checkerboard: (0, 0) has sum 0 and is blue, (1, 0) has sum 1 and is red. Direct neighbours
    // always differ, so smoothing in either direction would produce mixed pixels.
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
            preview.setPixelColor(x, y, (x + y) % 2 ? red : blue);
        }
    }
    // PNG is lossless, which the narrow colour tolerance of blendedPixels depends on.
    savePicture(shr.string() + "_preview.png", preview, "PNG");
    Opened o(picture(shr, shr, "short.shr"));
    ASSERT_TRUE(o.load());
    PictureFrame* right = o.sheet->shrPane()->frame();
    ASSERT_EQ(right->picture().size(), QSize(4, 3));
    EXPECT_FALSE(right->smooth());
    // The fallback keeps its own 4:3 shape and is not stretched to the 1.6 of a decoded screen.
    EXPECT_NEAR(right->pictureRect().width() / right->pictureRect().height(), 4.0 / 3, 0.01);
    EXPECT_EQ(blendedPixels(*right, red, blue), 0);
}

TEST(PicturePreview, ShortShrWithoutPreviewCannotBeDecoded) {
    TempFolder library;
    const auto shr = library.write("Games/short.shr", stripedShr(1000));
    Opened o(picture(shr, shr, "Games/short.shr"));
    ASSERT_TRUE(o.load());
    PictureFrame* right = o.sheet->shrPane()->frame();
    EXPECT_TRUE(right->picture().isNull());
    // The message gives the item's name with its folder, as the library lists it.
    EXPECT_EQ(right->message(), "Could not decode Games/short.shr");
}

TEST(PicturePreview, FilesAreReadOffTheMainThreadBehindAPlaceholder) {
    TempFolder library;
    const auto shr = library.write("a.shr", stripedShr());
    // Nothing has been read when the sheet is made, and nothing is read on the main thread: until
    // the main loop runs again the frames wait, black and empty (showing the sheet would run it).
    StillPicPreviewSheet sheet(picture(shr, shr, "a.shr"), Theme::phosphor(), [] {});
    sheet.resize(sheet.minimumSize());
    EXPECT_FALSE(sheet.isLoaded());
    EXPECT_TRUE(sheet.originalPane()->frame()->isPlaceholder());
    EXPECT_TRUE(sheet.shrPane()->frame()->isPlaceholder());
    const QImage img = testing::render(*sheet.shrPane()->frame());
    // The image is filled with magenta before painting, so black here proves that the waiting
    // frame paints its own background.
    EXPECT_TRUE(testing::sameColor(testing::pixel(img, {50, 50}), Qt::black));
    ASSERT_TRUE(testing::waitFor([&] { return sheet.isLoaded(); }));
    EXPECT_FALSE(sheet.shrPane()->frame()->isPlaceholder());
}

TEST(PicturePreview, SheetAndFramesKeepTheirBounds) {
    TempFolder library;
    const auto shr = library.write("a.shr", stripedShr());
    Opened o(picture(shr, shr, "a.shr"));
    EXPECT_EQ(o.sheet->minimumSize(), QSize(720, 460));
    const struct {
        QSize size;
        int minFrame;
        int maxFrame;
    } cases[] = {{{720, 460}, 200, 400}, {{900, 1200}, 400, 400}};
    // At the minimum size the frames may be anywhere from 200 to 400 high. In the tall window both
    // bounds are 400, so the frames must stop at exactly that height and leave the rest of the
    // space unused.
    for (const auto& c : cases) {
        o.sheet->resize(c.size);
        o.sheet->layout()->activate();
        for (PreviewPane* pane : {o.sheet->originalPane(), o.sheet->shrPane()}) {
            const PictureFrame* frame = pane->frame();
            EXPECT_GE(frame->height(), c.minFrame);
            EXPECT_LE(frame->height(), c.maxFrame);
            EXPECT_EQ(frame->width(), pane->width());
        }
        // The two panes share the row.
        EXPECT_LE(std::abs(o.sheet->originalPane()->width() - o.sheet->shrPane()->width()), 1);
        // QRect::right() is the last pixel inside, x + width - 1, hence the extra 1. With the left
        // pane at x 20 and 332 wide, right() is 351, and a right pane at 368 gives 368 - 351 - 1 =
        // 16.
        EXPECT_EQ(o.sheet->shrPane()->x() - o.sheet->originalPane()->geometry().right() - 1, 16);
    }
    EXPECT_EQ(o.sheet->noteText()->fullText(),
              "Knobs (sat / contrast / dither) come next. This pane is the CDA check.");
}

TEST(PicturePreview, CloseCallsItsActionOnceAndPaintsInTheLook) {
    TempFolder library;
    const auto shr = library.write("a.shr", stripedShr());
    for (UITheme look : allUIThemes) {
        SCOPED_TRACE(rawValue(look));
        const Theme& theme = Theme::of(look);
        // A new sheet for each look, so the close count starts from 0 every time.
        Opened o(picture(shr, shr, "a.shr"), theme);
        ASSERT_TRUE(o.load());
        const QImage img = testing::render(*o.sheet);
        EXPECT_TRUE(testing::sameColor(testing::pixel(img, {4, 4}), theme.background));
        EXPECT_EQ(o.sheet->nameText()->color(), theme.titleText);
        EXPECT_EQ(o.sheet->closeButton()->text(), "Close");
        QTest::mouseClick(o.sheet->closeButton(), Qt::LeftButton);
        EXPECT_EQ(o.closes, 1);
        // The button only calls the action and the sheet keeps its content; taking it off the
        // screen is left to its owner.
        EXPECT_TRUE(o.sheet->isLoaded());
    }
}

TEST(PicturePreview, WindowPresentsThePictureUntilClosed) {
    TempFolder library;
    const auto shr = library.write("a.shr", stripedShr());
    viewtest::ModelFixture f;
    f.make();
    ContentView view(*f.model, false);
    view.resize(1160, 700);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto* presenter = view.findChild<SheetPresenter*>();
    ASSERT_NE(presenter, nullptr);
    // The test model finds no converters: leave the conversion tools sheet offered at the
    // window's opening first.
    ASSERT_NE(presenter->conversionHelp(), nullptr);
    f.model->setShowConversionHelp(false);
    EXPECT_EQ(presenter->conversionHelp(), nullptr);

    const StillPic pic = picture(shr, shr, "a.shr");
    // Setting the model's picture is all it takes to open the dialog, and it is expected to be
    // there as soon as the call returns.
    f.model->setPreviewPic(pic);
    SheetDialog* dialog = presenter->preview();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_GE(dialog->width(), 720);
    EXPECT_GE(dialog->height(), 460);
    ASSERT_EQ(presenter->previewSheet()->pic(), pic);

    // The look's change reaches the open sheet.
    f.model->setUiTheme(UITheme::gs);
    EXPECT_EQ(presenter->previewSheet()->nameText()->color(), Theme::gsFinder().titleText);

    QTest::mouseClick(presenter->previewSheet()->closeButton(), Qt::LeftButton);
    // The click has to travel through the sheet's close action to the model, whose cleared picture
    // makes the presenter let go of the dialog.
    EXPECT_FALSE(f.model->conversionState().previewPic().has_value());
    EXPECT_EQ(presenter->preview(), nullptr);
    // Uses the pointer taken before the close, so the dialog object must still exist here although
    // the presenter no longer reports it.
    EXPECT_FALSE(dialog->isVisible());

    // Escape dismisses it as well.
    f.model->setPreviewPic(pic);
    // The same picture can be presented again after a close. Escape goes to the dialog rather than
    // to the sheet's button, and must clear the model's picture too.
    ASSERT_NE(presenter->preview(), nullptr);
    QTest::keyClick(presenter->preview(), Qt::Key_Escape);
    EXPECT_FALSE(f.model->conversionState().previewPic().has_value());
    EXPECT_EQ(presenter->preview(), nullptr);
}

TEST(PicturePreview, SnapshotWindowPresentsNoSheets) {
    viewtest::ModelFixture f;
    f.make();
    // The second argument makes this a snapshot view, which gets no presenter at all, so no sheet
    // can cover what is captured.
    ContentView view(*f.model, true);
    EXPECT_EQ(view.findChild<SheetPresenter*>(), nullptr);
}

} // namespace
} // namespace vusk
