/*
 * Formats the version label and byte counts. The versionString() without arguments packs the
 * build's macros into a map and passes it to the other overload, which holds all the rules.
 */
#include "views/style/TextFormat.h"

#include "AppVersion.h"

namespace vusk::TextFormat {

QString versionString() {
    QVariantMap info;
    info.insert(QStringLiteral("CFBundleShortVersionString"), QStringLiteral(VUSK_APP_VERSION));
    const QString build = QStringLiteral(VUSK_APP_BUILD);
    // An empty build is left out, so that the overload finds no key and appends " dev".
    if (!build.isEmpty()) {
        info.insert(QStringLiteral("CFBundleVersion"), build);
    }
    return versionString(info);
}

QString versionString(const std::optional<QVariantMap>& info) {
    const QString fallback = QStringLiteral("1.5");
    if (!info) {
        return QStringLiteral("v") + fallback + QStringLiteral(" dev");
    }
    auto isText = [](const QVariant& v) {
        return v.typeId() == QMetaType::QString;
    };
    const QVariant shortValue = info->value(QStringLiteral("CFBundleShortVersionString"));
    // A missing version, or one that is not a string, falls back to 1.5.
    const QString shortVersion = isText(shortValue) ? shortValue.toString() : fallback;
    const auto build = info->constFind(QStringLiteral("CFBundleVersion"));
    if (build == info->constEnd()) {
        return QStringLiteral("v") + shortVersion + QStringLiteral(" dev");
    }
    // A build that is present but not a string, or equal to the version, adds nothing: 1.5 with
    // build 1.5 gives "v1.5".
    if (isText(*build) && build->toString() != shortVersion) {
        return QStringLiteral("v") + shortVersion + QStringLiteral(" (b") + build->toString() +
               QLatin1Char(')');
    }
    return QStringLiteral("v") + shortVersion;
}

QString byteString(std::uint64_t bytes) {
    if (bytes < 1024) {
        return QString::number(bytes) + QStringLiteral(" B");
    }
    if (bytes < 1048576) {
        // The shift drops the remainder, so 2047 bytes are still "1 KB"; megabytes are rounded to
        // one decimal instead.
        return QString::number(bytes >> 10) + QStringLiteral(" KB");
    }
    // A point as the decimal separator, whatever the locale.
    return QString::asprintf("%.1f MB", static_cast<double>(bytes) / 1048576.0);
}

} // namespace vusk::TextFormat
