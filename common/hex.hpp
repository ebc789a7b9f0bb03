#pragma once
// Hexadecimal digits both ways, written by hand so that the executable carries no C runtime
// formatter (printf's family) for a handful of codes.
#include <cstdint>
#include <string>

namespace cart {

// The value of one hexadecimal digit, or -1 for any other character.
inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The digits of an unsigned value, padded with zeros to `width`.
inline std::string hex_digits(std::uint64_t value, int width, bool upper = false) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), digits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  if (static_cast<int>(out.size()) < width) out.insert(0, static_cast<std::size_t>(width) - out.size(), '0');
  return out;
}

}  // namespace cart
