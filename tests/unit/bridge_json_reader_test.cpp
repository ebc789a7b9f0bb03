// The bridge's own JSON reader: the same texts as nlohmann's accept, short error texts, and
// strings decoded as JSON means them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "bridge/json_reader.hpp"
#include "bridge/request.hpp"

namespace cart::bridge {
namespace {

using json_reader::Outcome;

// Besides ordinary JSON, the table covers a UTF-8 byte order mark (accepted only whole and only
// before a value), the range of a double, string escapes and raw bytes, and nesting 100,000 deep.
TEST(JsonReader, AcceptsWhatNlohmannAccepts) {
  // Each text is checked against nlohmann's verdict, and the table states it too, so that a case
  // cannot silently test nothing.
  struct Case { std::string text; bool valid; };
  // The number has 309 digits and its last digit is 2. So kOverflow.substr(0, 308) + "1" is the
  // same number less one and is accepted, while kOverflow.substr(0, 308) + "2e0" spells kOverflow
  // itself and is refused.
  const std::string kOverflow =
      "179769313486231580793728971405303415079934132710037826936173778980444968292764750946649017977"
      "587207096330286416692887910946555547851940402630657488671505820681908902000708383676273854845"
      "817711531764475730270069855571366959622842914819860834936475292719074168444365510704342711559"
      "699508093042880177904174497792";
  // Exponent forms are judged by value, not by length. "0." + 400 zeros + "1e400" is 1e-401 ×
  // 1e400 = 0.1. "-0.0" + 308 digits + "19e310" moves the point so the integer part is kOverflow
  // less one, with .9 after it; that is minus (kOverflow less 0.1), and it is accepted. "0." +
  // kOverflow + "e309" is exactly kOverflow and is refused. The "[1,\0]" case passes its length so
  // that the NUL byte stays in the text.
  const std::vector<Case> cases = {
      {"{}", true}, {"[]", true}, {" \t\r\n{ \"a\" : [ 1 , -0 , 0.5e-3 , true , false , null ] } ", true},
      {"\"\"", true}, {"0", true}, {"-0", true}, {"1E+2", true}, {"123456789012345678901234567890", true},
      {"\xEF\xBB\xBF{}", true}, {"\xEF\xBB{}", false}, {"\xEF\xBB\xBF", false},
      {"", false}, {" ", false}, {"{}x", false}, {"{} {}", false}, {"{,}", false}, {"[1,]", false},
      {"{\"a\"}", false}, {"{\"a\":1,}", false}, {"{1:2}", false}, {"[1 2]", false}, {"{\"a\":1]", false},
      {"01", false}, {"-", false}, {"1.", false}, {".5", false}, {"+1", false}, {"1e", false},
      {"1e+", false}, {"0x10", false}, {"NaN", false}, {"Infinity", false}, {"tru", false},
      {"nul", false}, {"True", false}, {"[true false]", false}, {std::string("[1,\0]", 5), false},
      // Numbers a double cannot hold are refused; tiny ones become 0.
      {"1e308", true}, {"1.7976931348623157e308", true}, {"1.7976931348623158e308", true},
      {"1.7976931348623159e308", false}, {"1e309", false}, {"-1e309", false},
      {"1" + std::string(309, '0'), false}, {"1" + std::string(308, '0'), true},
      {"0." + std::string(400, '0') + "1e400", true}, {"1e-99999999999999999999", true},
      {"0e99999999999999999999", true}, {"1e99999999999999999999", false},
      // Around 2^1024 - 2^970, the least number that rounds to infinity, to the last digit.
      {kOverflow, false}, {kOverflow.substr(0, 308) + "1", true}, {kOverflow + ".000", false},
      {kOverflow.substr(0, 308) + "1.999999999999999999", true}, {kOverflow.substr(0, 308) + "2e0", false},
      {"0." + kOverflow + "e309", false}, {"-0.0" + kOverflow.substr(0, 308) + "19e310", true},
      // Strings: escapes, surrogate pairs, UTF-8 and control characters.
      {R"("\"\\\/\b\f\n\r\t\u0000\u00e9\uD83D\uDE00")", true}, {R"("\x")", false},
      {R"("\u12")", false}, {R"("\u12G4")", false}, {R"("\ud800")", false}, {R"("\ud800\u0041")", false},
      {R"("\udc00")", false}, {R"("\ud800\ud800")", false}, {R"("\uDBFF\uDFFF")", true},
      {"\"\x7F\"", true}, {"\"\x1F\"", false}, {"\"\n\"", false}, {"\"\t\"", false}, {"\"abc", false},
      {"\"\\", false}, {"\"\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80\"", true}, {"\"\xC0\xAF\"", false},
      {"\"\xE0\x80\xAF\"", false}, {"\"\xED\xA0\x80\"", false}, {"\"\xF4\x90\x80\x80\"", false},
      {"\"\xFF\"", false}, {"\"\xC3\"", false}, {"\"\x80\"", false}, {"\xC3\xA9", false},
      {std::string(100000, '[') + std::string(100000, ']'), true},
      {std::string(100000, '[') + std::string(99999, ']'), false},
  };
  for (const Case& c : cases) {
    // ASSERT rather than EXPECT: if nlohmann disagrees, the table entry is wrong and the loop
    // stops before blaming the bridge reader. The failure message shows at most 80 bytes, since
    // some texts run to 200,000.
    ASSERT_EQ(nlohmann::json::accept(c.text), c.valid) << c.text.substr(0, 80);
    // json_syntax_error gives an empty result for an accepted text, so its negation is the
    // verdict.
    EXPECT_EQ(!json_syntax_error(c.text), c.valid) << c.text.substr(0, 80);
  }
  // nlohmann's reader ends the text at a NUL byte and ignores what follows; this one refuses it.
  EXPECT_EQ(json_syntax_error(std::string("{}\0junk", 7)),
            "JSON syntax error at line 1, column 3: unexpected text after the value");
}

TEST(JsonReader, ErrorTextsNamePlaceAndFaultInFewWords) {
  struct Case { std::string text, error; };
  const std::string at = "JSON syntax error at ";
  // In the last case '[' is column 1, the 2^20 digits fill columns 2 to 1048577 and '.' is
  // 1048578, so the 'x' that should be a digit is column 1048579.
  const std::vector<Case> cases = {
      {"", at + "line 1, column 1: unexpected end of input"},
      {"{\"a\":\n  x}", at + "line 2, column 3: unexpected character"},
      {"[1,\n\n2,\x01]", at + "line 3, column 3: unexpected byte"},
      {"{\"a\" 1}", at + "line 1, column 6: expected ':' after a member name"},
      {"[\"\\ud800\"]", at + "line 1, column 3: a high surrogate escape without a low surrogate after it"},
      {"[1e999]", at + "line 1, column 2: number out of range"},
      // A long token is named by its start, never quoted.
      {"[\"" + std::string(1 << 20, 'a'), at + "line 1, column 2: unterminated string"},
      {std::string(1 << 20, '\n') + "x", at + "line 1048577, column 1: unexpected character"},
      {"[" + std::string(1 << 20, '1') + ".x]", at + "line 1, column 1048579: invalid number: a digit must follow '.'"},
  };
  // Only 40 bytes go into the failure message, since three of the texts exceed a mebibyte.
  for (const Case& c : cases) EXPECT_EQ(json_syntax_error(c.text), c.error) << c.text.substr(0, 40);
}

// The reader reports each token to an Events handler as it meets it, in document order. Recorder
// writes one line per call, so the whole sequence can be compared at once.
TEST(JsonReader, DecodesStringsAndReportsInOrder) {
  struct Recorder : json_reader::Events {
    std::vector<std::string> seen;
    // A number keeps its raw text, so -0, 1.0 and 1e2 keep their spelling. Here as_u32 gives a
    // value only for 0, -0 and 4294967295; 4294967296, -1, 1.0 and 1e2 get none.
    bool scalar(const json_reader::Scalar& s) override {
      std::string text;
      switch (s.kind) {
        case json_reader::Kind::Null: seen.push_back("null"); break;
        case json_reader::Kind::Bool: seen.push_back("bool"); break;
        case json_reader::Kind::Number:
          seen.push_back("number " + std::string(s.number.raw) +
                         (s.number.as_u32() ? " u32 " + std::to_string(*s.number.as_u32()) : ""));
          break;
        case json_reader::Kind::String:
          s.string.decode_into(text);
          seen.push_back("string " + text);
          break;
      }
      return true;
    }
    // start takes true for an object and false for an array, while end serves both. The three
    // closing "end" lines are the inner {}, the array and the outer object.
    bool start(bool object) override {
      seen.push_back(object ? "{" : "[");
      return true;
    }
    bool key(const json_reader::StringToken& k) override {
      std::string text;
      k.decode_into(text);
      seen.push_back("key " + text);
      return true;
    }
    bool end() override {
      seen.push_back("end");
      return true;
    }
  } recorder;
  const std::string text =
      R"({"c\u006Dd":"a\"b\\c\/\n\u00e9\uD83D\uDE00","n":[0,-0,4294967295,4294967296,-1,1.0,1e2,null,true,{}]})";
  // Complete: no handler call refused, and the text ended after one value.
  EXPECT_EQ(json_reader::read(text, recorder).end, Outcome::End::Complete);
  EXPECT_EQ(recorder.seen, (std::vector<std::string>{
                               "{", "key cmd", "string a\"b\\c/\n\xC3\xA9\xF0\x9F\x98\x80", "key n", "[",
                               "number 0 u32 0", "number -0 u32 0", "number 4294967295 u32 4294967295",
                               "number 4294967296", "number -1", "number 1.0", "number 1e2", "null",
                               "bool", "{", "end", "end", "end"}));

  // A handler that stops ends the reading there, without a syntax error.
  struct Stopper : json_reader::Events {
    int keys = 0;
    // This returns false on the second key, "b", and the reader stops there. The unfinished member
    // "c" is never reached, so it raises no syntax error and keys stays at 2.
    bool key(const json_reader::StringToken&) override { return ++keys < 2; }
  } stopper;
  const Outcome stopped = json_reader::read(R"({"a":1,"b":2,"c":)", stopper);
  EXPECT_EQ(stopped.end, Outcome::End::Stopped);
  EXPECT_EQ(stopper.keys, 2);
}

}  // namespace
}  // namespace cart::bridge
