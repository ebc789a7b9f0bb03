#include "host/win32/com.hpp"

#include <cstring>
#include <cwchar>

#include "common/error_output.hpp"
#include "common/fatal.hpp"

namespace cart::host {

LPWSTR cotask_copy(const wchar_t* value) {
  if (!value) return nullptr;
  const std::size_t bytes = (std::wcslen(value) + 1) * sizeof(wchar_t);
  auto* copy = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
  if (copy) std::memcpy(copy, value, bytes);
  return copy;
}

bool succeeded_or_warn(HRESULT hr, std::string_view what) {
  if (SUCCEEDED(hr)) return true;
  warn("failed to " + std::string(what) + ": " + hresult_text(hr));
  return false;
}

SetupError webview_creation_failure(const std::string& what) {
  return SetupError("runtime error: failed to create webview: " + what);
}

SetupError webview2_failure(HRESULT hr) {
  return webview_creation_failure("WebView2 error: " + hresult_text(hr));
}

}  // namespace cart::host
