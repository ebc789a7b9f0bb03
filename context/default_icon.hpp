#pragma once
#include "context/context.hpp"

namespace cart::context {

// Reads icon group 32512 of the executable at the system's large-icon size into RGBA pixels.
// Throws cart::Error with the reason when that fails.
RgbaImage load_default_window_icon();

}  // namespace cart::context
