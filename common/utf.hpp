#pragma once
// UTF-8 inside, UTF-16 only at the Win32 edge. Invalid input becomes U+FFFD, never an error.
#include <string>
#include <string_view>

namespace cart {

std::u16string utf8_to_utf16(std::string_view utf8);
std::string utf16_to_utf8(std::u16string_view utf16);
// The length in bytes of utf16_to_utf8(utf16), without converting.
std::size_t utf8_size(std::u16string_view utf16);
// Appends the UTF-8 encoding of one code point.
void append_utf8(std::string& out, char32_t cp);
// Replaces byte sequences that are not valid UTF-8 by U+FFFD.
std::string utf8_sanitize(std::string_view bytes);

#ifdef _WIN32
inline std::wstring widen(std::string_view utf8) {
  auto s = utf8_to_utf16(utf8);
  return std::wstring(s.begin(), s.end());
}
inline std::string narrow(std::wstring_view wide) {
  return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}
inline std::size_t utf8_size(std::wstring_view wide) {
  return utf8_size(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}
#endif

}  // namespace cart
