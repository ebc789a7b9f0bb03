#pragma once
// The runtime's side of a page's creation: the container window, the requests for the environment
// and the controller (their answers arrive later, at the handler, while the thread dispatches its
// messages: nothing here waits), the settings, and the data folder. Windows only.
#include <windows.h>

#include <string>

#include "context/context.hpp"
#include "host/webview2/webview2_win.hpp"
#include "host/win32/com_win.hpp"

namespace cart::host {

// The child of the main window that the web views of its pages live in, one after the other.
// Throws SetupError.
HWND create_container(HWND main_window, bool visible);

// Asks for a new environment with the window's options and data folder. Throws SetupError when the
// request is refused, and then `handler` is never called.
void request_environment(const context::WindowDefinition& definition, const std::wstring& data_folder,
                         ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// Asks for a controller in `container`. Throws as request_environment.
void request_controller(ICoreWebView2Environment* environment, HWND container,
                        const context::WindowDefinition& definition,
                        ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler);

// The window definition's settings, in their order, the page's colour scheme first. Throws
// SetupError.
void apply_settings(ICoreWebView2Controller* controller, ICoreWebView2* webview,
                    const context::WindowDefinition& definition, bool dark);

// The profile's preferred colour scheme (ICoreWebView2_13). E_NOINTERFACE when the runtime lacks it.
HRESULT set_preferred_color_scheme(ICoreWebView2* webview, bool dark);

// The web view's data folder: the window's own folder, else the local application-data folder
// joined with the application identifier, created when missing. A folder that cannot be resolved
// warns and yields ""; one that cannot be created throws SetupError.
std::wstring prepare_data_folder(const context::Context& context, const context::WindowDefinition& definition);

}  // namespace cart::host
