// The strict one-pass JSON reader of what pages send; json_reader.hpp says what it accepts.
#include "bridge/json_reader.hpp"

#include <limits>
#include <vector>

#include "common/hex.hpp"
#include "common/utf.hpp"

namespace cart::bridge::json_reader {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// Bytes are compared unsigned so that 0x80 and above order above ASCII, whatever the signedness of
// char.
unsigned char byte(char c) { return static_cast<unsigned char>(c); }

// The four hex digits at `at`, or -1.
long hex4(std::string_view s, std::size_t at) {
  if (at + 4 > s.size()) return -1;
  long value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const int digit = hex_value(s[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// The length of the well-formed UTF-8 sequence that starts at `at` (a byte >= 0x80), or 0.
std::size_t utf8_sequence(std::string_view s, std::size_t at) {
  const unsigned b = byte(s[at]);
  std::size_t length = 0;
  // lower and upper bound only the second byte; every later continuation byte takes the plain 0x80
  // to 0xBF range.
  unsigned lower = 0x80, upper = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    if (b == 0xE0) lower = 0xA0;   // no overlongs
    if (b == 0xED) upper = 0x9F;   // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    if (b == 0xF0) lower = 0x90;
    if (b == 0xF4) upper = 0x8F;   // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (at + length > s.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned next = byte(s[at + i]);
    if (next < (i == 1 ? lower : 0x80) || next > (i == 1 ? upper : 0xBF)) return 0;
  }
  return length;
}

// The smallest number that a double rounds to infinity: 2^1024 - 2^970, halfway between the
// largest double and 2^1024, which rounding to even sends up. 309 digits.
constexpr std::string_view kOverflowBoundary =
    "179769313486231580793728971405303415079934132710037826936173778980444968292764750946649017977"
    "587207096330286416692887910946555547851940402630657488671505820681908902000708383676273854845"
    "817711531764475730270069855571366959622842914819860834936475292719074168444365510704342711559"
    "699508093042880177904174497792";

// Whether the number, which has the JSON grammar, is one a double can hold. Decided from its
// order of magnitude; a number just above 1e308 is compared digit by digit with the boundary
// (exactly what a correctly rounding strtod decides, without carrying one).
bool number_is_finite(std::string_view raw) {
  std::size_t i = raw.front() == '-' ? 1 : 0;
  const std::size_t int_begin = i;
  while (i < raw.size() && is_digit(raw[i])) ++i;
  const std::size_t int_end = i;
  std::size_t frac_begin = i, frac_end = i;
  if (i < raw.size() && raw[i] == '.') {
    frac_begin = ++i;
    while (i < raw.size() && is_digit(raw[i])) ++i;
    frac_end = i;
  }
  std::int64_t exponent = 0;
  if (i < raw.size() && (raw[i] == 'e' || raw[i] == 'E')) {
    ++i;
    bool negative = false;
    if (raw[i] == '+' || raw[i] == '-') negative = raw[i++] == '-';
    // The exponent stops growing past 2^50, so a very long exponent cannot overflow int64; any
    // such exponent already puts the magnitude far past 310.
    constexpr std::int64_t kSaturated = std::int64_t{1} << 50;   // far beyond any text's digits
    for (; i < raw.size(); ++i) {
      if (exponent < kSaturated) exponent = exponent * 10 + (raw[i] - '0');
    }
    if (negative) exponent = -exponent;
  }

  // The value lies in [10^(magnitude-1), 10^magnitude).
  std::int64_t magnitude = 0;
  std::string digits;
  // take keeps significant digits only (leading zeros dropped), at most the boundary's 309: once
  // that many match, the number overflows whatever follows.
  auto take = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to && digits.size() < kOverflowBoundary.size(); ++k) {
      if (!digits.empty() || raw[k] != '0') digits += raw[k];
    }
  };
  std::size_t first = int_begin;
  while (first < int_end && raw[first] == '0') ++first;
  if (first < int_end) {
    // For "1.8e308" the integer part has one digit, so the magnitude is 1 + 308 = 309 and the
    // digits decide.
    magnitude = static_cast<std::int64_t>(int_end - first) + exponent;
  } else {
    first = frac_begin;
    while (first < frac_end && raw[first] == '0') ++first;
    if (first == frac_end) return true;   // zero
    // For "0.001e311" the fraction has two leading zeros, so the magnitude is -2 + 311 = 309.
    magnitude = -static_cast<std::int64_t>(first - frac_begin) + exponent;
  }
  // Up to 308 the value is below 10^308, which a double holds; from 310 it is at least 10^309,
  // which it cannot.
  if (magnitude <= 308) return true;
  if (magnitude >= 310) return false;
  take(int_begin, int_end);
  take(frac_begin, frac_end);
  // The value is 0.d1d2d3... × 10^309, as the boundary is; missing digits are zeros. Equal to the
  // boundary (or above it in any later digit) overflows.
  for (std::size_t k = 0; k < kOverflowBoundary.size(); ++k) {
    const char d = k < digits.size() ? digits[k] : '0';
    // "1.8e308" gives "18" against "17...": 8 is above 7, so it is out of range. "0.001e311" gives
    // "1" and then a padded 0 below 7, so it is finite.
    if (d != kOverflowBoundary[k]) return d < kOverflowBoundary[k];
  }
  return false;
}

// Reader walks the text once with a state for what may come next and a bit stack instead of
// recursion, so nesting depth costs one bit per level and no call stack.
class Reader {
public:
  Reader(std::string_view text, Events& events) : s_(text), events_(events) {}

