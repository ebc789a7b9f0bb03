/*
 * Two COM helpers: one copies a wide string into memory from CoTaskMemAlloc, which the receiver
 * frees with CoTaskMemFree; the other turns an HRESULT into the system's message text with
 * surrounding whitespace trimmed, or into its hex code when there is none.
 */
#include "host/com.hpp"

#include <cstring>
#include <cwchar>

#include "common/utf.hpp"

namespace cart::host {

LPWSTR cotask_copy(const wchar_t* value) {
  if (!value) return nullptr;
  // The length counts the terminating NUL, so the copy is terminated too: with a two-byte wchar_t,
  // L"ab" needs 3 * 2 = 6 bytes.
  const std::size_t bytes = (std::wcslen(value) + 1) * sizeof(wchar_t);
  auto* copy = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
  // A failed allocation answers null, the same as a null input.
  if (copy) std::memcpy(copy, value, bytes);
  return copy;
}

std::string hresult_text(HRESULT hr) {
  wchar_t* buffer = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
  // through the pointer, hence the cast of &buffer and the LocalFree below.
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (n && buffer) text.assign(buffer, n);
  if (buffer) ::LocalFree(buffer);
  const auto is_space = [](wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; };
  while (!text.empty() && is_space(text.back())) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && is_space(text[start])) ++start;
  // An unknown code, or a message of only whitespace, falls back to the number, e.g. "HRESULT
  // 0x80004005".
  if (start == text.size()) {
    wchar_t code[32];
    std::swprintf(code, 32, L"HRESULT 0x%08lX", static_cast<unsigned long>(hr));
    return narrow(code);
  }
  return narrow(std::wstring_view(text).substr(start));
}

}  // namespace cart::host
