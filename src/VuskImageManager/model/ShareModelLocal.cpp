#include "model/ShareModel.h"

#include <QCoreApplication>
#include <QPointer>

namespace vusk {

namespace {

std::string localDirKey(const std::string& folderPath) {
    return "zum.localdir." + folderPath;
}

} // namespace

void ShareModel::setLocal(std::shared_ptr<LocalCatalog> mirror) {
    local_ = std::move(mirror);
}

std::optional<std::filesystem::path> ShareModel::localDir() const {
    const auto folder = folderURL();
    if (!folder)
        return std::nullopt;
    const auto stored = settings_.value(localDirKey(folderPath_));
    if (stored && stored->is_string() && !stored->get<std::string>().empty())
        return std::filesystem::path(stored->get<std::string>());
    return LocalCatalog::defaultDir(*folder);
}

void ShareModel::attachLocal() {
    if (local_) {
        local_->setOnChange(nullptr);
        local_->setOnLog(nullptr);
    }
    const auto dir = localDir();
    if (!dir) {
        local_.reset();
        localSel_.reset();
        refreshLocal();
        return;
    }
    local_ = std::make_shared<LocalCatalog>(*dir);
    local_->setOnChange([guard = QPointer<ShareModel>(this)] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard] {
                if (guard)
                    guard->localChanged();
            },
            Qt::QueuedConnection);
    });
    localStartWatch();
    localTakeLog();
    if (server_)
        server_->setLocal(local_);
    refreshLocal();
}

void ShareModel::localTakeLog() {
    if (!local_)
        return;
    local_->setOnLog([guard = QPointer<ShareModel>(this)](const std::string& line) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, line] {
                if (guard)
                    guard->appendLog(line);
            },
            Qt::QueuedConnection);
    });
}

// The mirror's published state, its change debounce, its timer and its rows come with the
// mirror's panel; until then the model only holds the mirror and routes its log.
void ShareModel::refreshLocal() {}

void ShareModel::localChanged() {}

void ShareModel::localStartWatch() {}

} // namespace vusk
