#include "model/ShareModel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

namespace vusk {

void ShareModel::setShowConversionHelp(bool show) {
    conversionState_.setShowHelp(show);
}

void ShareModel::dismissConversionHelp() {
    conversionState_.dismissHelp();
}

void ShareModel::offerConversionHelpIfNeeded() {
    conversionState_.offerHelpIfNeeded();
}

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
    conversionState_.noteCopied(command);
}

} // namespace vusk
