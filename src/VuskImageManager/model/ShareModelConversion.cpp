#include "model/ShareModel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

namespace vusk {

namespace {

constexpr auto copiedCommandTime = std::chrono::milliseconds(1200);

} // namespace

void ShareModel::recheckConversionTools() {
    // The search starts each python3 candidate and waits for it; the sheet stays live meanwhile
    // and redraws when the new state is published.
    probeConversionToolsThen([guard = QPointer<ShareModel>(this)] {
        if (guard && !guard->folderPath_.empty())
            guard->rescan();
    });
}

void ShareModel::copyCommand(const std::string& command) {
    if (auto* clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(QString::fromStdString(command));
    }
    copiedCommand_ = command;
    publish(Aspect::conversion);
    clock_.after(copiedCommandTime, [guard = QPointer<ShareModel>(this), command] {
        // A later copy of another command keeps its own "Copied".
        if (!guard || guard->copiedCommand_ != command)
            return;
        guard->copiedCommand_.clear();
        guard->publish(Aspect::conversion);
    });
}

} // namespace vusk
