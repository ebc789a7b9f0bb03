// The web view's message channel, end to end through Bridge::handle_message.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "bridge/bridge.hpp"
#include "bridge_support.hpp"

namespace cart::bridge {
namespace {

using namespace testing;
using json = nlohmann::json;

// Every case sends from this page unless it names another. It is a remote https page, so both
// group and application commands from it end in an ACL refusal.
constexpr std::string_view kPage = "https://shop.torvanel.com/products/vesk-coat?size=m";

// A well-formed message. Refusals come back through runCallback with its error id 22, never with
// its callback 11.
json message(std::string cmd = "plugin:window|set_title") {
  return {{"cmd", std::move(cmd)}, {"callback", 11},    {"error", 22},
          {"payload", {{"title", "x"}}}, {"options", {{"headers", json::object()}}},
          {"invokeKey", kKey}};
}

// The argument of "console.error(<literal>)", read back as JSON: proves it is one string literal.
std::string console_error_text(const std::string& script) {
  const std::string head = "console.error(";
  EXPECT_EQ(script.rfind(head, 0), 0u) << script;
  EXPECT_EQ(script.back(), ')') << script;
  // Strips "console.error(" and the closing parenthesis. json::parse throws on anything but one
  // whole JSON value, which fails the test.
  const json literal = json::parse(script.substr(head.size(), script.size() - head.size() - 1));
  EXPECT_TRUE(literal.is_string()) << script;
  return literal.get<std::string>();
}

class MessageTest : public ::testing::Test {
protected:
  Bridge bridge{kKey};

