#pragma once
// The window's theme on Windows: reading the dark-mode rule's inputs, and dressing the frame.
// Windows only.
#include <windows.h>

#include <cstdint>
#include <optional>

#include "host/window/theme.hpp"

namespace cart::host {

// The Windows build number (RtlGetVersion, which no compatibility shim lies to); 0 when unknown.
std::uint32_t windows_build();

// The window's theme now: the registry value, the system's dark-mode answer and high contrast.
Theme current_theme(const std::optional<Theme>& forced);

// Makes the frame dark or light as `theme` says, the way the running build understands. Returns
// false when the system refused.
bool apply_frame_theme(HWND window, Theme theme);

}  // namespace cart::host