  Outcome run() {
    // Only a leading 0xEF is taken for a byte order mark; it must be the full three-byte mark, and
    // any other text starting with that byte is refused.
    if (!s_.empty() && byte(s_[0]) == 0xEF) {
      if (s_.substr(0, 3) != "\xEF\xBB\xBF") return fail(0, "invalid byte order mark");
      pos_ = 3;
    }
    enum class Next { Value, Key, AfterValue } next = Next::Value;
    while (true) {
      skip_ws();
      switch (next) {
        case Next::Value: {
          if (pos_ == s_.size()) return fail(pos_, "unexpected end of input");
          const char c = s_[pos_];
          if (c == '{' || c == '[') {
            const bool object = c == '{';
            if (!events_.start(object)) return stopped();
            push(object);
            ++pos_;
            skip_ws();
            // An empty container is closed at once, so Key never accepts '}'. A trailing comma
            // then fails: "[1,]" as an unexpected character, and {"a":1,} as a missing member
            // name.
            if (pos_ < s_.size() && s_[pos_] == (object ? '}' : ']')) {
              ++pos_;
              pop();
              if (!events_.end()) return stopped();
              next = Next::AfterValue;
            } else {
              next = object ? Next::Key : Next::Value;
            }
            continue;
          }
          Scalar scalar;
          if (c == '"') {
            scalar.kind = Kind::String;
            if (!scan_string(scalar.string)) return error_;
          } else if (c == '-' || is_digit(c)) {
            scalar.kind = Kind::Number;
            if (!scan_number(scalar.number)) return error_;
          } else if (!scan_literal(scalar.kind)) {
            return error_;
          }
          // A callback's false ends the read as Stopped, with no error text, not as Invalid.
          if (!events_.scalar(scalar)) return stopped();
          next = Next::AfterValue;
          continue;
        }
        case Next::Key: {
          if (pos_ == s_.size()) return fail(pos_, "unexpected end of input");
          if (s_[pos_] != '"') return fail(pos_, "expected a member name in quotes");
          StringToken name;
          if (!scan_string(name)) return error_;
          if (!events_.key(name)) return stopped();
          skip_ws();
          if (pos_ == s_.size()) return fail(pos_, "unexpected end of input");
          if (s_[pos_] != ':') return fail(pos_, "expected ':' after a member name");
          ++pos_;
          next = Next::Value;
          continue;
        }
        case Next::AfterValue: {
          // At depth zero the top-level value is complete, and only the end of the text may
          // follow.
          if (depth_ == 0) {
            if (pos_ != s_.size()) return fail(pos_, "unexpected text after the value");
            return {};
          }
          const bool object = top_is_object();
          if (pos_ == s_.size()) return fail(pos_, "unexpected end of input");
          const char c = s_[pos_];
          if (c == ',') {
            ++pos_;
            next = object ? Next::Key : Next::Value;
          } else if (c == (object ? '}' : ']')) {
            ++pos_;
            pop();
            if (!events_.end()) return stopped();
          } else {
            return fail(pos_, object ? "expected ',' or '}'" : "expected ',' or ']'");
          }
          continue;
        }
      }
    }
  }

private:
  std::string_view s_;
  Events& events_;
  std::size_t pos_ = 0;
  // One bit per open container, set for an object.
  std::vector<std::uint64_t> kinds_;
  std::size_t depth_ = 0;
  Outcome error_;

