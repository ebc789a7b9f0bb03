#pragma once
// The window's theme: the dark-mode rule that decides the colour theme of the window's frame and
// page from what Windows reports, and how each Windows build is told to make a frame dark.
// Portable, so that both rules are tested directly; theme_win reads the inputs and applies them.
#include <cstdint>
#include <optional>

#include "context/context.hpp"

namespace cart::host {

using context::Theme;

struct ThemeInputs {
  std::optional<Theme> forced;                       // the window definition's own theme
  std::uint32_t windows_build = 0;                   // Windows 10+ build number; 0 when unknown
  std::optional<std::uint32_t> apps_use_light_theme; // HKCU ...\Personalize AppsUseLightTheme
  std::optional<bool> should_apps_use_dark_mode;     // the system's own answer, when it offers one
  bool high_contrast = false;
};

// Windows 10 1809 (build 17763) is the first with a dark mode for applications.
inline constexpr std::uint32_t kFirstDarkModeBuild = 17763;

Theme decide_theme(const ThemeInputs& in);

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

}  // namespace cart::host
