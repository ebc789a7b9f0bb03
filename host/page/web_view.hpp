#pragma once
// The runtime's side of a page's creation: the container window, the environment and the
// controller (waiting for each while the thread's messages are dispatched), the settings, and the
// data folder. Windows only.
#include <windows.h>

#include <string>

#include "context/context.hpp"
#include "host/shell.hpp"
#include "host/webview2/webview2.hpp"
#include "host/win32/com.hpp"
#include "host/page/theme.hpp"

namespace cart::host {

// The child of the main window that the web views of its pages live in, one after the other.
// Throws SetupError.
HWND create_container(HWND main_window, bool visible);

// A new environment with the window's options and data folder. Throws SetupError, or
// ClosedWhileStarting when `main_window` is destroyed while the runtime is waited for.
ComPtr<ICoreWebView2Environment> create_environment(const context::WindowDefinition& definition,
                                                    const std::wstring& data_folder, HWND main_window);

// A controller in `container`. Throws as create_environment.
ComPtr<ICoreWebView2Controller> create_controller(ICoreWebView2Environment* environment, HWND container,
                                                  HWND main_window, const context::WindowDefinition& definition);

// Adds the script to every document the web view makes, and dispatches the thread's messages until
// the runtime has put it in place: a document made before then runs without it. Throws as
// create_environment.
void add_document_script(ICoreWebView2* webview, const std::string& script, HWND main_window);

// The window definition's settings, in their order. Throws SetupError.
void apply_settings(ICoreWebView2Controller* controller, ICoreWebView2* webview,
                    const context::WindowDefinition& definition, Theme theme);

// The profile's preferred colour scheme (ICoreWebView2_13). E_NOINTERFACE when the runtime lacks it.
HRESULT set_preferred_color_scheme(ICoreWebView2* webview, Theme theme);

// The web view's data folder: the window's own folder, else the local application-data folder
// joined with the application identifier, created when missing. A folder that cannot be resolved
// warns and yields ""; one that cannot be created throws SetupError.
std::wstring prepare_data_folder(const context::Context& context, const context::WindowDefinition& definition);

}  // namespace cart::host
