#pragma once

namespace vusk {

// The two looks of the window.
enum class UITheme { eightBit, gs };

} // namespace vusk
