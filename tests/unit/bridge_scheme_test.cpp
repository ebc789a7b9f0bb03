// The ipc custom scheme, end to end through Bridge::handle_scheme_request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/bridge.hpp"
#include "bridge_support.hpp"

namespace cart::bridge {
namespace {

using namespace testing;

class SchemeTest : public ::testing::Test {
protected:
  Bridge bridge{kKey};

  // Every reply that passes through here must carry both CORS headers. Wrong-key replies have
  // none, so they go straight to the bridge (see expect_unreadable).
  HttpResponse answer(const HttpRequest& r, bool alive = true) {
    HttpResponse reply = bridge.handle_scheme_request(r, alive);
    // Every reply but a wrong key's lets the page read it.
    EXPECT_EQ(header(reply, "Access-Control-Allow-Origin"), "*") << r.url;
    EXPECT_EQ(header(reply, "Access-Control-Expose-Headers"), "Torvanel-Reply") << r.url;
    return reply;
  }

  // A refusal is an ordinary 200 answer marked by Torvanel-Reply: error, with its text as a JSON
  // string literal. Any '"' in the text must therefore already appear escaped in the case.
  void expect_refusal(const HttpRequest& r, const std::string& text, const std::string& label) {
    const HttpResponse reply = answer(r);
    EXPECT_EQ(reply.status, 200) << label;
    EXPECT_EQ(header(reply, "Torvanel-Reply"), "error") << label;
    EXPECT_EQ(header(reply, "Content-Type"), "application/json") << label;
    EXPECT_EQ(reply.body, "\"" + text + "\"") << label;
  }

