// The host's side of both transports, with the runtime's objects replaced by tables: which part
// of a request is read, what the page is told when one cannot be, the bounded body, the response
// in the runtime's form; and the message channel's bounded answer.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <deque>
#include <string>
#include <vector>

#include "bridge/reply.hpp"
#include "bridge_support.hpp"
#include "common/utf.hpp"
#include "host/page/message_exchange.hpp"
#include "host/page/scheme_exchange.hpp"

namespace cart::host {
namespace {

using bridge::testing::kKey;
using bridge::testing::header;

// A request as a table row: each part, or nothing where the runtime fails to give it; the body as
// the chunks the runtime hands over, a failed read where a chunk is nothing.
struct TableRequest : SchemeRequestReader {
  bool request = true;
  std::optional<std::string> address = "http://ipc.localhost/plugin%3Awindow%7Cset_title";
  std::optional<std::string> verb = "POST";
  std::optional<bridge::Headers> fields = bridge::testing::valid_request().headers;
  bool body_opens = true;
  std::deque<std::optional<std::string>> chunks;   // empty: the body ends at once
  std::vector<std::string> asked;

  bool has_request() override { return request; }
  std::optional<std::string> uri() override { return note("uri"), address; }
  std::optional<std::string> method() override { return note("method"), verb; }
  std::optional<bridge::Headers> headers() override { return note("headers"), fields; }
  bool open_body() override { return note("body"), body_opens; }
  std::optional<Chunk> read_body(char* buffer, std::size_t size) override {
    if (chunks.empty()) return Chunk{0, true};
    if (!chunks.front()) {
      chunks.pop_front();
      return std::nullopt;
    }
    const std::string& next = *chunks.front();
    const std::size_t n = next.copy(buffer, size, taken);
    taken += n;
    if (taken == next.size()) {
      chunks.pop_front();
      taken = 0;
    }
    return Chunk{n, false};
  }
  std::size_t taken = 0;   // of the first chunk
  void note(const char* part) { asked.emplace_back(part); }
};

class ExchangeTest : public ::testing::Test {
protected:
  context::Context ctx = context::create();
  bridge::Bridge bridge{kKey};

