/*
 * Picks the theme by checking in order of precedence: a build too old for dark mode, then the
 * forced theme, then high contrast, then the system's answers.
 */
#include "host/window/theme.hpp"

namespace cart::host {

Theme decide_theme(const ThemeInputs& in) {
  if (in.windows_build < kFirstDarkModeBuild) return Theme::Light;
  if (in.forced) return *in.forced;
  if (in.high_contrast) return Theme::Light;
  // A registry value of 0 means dark; without a registry value, a missing system answer reads as
  // light.
  bool dark = in.apps_use_light_theme ? *in.apps_use_light_theme == 0
                                      : in.should_apps_use_dark_mode.value_or(false);
  return dark ? Theme::Dark : Theme::Light;
}

}  // namespace cart::host