  // A malformed request gets 500 with its text as plain bytes, and no Torvanel-Reply header at
  // all.
  void expect_malformed(const HttpRequest& r, const std::string& text, const std::string& label) {
    const HttpResponse reply = answer(r);
    EXPECT_EQ(reply.status, 500) << label;
    EXPECT_EQ(header(reply, "Content-Type"), "text/plain") << label;
    EXPECT_EQ(header(reply, "Torvanel-Reply"), "<absent>") << label;
    EXPECT_EQ(reply.body, text) << label;
  }
};

// Preflights are answered before any check: neither their headers, their body nor a dead web view
// changes the reply.
TEST_F(SchemeTest, MethodsAndDeadWebview) {
  // A preflight gets its answer whatever it carries, even for a web view that is gone.
  for (const HttpRequest& preflight :
       {HttpRequest{"OPTIONS", "ipc://localhost/x", {}, ""},
        HttpRequest{"OPTIONS", "ipc://localhost/", {{"Access-Control-Request-Headers", "x"}}, "b"}}) {
    for (bool alive : {true, false}) {
      const HttpResponse reply = answer(preflight, alive);
      EXPECT_EQ(reply.status, 200);
      EXPECT_EQ(reply.body, "");
      EXPECT_EQ(header(reply, "Access-Control-Allow-Headers"), "*");
    }
  }
  // Only POST goes on. The method is compared case-sensitively, so "post" and an empty method get
  // 405 just like GET.
  for (const char* method : {"GET", "PUT", "DELETE", "post", "HEAD", ""}) {
    HttpRequest r = valid_request();
    r.method = method;
    const HttpResponse reply = answer(r);
    EXPECT_EQ(reply.status, 405) << method;
    EXPECT_EQ(reply.body, "only POST and OPTIONS are allowed") << method;
    EXPECT_EQ(header(reply, "Content-Type"), "text/plain") << method;
  }
  // A POST for a web view that is gone fails with 500, unlike the preflight above.
  const HttpResponse gone = answer(valid_request(), false);
  EXPECT_EQ(gone.status, 500);
  EXPECT_EQ(gone.body, "failed to acquire webview reference");
}

TEST_F(SchemeTest, RefusalsFromTheStore) {
  struct Case { std::string path, text; };
  // The key is the percent-decoded path. %20 at the end leaves a second space before "not",
  // everything from '?' on is dropped, an invalid escape such as %zz stays literal, and each byte
  // that is not UTF-8 becomes U+FFFD (EF BF BD).
  const std::vector<Case> cases = {
      {"plugin%3Awindow%7Cset_title", "Command plugin:window|set_title not allowed by ACL"},
      {"plugin%3Awindow%7Cstart_dragging", "Command plugin:window|start_dragging not allowed by ACL"},
      {"plugin%3Awindow%7Cinternal_toggle_maximize",
       "Command plugin:window|internal_toggle_maximize not allowed by ACL"},
      {"plugin:event|listen", "Command plugin:event|listen not allowed by ACL"},
      // An empty key leaves two spaces.
      {"", "Command  not allowed by ACL"},
      // A group without a command is still a group command.
      {"plugin%3Awindow", "Command plugin:window not allowed by ACL"},
      // An application command from a remote page.
      {"greet", "Command greet not allowed by ACL"},
      // Near misses of the channel-fetch key get no exemption.
      {"plugin%3Atorvanel-channel%7CFetch", "Command plugin:torvanel-channel|Fetch not allowed by ACL"},
      {"plugin%3ATorvanel-channel%7Cfetch", "Command plugin:Torvanel-channel|fetch not allowed by ACL"},
      {"plugin%3Atorvanel-channel%7Cfetch%7C", "Command plugin:torvanel-channel|fetch| not allowed by ACL"},
      {"plugin%3Atorvanel-channel%7Cfetchx", "Command plugin:torvanel-channel|fetchx not allowed by ACL"},
      {"plugin%3Atorvanel-channel%7Cfetch%20", "Command plugin:torvanel-channel|fetch  not allowed by ACL"},
      // Percent-decoding, with bytes that are not UTF-8 replaced; the query is not part of the key.
      {"a%20b%22c", "Command a b\\\"c not allowed by ACL"},
      {"%FF%C3", "Command \xEF\xBF\xBD\xEF\xBF\xBD not allowed by ACL"},
      {"x?y=1", "Command x not allowed by ACL"},
      {"%zz", "Command %zz not allowed by ACL"},
      // A long key comes back cut to 200 bytes on a character boundary, like every echo.
      {std::string(195, 'k') + "%C3%A9%C3%A9" + std::string(1000, 'k'),
       "Command " + std::string(195, 'k') + "\xC3\xA9\xE2\x80\xA6 not allowed by ACL"},
  };
  // For the long key, 195 k and one é make 197 bytes, and the three-byte ellipsis brings that to
  // exactly 200. The second é would pass the limit, so it is dropped.
  for (const Case& c : cases) expect_refusal(valid_request(c.path), c.text, c.path);
}

TEST_F(SchemeTest, ChannelFetch) {
  const std::string fetch = "plugin%3Atorvanel-channel%7Cfetch";
  struct Case { std::optional<std::string> id; std::string text; };
  // The id must be a decimal number from 0 to 4294967295, with an optional leading plus. Anything
  // else, or no header, reads as missing; a good id reaches the lookup and finds no data.
  const std::vector<Case> cases = {
      {std::nullopt, "missing channel id header"},
      {"", "missing channel id header"},
      {"abc", "missing channel id header"},
      {"-1", "missing channel id header"},
      {"4294967296", "missing channel id header"},
      {"7", "data not found"},
      {"+7", "data not found"},
      {"4294967295", "data not found"},
  };
  for (const Case& c : cases) {
    HttpRequest r = valid_request(fetch);
    if (c.id) r = with(r, "torvanel-channel-id", *c.id);   // names match in any case
    expect_refusal(r, c.text, c.id.value_or("<none>"));
  }
  // Exempt from the check from any page, local or remote.
  expect_refusal(with(valid_request(fetch), "Origin", "http://torvanel.localhost"),
                 "missing channel id header", "local");
}

// From the app's own origin an application command passes the ACL and fails only at the lookup,
// while a plugin group command is still refused.
TEST_F(SchemeTest, LocalPages) {
  const HttpRequest local = with(valid_request(), "Origin", "http://torvanel.localhost");
  expect_refusal(with(valid_request("greet"), "Origin", "http://torvanel.localhost"),
                 "Command greet not found", "local application command");
  expect_refusal(local, "Command plugin:window|set_title not allowed by ACL", "local group command");
  // Only the own origin with the window's scheme (http: it does not ask for https) and no port is
  // local.
  ASSERT_FALSE(context::create().windows.front().useHttpsScheme);
  // An https scheme, a port, a subdomain or another localhost host each make the origin remote.
  for (const char* origin : {"https://torvanel.localhost", "http://torvanel.localhost:8080",
                             "http://x.torvanel.localhost", "http://ipc.localhost"}) {
    expect_refusal(with(valid_request("greet"), "Origin", origin), "Command greet not allowed by ACL",
                   origin);
  }
}

// The checks run in a fixed order (content type, invoke key, Origin, callback, error, then body),
// and the first failure is reported. Each "before" case breaks two steps and expects the earlier
// step's text.
TEST_F(SchemeTest, ParsingStepsInOrder) {
  const std::string key = "Torvanel-Invoke-Key";
  const std::string numeric_callback = "Torvanel-Callback header value must be a numeric string";
  const std::string numeric_error = "Torvanel-Error header value must be a numeric string";
  struct Case { std::string label; HttpRequest request; std::string text; };
  const HttpRequest v = valid_request();
  // A header value with a byte outside printable ASCII "must be a string". Ids refuse empty,
  // sign-only, negative and hex values, and anything above 4294967295. An opaque "null" Origin is
  // not a valid URL.
  const std::vector<Case> cases = {
      {"content type not a media type", with(v, "Content-Type", "json"), "unknown content type"},
      {"content type with a bad parameter", with(v, "Content-Type", "application/json; x"),
       "unknown content type"},
      {"content type not implemented", with(v, "Content-Type", "text/html"),
       "content type text/html is not implemented"},
      {"content type before the key", without(with(v, "Content-Type", "a b"), key),
       "unknown content type"},
      {"key missing", without(v, key), "missing Torvanel-Invoke-Key header"},
      {"key not text", with(v, key, "caf\xC3\xA9"), "Torvanel-Invoke-Key header value must be a string"},
      {"key before Origin", without(without(v, key), "Origin"), "missing Torvanel-Invoke-Key header"},
      {"Origin missing", without(v, "Origin"), "missing Origin header"},
      {"Origin not text", with(v, "Origin", "https://\x01"), "Origin header value must be a string"},
      {"Origin opaque", with(v, "Origin", "null"), "Origin header is not a valid URL"},
      {"Origin relative", with(v, "Origin", "/shop"), "Origin header is not a valid URL"},
      {"Origin before callback", without(without(v, "Origin"), "Torvanel-Callback"),
       "missing Origin header"},
      {"callback missing", without(v, "Torvanel-Callback"), "missing Torvanel-Callback header"},
      {"callback not text", with(v, "Torvanel-Callback", "7\x7f"),
       "Torvanel-Callback header value must be a string"},
      {"callback empty", with(v, "Torvanel-Callback", ""), numeric_callback},
      {"callback negative", with(v, "Torvanel-Callback", "-1"), numeric_callback},
      {"callback plus only", with(v, "Torvanel-Callback", "+"), numeric_callback},
      {"callback too large", with(v, "Torvanel-Callback", "4294967296"), numeric_callback},
      {"callback hex", with(v, "Torvanel-Callback", "0x10"), numeric_callback},
      {"callback before error", without(with(v, "Torvanel-Callback", "x"), "Torvanel-Error"),
       numeric_callback},
      {"error missing", without(v, "Torvanel-Error"), "missing Torvanel-Error header"},
      {"error not text", with(v, "Torvanel-Error", "\xFF"), "Torvanel-Error header value must be a string"},
      {"error too large", with(v, "Torvanel-Error", "99999999999999999999"), numeric_error},
      {"error before body", [&] {
         // An empty error id and a broken body: the id error wins, which shows the body is read
         // last.
         HttpRequest r = with(v, "Torvanel-Error", "");
         r.body = "{";
         return r;
       }(), numeric_error},
  };
  for (const Case& c : cases) expect_malformed(c.request, c.text, c.label);
}

// Every request here is well-formed and ends at the ACL refusal, which shows its form was
// accepted.
TEST_F(SchemeTest, BodiesAndAcceptedForms) {
  const std::string refused = "Command plugin:window|set_title not allowed by ACL";
  struct Case { std::string label; HttpRequest request; };
  const HttpRequest v = valid_request();
  auto body = [](HttpRequest r, std::string b) {
    r.body = std::move(b);
    return r;
  };
  // Ids may carry a plus and leading zeros (0004294967295 is the largest allowed). The media type
  // matches in any case, with spaces and parameters. With no content type, or one that is not
  // text, the body is taken as raw bytes and never parsed, so "{" passes.
  const std::vector<Case> cases = {
      {"plain", v},
      {"ids with plus and zeros", with(with(v, "Torvanel-Callback", "+7"), "Torvanel-Error", "0004294967295")},
      {"empty JSON body", body(v, "")},
      {"JSON with parameters", with(v, "Content-Type", " Application/JSON ; charset=\"utf-8\"")},
      {"no content type takes raw bytes", body(without(v, "Content-Type"), "\x01\x02not json")},
      {"content type not text takes raw bytes", body(with(v, "Content-Type", "text/\xC3\xA9"), "{")},
      {"raw bytes", body(with(v, "Content-Type", "application/octet-stream"), std::string("\0\1", 2))},
      {"header names in any case", [&] {
         HttpRequest r = valid_request();
         for (auto& [n, value] : r.headers) {
           // Lower-cases every header name to show that names match in any case.
           for (char& ch : n) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
         }
         return r;
       }()},
      {"first of two headers", with(v, "torvanel-callback", "not a number")},
      {"deep JSON", body(v, std::string(200000, '[') + std::string(200000, ']'))},
  };
  for (const Case& c : cases) expect_refusal(c.request, refused, c.label);

  // The JSON reader's own text.
  struct Bad { std::string body, text; };
  // Columns count bytes. In the last body '[' and '"' take columns 1 and 2 and the 2^20 x's run to
  // 1048578, so the 0x01 byte is column 1048579.
  const std::string at = "JSON syntax error at line 1, column ";
  for (const Bad& bad : std::vector<Bad>{
           {"{", at + "2: unexpected end of input"},
           {" ", at + "2: unexpected end of input"},
           {"{}x", at + "3: unexpected text after the value"},
           {"\"\xFF\"", at + "2: invalid UTF-8 in a string"},
           {"[\"\\ud800\"]", at + "3: a high surrogate escape without a low surrogate after it"},
           {"[\"" + std::string(1 << 20, 'x') + "\x01\"]", at + "1048579: control character in a string"},
       }) {
    expect_malformed(body(v, bad.body), bad.text, bad.body.substr(0, 20));
  }
}

// "content type " is 13 bytes, so 184 bytes of the type make 197, and the three-byte ellipsis
// brings it to 200.
TEST_F(SchemeTest, EchoedTextsAreShort) {
  // The one text that quotes the request: cut to 200 bytes, marked as cut.
  const std::string type = "text/" + std::string(1000, 'x');
  expect_malformed(with(valid_request(), "Content-Type", type),
                   "content type " + type.substr(0, 184) + "\xE2\x80\xA6", "long content type");
}

// Answered, so nothing goes on to the network, yet unreadable: no CORS headers, no body.
void expect_unreadable(const HttpResponse& reply, const std::string& what) {
  // Without Access-Control-Allow-Origin the page's fetch cannot read even this status.
  EXPECT_EQ(reply.status, 403) << what;
  EXPECT_TRUE(reply.headers.empty()) << what;
  EXPECT_TRUE(reply.body.empty()) << what;
}

TEST_F(SchemeTest, WrongKeyGetsNothingThePageCanReadAndLogsNoKey) {
  ErrorLines errors;
  // A key that differs in its last byte, lacks that byte, is empty or has one byte too many is
  // refused the same way.
  for (const std::string& wrong :
       {std::string("rM<k/9Zq+2@x]Wv1^T(b"), std::string("rM<k/9Zq+2@x]Wv1^T("), std::string(""),
        kKey + "x"}) {
    expect_unreadable(bridge.handle_scheme_request(with(valid_request(), "Torvanel-Invoke-Key", wrong), true),
                      wrong);
  }
  // The channel-fetch command is exempt from the access rules, not from the key.
  expect_unreadable(bridge.handle_scheme_request(
                        with(valid_request("plugin%3Atorvanel-channel%7Cfetch"), "Torvanel-Invoke-Key", "k"),
                        true),
                    "channel fetch");
  // Five lines: one for each of the four wrong keys and one for the channel fetch.
  ASSERT_EQ(ErrorLines::lines().size(), 5u);
  for (const std::string& line : ErrorLines::lines()) {
    EXPECT_EQ(line.find(kKey.substr(0, 8)), std::string::npos) << line;
    // Each logged line holds exactly one line break, so each refusal stays a single log line.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
  }
}

}  // namespace
}  // namespace cart::bridge