  bridge::HttpResponse answer(TableRequest& r, bool open = true) {
    return answer_scheme_request(ctx, bridge, r, open);
  }
};

TEST_F(ExchangeTest, WhatIsReadAndWhatThePageIsToldWhenItCannotBe) {
  const std::string refused = "\"Command plugin:window|set_title not allowed by ACL\"";
  struct Case {
    const char* label;
    void (*change)(TableRequest&);
    int status;
    std::string body;
    std::vector<std::string> asked;
  };
  const std::vector<Case> cases = {
      {"readable", [](TableRequest&) {}, 200, refused, {"uri", "method", "headers", "body"}},
      {"no request", [](TableRequest& r) { r.request = false; }, 500, "failed to read the request", {}},
      {"no address", [](TableRequest& r) { r.address.reset(); }, 500, "failed to read the request address",
       {"uri"}},
      {"no method", [](TableRequest& r) { r.verb.reset(); }, 500, "failed to read the request method",
       {"uri", "method"}},
      {"no headers", [](TableRequest& r) { r.fields.reset(); }, 500, "failed to read the request headers",
       {"uri", "method", "headers"}},
      {"no body", [](TableRequest& r) { r.body_opens = false; }, 500, "failed to read the request body",
       {"uri", "method", "headers", "body"}},
      {"a read fails", [](TableRequest& r) { r.chunks = {std::string("{"), std::nullopt}; }, 500,
       "failed to read the request body", {"uri", "method", "headers", "body"}},
      {"body over the cap",
       [](TableRequest& r) {
         r.chunks = {std::string(bridge::kMaxRequestSize, ' '), std::string("x")};
       },
       500, "request body too large", {"uri", "method", "headers", "body"}},
      {"body in pieces", [](TableRequest& r) { r.chunks = {std::string("{\"a\""), std::string(":1}")}; }, 200,
       refused, {"uri", "method", "headers", "body"}},
      // The content scheme's answer needs the address alone.
      {"content scheme", [](TableRequest& r) { r.address = "http://torvanel.localhost/a.js"; }, 500,
       "asset not found: /a.js", {"uri"}},
      {"closed web view", [](TableRequest&) {}, 500, "failed to acquire webview reference",
       {"uri", "method", "headers", "body"}},
  };
  for (const Case& c : cases) {
    TableRequest r;
    c.change(r);
    const bridge::HttpResponse response = answer(r, std::string_view(c.label) != "closed web view");
    EXPECT_EQ(response.status, c.status) << c.label;
    EXPECT_EQ(response.body, c.body) << c.label;
    EXPECT_EQ(r.asked, c.asked) << c.label;
    // Whatever happened, the page can read why.
    EXPECT_NE(header(response, "Access-Control-Allow-Origin"), "<absent>") << c.label;
  }
}

// A closed page's requests are answered too: the bridge's with the 500 above, the content
// scheme's as any other.
TEST_F(ExchangeTest, AClosedPagesContentRequestIsAnswered) {
  TableRequest r;
  r.address = "http://torvanel.localhost/a.js";
  const bridge::HttpResponse response = answer(r, false);
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body, "asset not found: /a.js");
}

TEST_F(ExchangeTest, TheBodyIsReadToTheCapAndNoFurther) {
  TableRequest at_cap;
  at_cap.chunks = {std::string(bridge::kMaxRequestSize - 1, 'x'), std::string("y")};
  std::string body;
  EXPECT_EQ(read_body(at_cap, body), BodyRead::Ok);
  EXPECT_EQ(body.size(), bridge::kMaxRequestSize);

  TableRequest over;
  over.chunks = {std::string(bridge::kMaxRequestSize, 'x'), std::string("y"), std::string(1 << 20, 'z')};
  body.clear();
  EXPECT_EQ(read_body(over, body), BodyRead::TooLarge);
  EXPECT_LE(body.size(), bridge::kMaxRequestSize);
  EXPECT_FALSE(over.chunks.empty());   // nothing read past the cap
}

TEST_F(ExchangeTest, TheResponseInTheRuntimesForm) {
  const RuntimeResponse refusal = runtime_response(bridge::text_response(405, "x"));
  EXPECT_EQ(refusal.status, 405);
  EXPECT_EQ(refusal.reason, u"Method Not Allowed");
  EXPECT_EQ(refusal.headers,
            u"Access-Control-Allow-Origin: *\r\nAccess-Control-Expose-Headers: Torvanel-Reply\r\n"
            u"Content-Type: text/plain\r\n");
  const RuntimeResponse unreadable = runtime_response(bridge::unreadable_response());
  EXPECT_EQ(unreadable.status, 403);
  EXPECT_EQ(unreadable.headers, u"");
  const RuntimeResponse fallback = fallback_response();
  EXPECT_EQ(fallback.status, 500);
  EXPECT_EQ(fallback.reason, u"Internal Server Error");
  EXPECT_EQ(fallback.headers, u"");
}

std::u16string message_of(const std::string& cmd) {
  return utf8_to_utf16(
      nlohmann::json{{"cmd", cmd}, {"callback", 1}, {"error", 2}, {"invokeKey", kKey}}.dump());
}

// The page's address as a table row gives it: nothing where the runtime cannot say. Counts the asks.
struct PageAt : MessageSource {
  std::optional<std::string> url;
  int asked = 0;
  explicit PageAt(std::optional<std::string> u = "https://shop.torvanel.com/") : url(std::move(u)) {}
  std::optional<std::string> page_url() override { return ++asked, url; }
};

TEST_F(ExchangeTest, EveryMessageReplyIsBounded) {
  // Commands made of what escaping lengthens most, each message as large as the cap allows: the
  // reply names the command cut to 200 bytes, so it stays within 1 KiB plus that cut echo
  // escaped (six bytes at most for one).
  struct Case { const char* label; std::string unit, in_message; };
  const std::vector<Case> cases = {{"<", "<", "<"},
                                   {"U+2028", "\xE2\x80\xA8", "\xE2\x80\xA8"},
                                   {"control characters", "\x01", "\\u0001"},
                                   {"quotes", "\"", "\\\""}};
  const std::string head = R"({"callback":1,"error":2,"invokeKey":)" + nlohmann::json(kKey).dump() + R"(,"cmd":")";
  for (const Case& c : cases) {
    std::string text = head;
    text.reserve(bridge::kMaxRequestSize);
    while (text.size() + c.in_message.size() + 2 <= bridge::kMaxRequestSize) text += c.in_message;
    text += "\"}";
    PageAt page;
    const auto script = answer_message(bridge, utf8_to_utf16(text), page);
    ASSERT_TRUE(script) << c.label;
    std::string cmd_head;
    while (cmd_head.size() <= bridge::kMaxEchoedText) cmd_head += c.unit;
    const std::string echo = bridge::clip_echo(cmd_head);
    EXPECT_LE(script->size(), 1024 + 6 * echo.size()) << c.label;
    EXPECT_LE(script->size(), bridge::kMaxReplySize) << c.label;
    const std::string shown = utf16_to_utf8(*script);
    const std::string call = "window.__TORVANEL__.runCallback(2, ";
    ASSERT_EQ(shown.rfind(call, 0), 0u) << c.label;
    EXPECT_EQ(nlohmann::json::parse(shown.substr(call.size(), shown.size() - call.size() - 1)),
              "Command " + echo + " not allowed by ACL")
        << c.label;
  }
}

TEST_F(ExchangeTest, AMessageOverTheCapIsRefusedBeforeItIsConvertedOrItsPageAsked) {
  EXPECT_EQ(bridge::kMaxRequestSize, 64u << 20);
  PageAt page;
  // Three bytes of UTF-8 for each unit: over the cap at a third of its length.
  const std::u16string text(bridge::kMaxRequestSize / 3 + 1, u'\u2028');
  EXPECT_EQ(answer_message(bridge, text, page), u"console.error(\"message too large\")");
  EXPECT_EQ(page.asked, 0);
  // Longer in units than the cap in bytes: refused uncounted.
  EXPECT_EQ(answer_message(bridge, std::u16string(bridge::kMaxRequestSize + 1, u'{'), page),
            u"console.error(\"message too large\")");
  EXPECT_EQ(page.asked, 0);
  // No page address: nothing to answer.
  PageAt nowhere(std::nullopt);
  EXPECT_EQ(answer_message(bridge, message_of("x"), nowhere), std::nullopt);
}

}  // namespace
}  // namespace cart::host
