/*
 * Maps each setting to a string key in the settings store and to one JSON type. Most getters go
 * through flag(), number() or text(), which give none both for a missing value and for one of
 * another type, so that the default is chosen by a value_or or by the caller. The port goes
 * through integerOf() instead, which converts where the others refuse. What belongs to one library
 * is kept under a key made of a prefix and the library's path. Nothing is cached here: each getter
 * asks the store anew.
 */
#include "model/AppSettings.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "server/ShareServer.h"

namespace vusk {

namespace {

const std::string writableKey = "writable";
const std::string advertiseKey = "advertise";
const std::string portKey = "port";
const std::string helpDismissedKey = "zum.conversionHelpDismissed";
const std::string sidebarWidthKey = "sidebarWidth";
const std::string logOpenKey = "logOpen";
const std::string logHeightKey = "logHeight";

// The per-library settings: the prefix and the library folder's path as it is held.
std::string hubKey(const std::string& library) {
    // The path goes into the key unchanged, so "/a" and "/a/" are two libraries; a setter and its
    // getter must be given the same spelling.
    return "zum.hub." + library;
}

std::string localDirKey(const std::string& library) {
    return "zum.localdir." + library;
}

// A stored value read as an integer the way the platform's defaults read one: numbers lose their
// fraction, a Boolean is 0 or 1, a text gives its leading whole number; anything else, or
// nothing, is 0.
std::int64_t integerOf(const std::optional<nlohmann::json>& stored) {
    if (!stored)
        return 0;
    const auto& value = *stored;
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        return n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(n);
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // The bound lies just under 2^63 (about 9.22e18), since converting a double outside the
        // integer's range is undefined. NaN and infinity give 0 as well; 8080.9 passes and gives
        // 8080.
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
            return 0;
        return static_cast<std::int64_t>(d);
    }
    if (value.is_string()) {
        const auto text = value.get<std::string>();
        // strtoll tells of a number out of range through errno, which it does not clear itself,
        // hence the reset. "8080abc" gives 8080, "abc" gives 0, and a number too large for the
        // type gives 0 instead of the limit strtoll returns.
        errno = 0;
        const long long n = std::strtoll(text.c_str(), nullptr, 10);
        return errno == 0 ? n : 0;
    }
    return 0;
}

} // namespace

// Constructed during static initialisation, whose order between source files is not fixed: a
// static object elsewhere must not use these keys in its constructor.
const std::string AppSettings::folderKey = "folder";
const std::string AppSettings::themeKey = "theme";

std::optional<bool> AppSettings::flag(const std::string& key) const {
    const auto v = store_.value(key);
    // A stored false is a value and stays apart from none, so value_or(true) keeps it; a stored 1
    // or "true" is no Boolean and gives none.
    return v && v->is_boolean() ? std::optional(v->get<bool>()) : std::nullopt;
}

std::optional<double> AppSettings::number(const std::string& key) const {
    const auto v = store_.value(key);
    return v && v->is_number() ? std::optional(v->get<double>()) : std::nullopt;
}

std::optional<std::string> AppSettings::text(const std::string& key) const {
    const auto v = store_.value(key);
    return v && v->is_string() ? std::optional(v->get<std::string>()) : std::nullopt;
}

std::string AppSettings::folder() const {
    return text(folderKey).value_or(std::string());
}

void AppSettings::setFolder(const std::string& path) {
    store_.setValue(folderKey, path);
}

bool AppSettings::writable() const {
    return flag(writableKey).value_or(true);
}

void AppSettings::setWritable(bool on) {
    store_.setValue(writableKey, on);
}

bool AppSettings::advertise() const {
    return flag(advertiseKey).value_or(true);
}

void AppSettings::setAdvertise(bool on) {
    store_.setValue(advertiseKey, on);
}

std::uint16_t AppSettings::port() const {
    const auto port = integerOf(store_.value(portKey));
    // A missing port reads as 0 and falls out of the range as 80 or 70000 do. The check has to
    // come before the narrowing, which would turn 70000 into 4464.
    return port >= 1024 && port <= 65535 ? static_cast<std::uint16_t>(port)
                                         : ShareServer::defaultPort;
}

void AppSettings::setPort(std::uint16_t port) {
    store_.setValue(portKey, static_cast<std::int64_t>(port));
}

UITheme AppSettings::theme() const {
    // An empty optional compares unequal to "gs", so a missing theme needs no case of its own.
    return text(themeKey) == "gs" ? UITheme::gs : UITheme::eightBit;
}

void AppSettings::setTheme(UITheme theme) {
    store_.setValue(themeKey, theme == UITheme::gs ? "gs" : "8bit");
}

std::optional<nlohmann::json> AppSettings::hub(const std::string& library) const {
    return store_.value(hubKey(library));
}

void AppSettings::setHub(const std::string& library, const nlohmann::json& object) {
    store_.setValue(hubKey(library), object);
}

void AppSettings::removeHub(const std::string& library) {
    store_.remove(hubKey(library));
}

std::optional<std::string> AppSettings::localDir(const std::string& library) const {
    auto dir = text(localDirKey(library));
    // Storing an empty text therefore undoes the choice, though its key stays in the store.
    return dir && !dir->empty() ? dir : std::nullopt;
}

void AppSettings::setLocalDir(const std::string& library, const std::string& dir) {
    store_.setValue(localDirKey(library), dir);
}

bool AppSettings::conversionHelpDismissed() const {
    return flag(helpDismissedKey).value_or(false);
}

void AppSettings::setConversionHelpDismissed(bool dismissed) {
    store_.setValue(helpDismissedKey, dismissed);
}

std::optional<double> AppSettings::sidebarWidth() const {
    return number(sidebarWidthKey);
}

void AppSettings::setSidebarWidth(double width) {
    store_.setValue(sidebarWidthKey, width);
}

bool AppSettings::logOpen() const {
    return flag(logOpenKey).value_or(true);
}

void AppSettings::setLogOpen(bool open) {
    store_.setValue(logOpenKey, open);
}

std::optional<double> AppSettings::logHeight() const {
    return number(logHeightKey);
}

void AppSettings::setLogHeight(double height) {
    store_.setValue(logHeightKey, height);
}

} // namespace vusk
