#include "app/Snapshot.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>

#include "common/Text.h"
#include "mirror/LocalCatalog.h"

#include "model/AppSettings.h"
#include "model/SettingsStore.h"
#include "model/ShareModel.h"
#include "views/ContentView.h"
#include "views/categories/CategoriesSheet.h"

namespace vusk {

namespace {

constexpr double largestSide = 16384;
constexpr int scale = 2;

// The index of the first argument equal to the option, or none.
std::optional<std::size_t> find(const std::vector<std::string>& args, const std::string& option) {
    const auto at = std::find(args.begin(), args.end(), option);
    if (at == args.end())
        return std::nullopt;
    return static_cast<std::size_t>(at - args.begin());
}

// The argument after the option's first appearance; none when the option is absent or last.
std::optional<std::string> valueOf(const std::vector<std::string>& args,
                                   const std::string& option) {
    const auto at = find(args, option);
    if (!at || *at + 1 >= args.size())
        return std::nullopt;
    return args[*at + 1];
}

std::optional<double> wholeNumber(const std::string& text) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front())))
        return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size())
        return std::nullopt;
    return value;
}

MirrorState::Sel localSelection(const std::string& value) {
    using Kind = MirrorState::Sel::Kind;
    if (value == "all")
        return MirrorState::Sel::of(Kind::all);
    if (value == "images")
        return MirrorState::Sel::of(Kind::images);
    if (value == "yours")
        return MirrorState::Sel::of(Kind::yours);
    if (value == "newer")
        return MirrorState::Sel::of(Kind::newer);
    if (value == "added")
        return MirrorState::Sel::of(Kind::added);
    if (value == "gs" || value == "8")
        return MirrorState::Sel::host(value);
    return MirrorState::Sel::cat(value);
}

// The file's whole text; none when it cannot be read. A folder opens like a file here, and
// reading it throws from inside the stream buffer.
std::optional<std::string> readText(const std::string& path) {
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return std::nullopt;
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad())
            return std::nullopt;
        return text;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The stored "folder" and "theme" as they were before the run, put back whatever happens.
class SavedSettings {
public:
    explicit SavedSettings(SettingsStore store) : store_(std::move(store)) {
        for (const auto* key : {&AppSettings::folderKey, &AppSettings::themeKey})
            saved_.emplace_back(*key, store_.value(*key));
    }
    ~SavedSettings() { restore(); }
    SavedSettings(const SavedSettings&) = delete;
    SavedSettings& operator=(const SavedSettings&) = delete;

    void restore() {
        if (restored_)
            return;
        restored_ = true;
        for (const auto& [key, value] : saved_) {
            if (value)
                store_.setValue(key, *value);
            else
                store_.remove(key);
        }
        store_.sync();
    }

private:
    SettingsStore store_;
    std::vector<std::pair<std::string, std::optional<nlohmann::json>>> saved_;
    bool restored_ = false;
};

// The view as a PNG file of the given size in pixels, twice its size in points; false when any
// step gives nothing. A widget is a whole number of points: for an odd number of pixels it is
// laid out half a point wider and the picture ends in the middle of its last point.
bool renderView(QWidget& view, int pixelWidth, int pixelHeight, const std::string& path) {
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.setFixedSize((pixelWidth + scale - 1) / scale, (pixelHeight + scale - 1) / scale);
    view.show();
    QCoreApplication::processEvents();

    QImage picture(pixelWidth, pixelHeight, QImage::Format_ARGB32_Premultiplied);
    if (picture.isNull())
        return false;
    picture.setDevicePixelRatio(scale);
    picture.fill(Qt::transparent);
    view.render(&picture);

    QImageWriter writer(QString::fromStdString(path), "png");
    return writer.write(picture);
}

