#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Finds the external converters (ffmpeg; python3 with numpy and Pillow) and Homebrew, and holds
// the install commands that the conversion help shows. Nothing is cached: every call searches
// anew, so a program installed while the application runs is found by the next call.
namespace vusk::ConversionTools {

struct Status {
    std::optional<std::string> brewPath;
    std::optional<std::string> ffmpegPath;
    // A python3 that imports numpy and PIL when there is one, else any python3 candidate.
    std::optional<std::string> pythonPath;
    bool picturesReady = false;

    bool brewReady() const { return brewPath.has_value(); }
    bool ffmpegReady() const { return ffmpegPath.has_value(); }

    bool operator==(const Status&) const = default;
};

// Shown for copying into a terminal, never run.
inline constexpr std::string_view brewInstall =
    "/bin/bash -c \"$(curl -fsSL "
    "https://raw.githubusercontent.com/Homebrew/install/HEAD/install.sh)\"";
inline constexpr std::string_view ffmpegInstall = "sudo apt-get install ffmpeg";
inline constexpr std::string_view pythonInstall = "sudo apt-get install python3-numpy python3-pil";
inline constexpr std::string_view allInstall =
    "sudo apt-get install ffmpeg python3-numpy python3-pil";

// The places tried before the search path: Homebrew's Linux prefix, then /usr/local/bin.
std::vector<std::string> fixedPlaces(std::string_view name);

// Each folder of PATH + "/" + name, in PATH order; empty pieces of PATH add nothing.
std::vector<std::string> pathCandidates(std::string_view named);

// The first path that is a file the current user may execute; nothing is started.
std::optional<std::string> firstExecutable(const std::vector<std::string>& paths);

std::optional<std::string> findFFmpeg();
std::optional<std::string> findBrew();

std::vector<std::string> pythonCandidates();
// The first executable python3 candidate; its modules are not tested.
std::optional<std::string> findPythonBinary();
// Starts the python3 and waits for it: true when it imports numpy and PIL.
bool pythonHasModules(const std::string& python);
// The first python3 candidate that imports numpy and PIL, trying them one after the other.
std::optional<std::string> findPythonWithModules();

// One fresh search.
Status probe();

} // namespace vusk::ConversionTools
