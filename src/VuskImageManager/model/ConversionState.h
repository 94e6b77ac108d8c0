#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "media/ConversionTools.h"
#include "media/StillPic.h"

#include "model/AppSettings.h"
#include "model/ModelClock.h"

namespace vusk {

class ModelWork;

// The converters as the window shows them: the last search's result, whether the launch's
// search is in, the install command just copied, the conversion tools sheet and the picture
// preview. Searches run on the probe lane of the model's work and are published on the main
// thread; a search's result never replaces that of a search asked for after it. Emits changed()
// once per change of what it publishes, never for an assignment of the value held. Main thread
// only.
class ConversionState : public QObject {
    Q_OBJECT

public:
    // `probe` searches for the converters (waits for the python3 candidates it starts);
    // `settings` says whether the sheet was dismissed.
    ConversionState(ModelClock clock, std::function<ConversionTools::Status()> probe,
                    AppSettings settings, QObject* parent = nullptr);

    const ConversionTools::Status& conversion() const { return conversion_; }
    // The launch's search is in (or a search on the calling thread was made).
    bool probed() const { return probed_; }
    // The install command copied less than 1.2 seconds ago; empty when none.
    const std::string& copiedCommand() const { return copiedCommand_; }
    bool showHelp() const { return showHelp_; }
    const std::optional<StillPic>& previewPic() const { return previewPic_; }

    void setShowHelp(bool show);
    // The sheet's Done: closes it and stores that it was dismissed, so that it is not offered
    // again.
    void dismissHelp();
    void setPreviewPic(std::optional<StillPic> pic);

    // Searches on the calling thread and publishes the result.
    void probeNow();
    // Searches on the work's probe lane; publishes the result on the main thread, then runs
    // done there (neither once this state is gone).
    void probeThen(ModelWork& work, std::function<void()> done);
    // The launch's search: probed() turns true when it is in, and an offer made before then
    // (offerHelpIfNeeded()) is made again with its result.
    void probeAtLaunch(ModelWork& work);
    // Shows the sheet unless it was dismissed or nothing is missing by the last search; until
    // the launch's search is in, waits for it.
    void offerHelpIfNeeded();
    // Holds the command as copiedCommand() for 1.2 seconds, unless another is copied meanwhile.
    void noteCopied(const std::string& command);

Q_SIGNALS:
    void changed();

private:
    // Publishes a search's result unless a later search answered already; with marksProbed,
    // probed() turns true in the same change.
    void take(std::uint64_t serial, ConversionTools::Status found, bool marksProbed);
    void search(ModelWork& work, bool launch, std::function<void()> done);

    ModelClock clock_;
    std::function<ConversionTools::Status()> probe_;
    AppSettings settings_;

    ConversionTools::Status conversion_;
    bool probed_ = false;
    bool offerAfterProbe_ = false;
    std::string copiedCommand_;
    bool showHelp_ = false;
    std::optional<StillPic> previewPic_;
    // Searches get serials; a result older than the one shown is dropped.
    std::uint64_t searchSerial_ = 0;
    std::uint64_t searchShown_ = 0;
};

} // namespace vusk
