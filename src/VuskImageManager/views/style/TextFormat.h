#pragma once

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <optional>

namespace vusk {

// The few texts the window's views format the same way, kept below the views that show them.
namespace TextFormat {

// "v1.5 (b123)": the short version and, when it differs, the build; " dev" without a build.
QString versionString();
// The same for the given information ("CFBundleShortVersionString", "CFBundleVersion"), or for
// none.
QString versionString(const std::optional<QVariantMap>& info);
// A byte count: "1023 B", "1 KB", "1.5 MB".
QString byteString(std::uint64_t bytes);

} // namespace TextFormat

} // namespace vusk
