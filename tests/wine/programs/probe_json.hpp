/*
 * Converts wide text to UTF-8 and quotes it as a JSON string, the pair each probe chains as
 * json_string(utf8(text)).
 */
#pragma once
// The two helpers every probe needs to print its one JSON line.
#include <windows.h>

#include <cstdio>
#include <string>

namespace probe {

inline std::string utf8(const std::wstring& text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  // With length -1, n counts the terminating NUL, so the string holds n - 1 bytes; a failed
  // conversion (n is 0) leaves it empty.
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
  return out;
}

inline std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') { out += '\\'; out += static_cast<char>(c); }
    else if (c < 0x20) { char b[8]; std::snprintf(b, sizeof b, "\\u%04x", c); out += b; }
    else out += static_cast<char>(c);
  }
  return out + "\"";
}

}  // namespace probe
