#pragma once
// What a failed WebView2 call means: the error that ends a page's creation, or a warning when
// nobody waits for the answer. Each names the call that failed. Windows only.
#include <windows.h>

#include <string>
#include <string_view>

#include "common/call_site.hpp"
#include "host/errors.hpp"

namespace cart::host {

// The error that ends the web view's creation: "runtime error: failed to create webview: " and
// `what`; webview2_failure says which HRESULT the runtime answered, and on a line of its own the
// call that got it ("called at host/page/web_view_win.cpp:130").
SetupError webview_creation_failure(const std::string& what);
SetupError webview2_failure(HRESULT hr, CallSite site);
bool warn_failed(HRESULT hr, std::string_view what, CallSite site);

// The error that ends a page's creation when the runtime refuses a call it cannot do without.
// Callers pass no site: the report names theirs (see CallSite).
inline void check(HRESULT hr, CallSite site = {}) {
  if (FAILED(hr)) throw webview2_failure(hr, site);
}
// For a call whose failure has nobody to report to: the warning "failed to <what>: <text> (called
// at <file>:<line>)", and whether it succeeded.
inline bool succeeded_or_warn(HRESULT hr, std::string_view what, CallSite site = {}) {
  return SUCCEEDED(hr) || warn_failed(hr, what, site);
}

}  // namespace cart::host
