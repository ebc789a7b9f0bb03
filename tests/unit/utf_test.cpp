// UTF-8 and UTF-16 conversions and the replacement of invalid input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "common/utf.hpp"

namespace cart {
namespace {

#define R "\xEF\xBF\xBD"   // U+FFFD in UTF-8

TEST(Utf, SanitizeReplacesEachMaximalSubpart) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"plain ASCII", "plain ASCII"},
      {std::string_view("a\0b", 3), std::string_view("a\0b", 3)},
      {"\xC3\xA9\xE2\x80\x94\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x80\x94\xF0\x9F\x98\x80"},
      {"\xEF\xBB\xBF" "x", "\xEF\xBB\xBF" "x"},            // a BOM is kept
      {"\x80", R},                                         // lone continuation byte
      {"\xFF\xFE", R R},
      {"\xC0\x80", R R},                                   // overlong NUL
      {"\xC1\xBF", R R},
      {"\xE0\x80\x80", R R R},                             // overlong, three bytes
      {"\xE0\x9F\xBF", R R R},
      {"\xF0\x8F\xBF\xBF", R R R R},                       // overlong, four bytes
      {"\xED\xA0\x80", R R R},                             // encoded surrogate U+D800
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},                    // U+D7FF is fine
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},            // U+10FFFF is fine
      {"\xF4\x90\x80\x80", R R R R},                       // above U+10FFFF
      {"\xF5\x80", R R},
      {"\xE2\x82", R},                                     // truncated at the end: one U+FFFD
      {"\xE2\x82" "A", R "A"},
      {"\xF0\x9F\x98" "x", R "x"},
      {"\xF0\x9F\x98\xC3\xA9", R "\xC3\xA9"},              // a lead byte ends the sequence
      // Unicode's own example of maximal subparts.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" R R R "b" R "c" R R "d"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(utf8_sanitize(in), out) << testing::PrintToString(in);
}

TEST(Utf, Utf8ToUtf16) {
  const std::pair<std::string_view, std::u16string_view> cases[] = {
      {"", u""},
      {"TORVANEL \xE2\x80\x94 Vesk Apparel", u"TORVANEL \u2014 Vesk Apparel"},
      {"\xC3\xA9", u"\u00E9"},
      {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
      {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
      {"\xED\xA0\x80", u"\xFFFD\xFFFD\xFFFD"},
      {"a\xFF" "b", u"a\xFFFD" "b"},
      {"\xE2\x82", u"\xFFFD"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(utf8_to_utf16(in), out) << testing::PrintToString(in);
    // Sized once: the count agrees with the conversion, and a 16-bit string of another type holds
    // the same units.
    EXPECT_EQ(utf16_size(in), out.size()) << testing::PrintToString(in);
    const auto other = utf16_string<std::basic_string<std::uint16_t>>(in);
    EXPECT_TRUE(std::equal(other.begin(), other.end(), out.begin(), out.end())) << testing::PrintToString(in);
  }
}

TEST(Utf, Utf16ToUtf8) {
  const std::pair<std::u16string_view, std::string_view> cases[] = {
      {u"", ""},
      {u"TORVANEL \u2014 Vesk Apparel", "TORVANEL \xE2\x80\x94 Vesk Apparel"},
      {u"\x7F\x80\x7FF\x800\xFFFF", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
      {u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
      {u"\xD800", R},                       // unpaired high surrogate
      {u"\xDC00", R},                       // unpaired low surrogate
      {u"\xDC00\xD800", R R},               // reversed pair
      {u"\xD83Dx", R "x"},
      {u"x\xD83D", "x" R},
      {u"\xD83D\xD83D\xDE00", R "\xF0\x9F\x98\x80"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(utf16_to_utf8(in), out);
    // The size the host checks against its cap before converting is the converted size.
    EXPECT_EQ(utf8_size(in), out.size());
  }
}

TEST(Utf, ValidTextRoundTrips) {
  const std::string text = "a\xC3\xA9\xE2\x80\x94\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF";
  EXPECT_EQ(utf16_to_utf8(utf8_to_utf16(text)), text);
  EXPECT_EQ(utf8_sanitize(text), text);
}

#undef R

}  // namespace
}  // namespace cart
