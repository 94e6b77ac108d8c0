#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "media/ConversionQueue.h"

#include "media/StillPic.h"

namespace vusk {

// Turns library images into Super Hi-Res pictures of exactly 32712 bytes by running the
// converter script img2shr.py with a python3 that has numpy and Pillow, one image at a time on
// a serial queue of its own. Each result is cached under a name made from the image's real
// path, modification time and its own conversion settings, which live in the user defaults.
class PictureTranscoder {
public:
    // Searches for the python3 (starting each candidate) and the script, and creates the cache
    // folder.
    PictureTranscoder();
    // Uses the given python3 and script until the next refresh().
    PictureTranscoder(std::optional<std::string> pythonPath, std::optional<std::string> scriptPath);
    PictureTranscoder(const PictureTranscoder&) = delete;
    PictureTranscoder& operator=(const PictureTranscoder&) = delete;

    // The one process-wide converter, made on first use and never released.
    static PictureTranscoder& shared();

    void refresh();
    std::optional<std::string> pythonPath() const;
    std::optional<std::string> scriptPath() const;
    // Pictures are converted only with both a python3 with its modules and the script.
    bool converterReady() const;

    // The first readable of: beside the executable, in a "tools" folder there, in the source
    // tree's "tools" folder.
    static std::optional<std::string> findScript();

    static std::string knobsKey(const std::filesystem::path& image);
    // The image's stored settings, each missing or mistyped value replaced by its default.
    static StillPic::Knobs knobs(const std::filesystem::path& image);
    static void saveKnobs(const StillPic::Knobs& knobs, const std::filesystem::path& image);

    // The cache file of the image's present version with these settings (it may not exist).
    static std::filesystem::path cachedSHR(const std::filesystem::path& image,
                                           const StillPic::Knobs& knobs);
    static const std::filesystem::path& cacheDir();

    // A setting as it goes into the cache name and onto the script's command line: the shortest
    // text that reads back as the same number, always with a fraction or an exponent ("1.0").
    static std::string numberText(double value);

    // Queues one conversion with the python3 and script found now; does nothing while the
    // converter is not ready. Without force, an image whose complete cache file exists is left
    // alone. onReady runs on the converter's queue after a conversion that made the cache file.
    void convert(const std::filesystem::path& source, const StillPic::Knobs& knobs, bool force,
                 std::function<void()> onReady);

private:
    static void run(const std::filesystem::path& source, const StillPic::Knobs& knobs, bool force,
                    const std::string& python, const std::string& script,
                    const std::function<void()>& onReady);

    mutable std::mutex mutex_;
    std::optional<std::string> pythonPath_;
    std::optional<std::string> scriptPath_;
    // Destroying a converter waits for the conversions already queued.
    ConversionQueue queue_{"vusk-img2shr", cacheDir()};
};

} // namespace vusk
