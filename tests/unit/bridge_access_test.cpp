// The built-in command groups against the access decision, the key comparison, the per-launch key
// and the page script the host injects.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/access.hpp"
#include "bridge/bridge.hpp"
#include "bridge/launch_key.hpp"
#include "context/access_rules.hpp"
#include "bridge_support.hpp"

namespace cart::bridge {
namespace {

using namespace testing;

// Every command of every built-in group, as a page names it, is refused from the store and from
// the application's own origin alike: the compiled rules grant nothing.
TEST(BuiltInGroups, EveryCommandIsRefusedFromAnyPage) {
  ASSERT_TRUE(context::kSettings.security.capabilities.empty());
  const Bridge bridge(kKey);
  for (const context::CommandGroup& group : context::command_groups()) {
    const std::string prefix = "plugin:" + std::string(group.name.substr(std::string_view("core:").size())) + "|";
    for (std::string_view command : group.commands) {
      const std::string key = prefix + std::string(command);
      for (const char* origin : {"https://shop.torvanel.com", "http://torvanel.localhost"}) {
        const HttpResponse reply = bridge.handle_scheme_request(with(valid_request(key), "Origin", origin), true);
        EXPECT_EQ(reply.body, "\"Command " + key + " not allowed by ACL\"") << origin;
      }
    }
  }
}

TEST(BuiltInGroups, EachCommandOnceDefaultSetsFirst) {
  // In the order in which the "core" group's default set gathers theirs.
  struct Case { std::string_view group; std::size_t commands, defaults; };
  const std::vector<Case> cases = {
      {"core:path", 8, 8},   {"core:event", 4, 4},      {"core:window", 79, 28},
      {"core:webview", 18, 4}, {"core:app", 16, 6},     {"core:image", 5, 5},
      {"core:resources", 1, 1}, {"core:menu", 22, 22},  {"core:tray", 12, 12},
  };
  const auto groups = context::command_groups();
  ASSERT_EQ(groups.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const context::CommandGroup& g = groups[i];
    EXPECT_EQ(g.name, cases[i].group);
    EXPECT_EQ(g.commands.size(), cases[i].commands) << g.name;
    EXPECT_EQ(g.default_set().size(), cases[i].defaults) << g.name;
    std::set<std::string_view> unique(g.commands.begin(), g.commands.end());
    EXPECT_EQ(unique.size(), g.commands.size()) << g.name;
  }
  auto has = [](std::span<const std::string_view> list, std::string_view c) {
    return std::find(list.begin(), list.end(), c) != list.end();
  };
  const context::CommandGroup& window = groups[2];
  // The drag-region script's two commands: the double click's is in the default set.
  EXPECT_TRUE(has(window.default_set(), "internal_toggle_maximize"));
  EXPECT_TRUE(has(window.commands, "start_dragging"));
  EXPECT_FALSE(has(window.default_set(), "start_dragging"));
  EXPECT_FALSE(has(window.default_set(), "set_title"));
  EXPECT_EQ(std::vector<std::string_view>(groups[1].commands.begin(), groups[1].commands.end()),
            (std::vector<std::string_view>{"emit", "emit_to", "listen", "unlisten"}));
  EXPECT_EQ(groups[6].commands.front(), "close");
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
  const std::string script = Bridge(kKey).page_script();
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

  // The direct pattern, and no statement that freezes the page's prototype.
  EXPECT_EQ(context::kSettings.security.pattern, "brownfield");
  EXPECT_NE(script.find("{ pattern: 'brownfield' }"), std::string::npos);
  EXPECT_FALSE(context::kSettings.security.freeze_prototype);
  EXPECT_EQ(script.find("Object.freeze(Object.prototype"), std::string::npos);

  for (std::string_view name : {kKeyHeader, kCallbackHeader, kErrorHeader, kReplyHeader, kKeyMember,
                                kShellFlag, kBridgeObject, kPatternMember, kSerializeHook,
                                std::string_view("http://${protocol}.localhost/")}) {
    EXPECT_NE(script.find(name), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace cart::bridge
