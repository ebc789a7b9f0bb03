#pragma once
// The dark-mode rule: the colour theme of the window's page and frame, decided from what Windows
// reports. The page is told it as its preferred colour scheme; the frame's own rule for showing it
// is window/window_theme. Portable; window/window_theme.cpp reads the inputs.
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

}  // namespace cart::host
