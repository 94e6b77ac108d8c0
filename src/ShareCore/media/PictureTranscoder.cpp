/*
 * Runs a Python script in a child process to turn an image into a fixed-size picture file, and
 * reuses an earlier result when one is cached. convert() copies the two tool paths under the mutex
 * and posts a job; run() then works on the queue from those copies alone, without touching a
 * member. The settings pass through numberText() both into the cache name and onto the command
 * line, so a cached file's name and the arguments that made it agree.
 */
#include "media/PictureTranscoder.h"

#include <charconv>
#include <cmath>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "common/ChildProcess.h"
#include "common/UserDefaults.h"
#include "library/FolderWalk.h"
#include "media/ConversionCache.h"
#include "media/ConversionTools.h"

#ifndef VUSK_SOURCE_TOOLS_DIR
#define VUSK_SOURCE_TOOLS_DIR ""
#endif

namespace vusk {

namespace {

constexpr const char* scriptName = "img2shr.py";

// The error-code overload makes a missing path count as false instead of throwing. The type check
// is needed as well, since a folder can be readable too.
bool isReadableFile(const std::filesystem::path& p) {
    std::error_code error;
    return std::filesystem::is_regular_file(p, error) && ::access(p.c_str(), R_OK) == 0;
}

} // namespace

PictureTranscoder::PictureTranscoder()
    : PictureTranscoder(ConversionTools::findPythonWithModules(), findScript()) {}

PictureTranscoder::PictureTranscoder(std::optional<std::string> pythonPath,
                                     std::optional<std::string> scriptPath)
    : pythonPath_(std::move(pythonPath)), scriptPath_(std::move(scriptPath)) {}

PictureTranscoder& PictureTranscoder::shared() {
    // With no destructor run at exit, the process does not wait there for queued conversions.
    static auto* instance = new PictureTranscoder();
    return *instance;
}

void PictureTranscoder::refresh() {
    // Both searches finish before the lock is taken, so other threads wait only for the two moves.
    // Replacing the paths under one lock keeps convert() from pairing an old python with a new
    // script.
    auto python = ConversionTools::findPythonWithModules();
    auto script = findScript();
    std::lock_guard lock(mutex_);
    pythonPath_ = std::move(python);
    scriptPath_ = std::move(script);
}

std::optional<std::string> PictureTranscoder::pythonPath() const {
    std::lock_guard lock(mutex_);
    return pythonPath_;
}

std::optional<std::string> PictureTranscoder::scriptPath() const {
    std::lock_guard lock(mutex_);
    return scriptPath_;
}

bool PictureTranscoder::converterReady() const {
    std::lock_guard lock(mutex_);
    return pythonPath_ && scriptPath_;
}

std::optional<std::string> PictureTranscoder::findScript() {
    std::vector<std::filesystem::path> candidates;
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        candidates.push_back(executable.parent_path() / scriptName);
        candidates.push_back(executable.parent_path() / "tools" / scriptName);
    }
    // An empty folder would leave the bare script name, which is looked up in the current working
    // directory.
    if (std::string_view(VUSK_SOURCE_TOOLS_DIR).size() > 0)
        candidates.push_back(std::filesystem::path(VUSK_SOURCE_TOOLS_DIR) / scriptName);
    for (const auto& candidate : candidates) {
        if (isReadableFile(candidate))
            return candidate.string();
    }
    return std::nullopt;
}

std::string PictureTranscoder::knobsKey(const std::filesystem::path& image) {
    return "pic.knobs." + FolderWalk::realPath(image.string());
}

StillPic::Knobs PictureTranscoder::knobs(const std::filesystem::path& image) {
    auto stored = UserDefaults::standard().value(knobsKey(image));
    StillPic::Knobs out;
    if (!stored || !stored->is_object())
        return out;
    // Each value falls back to its default on its own.
    if (auto sat = stored->find("sat"); sat != stored->end() && sat->is_number())
        out.sat = sat->get<double>();
    // An integer passes is_number() too, so a stored 1 is read as 1.0, while the text "1.1" leaves
    // the default.
    if (auto con = stored->find("con"); con != stored->end() && con->is_number())
        out.con = con->get<double>();
    if (auto dither = stored->find("dither"); dither != stored->end() && dither->is_boolean())
        out.dither = dither->get<bool>();
    return out;
}

void PictureTranscoder::saveKnobs(const StillPic::Knobs& knobs,
                                  const std::filesystem::path& image) {
    // All three values are written, even those equal to the defaults, so an image saved once no
    // longer follows a change of the defaults.
    UserDefaults::standard().setValue(
        knobsKey(image),
        nlohmann::json{{"sat", knobs.sat}, {"con", knobs.con}, {"dither", knobs.dither}});
}

