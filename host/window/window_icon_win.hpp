#pragma once
// The window's own icon, made from the context's default icon image. Windows only.
#include <windows.h>

#include "common/handles_win.hpp"
#include "context/context.hpp"

namespace cart::host {

// The icon, with the image's alpha; nothing when the image is malformed or the system refuses.
unique_icon window_icon(const context::IconImage& image);

}  // namespace cart::host
