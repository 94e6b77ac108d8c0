#include "model/ShareModel.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include <QCoreApplication>
#include <QPointer>
#include <QSysInfo>

#include "media/AudioTranscoder.h"
#include "media/PictureTranscoder.h"

#include "model/FolderWatcher.h"
#include "model/LibraryScan.h"
#include "model/ScanWorker.h"

namespace vusk {

namespace {

const std::string folderKey = "folder";
const std::string writableKey = "writable";
const std::string advertiseKey = "advertise";
const std::string portKey = "port";
const std::string themeKey = "theme";

// A stored value read as an integer the way the platform's defaults read one: numbers lose
// their fraction, a Boolean is 0 or 1, a text gives its leading whole number; anything else,
// or nothing, is 0.
std::int64_t integerOf(const std::optional<nlohmann::json>& stored) {
    if (!stored)
        return 0;
    const auto& value = *stored;
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        return n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(n);
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
            return 0;
        return static_cast<std::int64_t>(d);
    }
    if (value.is_string()) {
        const auto text = value.get<std::string>();
        errno = 0;
        const long long n = std::strtoll(text.c_str(), nullptr, 10);
        return errno == 0 ? n : 0;
    }
    return 0;
}

ConversionTools::Status probeConverters() {
    // The converters search for their tools as they are made, which the first probe of the run
    // does: a refresh right after would only repeat that search (python3 candidates are started
    // one after another, which is most of the launch's time).
    static std::atomic<bool> made{false};
    const bool fresh = !made.exchange(true);
    auto& audio = AudioTranscoder::shared();
    auto& pictures = PictureTranscoder::shared();
    if (!fresh) {
        audio.refresh();
        pictures.refresh();
    }
    ConversionTools::Status status;
    status.brewPath = ConversionTools::findBrew();
    status.ffmpegPath = audio.ffmpegPath();
    status.pythonPath = pictures.pythonPath();
    if (!status.pythonPath)
        status.pythonPath = ConversionTools::findPythonBinary();
    status.picturesReady = pictures.pythonPath().has_value() && pictures.scriptPath().has_value();
    return status;
}

} // namespace

ShareModel::ShareModel(QObject* parent) : ShareModel(Environment{}, parent) {}

ShareModel::ShareModel(Environment environment, QObject* parent)
    : QObject(parent), settings_(environment.settings ? std::move(*environment.settings)
                                                      : SettingsStore::standard()),
      clock_(std::move(environment.clock)), probeTools_(std::move(environment.probeTools)),
      hostName_(std::move(environment.hostName)), pickFolder_(std::move(environment.pickFolder)),
      beforeScan_(std::move(environment.beforeScan)), confirm_(std::move(environment.confirm)) {
    const auto system = ModelClock::system(this);
    if (!clock_.now)
        clock_.now = system.now;
    if (!clock_.after)
        clock_.after = system.after;
    if (!probeTools_)
        probeTools_ = probeConverters;
    if (!hostName_)
        hostName_ = [] {
            return QSysInfo::machineHostName().toStdString();
        };

    // A replacement of the library's lists changes the tree's folders and counts and the
    // default categories too.
    connect(&library_, &LibraryState::replaced, this,
            [this] { publish(Aspect::library | Aspect::tree | Aspect::categories); });
    connect(&library_, &LibraryState::scannedChanged, this, [this] { publish(Aspect::library); });
    connect(&tree_, &FolderTree::foldsChanged, this, [this] { publish(Aspect::tree); });
    connect(&tree_, &FolderTree::choiceChanged, this, &ShareModel::hubChosen);
    connect(&tree_, &FolderTree::showCategoriesChanged, this,
            [this] { publish(Aspect::categories); });

    share_.setNow(clock_.now());
    readSettings();
    library_.setScanned(folderPath_.empty());
    refreshAddress();
    // The search starts python3 candidates one after another and waits for each, which takes
    // longer than everything else the launch does: the window paints first, the result follows.
    probeConversionToolsThen([this] {
        conversionProbed_ = true;
        if (offerAfterProbe_) {
            offerAfterProbe_ = false;
            offerConversionHelpIfNeeded();
        }
    });
    loadHub();
    if (!folderPath_.empty())
        rescan();
    attachLocal();
}

ShareModel::~ShareModel() {
    // The server's status callback and the mirror's callbacks only queue work for a model that
    // still exists; detaching the mirror keeps its jobs from reporting to nobody.
    if (local_) {
        local_->setOnChange(nullptr);
        local_->setOnLog(nullptr);
    }
}

