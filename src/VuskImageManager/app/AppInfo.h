#pragma once

#include <QString>

namespace vusk {

// The application's name as the desktop and the settings folder know it.
QString applicationName();

} // namespace vusk
