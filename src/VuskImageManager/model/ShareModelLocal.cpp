/*
 * Ties the chosen library folder to its local mirror: the mirror's directory is worked out from
 * folderPath_ and the settings, then handed to mirror_, which does the work behind the other
 * calls. With folderPath_ empty there is no directory, and the mirror is attached with nullopt.
 */
#include "model/ShareModel.h"

#include <utility>

namespace vusk {

void ShareModel::ask(const ModelAlert& alert, std::function<void(bool proceed)> answered) {
    // With no confirm_ handler the answer is no, so a step that waits for consent does not go
    // ahead unasked.
    if (confirm_)
        confirm_(alert, std::move(answered));
    else if (answered)
        answered(false);
}

std::optional<std::filesystem::path> ShareModel::folderURL() const {
    if (folderPath_.empty())
        return std::nullopt;
    return std::filesystem::path(folderPath_);
}

std::optional<std::filesystem::path> ShareModel::localDir() const {
    const auto folder = folderURL();
    if (!folder)
        return std::nullopt;
    // A directory stored for this folder wins over the default derived from the folder.
    if (const auto stored = settings_.localDir(folderPath_))
        return std::filesystem::path(*stored);
    return LocalCatalog::defaultDir(*folder);
}

void ShareModel::attachLocal() {
    mirror_->attach(localDir());
}

void ShareModel::attachLocalOffMain() {
    mirror_->attachOffMain(localDir());
}

void ShareModel::setLocal(std::shared_ptr<LocalCatalog> mirror) {
    mirror_->setLocal(std::move(mirror));
    mirror_->refresh();
}

void ShareModel::refreshLocal() {
    mirror_->refresh();
}

bool ShareModel::startLocal(MirrorState::Job job, const LocalCatalog::Reset& reset) {
    return mirror_->start(job, reset);
}

void ShareModel::stopLocal() {
    mirror_->stop();
}

void ShareModel::localRemoveAsk() {
    mirror_->removeAsk();
}

void ShareModel::setLocalPicked(std::optional<std::string> file) {
    mirror_->setPicked(std::move(file));
}

void ShareModel::setLocalSortStatus(bool byStatus) {
    mirror_->setSortStatus(byStatus);
}

const std::vector<MirrorState::Row>& ShareModel::requestLocalRows() {
    return mirror_->requestRows();
}

void ShareModel::chooseLocalDir() {
    const auto picked = mirror_->pickDir();
    if (!picked)
        return;
    // Stored before attaching, because attachLocal() reads the directory back from the settings
    // through localDir().
    settings_.setLocalDir(folderPath_, *picked);
    attachLocal();
}

} // namespace vusk