  void push(bool object) {
    // A word is added only when the depth reaches a multiple of 64: the 65th open container
    // (depth_ 64) appends kinds_[1] and uses its bit 0. Words are never removed, so deeper nesting
    // later reuses them.
    if (depth_ / 64 == kinds_.size()) kinds_.push_back(0);
    const std::uint64_t bit = std::uint64_t{1} << (depth_ % 64);
    // The bit is cleared as well as set because a reused word may still hold an object bit from
    // earlier nesting.
    kinds_[depth_ / 64] = object ? (kinds_[depth_ / 64] | bit) : (kinds_[depth_ / 64] & ~bit);
    ++depth_;
  }
  void pop() { --depth_; }
  bool top_is_object() const {
    return (kinds_[(depth_ - 1) / 64] >> ((depth_ - 1) % 64)) & 1;
  }

  void skip_ws() {
    while (pos_ < s_.size() && is_ws(s_[pos_])) ++pos_;
  }

  Outcome stopped() { return {Outcome::End::Stopped, {}}; }

  // "JSON syntax error at line L, column C: <what>", columns counted in bytes from 1.
  Outcome fail(std::size_t at, const char* what) {
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < at && i < s_.size(); ++i) {
      if (s_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    return {Outcome::End::Invalid, "JSON syntax error at line " + std::to_string(line) + ", column " +
                                       std::to_string(at - line_start + 1) + ": " + what};
  }
  bool failed(std::size_t at, const char* what) {
    error_ = fail(at, what);
    return false;
  }

  bool scan_literal(Kind& kind) {
    for (auto [word, k] : {std::pair{std::string_view("true"), Kind::Bool},
                           std::pair{std::string_view("false"), Kind::Bool},
                           std::pair{std::string_view("null"), Kind::Null}}) {
      // The first character picks the word. A matching start that does not spell it out, such as
      // "nul", is an invalid literal; any other start falls through to the generic errors.
      if (s_[pos_] != word[0]) continue;
      if (s_.substr(pos_, word.size()) != word) return failed(pos_, "invalid literal");
      pos_ += word.size();
      kind = k;
      return true;
    }
    const unsigned char c = byte(s_[pos_]);
    if (c < 0x20 || c >= 0x7F) return failed(pos_, "unexpected byte");
    return failed(pos_, "unexpected character");
  }

  bool scan_number(NumberToken& number) {
    const std::size_t begin = pos_;
    std::size_t i = pos_;
    if (s_[i] == '-') ++i;
    auto digits = [&] {
      const std::size_t from = i;
      while (i < s_.size() && is_digit(s_[i])) ++i;
      return i > from;
    };
    // A leading '0' takes no further digits, so "012" stops after the 0, and the caller refuses
    // the rest as unexpected text.
    if (i < s_.size() && s_[i] == '0') {
      ++i;
    } else if (!digits()) {
      return failed(i, "invalid number");
    }
    bool integer = true;
    if (i < s_.size() && s_[i] == '.') {
      ++i;
      integer = false;
      if (!digits()) return failed(i, "invalid number: a digit must follow '.'");
    }
    if (i < s_.size() && (s_[i] == 'e' || s_[i] == 'E')) {
      ++i;
      integer = false;
      if (i < s_.size() && (s_[i] == '+' || s_[i] == '-')) ++i;
      if (!digits()) return failed(i, "invalid number: the exponent has no digits");
    }
    number = {s_.substr(begin, i - begin), integer};
    // A range error is reported at the number's start. pos_ advances only after the check passes.
    if (!number_is_finite(number.raw)) return failed(begin, "number out of range");
    pos_ = i;
    return true;
  }

  // pos_ is at the opening quote.
  bool scan_string(StringToken& out) {
    const std::size_t begin = pos_;
    bool escaped = false;
    // Scanning only validates and measures the string; decoding waits for decode_into, and escaped
    // records whether that has any work to do.
    std::size_t i = pos_ + 1;
    while (true) {
      if (i >= s_.size()) return failed(begin, "unterminated string");
      const unsigned char c = byte(s_[i]);
      if (c == '"') break;
      if (c == '\\') {
        escaped = true;
        if (i + 1 >= s_.size()) return failed(begin, "unterminated string");
        const char e = s_[i + 1];
        if (e == 'u') {
          const long unit = hex4(s_, i + 2);
          if (unit < 0) return failed(i, "invalid \\u escape");
          if (unit >= 0xDC00 && unit <= 0xDFFF)
            return failed(i, "a low surrogate escape without a high surrogate before it");
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            const long low = (s_.substr(i + 6, 2) == "\\u") ? hex4(s_, i + 8) : -1;
            if (low < 0xDC00 || low > 0xDFFF)
              return failed(i, "a high surrogate escape without a low surrogate after it");
            i += 12;
          } else {
            i += 6;
          }
        } else if (std::string_view("\"\\/bfnrt").find(e) != std::string_view::npos) {
          i += 2;
        } else {
          return failed(i, "invalid escape");
        }
      } else if (c < 0x20) {
        return failed(i, "control character in a string");
      } else if (c < 0x80) {
        ++i;
      } else {
        // A byte from 0x80 up must start a whole well-formed sequence; a stray continuation byte
        // gets length 0.
        const std::size_t length = utf8_sequence(s_, i);
        if (length == 0) return failed(i, "invalid UTF-8 in a string");
        i += length;
      }
    }
    // raw excludes the quotes and views the input text, so it is valid only while that text lives.
    out = {s_.substr(begin + 1, i - begin - 1), escaped};
    pos_ = i + 1;
    return true;
  }
};

}  // namespace

