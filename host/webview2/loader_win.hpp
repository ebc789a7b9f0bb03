#pragma once
// The program's own WebView2 loader: the two entry points the host needs, with the behaviour of
// Microsoft's loader. The runtime is found through the loader's documented overrides (environment
// variables and policy values) and the EdgeUpdate registration of the installed runtime, and its
// client DLL's creation export is called. No WebView2Loader.dll is ever loaded: one beside the
// executable may be anybody's. The client DLL stays loaded for the life of the process.
#include <windows.h>

#include <string>

#include "host/webview2/webview2_win.hpp"

namespace cart::host {

// What Microsoft's loader would return: the HRESULT says what went wrong.
struct LoaderStatus {
  HRESULT hr = S_OK;
  bool ok() const { return SUCCEEDED(hr); }
};

// GetAvailableCoreWebView2BrowserVersionString with no browser folder. No runtime found is
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND).
LoaderStatus get_available_browser_version(std::wstring& version);

// CreateCoreWebView2EnvironmentWithOptions with no browser folder. The result arrives later at
// `handler` while the thread dispatches messages; a failure returned here means it never will.
LoaderStatus create_environment_with_options(
    const std::wstring& user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// Asks once whether a runtime is available (its version query succeeds).
bool webview2_runtime_available();

}  // namespace cart::host
