/*
 * Looks for programs by building lists of candidate paths and testing them in order. The fixed
 * places come before those from PATH, so a Homebrew copy wins over the distribution's. Most
 * searches only read file attributes, but the search for a python3 with modules starts
 * interpreters and waits for them.
 */
#include "media/ConversionTools.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "common/ChildProcess.h"
#include "common/Text.h"

namespace vusk::ConversionTools {

namespace {

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

std::vector<std::string> fixedPlaces(std::string_view name) {
    return {"/home/linuxbrew/.linuxbrew/bin/" + std::string(name),
            "/usr/local/bin/" + std::string(name)};
}

std::vector<std::string> pathCandidates(std::string_view named) {
    const char* path = std::getenv("PATH");
    std::vector<std::string> out;
    // With PATH "/usr/bin:/bin" and the name "ffmpeg" this gives "/usr/bin/ffmpeg", then
    // "/bin/ffmpeg".
    for (auto& folder : Text::split(path ? path : "", ':', true))
        out.push_back(folder + "/" + std::string(named));
    return out;
}

std::optional<std::string> firstExecutable(const std::vector<std::string>& paths) {
    for (const auto& p : paths) {
        struct stat st {};
        // stat follows links, so a link to a program counts. Folders are excluded by type because
        // their execute bit means search permission and would pass access().
        if (::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::access(p.c_str(), X_OK) == 0)
            return p;
    }
    return std::nullopt;
}

std::optional<std::string> findFFmpeg() {
    return firstExecutable(concat(fixedPlaces("ffmpeg"), pathCandidates("ffmpeg")));
}

std::optional<std::string> findBrew() {
    return firstExecutable(fixedPlaces("brew"));
}

std::vector<std::string> pythonCandidates() {
    // /usr/bin/python3 stays a candidate: on Linux it is the distribution's interpreter, the one
    // that the packaged numpy and Pillow serve.
    return concat(fixedPlaces("python3"), pathCandidates("python3"));
}

std::optional<std::string> findPythonBinary() {
    return firstExecutable(pythonCandidates());
}

bool pythonHasModules(const std::string& python) {
    return ChildProcess::run(python, {"-c", "import numpy, PIL"}) == 0;
}

std::optional<std::string> findPythonWithModules() {
    for (const auto& candidate : pythonCandidates()) {
        // The file test comes first, so no process is started for a candidate that isn't there.
        if (firstExecutable({candidate}) && pythonHasModules(candidate))
            return candidate;
    }
    return std::nullopt;
}

Status probe() {
    auto withModules = findPythonWithModules();
    auto brew = findBrew();
    auto ffmpeg = findFFmpeg();
    // Without a python3 that has the modules, the plain one is still reported, with picturesReady
    // false.
    auto python = withModules ? withModules : findPythonBinary();
    return Status{brew, ffmpeg, python, withModules.has_value()};
}

} // namespace vusk::ConversionTools