void StringToken::decode_into(std::string& out) const {
  out.clear();
  if (!escaped) {
    out.assign(raw);
    return;
  }
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    if (raw[i] != '\\') {
      out += raw[i++];
      continue;
    }
    const char e = raw[i + 1];
    if (e == 'u') {
      std::uint32_t cp = static_cast<std::uint32_t>(hex4(raw, i + 2));
      i += 6;
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        const auto low = static_cast<std::uint32_t>(hex4(raw, i + 2));
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        i += 6;
      }
      append_utf8(out, cp);
      continue;
    }
    switch (e) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      default: out += e; break;   // '"', '\\', '/'
    }
    i += 2;
  }
}

std::optional<std::uint32_t> NumberToken::as_u32() const {
  if (!integer) return std::nullopt;
  std::string_view digits = raw;
  // Negative integers are refused except "-0", the only one whose value is 0.
  if (digits.front() == '-') {
    if (digits != "-0") return std::nullopt;
    return 0;
  }
  // Ten digits hold at most 9999999999, which fits in 64 bits, so the loop cannot overflow before
  // the range check. A longer integer exceeds 4294967295, since the grammar forbids leading zeros.
  if (digits.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

Outcome read(std::string_view text, Events& events) { return Reader(text, events).run(); }

bool is_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (byte(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = utf8_sequence(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace cart::bridge::json_reader
