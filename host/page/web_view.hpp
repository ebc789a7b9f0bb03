#pragma once
// Creating the main window's web view: COM apartment, container window, environment and
// controller (waiting for each while the thread's messages are dispatched), and its settings.
// Windows only.
#include <windows.h>

#include <memory>
#include <string>

#include "context/context.hpp"
#include "host/win32/com.hpp"
#include "host/shell.hpp"
#include "host/window/theme.hpp"
#include "host/webview2/webview2.hpp"

namespace cart::host {

// Whether the environment's browser process has ended since it was watched. Shared with the
// runtime's event handler, which may run after the web view is gone.
struct BrowserProcess {
  bool watched = false;   // the runtime reports the exit (ICoreWebView2Environment5)
  bool exited = false;
};

struct WebView {
  HWND container = nullptr;   // a child of the main window, destroyed with it
  ComPtr<ICoreWebView2Environment> environment;   // kept until the browser process has exited
  std::shared_ptr<BrowserProcess> browser = std::make_shared<BrowserProcess>();
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> webview;
};

// Everything up to and including the settings, in their order. Throws SetupError, or
// ClosedWhileStarting when `main_window` is destroyed while the runtime is being waited for.
WebView create_web_view(HWND main_window, const context::WindowDefinition& definition,
                        const std::wstring& data_folder, Theme theme, ShellEvents& events);

// The profile's preferred colour scheme (ICoreWebView2_13). E_NOINTERFACE when the runtime lacks it.
HRESULT set_preferred_color_scheme(ICoreWebView2* webview, Theme theme);

// The web view's data folder: the window's own folder, else the local application-data folder
// joined with the application identifier, created when missing. A folder that cannot be resolved
// warns and yields ""; one that cannot be created throws SetupError.
std::wstring prepare_data_folder(const context::Context& context, const context::WindowDefinition& definition);

}  // namespace cart::host
