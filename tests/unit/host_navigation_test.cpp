#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/page/navigation.hpp"

namespace cart::host {
namespace {

struct Case {
  const char* name;
  std::string address;
  bool webview_open;
  std::vector<bool> answers;      // one hook per entry: what it answers
  bool allowed;
  std::vector<std::string> asked; // hooks asked, in order
};

TEST(NavigationDecision, Table) {
  const std::vector<Case> cases = {
      {"no hooks", "https://shop.torvanel.com/", true, {}, true, {}},
      {"all allow, asked in order", "https://other.example/page", true, {true, true, true}, true,
       {"g0", "g1", "g2"}},
      {"first refusal cancels and stops", "https://other.example/", true, {true, false, true},
       false, {"g0", "g1"}},
      {"refusal by the first hook", "https://other.example/", true, {false, true}, false, {"g0"}},
      {"not a URL is allowed unasked", "not a url", true, {false}, true, {}},
      {"empty address is allowed unasked", "", true, {false}, true, {}},
      {"unknown web view is allowed unasked", "https://other.example/", false, {false}, true, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> asked;
    std::vector<NavigationHook> hooks;
    for (std::size_t i = 0; i < c.answers.size(); ++i) {
      const std::string group = "g" + std::to_string(i);
      const bool answer = c.answers[i];
      hooks.push_back({group, [&asked, group, answer](std::string_view, const url::Url&) {
                         asked.push_back(group);
                         return answer;
                       }});
    }
    EXPECT_EQ(navigation_allowed(c.address, "main", c.webview_open, hooks), c.allowed) << c.name;
    EXPECT_EQ(asked, c.asked) << c.name;
  }
}

TEST(NavigationDecision, HookSeesLabelAndParsedAddress) {
  std::string label, href;
  const std::vector<NavigationHook> hooks = {
      {"window", [&](std::string_view l, const url::Url& u) {
         label = std::string(l);
         href = u.href();
         return true;
       }}};
  EXPECT_TRUE(navigation_allowed("HTTPS://Shop.Torvanel.com/a/../b?q#f", "main", true, hooks));
  EXPECT_EQ(label, "main");
  EXPECT_EQ(href, "https://shop.torvanel.com/b?q#f");
}

TEST(NavigationDecision, BuiltInGroupsLetEveryNavigationProceed) {
  for (const char* address : {"https://shop.torvanel.com/", "https://elsewhere.example/x",
                              "http://torvanel.localhost/", "mailto:a@b.c", "%%"}) {
    EXPECT_TRUE(navigation_allowed(address, "main", true, builtin_navigation_hooks())) << address;
  }
}

TEST(PageLoadNotice, EveryHookInOrder) {
  std::vector<std::string> seen;
  std::vector<PageLoadHook> hooks;
  for (const char* group : {"a", "b"}) {
    hooks.push_back({group, [&seen, group](std::string_view label, PageLoad e, std::string_view u) {
                       seen.push_back(std::string(group) + ":" + std::string(label) + ":" +
                                      (e == PageLoad::Started ? "started" : "finished") + ":" +
                                      std::string(u));
                     }});
  }
  notify_page_load(PageLoad::Started, "https://shop.torvanel.com/", "main", hooks);
  notify_page_load(PageLoad::Finished, "https://shop.torvanel.com/", "main", hooks);
  EXPECT_EQ(seen, (std::vector<std::string>{"a:main:started:https://shop.torvanel.com/",
                                            "b:main:started:https://shop.torvanel.com/",
                                            "a:main:finished:https://shop.torvanel.com/",
                                            "b:main:finished:https://shop.torvanel.com/"}));
}

}  // namespace
}  // namespace cart::host
