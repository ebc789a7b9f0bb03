// The system's own texts for Win32 error codes and HRESULTs.
#include "common/os_error.hpp"

#include <windows.h>

#include <cwchar>
#include <string_view>

#include "common/hex.hpp"
#include "common/utf.hpp"
#include "common/handles_win.hpp"

namespace cart {
namespace {

// FormatMessageW's text for `code`, without the line break and spaces it surrounds it with.
std::string system_text(DWORD code) {
  wchar_t* raw = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
  // through the buffer argument, hence &raw cast to the parameter's type; n counts characters
  // without the terminator.
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
  // Owned before the check, so LocalFree runs on every return path.
  const unique_local buffer(raw);
  if (!n || !buffer) return {};
  std::wstring_view text(raw, n);
  const auto is_space = [](wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; };
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  return narrow(text);
}

}  // namespace

std::string os_error_text(std::uint32_t code) {
  const std::string text = system_text(code);
  return "(os error " + std::to_string(code) + ")" + (text.empty() ? "" : " " + text);
}

std::string failed_call_text(std::string_view what, CallSite site) {
  // Read before any string is built, since the allocations and calls that follow may overwrite the
  // thread's last error.
  const DWORD code = ::GetLastError();
  return "failed to " + std::string(what) + " " + os_error_text(code) + " (called at " + site.file + ":" +
         std::to_string(site.line) + ")";
}

std::string hresult_text(std::int32_t hr) {
  std::string text = system_text(static_cast<DWORD>(hr));
  if (!text.empty()) return text;
  // A negative HRESULT prints as its 32-bit pattern: hr = -1 gives "HRESULT 0xFFFFFFFF".
  return "HRESULT 0x" + hex_digits(static_cast<std::uint32_t>(hr), 8, true);
}

}  // namespace cart
