#pragma once
// The default window icon's loader, the one piece of the context that is Windows code.
#include "context/context.hpp"

namespace cart::context {

// Reads icon group 32512 of the executable at the system's large-icon size into the pixels the
// window's icon is made from. Throws cart::Error with the reason when that fails.
IconImage load_default_window_icon();

}  // namespace cart::context
