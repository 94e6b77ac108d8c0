/*
 * Shortens a path for display by trimming trailing separators from both it and the home folder,
 * then writing "~" for a leading home folder.
 */
#include "model/HomePath.h"

#include <QDir>

namespace vusk {

std::string homeAbbreviated(const std::filesystem::path& path) {
    return homeAbbreviated(path, QDir::homePath().toStdString());
}

std::string homeAbbreviated(const std::filesystem::path& path, const std::string& home) {
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    std::string base = home;
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    if (base.empty() || base == "/")
        return text;
    if (text == base)
        return "~";
    // The separator check keeps home "/home/me" from matching "/home/me2", while "/home/me/x"
    // becomes "~/x".
    if (text.size() > base.size() && text.compare(0, base.size(), base) == 0 &&
        text[base.size()] == '/')
        return "~" + text.substr(base.size());
    return text;
}

} // namespace vusk
