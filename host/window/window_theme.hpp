#pragma once
// The frame's side of the theme: how a window's frame is made dark or light on each Windows build
// (portable, so that it is testable), and, on Windows, reading the theme's inputs and dressing the
// frame.
#include <cstdint>
#include <optional>

#ifdef _WIN32
#include <windows.h>
#endif

#include "host/page/theme.hpp"

namespace cart::host {

// How the frame is told to be dark or light on a given build.
enum class FrameDarkMode {
  WindowProperty,   // SetPropW "UseImmersiveDarkModeColors" (the builds before dark mode)
  DwmAttribute19,   // DwmSetWindowAttribute 19 (builds before 18986)
  DwmAttribute20,   // DwmSetWindowAttribute 20, DWMWA_USE_IMMERSIVE_DARK_MODE
};
constexpr FrameDarkMode frame_dark_mode(std::uint32_t windows_build) {
  if (windows_build < kFirstDarkModeBuild) return FrameDarkMode::WindowProperty;
  if (windows_build < 18986) return FrameDarkMode::DwmAttribute19;
  return FrameDarkMode::DwmAttribute20;
}

#ifdef _WIN32

// The Windows build number (RtlGetVersion, which no compatibility shim lies to); 0 when unknown.
std::uint32_t windows_build();

// The window's theme now: the registry value, the system's dark-mode answer and high contrast.
Theme current_theme(const std::optional<Theme>& forced);

// Makes the frame dark or light as `theme` says, the way the running build understands. Returns
// false when the system refused.
bool apply_frame_theme(HWND window, Theme theme);
#endif

}  // namespace cart::host