  // handle_message returns no script only when it answers nothing, as for a wrong key. That counts
  // as a failure here, and the empty string then fails the caller's comparison as well.
  std::string answer(std::string_view text, std::string_view page = kPage) {
    auto script = bridge.handle_message(text, page);
    if (!script) {
      ADD_FAILURE() << "no script for " << text.substr(0, 200);
      return {};
    }
    return *script;
  }
};

TEST_F(MessageTest, RefusalsReachTheErrorCallback) {
  struct Case { json message; std::string_view page; std::string script; };
  json fetch = message(std::string(kChannelFetch));
  json fetch_with_id = fetch;
  // A lower-case name and a leading plus still give channel id 5, so the request reaches the data
  // lookup. "5x" counts as no id at all.
  fetch_with_id["options"]["headers"] = {{"torvanel-channel-id", "+5"}};
  json fetch_bad_id = fetch;
  fetch_bad_id["options"]["headers"] = {{"Torvanel-Channel-Id", "5x"}};
  json no_options = message();
  no_options.erase("options");
  json no_payload = message();
  no_payload.erase("payload");
  json extras = message("greet");
  // Unknown members, a null headers member and extra options fields are ignored, so extras reaches
  // the ACL like a plain message.
  extras["options"] = {{"customProtocolIpcBlocked", true}, {"headers", nullptr}, {"other", {1, 2}}};
  extras["unknown"] = {{"deep", {{"x", json::array()}}}};

  const std::string call = "window.__TORVANEL__.runCallback(22, ";
  // An empty cmd leaves two spaces in the text. The local page lets greet past the ACL to the
  // command lookup, while a text that is not a URL is treated as a remote page.
  const std::vector<Case> cases = {
      {message(), kPage, call + "\"Command plugin:window|set_title not allowed by ACL\")"},
      {message(""), kPage, call + "\"Command  not allowed by ACL\")"},
      {message("greet"), "http://torvanel.localhost/index.html", call + "\"Command greet not found\")"},
      {message("greet"), "not a url", call + "\"Command greet not allowed by ACL\")"},
      {fetch, kPage, call + "\"missing channel id header\")"},
      {fetch_with_id, kPage, call + "\"data not found\")"},
      {fetch_bad_id, kPage, call + "\"missing channel id header\")"},
      {no_options, kPage, call + "\"Command plugin:window|set_title not allowed by ACL\")"},
      {no_payload, kPage, call + "\"Command plugin:window|set_title not allowed by ACL\")"},
      {extras, kPage, call + "\"Command greet not allowed by ACL\")"},
  };
  for (const Case& c : cases) EXPECT_EQ(answer(c.message.dump(), c.page), c.script) << c.message;
}

TEST_F(MessageTest, PageTextNeverBreaksTheScript) {
  // U+2028, U+2029 and "</script>" come back escaped; the rest is a JSON string literal.
  const std::string cmd = "</script><script>alert(1)</script>\xE2\x80\xA8\xE2\x80\xA9\")";
  const std::string script = answer(message(cmd).dump());
  EXPECT_EQ(script,
            "window.__TORVANEL__.runCallback(22, \"Command \\u003c/script>\\u003cscript>alert(1)"
            "\\u003c/script>\\u2028\\u2029\\\") not allowed by ACL\")");
  const std::string head = "window.__TORVANEL__.runCallback(22, ";
  // Read back, the literal equals the refused text byte for byte, so the escaping loses nothing.
  EXPECT_EQ(json::parse(script.substr(head.size(), script.size() - head.size() - 1)),
            "Command " + cmd + " not allowed by ACL");
}

TEST_F(MessageTest, MalformedTextsGetConsoleError) {
  // Each variant breaks exactly one member of an otherwise well-formed message.
  json negative = message();
  negative["callback"] = -1;
  json too_large = message();
  too_large["error"] = 4294967296ull;
  json fraction = message();
  fraction["callback"] = 1.5;
  json numeric_cmd = message();
  numeric_cmd["cmd"] = 5;
  json options_text = message();
  options_text["options"] = "x";
  json header_number = message();
  header_number["options"]["headers"] = {{"a", 1}};
  json blocked_text = message();
  blocked_text["options"]["customProtocolIpcBlocked"] = "yes";
  json no_key = message();
  no_key.erase("invokeKey");
  json no_cmd = message();
  no_cmd.erase("cmd");

  struct Case { std::string text, expected; };
  const std::string p = "invalid bridge message: ";
  // callback and error must be whole numbers from 0 to 4294967295, so -1, 4294967296 and 1.5 are
  // all refused.
  const std::vector<Case> cases = {
      {"[]", p + "the message must be a JSON object"},
      {"\"text\"", p + "the message must be a JSON object"},
      {negative.dump(), p + "member \"callback\" must be an unsigned 32-bit integer"},
      {too_large.dump(), p + "member \"error\" must be an unsigned 32-bit integer"},
      {fraction.dump(), p + "member \"callback\" must be an unsigned 32-bit integer"},
      {numeric_cmd.dump(), p + "member \"cmd\" must be a string"},
      {options_text.dump(), p + "member \"options\" must be an object"},
      {header_number.dump(), p + "header \"a\" must be a string"},
      {blocked_text.dump(), p + "member \"options.customProtocolIpcBlocked\" must be a boolean"},
      {no_key.dump(), p + "missing member \"invokeKey\""},
      {no_cmd.dump(), p + "missing member \"cmd\""},
  };
  for (const Case& c : cases) EXPECT_EQ(console_error_text(answer(c.text)), c.expected) << c.text;

  // Syntax errors carry the JSON reader's text: still one literal, whatever the page sent.
  for (const std::string& text :
       {std::string(""), std::string("{\"cmd\":"), std::string("x\"); alert(1); (\""),
        std::string("</script>\xE2\x80\xA8"), std::string("{\"cmd\":\"\xFF\"}"),
        message().dump() + "x"}) {
    const std::string shown = console_error_text(answer(text));
    EXPECT_EQ(shown.rfind("JSON syntax error at line 1, column ", 0), 0u) << shown;
  }
}

TEST_F(MessageTest, EchoedTextsAreShort) {
  // A text that quotes the page is cut on a character boundary and marked as cut.
  json long_name = message();
  // The cut at byte 197 falls inside the second "\xC3\xA9", which goes whole.
  long_name["options"]["headers"] = {{std::string(162, 'a') + "\xC3\xA9\xC3\xA9" + std::string(1000, 'b'), 1}};
  // The cut keeps the first "\xC3\xA9" whole, then appends the ellipsis U+2026 (E2 80 A6) with no
  // closing quote.
  EXPECT_EQ(console_error_text(answer(long_name.dump())),
            "invalid bridge message: header \"" + std::string(162, 'a') + "\xC3\xA9\xE2\x80\xA6");

  // The reader never quotes: a long token costs a short text.
  const std::string unterminated = "{\"payload\":\"" + std::string(1 << 20, 'x');
  // Column 12 is the opening quote of the unfinished string, since {"payload": takes 11 bytes.
  EXPECT_EQ(console_error_text(answer(unterminated)),
            "JSON syntax error at line 1, column 12: unterminated string");
}

// Header names match in any case, and the first match decides even when a later one holds a valid
// id. With "5" first the answer is data not found; with "x" first it is missing channel id header.
TEST_F(MessageTest, OnlyTheFirstChannelIdHeaderCounts) {
  const std::string call = "window.__TORVANEL__.runCallback(22, ";
  // Written out by hand: a json object would sort its members.
  const std::string head = R"({"cmd":"plugin:torvanel-channel|fetch","callback":11,"error":22,"invokeKey":)" +
                           json(kKey).dump() + R"(,"options":{"headers":)";
  EXPECT_EQ(answer(head + R"({"Accept":"*/*","torvanel-channel-id":"5","Torvanel-Channel-Id":"x"}}})"),
            call + "\"data not found\")");
  EXPECT_EQ(answer(head + R"({"Torvanel-Channel-Id":"x","torvanel-channel-id":"5"}}})"),
            call + "\"missing channel id header\")");
}

TEST_F(MessageTest, DeepPayloadCostsNoStack) {
  // Nests 500,000 arrays. Getting the ACL refusal back shows the payload was read to its end.
  const std::string deep = std::string(500000, '[') + std::string(500000, ']');
  const std::string text = "{\"cmd\":\"x\",\"callback\":1,\"error\":2,\"invokeKey\":" +
                           json(kKey).dump() + ",\"payload\":" + deep + "}";
  EXPECT_EQ(answer(text), "window.__TORVANEL__.runCallback(2, \"Command x not allowed by ACL\")");
}

TEST_F(MessageTest, AWrongKeyGetsNothing) {
  ErrorLines errors;
  json wrong = message();
  wrong["invokeKey"] = "rM<k/9Zq+2@x]Wv1^T(b";
  // A wrong key gets no script at all, so the page hears nothing; the bridge writes one error line
  // instead.
  EXPECT_FALSE(bridge.handle_message(wrong.dump(), kPage));
  ASSERT_EQ(ErrorLines::lines().size(), 1u);
  // Neither the expected key's first eight bytes nor the sent key's appear in the logged line.
  EXPECT_EQ(ErrorLines::lines()[0].find(kKey.substr(0, 8)), std::string::npos);
  EXPECT_EQ(ErrorLines::lines()[0].find("rM<k/9Zq"), std::string::npos);
}

}  // namespace
}  // namespace cart::bridge
