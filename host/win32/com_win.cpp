/*
 * Copies wide strings, terminator included, into CoTaskMemAlloc memory that the receiver frees
 * with CoTaskMemFree.
 */
#include "host/win32/com_win.hpp"

#include <cstring>
#include <cwchar>

namespace cart::host {

LPWSTR cotask_copy(const wchar_t* value) {
  if (!value) return nullptr;
  const std::size_t bytes = (std::wcslen(value) + 1) * sizeof(wchar_t);
  auto* copy = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
  if (copy) std::memcpy(copy, value, bytes);
  return copy;
}

}  // namespace cart::host
