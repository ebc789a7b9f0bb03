#include "host/window/theme_win.hpp"

#include "common/system_dll_win.hpp"

namespace cart::host {
namespace {

std::optional<std::uint32_t> apps_use_light_theme() {
  DWORD value = 0;
  DWORD bytes = sizeof value;
  const LSTATUS status = ::RegGetValueW(
      HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
      L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &bytes);
  if (status != ERROR_SUCCESS) return std::nullopt;
  return value;
}

// uxtheme's ShouldAppsUseDarkMode exists only by ordinal (132) on the builds with dark mode; where
// it is missing (older builds, Wine) the answer is "no answer", which reads as light.
std::optional<bool> should_apps_use_dark_mode(std::uint32_t build) {
  if (build < kFirstDarkModeBuild) return std::nullopt;
  auto fn = uxtheme().should_apps_use_dark_mode;
  if (!fn) return std::nullopt;
  return fn();
}

bool high_contrast_on() {
  HIGHCONTRASTW contrast{};
  contrast.cbSize = sizeof contrast;
  if (!::SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0)) return false;
  return (contrast.dwFlags & HCF_HIGHCONTRASTON) != 0;
}

}  // namespace

std::uint32_t windows_build() {
  auto get_version = ntdll().rtl_get_version;
  if (!get_version) return 0;
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (get_version(&info) != 0) return 0;
  return info.dwMajorVersion >= 10 ? info.dwBuildNumber : 0;
}

Theme current_theme(const std::optional<Theme>& forced) {
  ThemeInputs in;
  in.forced = forced;
  in.windows_build = windows_build();
  if (in.windows_build >= kFirstDarkModeBuild) {
    in.apps_use_light_theme = apps_use_light_theme();
    if (!in.apps_use_light_theme) in.should_apps_use_dark_mode = should_apps_use_dark_mode(in.windows_build);
    in.high_contrast = high_contrast_on();
  }
  return decide_theme(in);
}

bool apply_frame_theme(HWND window, Theme theme) {
  const std::uint32_t build = windows_build();
  if (build == 0) return true;   // before Windows 10 there is no dark frame to switch
  BOOL dark = theme == Theme::Dark ? TRUE : FALSE;
  const FrameDarkMode mode = frame_dark_mode(build);
  switch (mode) {
    case FrameDarkMode::WindowProperty:
      // The property holds the value itself, not a pointer to it.
      return ::SetPropW(window, L"UseImmersiveDarkModeColors",
                        reinterpret_cast<HANDLE>(static_cast<INT_PTR>(dark))) != FALSE;
    case FrameDarkMode::DwmAttribute19:
    case FrameDarkMode::DwmAttribute20: {
      auto set_attribute = dwmapi().set_window_attribute;
      const DWORD attribute = mode == FrameDarkMode::DwmAttribute19 ? 19 : 20;
      return set_attribute && SUCCEEDED(set_attribute(window, attribute, &dark, sizeof dark));
    }
  }
  return false;
}

}  // namespace cart::host
