#pragma once
// The environment options object the program hands to the runtime: every options interface up to
// ICoreWebView2EnvironmentOptions8, each with a vtable of its own. Windows only.
#include <windows.h>

#include <string>

#include "host/win32/com_win.hpp"
#include "host/webview2/webview2_win.hpp"

namespace cart::host {

// The one SDK build whose defaults the options start from (its newest interface declared here is
// ICoreWebView2EnvironmentOptions8, SDK 1.0.2535.41); the runtime uses only the numeric part.
inline constexpr wchar_t kTargetCompatibleBrowserVersion[] = L"125.0.2535.41";

struct EnvironmentOptionValues {
  std::wstring additional_browser_arguments;
  std::wstring language;
  bool browser_extensions_enabled = false;
  COREWEBVIEW2_SCROLLBAR_STYLE scroll_bar_style = COREWEBVIEW2_SCROLLBAR_STYLE_DEFAULT;
};

// A fresh options object with the SDK's defaults and `values` applied.
ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options(const EnvironmentOptionValues& values);

// The locale name of the user's UI language (GetUserDefaultUILanguage -> LCIDToLocaleName), or ""
// when the system cannot name it.
std::wstring user_ui_language();

}  // namespace cart::host
