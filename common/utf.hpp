#pragma once
// UTF-8 inside, UTF-16 only at the Win32 edge. Invalid input becomes U+FFFD, never an error.
#include <string>
#include <string_view>

namespace cart {

std::u16string utf8_to_utf16(std::string_view utf8);
// The length in UTF-16 units of utf8_to_utf16(utf8), without converting.
std::size_t utf16_size(std::string_view utf8);
// Writes the utf16_size(utf8) units of utf8_to_utf16(utf8) at `out`.
void write_utf16(std::string_view utf8, char16_t* out);
// utf8_to_utf16 into a string of any 16-bit unit type, sized once and converted once: a long
// text is never held twice over, nor copied from one string type into another.
template <typename Utf16String>
Utf16String utf16_string(std::string_view utf8) {
  static_assert(sizeof(typename Utf16String::value_type) == sizeof(char16_t));
  Utf16String out(utf16_size(utf8), typename Utf16String::value_type{});
  write_utf16(utf8, reinterpret_cast<char16_t*>(out.data()));
  return out;
}
std::string utf16_to_utf8(std::u16string_view utf16);
// The length in bytes of utf16_to_utf8(utf16), without converting.
std::size_t utf8_size(std::u16string_view utf16);
// Appends the UTF-8 form of a code point (at most U+10FFFF).
void append_utf8(std::string& out, char32_t code_point);
// Replaces byte sequences that are not valid UTF-8 by U+FFFD.
std::string utf8_sanitize(std::string_view bytes);

#ifdef _WIN32
inline std::wstring widen(std::string_view utf8) { return utf16_string<std::wstring>(utf8); }
inline std::string narrow(std::wstring_view wide) {
  return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}
inline std::size_t utf8_size(std::wstring_view wide) {
  return utf8_size(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}
#endif

}  // namespace cart