const std::filesystem::path& PictureTranscoder::cacheDir() {
    // Kept to the process's end, as the shared converter is: its queue may still name a
    // cache file while the process exits.
    static const auto* dir = new std::filesystem::path(ConversionCache::folder("shr"));
    return *dir;
}

std::filesystem::path PictureTranscoder::cachedSHR(const std::filesystem::path& image,
                                                   const StillPic::Knobs& knobs) {
    // With sat 1.45, con 1.1 and no dither the key ends in "|1.45|1.1|false". Changing how
    // numberText() writes numbers would leave existing cache files unfound.
    auto key = ConversionCache::sourceKey(image) + "|" + numberText(knobs.sat) + "|" +
               numberText(knobs.con) + "|" + (knobs.dither ? "true" : "false");
    return ConversionCache::fileFor(cacheDir(), key, ".shr");
}

std::string PictureTranscoder::numberText(double value) {
    // NaN and infinity have no exponent to split off, and stoi below would throw on their text.
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    // Negative zero equals zero and is not below it, so only signbit can tell its sign.
    if (value == 0)
        return std::signbit(value) ? "-0.0" : "0.0";

    // The shortest digits that read back as the same number, and their decimal exponent.
    char buffer[64];
    auto written =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string scientific(buffer, written.ptr);
    std::string out = value < 0 ? "-" : "";
    auto e = scientific.find('e');
    std::string digits;
    // Keeps the digits without sign and point: 1.45 is written "1.45e+00" and gives "145" with
    // exponent 0.
    for (char c : scientific.substr(0, e)) {
        if (c >= '0' && c <= '9')
            digits.push_back(c);
    }
    int exponent = std::stoi(scientific.substr(e + 1));

    // Very small and very large numbers are written with an exponent, the rest as decimals.
    if (exponent < -4 || std::fabs(value) > 0x1.0p54) {
        // 0.0001 has exponent -4 and stays a decimal, while 0.00001 becomes "1e-05" and 0.00000015
        // becomes "1.5e-07".
        out += digits.substr(0, 1);
        if (digits.size() > 1)
            out.append(".").append(digits, 1);
        std::string power = std::to_string(std::abs(exponent));
        if (power.size() < 2)
            power = std::string(1, '0') + power;
        return out + "e" + (exponent < 0 ? "-" : "+") + power;
    }
    // 0.05 has digits "5" and exponent -2, so one zero goes between "0." and the digits.
    if (exponent < 0)
        return out + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    auto integerDigits = static_cast<std::size_t>(exponent) + 1;
    // 120 has digits "12" but three integer places, so one zero is filled in: "120.0".
    if (digits.size() <= integerDigits)
        return out + digits + std::string(integerDigits - digits.size(), '0') + ".0";
    return out + digits.substr(0, integerDigits) + "." + digits.substr(integerDigits);
}

void PictureTranscoder::convert(const std::filesystem::path& source, const StillPic::Knobs& knobs,
                                bool force, std::function<void()> onReady) {
    std::optional<std::string> python, script;
    {
        std::lock_guard lock(mutex_);
        python = pythonPath_;
        script = scriptPath_;
    }
    // onReady is dropped uncalled here, so a caller must not wait for it.
    if (!python || !script)
        return;
    queue_.post(
        [source, knobs, force, python = *python, script = *script, onReady = std::move(onReady)] {
            run(source, knobs, force, python, script, onReady);
        });
}

void PictureTranscoder::run(const std::filesystem::path& source, const StillPic::Knobs& knobs,
                            bool force, const std::string& python, const std::string& script,
                            const std::function<void()>& onReady) {
    // The name is worked out when the job runs, so an image modified while queued is cached under
    // its newer version.
    const auto cache = cachedSHR(source, knobs);
    // A file of any other size counts as incomplete and is converted again. A hit returns without
    // calling onReady.
    if (!force && ConversionCache::fileSize(cache) == StillPic::shrBytes)
        return;
    // The cache file is replaced in one step, so an earlier complete picture of the same name
    // stays until a new one is there, and the preview beside it is always its own.
    auto made = ConversionCache::produce(
        cache,
        [&](const std::filesystem::path& part) {
            std::vector<std::string> args{
                script,  source.string(),      part.string(), "--sat", numberText(knobs.sat),
                "--con", numberText(knobs.con)};
            if (knobs.dither)
                args.push_back("--dither");
            return ChildProcess::run(python, args);
        },
        [](const std::filesystem::path& part) {
            return ConversionCache::fileSize(part) == StillPic::shrBytes;
        },
        {"_preview.png"});
    // Calling an empty std::function would throw, so a caller may pass none.
    if (made && onReady)
        onReady();
}

} // namespace vusk
