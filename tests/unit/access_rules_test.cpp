// The permission manifests of the built-in command groups.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "context/access_rules.hpp"

namespace cart::context {
namespace {

// Linear search with exact string equality, so "allow-emit" does not match "allow-emit_to".
bool has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

TEST(GroupManifests, EveryGroupAllowsAndDeniesEachOfItsCommands) {
  const std::vector<std::string> groups = {
      "core",      "core:app",  "core:event", "core:image",   "core:menu",
      "core:path", "core:resources", "core:tray", "core:webview", "core:window"};
  // The expected list is in sorted order, so this also pins the order in which group_manifests()
  // yields its entries.
  const auto& manifests = group_manifests();
  std::vector<std::string> names;
  for (const auto& [name, manifest] : manifests) names.push_back(name);
  EXPECT_EQ(names, groups);
  for (const auto& [group, m] : manifests) {
    EXPECT_EQ(m.group, group);
    EXPECT_EQ(m.default_set.identifier, "default") << group;
    EXPECT_EQ(m.default_set.description, "") << group;
    // One allow- and one deny- per command, each command once.
    ASSERT_EQ(m.permissions.size() % 2, 0u) << group;
    std::set<std::string> commands;
    for (std::size_t i = 0; i < m.permissions.size(); i += 2) {
      // Six is the length of "allow-": "allow-emit" gives "emit", and the next entry must then be
      // "deny-emit". A list that puts the deny entry first fails both checks.
      const std::string command = m.permissions[i].substr(6);
      EXPECT_EQ(m.permissions[i], "allow-" + command) << group;
      EXPECT_EQ(m.permissions[i + 1], "deny-" + command) << group;
      EXPECT_FALSE(command.empty()) << group;
      // insert reports false for a command already seen, so a command listed twice fails with its
      // name.
      EXPECT_TRUE(commands.insert(command).second) << group << " " << command;
    }
    // "core" only gathers the other groups' default sets; every other group has commands, and its
    // default set only allows the group's own.
    if (group == "core") continue;
    EXPECT_FALSE(commands.empty()) << group;
    // Each default-set member must be one of the group's own permission names, such as
    // "allow-emit", not a command name or another group's set.
    for (const std::string& member : m.default_set.permissions)
      EXPECT_TRUE(has(m.permissions, member)) << group << " " << member;
  }
}

TEST(GroupManifests, NamedCommandsAndCoreDefaultOrder) {
  const auto& manifests = group_manifests();
  // Unlike the group list above, this order is not alphabetical; it follows the order the command
  // groups are declared in.
  EXPECT_EQ(manifests.at("core").default_set.permissions,
            (std::vector<std::string>{"core:path:default", "core:event:default",
                                      "core:window:default", "core:webview:default",
                                      "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default",
                                      "core:tray:default"}));
  EXPECT_EQ(manifests.at("core:event").permissions,
            (std::vector<std::string>{"allow-emit", "deny-emit", "allow-emit_to", "deny-emit_to",
                                      "allow-listen", "deny-listen", "allow-unlisten",
                                      "deny-unlisten"}));
  EXPECT_EQ(manifests.at("core:resources").permissions,
            (std::vector<std::string>{"allow-close", "deny-close"}));
  // Both the allow and the deny entry are required for each of these three commands.
  for (const char* command : {"start_dragging", "internal_toggle_maximize", "set_title"}) {
    EXPECT_TRUE(has(manifests.at("core:window").permissions, std::string("allow-") + command));
    EXPECT_TRUE(has(manifests.at("core:window").permissions, std::string("deny-") + command));
  }
}

}  // namespace
}  // namespace cart::context
