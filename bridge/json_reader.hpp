#pragma once
// A strict JSON reader for what pages send: one pass over the text, events for each value, and no
// memory of its own beyond one bit per open container. Strings are decoded only when the user
// asks for one; an error text names the place and the fault in a few words, never the input.
// (nlohmann's reader keeps every byte since the last string or number and repeats them, escaped,
// in its error text: dozens of times the size of a text of line breaks.)
//
// It accepts the texts that nlohmann::json::accept accepts: RFC 8259 with an optional UTF-8 byte
// order mark, well-formed UTF-8 in strings, paired surrogate escapes, and numbers that a double
// can hold (an out-of-range number is an error, as there). One difference: nlohmann's reader
// takes a NUL byte between tokens for the end of the text and ignores the rest; this one refuses
// it, as it refuses any other byte there.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cart::bridge::json_reader {

// A string as it stands between its quotes; reported only once it has been checked.
struct StringToken {
  std::string_view raw;
  bool escaped = false;   // holds at least one backslash escape

  // The string's value; `out` keeps its capacity, so a reused buffer costs nothing per string.
  void decode_into(std::string& out) const;
};

struct NumberToken {
  std::string_view raw;
  bool integer = false;   // no fraction and no exponent

  // The value when it is an integer from 0 to 4294967295 ("-0" is 0).
  std::optional<std::uint32_t> as_u32() const;
};

enum class Kind { Null, Bool, Number, String };

struct Scalar {
  Kind kind = Kind::Null;
  NumberToken number;   // Kind::Number
  StringToken string;   // Kind::String
};

// What the reader reports, in document order. Returning false stops the reading.
class Events {
public:
  virtual ~Events() = default;
  virtual bool scalar(const Scalar&) { return true; }
  virtual bool start(bool /*object*/) { return true; }
  virtual bool key(const StringToken&) { return true; }
  virtual bool end() { return true; }
};

struct Outcome {
  enum class End { Complete, Stopped, Invalid } end = End::Complete;
  std::string error;   // End::Invalid: "JSON syntax error at line L, column C: <what>"
};

// Reads `text` as exactly one JSON value.
Outcome read(std::string_view text, Events& events);

// Whether `text` is well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool is_utf8(std::string_view text);

}  // namespace cart::bridge::json_reader