bool render(ShareModel& model, const SnapshotOptions& options, const std::string& path) {
    if (options.sheet == "categories") {
        // The sheet alone, as wide as it likes to be and as tall as its content.
        CategoriesSheet sheet(model, true);
        const int width = CategoriesSheet::idealWidth;
        const int height =
            sheet.hasHeightForWidth() ? sheet.heightForWidth(width) : sheet.sizeHint().height();
        if (height < 1)
            return false;
        return renderView(sheet, width * scale, height * scale, path);
    }
    if (!snapshotSizeFits(options.width, options.height))
        return false;
    const int width = static_cast<int>(std::lround(options.width * scale));
    const int height = static_cast<int>(std::lround(options.height * scale));
    if (width < 1 || height < 1)
        return false;
    ContentView view(model, true);
    return renderView(view, width, height, path);
}

} // namespace

std::optional<SnapshotOptions> SnapshotOptions::parse(const std::vector<std::string>& args) {
    const auto at = find(args, "--snapshot");
    if (!at || *at + 1 >= args.size())
        return std::nullopt;
    SnapshotOptions options;
    options.pngPath = args[*at + 1];
    if (*at + 2 < args.size() && !Text::startsWith(args[*at + 2], "--"))
        options.library = args[*at + 2];
    options.theme = valueOf(args, "--theme");
    options.localDir = valueOf(args, "--local-dir");
    options.local = valueOf(args, "--local");
    options.localSortStatus = find(args, "--local-sort-status").has_value();
    options.logLines = valueOf(args, "--log-lines");
    options.sheet = valueOf(args, "--sheet");
    if (const auto size = valueOf(args, "--size"))
        if (const auto parsed = parseSnapshotSize(*size))
            std::tie(options.width, options.height) = *parsed;
    return options;
}

std::optional<std::pair<double, double>> parseSnapshotSize(const std::string& text) {
    std::vector<double> numbers;
    for (const auto& piece : Text::split(text, 'x', true))
        if (const auto number = wholeNumber(piece))
            numbers.push_back(*number);
    if (numbers.size() != 2)
        return std::nullopt;
    return std::pair{numbers[0], numbers[1]};
}

bool snapshotSizeFits(double width, double height) {
    const auto fits = [](double side) {
        return std::isfinite(side) && side > 0 && side <= largestSide;
    };
    return fits(width) && fits(height);
}

void prepareSnapshot(ShareModel& model, const SnapshotOptions& options) {
    if (options.library) {
        model.setFolderPath(
            QFileInfo(QString::fromStdString(*options.library)).absoluteFilePath().toStdString());
        model.rescan();
    }
    if (options.theme == "8bit")
        model.setUiTheme(UITheme::eightBit);
    else if (options.theme == "gs")
        model.setUiTheme(UITheme::gs);
    if (options.localDir) {
        // Shown as it lies in that folder: no callbacks, its log lines go nowhere.
        model.setLocal(std::make_shared<LocalCatalog>(std::filesystem::path(*options.localDir)));
    } else {
        model.attachLocal();
    }
    if (options.local)
        model.selectLocal(localSelection(*options.local));
    model.setLocalSortStatus(options.localSortStatus);
    if (options.logLines)
        if (const auto text = readText(*options.logLines); text && Text::isValidUtf8(*text))
            for (const auto& line : Text::split(*text, '\n', true))
                model.appendLog(line);
}

int runSnapshot(const SnapshotOptions& options) {
    const auto png = QFileInfo(QString::fromStdString(options.pngPath)).absoluteFilePath();
    SavedSettings saved(SettingsStore::standard());

    bool written = false;
    try {
        ShareModel model;
        prepareSnapshot(model, options);

        // The picture shows the library as scanned and the mirror's list as built, a long one
        // on a worker thread.
        for (;;) {
            model.requestLocalRows();
            if (!model.scanning() && model.mirror().rowsCurrent())
                break;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }

        written = render(model, options, png.toStdString());
    } catch (const std::exception&) {
        written = false;
    }
    if (written)
        std::printf("snapshot written: %s\n", png.toLocal8Bit().constData());
    else
        std::printf("snapshot failed\n");
    saved.restore();
    std::fflush(nullptr);
    return written ? 0 : 1;
}

} // namespace vusk
