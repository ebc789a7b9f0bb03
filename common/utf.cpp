// UTF-8 and UTF-16 conversions, counting and sanitising; invalid input becomes U+FFFD.
#include "common/utf.hpp"

namespace cart {
namespace {

// The one code point every ill-formed input maps to; its UTF-8 form is 3 bytes and its UTF-16 form
// is 1 unit, which utf8_size and utf16_size rely on.
constexpr char32_t kReplacement = 0xFFFD;

// UTF-8 decoding as browsers do it ("UTF-8 decode without BOM"): each maximal subpart of an
// ill-formed sequence becomes one U+FFFD. Overlongs, surrogates and values above U+10FFFF are
// excluded by narrowing the range allowed for the second byte.
template <typename Sink>
void decode_utf8(std::string_view bytes, Sink&& sink) {
  // cp accumulates the code point's bits, needed/seen count the continuation bytes, and
  // lower/upper bound only the next continuation byte, so the lead byte can narrow just the second
  // byte of its sequence.
  char32_t cp = 0;
  int needed = 0, seen = 0;
  unsigned lower = 0x80, upper = 0xBF;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (needed == 0) {
      if (b < 0x80) {
        sink(b);
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed = 1;
        cp = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        // E0 demands a second byte of at least A0, so the result is at least U+0800; ED caps it at
        // 9F, which keeps out U+D800..U+DFFF.
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
        needed = 2;
        cp = b & 0x0F;
      } else if (b >= 0xF0 && b <= 0xF4) {
        // F0 demands at least 90 (result at least U+10000) and F4 at most 8F (result at most
        // U+10FFFF).
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
        needed = 3;
        cp = b & 0x07;
      } else {
        // Stray continuation bytes 80..BF, C0, C1 and F5..FF each become their own U+FFFD.
        sink(kReplacement);
      }
      continue;
    }
    // The incomplete prefix yields one U+FFFD, and --i makes the loop read this byte again as a
    // lead byte; i is at least 1 here because a lead byte came first. Example: E2 82 41 gives
    // U+FFFD then "A".
    if (b < lower || b > upper) {
      // The sequence ends here; this byte starts afresh.
      cp = 0;
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      sink(kReplacement);
      --i;
      continue;
    }
    // Only the second byte has a narrowed range; later continuation bytes accept the full 80..BF.
    lower = 0x80;
    upper = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    if (++seen == needed) {
      sink(cp);
      cp = 0;
      needed = seen = 0;
    }
  }
  // A sequence cut off by the end of the input becomes one U+FFFD.
  if (needed != 0) sink(kReplacement);
}

bool is_high_surrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

// Encodes by range. Example: U+20AC gives E0|0x2 = E2, 80|0x02 = 82 and 80|0x2C = AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Counts with the same decoder write_utf16 uses, so the size always matches the units written;
// utf16_string allocates by this count.
std::size_t utf16_size(std::string_view utf8) {
  std::size_t size = 0;
  decode_utf8(utf8, [&](char32_t cp) { size += cp < 0x10000 ? 1 : 2; });
  return size;
}

// `out` must have room for utf16_size(utf8) units. Example: U+1F600 minus 0x10000 is 0xF600, which
// gives D800+0x3D = D83D and DC00+0x200 = DE00.
void write_utf16(std::string_view utf8, char16_t* out) {
  decode_utf8(utf8, [&](char32_t cp) {
    if (cp < 0x10000) {
      *out++ = static_cast<char16_t>(cp);
    } else {
      cp -= 0x10000;
      *out++ = static_cast<char16_t>(0xD800 + (cp >> 10));
      *out++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
  });
}

std::u16string utf8_to_utf16(std::string_view utf8) { return utf16_string<std::u16string>(utf8); }

// Follows the same branches as utf16_to_utf8: 4 bytes for a valid pair, 3 for a lone surrogate
// (U+FFFD), and 1 to 3 by value otherwise.
std::size_t utf8_size(std::u16string_view utf16) {
  std::size_t size = 0;
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char16_t u = utf16[i];
    if (is_high_surrogate(u) && i + 1 < utf16.size() && is_low_surrogate(utf16[i + 1])) {
      size += 4;
      ++i;
    } else if (is_high_surrogate(u) || is_low_surrogate(u)) {
      size += 3;   // U+FFFD
    } else {
      size += u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
    }
  }
  return size;
}

std::string utf16_to_utf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf8_size(utf16));   // exactly: a long text is never held twice over
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char16_t u = utf16[i];
    if (is_high_surrogate(u) && i + 1 < utf16.size() && is_low_surrogate(utf16[i + 1])) {
      // Combines the pair; D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
      ++i;
    } else if (is_high_surrogate(u) || is_low_surrogate(u)) {
      // A high surrogate not followed by a low one becomes U+FFFD, and the next unit is read on
      // its own.
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

std::string utf8_sanitize(std::string_view bytes) {
  std::string out;
  // Only a first guess: each invalid single byte grows to the 3 bytes of U+FFFD, so the output can
  // be longer than the input.
  out.reserve(bytes.size());
  decode_utf8(bytes, [&](char32_t cp) { append_utf8(out, cp); });
  return out;
}

}  // namespace cart
