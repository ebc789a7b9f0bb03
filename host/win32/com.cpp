/*
 * Copies wide strings with CoTaskMemAlloc, logs failed HRESULTs together with their call site, and
 * builds the SetupError that ends the web view's creation with a fixed leading text.
 */
#include "host/win32/com.hpp"

#include <cstring>
#include <cwchar>

#include "common/error_output.hpp"
#include "common/fatal.hpp"

namespace cart::host {

LPWSTR cotask_copy(const wchar_t* value) {
  if (!value) return nullptr;
  // The count includes the terminator, so L"ab" takes 3 wchar_t, which is 6 bytes.
  const std::size_t bytes = (std::wcslen(value) + 1) * sizeof(wchar_t);
  auto* copy = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
  // When the allocation fails, null comes back and nothing is copied.
  if (copy) std::memcpy(copy, value, bytes);
  return copy;
}

namespace {
std::string called_at(CallSite site) {
  return "called at " + std::string(site.file) + ":" + std::to_string(site.line);
}
}  // namespace

bool warn_failed(HRESULT hr, std::string_view what, CallSite site) {
  warn("failed to " + std::string(what) + ": " + hresult_text(hr) + " (" + called_at(site) + ")");
  // It always answers false, so a caller can return this call's result as its own.
  return false;
}

SetupError webview_creation_failure(const std::string& what) {
  return SetupError("runtime error: failed to create webview: " + what);
}

SetupError webview2_failure(HRESULT hr, CallSite site) {
  // The site on a line of its own: the first line stays the runtime's text alone.
  return webview_creation_failure("WebView2 error: " + hresult_text(hr) + "\n" + called_at(site));
}

}  // namespace cart::host
