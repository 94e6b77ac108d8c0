#pragma once

#include <string>

namespace vusk {

// An alert that asks before a step that can't be undone: "Cancel", the default, and the
// button that goes ahead.
struct ModelAlert {
    enum class Style { warning, critical };
    Style style = Style::critical;
    std::string title; // the alert window's title; may be empty
    std::string message;
    std::string informative;
    std::string proceed; // the button that goes ahead
};

} // namespace vusk
