#pragma once
// Reading the Windows colour theme and dressing a window's frame in it. Windows only.
#include <windows.h>

#include <cstdint>
#include <optional>

#include "host/page/theme.hpp"

namespace cart::host {

// The Windows build number (RtlGetVersion, which no compatibility shim lies to); 0 when unknown.
std::uint32_t windows_build();

// The window's theme now: the registry value, the system's dark-mode answer and high contrast.
Theme current_theme(const std::optional<Theme>& forced);

// Sets the frame dark (1) or light (0) the way the running build understands. Returns false when
// the system refused.
bool apply_frame_theme(HWND window, Theme theme);

}  // namespace cart::host
