// The access lookup with rules that do grant something, the key comparison, the per-launch key
// and the page script the host injects.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/access.hpp"
#include "bridge/bridge.hpp"
#include "bridge/launch_key.hpp"
#include "bridge_support.hpp"

namespace cart::bridge {
namespace {

using namespace testing;
using context::ExecutionContext;
using context::Grant;

Grant remote(std::string pattern, std::vector<std::string> windows,
             std::vector<std::string> webviews = {}) {
  return {{ExecutionContext::Kind::Remote, std::move(pattern)}, std::move(windows),
          std::move(webviews), std::nullopt};
}
Grant local(std::vector<std::string> windows) {
  return {{ExecutionContext::Kind::Local, ""}, std::move(windows), {}, std::nullopt};
}

TEST(Glob, Table) {
  struct Case { std::string_view pattern, text; bool match; };
  const std::vector<Case> cases = {
      {"main", "main", true},       {"main", "mainx", false},     {"ma*", "main", true},
      {"*", "", true},              {"?", "", false},             {"m?in", "main", true},
      {"*n", "main", true},         {"*a*n*", "main", true},      {"*x*", "main", false},
      {"https://shop.torvanel.com/*", "https://shop.torvanel.com/", true},
      {"https://shop.torvanel.com/*", "https://shop.torvanel.com.evil.test/", false},
      {"https://*.torvanel.com/*", "https://shop.torvanel.com/a", true},
      {"", "", true},               {"", "a", false},
  };
  for (const Case& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
  // Many stars against a long miss stays fast (no exponential backtracking).
  EXPECT_FALSE(glob_match("*a*a*a*a*a*a*a*a*b", std::string(20000, 'a')));
}

class GrantTest : public ::testing::Test {
protected:
  context::Context ctx = context::create();
  std::string refused(const std::string& cmd) { return "\"Command " + cmd + " not allowed by ACL\""; }
  std::string passed(const std::string& cmd) { return "\"Command " + cmd + " not found\""; }

  std::string body(const HttpRequest& r, std::string_view label = "main") {
    Bridge bridge(ctx, kKey);
    return bridge.handle_scheme_request(r, label, true).body;
  }
};

TEST_F(GrantTest, CompiledRulesAreEmpty) {
  const context::AccessRules& rules = ctx.access_rules;
  EXPECT_TRUE(rules.granted.empty());
  EXPECT_TRUE(rules.denied.empty());
  EXPECT_TRUE(rules.command_scopes.empty());
  EXPECT_TRUE(rules.global_scopes.empty());
  EXPECT_FALSE(rules.has_app_manifest);
}

TEST_F(GrantTest, LookupDecidesWhetherTheAclLetsACommandThrough) {
  // A command that passes the rules reaches the command table, which has nothing to run.
  const std::string cmd = "plugin:window|set_title";
  const HttpRequest store = valid_request("plugin%3Awindow%7Cset_title");
  const HttpRequest local_page = with(store, "Origin", "http://torvanel.localhost");

  struct Case { std::string label; std::vector<Grant> grants, denies; HttpRequest request; std::string_view webview; bool passes; };
  const std::vector<Case> cases = {
      {"remote grant by window", {remote("https://shop.torvanel.com/*", {"ma*"})}, {}, store, "main", true},
      {"remote grant by web view", {remote("https://shop.torvanel.com/*", {}, {"main"})}, {}, store, "main", true},
      {"labels do not match", {remote("https://shop.torvanel.com/*", {"other"}, {"other"})}, {}, store, "main", false},
      {"other label", {remote("https://shop.torvanel.com/*", {"main"})}, {}, store, "second", false},
      {"URL does not match", {remote("https://other.test/*", {"main"})}, {}, store, "main", false},
      {"local grant, remote page", {local({"main"})}, {}, store, "main", false},
      {"local grant, local page", {local({"*"})}, {}, local_page, "main", true},
      {"remote grant, local page", {remote("*", {"*"})}, {}, local_page, "main", false},
      {"deny wins", {remote("*", {"*"})}, {remote("https://shop.torvanel.com/*", {})}, store, "main", false},
      {"deny for another context", {remote("*", {"*"})}, {local({})}, store, "main", true},
  };
  for (const Case& c : cases) {
    ctx.access_rules.granted = {{cmd, c.grants}};
    ctx.access_rules.denied = {};
    if (!c.denies.empty()) ctx.access_rules.denied = {{cmd, c.denies}};
    EXPECT_EQ(body(c.request, c.webview), c.passes ? passed(cmd) : refused(cmd)) << c.label;
  }

  // A grant names one command key exactly.
  ctx.access_rules.granted = {{cmd, {remote("*", {"*"})}}};
  ctx.access_rules.denied = {};
  EXPECT_EQ(body(valid_request("plugin%3Awindow%7Cset_titles")), refused("plugin:window|set_titles"));
}

TEST_F(GrantTest, ApplicationManifestGuardsLocalApplicationCommands) {
  const HttpRequest local_greet = with(valid_request("greet"), "Origin", "http://torvanel.localhost");
  EXPECT_EQ(body(local_greet), passed("greet"));
  ctx.access_rules.has_app_manifest = true;
  EXPECT_EQ(body(local_greet), refused("greet"));
  ctx.access_rules.granted = {{"greet", {local({"main"})}}};
  EXPECT_EQ(body(local_greet), passed("greet"));
}

TEST(Keys, ConstantTimeComparison) {
  EXPECT_TRUE(keys_equal(kKey, kKey));
  EXPECT_FALSE(keys_equal(kKey, ""));
  EXPECT_FALSE(keys_equal("", kKey));
  EXPECT_FALSE(keys_equal(kKey, kKey.substr(0, 19) + "b"));
  EXPECT_FALSE(keys_equal(kKey, "x" + kKey.substr(1)));
  EXPECT_FALSE(keys_equal(kKey, kKey + std::string(1, '\0')));
}

TEST(LaunchKey, SixteenBytesGiveTwentyZ85Characters) {
  // ZeroMQ's reference vector, twice over.
  const std::array<std::uint8_t, 16> bytes = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B,
                                              0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(make_launch_key(bytes), "HelloWorldHelloWorld");
  const std::array<std::uint8_t, 16> ones = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_EQ(make_launch_key(ones), "00001000010000100001");
  const std::array<std::uint8_t, 16> high = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(make_launch_key(high), "%nSc0%nSc0%nSc0%nSc0");
}

TEST(PageScript, KeySubstitutedAsLiteralAndNamesShared) {
  const context::Context ctx = context::create();
  const std::string script = Bridge(ctx, kKey).page_script();
  EXPECT_EQ(script.find("__TORVANEL_INVOKE_KEY__"), std::string::npos);
  // One literal, with '<' escaped so that no "</" sequence appears.
  const std::string literal = "\"rM\\u003ck/9Zq+2@x]Wv1^T(a\"";
  ASSERT_NE(script.find(literal), std::string::npos);
  EXPECT_EQ(script.find(literal, script.find(literal) + 1), std::string::npos);

  // Apart from the key, the host injects the file exactly as it ships.
  std::ifstream in(std::string(CART_SOURCE_DIR) + "/bridge/bridge.js", std::ios::binary);
  std::stringstream file;
  file << in.rdbuf();
  std::string expected = file.str();
  expected.replace(expected.find(kKeyPlaceholder), kKeyPlaceholder.size(), literal);
  EXPECT_EQ(script, expected);

  for (std::string_view name : {kKeyHeader, kCallbackHeader, kErrorHeader, kReplyHeader, kKeyMember,
                                kShellFlag, kBridgeObject, kPatternMember, kSerializeHook,
                                std::string_view("http://${protocol}.localhost/")}) {
    EXPECT_NE(script.find(name), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace cart::bridge