void ShareModel::readSettings() {
    const auto folder = settings_.value(folderKey);
    folderPath_ = folder && folder->is_string() ? folder->get<std::string>() : std::string();
    const auto writable = settings_.value(writableKey);
    writable_ = writable && writable->is_boolean() ? writable->get<bool>() : true;
    const auto advertise = settings_.value(advertiseKey);
    advertise_ = advertise && advertise->is_boolean() ? advertise->get<bool>() : true;
    const auto port = integerOf(settings_.value(portKey));
    port_ =
        port >= 1024 && port <= 65535 ? static_cast<std::uint16_t>(port) : ShareServer::defaultPort;
    const auto theme = settings_.value(themeKey);
    uiTheme_ = theme && theme->is_string() && theme->get<std::string>() == "gs" ? UITheme::gs
                                                                                : UITheme::eightBit;
}

void ShareModel::publish(Aspects aspects) {
    if (publishHeld_ > 0) {
        publishOwed_ |= aspects;
        return;
    }
    Q_EMIT aspectsChanged(aspects);
    Q_EMIT changed();
}

void ShareModel::publishOnce(const std::function<void()>& steps) {
    ++publishHeld_;
    struct Release {
        ShareModel& model;
        ~Release() {
            if (--model.publishHeld_ == 0 && model.publishOwed_)
                model.publish(std::exchange(model.publishOwed_, Aspects()));
        }
    } release{*this};
    steps();
}

void ShareModel::setFolderPath(std::string path) {
    publishOnce([&] {
        // The lists held are another folder's until this one's first scan is in.
        if (path != folderPath_)
            library_.setScanned(path.empty());
        folderPath_ = std::move(path);
        settings_.setValue(folderKey, folderPath_);
        publish();
    });
}

void ShareModel::setWritable(bool on) {
    writable_ = on;
    publish(Aspect::sharing);
    settings_.setValue(writableKey, on);
    if (server_)
        server_->refresh(std::nullopt, on);
    rescan();
}

void ShareModel::setAdvertise(bool on) {
    advertise_ = on;
    publish(Aspect::sharing);
    settings_.setValue(advertiseKey, on);
}

void ShareModel::setPort(std::uint16_t port) {
    port_ = port;
    publish(Aspect::sharing);
    settings_.setValue(portKey, static_cast<std::int64_t>(port));
    refreshAddress();
}

void ShareModel::setUiTheme(UITheme theme) {
    // One redraw for the new look and the columns laid out in its fonts.
    publishOnce([&] {
        uiTheme_ = theme;
        publish(Aspect::look);
        settings_.setValue(themeKey, theme == UITheme::gs ? "gs" : "8bit");
        autoLayoutColumns();
    });
}

void ShareModel::setSortKey(SortKey key) {
    sortKey_ = key;
    publish(Aspect::library);
}

void ShareModel::setSortAscending(bool ascending) {
    sortAscending_ = ascending;
    publish(Aspect::library);
}

void ShareModel::setKindFilter(KindFilter kind) {
    publishOnce([&] {
        kindFilter_ = kind;
        publish(Aspect::library);
        autoLayoutColumns();
    });
}

void ShareModel::setSelectedFolder(std::optional<std::string> folder) {
    selectedFolder_ = std::move(folder);
    publish(Aspect::library);
}

void ShareModel::setShowCategories(bool show) {
    tree_.setShowCategories(show);
}

void ShareModel::setPreviewPic(std::optional<StillPic> pic) {
    previewPic_ = std::move(pic);
    publish(Aspect::conversion);
}

void ShareModel::setShowConversionHelp(bool show) {
    showConversionHelp_ = show;
    publish(Aspect::conversion);
}

void ShareModel::setLocalSel(std::optional<LocalSel> sel) {
    localSel_ = std::move(sel);
    publish(Aspect::mirror | Aspect::panel);
}

void ShareModel::setLocalSortStatus(bool byStatus) {
    localSortStatus_ = byStatus;
    publish(Aspect::mirror);
}

void ShareModel::setLocalPicked(std::optional<std::string> file) {
    localPicked_ = std::move(file);
    publish(Aspect::mirror);
}

void ShareModel::probeConversionTools() {
    conversion_ = probeTools_();
    conversionApplied_ = ++conversionSerial_;
    conversionProbed_ = true;
    publish(Aspect::conversion);
}

void ShareModel::probeConversionToolsThen(std::function<void()> done) {
    work_->run(ModelWork::Lane::probe,
               [guard = QPointer<ShareModel>(this), probe = probeTools_,
                serial = ++conversionSerial_, done = std::move(done)]() mutable {
                   auto found = probe();
                   QMetaObject::invokeMethod(
                       QCoreApplication::instance(),
                       [guard, serial, found = std::move(found), done = std::move(done)] {
                           if (!guard)
                               return;
                           // A search asked for later may have been answered already (on the
                           // calling thread): its result stands.
                           if (serial > guard->conversionApplied_) {
                               guard->conversionApplied_ = serial;
                               guard->conversion_ = found;
                               guard->publish(Aspect::conversion);
                           }
                           if (done)
                               done();
                       },
                       Qt::QueuedConnection);
               });
}

} // namespace vusk
