/*
 * Supplies one fixed name, which the settings path also uses.
 */
#include "app/AppInfo.h"

namespace vusk {

QString applicationName() {
    return QStringLiteral("VuskImageManager");
}

} // namespace vusk
