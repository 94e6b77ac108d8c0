#include "model/ShareModel.h"

#include <atomic>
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

// The system clock and Qt's timers for what the environment leaves out.
ModelClock completeClock(ModelClock clock, QObject* context) {
    const auto system = ModelClock::system(context);
    if (!clock.now)
        clock.now = system.now;
    if (!clock.after)
        clock.after = system.after;
    return clock;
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
      clock_(completeClock(std::move(environment.clock), this)),
      hostName_(std::move(environment.hostName)), pickFolder_(std::move(environment.pickFolder)),
      beforeScan_(std::move(environment.beforeScan)),
      beforeWatch_(std::move(environment.beforeWatch)), confirm_(std::move(environment.confirm)),
      serverStarted_(std::move(environment.serverStarted)),
      conversionState_(clock_,
                       environment.probeTools ? std::move(environment.probeTools)
                                              : std::function(probeConverters),
                       settings_) {
    connect(&conversionState_, &ConversionState::changed, this,
            [this] { publish(Aspect::conversion); });
    if (!hostName_)
        hostName_ = [] {
            return QSysInfo::machineHostName().toStdString();
        };

    MirrorState::Given mirrorGiven;
    mirrorGiven.clock = clock_;
    mirrorGiven.work = work_.get();
    mirrorGiven.confirm = confirm_;
    mirrorGiven.log = [this](const std::string& line) {
        appendLog(line);
    };
    mirrorGiven.linkServer = [this](const std::shared_ptr<LocalCatalog>& local) {
        if (server_)
            server_->setLocal(local);
    };
    mirror_ = std::make_unique<MirrorState>(std::move(mirrorGiven));
    mirror_->setHooks(std::move(environment.localHooks));
    connect(mirror_.get(), &MirrorState::changed, this, [this] { publish(Aspect::mirror); });
    connect(mirror_.get(), &MirrorState::selChanged, this,
            [this] { publish(Aspect::mirror | Aspect::panel); });
    // A replacement of the library's lists changes the tree's folders and counts and the
    // default categories too.
    connect(&library_, &LibraryState::replaced, this,
            [this] { publish(Aspect::library | Aspect::tree | Aspect::categories); });
    connect(&library_, &LibraryState::scannedChanged, this, [this] { publish(Aspect::library); });
    // The table's choices concern the table and the sidebar's marks only: a sort click leaves
    // the sharing card, the tree's rows and the strip alone. New lists come with the library.
    connect(&table_, &TableState::orderChanged, this, [this] { publish(Aspect::order); });
    connect(&table_, &TableState::filterChanged, this, [this] { publish(Aspect::filter); });
    connect(&table_, &TableState::columnsChanged, this, [this] { publish(Aspect::columns); });
    connect(&tree_, &FolderTree::foldsChanged, this, [this] { publish(Aspect::tree); });
    connect(&tree_, &FolderTree::choiceChanged, this, &ShareModel::hubChosen);
    connect(&tree_, &FolderTree::showCategoriesChanged, this,
            [this] { publish(Aspect::categories); });

    share_.setNow(clock_.now());
    readSettings();
    library_.setScanned(folderPath_.empty());
    refreshAddress();
    // The card's address follows the machine's: a laptop that joins another network, or a
    // network that comes up after the window opened, gives the card an address it can reach.
    addressWatch_ = AddressWatch::make([this] { refreshAddress(); });
    // The search starts python3 candidates one after another and waits for each, which takes
    // longer than everything else the launch does: the window paints first, the result follows.
    conversionState_.probeAtLaunch(*work_);
    loadHub();
    if (!folderPath_.empty())
        rescan();
    attachLocal();
}

ShareModel::~ShareModel() {
    // The server's status callback and the mirror's callbacks only queue work for a model that
    // still exists; the mirror's part detaches the mirror, so that its jobs report to nobody.
    mirror_.reset();
}

void ShareModel::readSettings() {
    folderPath_ = settings_.folder();
    writable_ = settings_.writable();
    advertise_ = settings_.advertise();
    port_ = settings_.port();
    uiTheme_ = settings_.theme();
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
        settings_.setFolder(folderPath_);
        publish();
    });
}

void ShareModel::setWritable(bool on) {
    writable_ = on;
    publish(Aspect::sharing);
    settings_.setWritable(on);
    if (server_)
        server_->refresh(std::nullopt, on);
    rescan();
}

void ShareModel::setAdvertise(bool on) {
    advertise_ = on;
    publish(Aspect::sharing);
    settings_.setAdvertise(on);
}

void ShareModel::setPort(std::uint16_t port) {
    port_ = port;
    publish(Aspect::sharing);
    settings_.setPort(port);
    refreshAddress();
}

void ShareModel::setUiTheme(UITheme theme) {
    // One redraw for the new look and the columns laid out in its fonts.
    publishOnce([&] {
        uiTheme_ = theme;
        publish(Aspect::look);
        settings_.setTheme(theme);
        table_.autoLayout();
    });
}

void ShareModel::setSidebarWidth(double width) {
    settings_.setSidebarWidth(width);
}

void ShareModel::setLogOpen(bool open) {
    settings_.setLogOpen(open);
}

void ShareModel::setLogHeight(double height) {
    settings_.setLogHeight(height);
}

void ShareModel::probeConversionToolsThen(std::function<void()> done) {
    conversionState_.probeThen(*work_, std::move(done));
}

} // namespace vusk
