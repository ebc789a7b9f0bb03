// The navigation decision.
#include <gtest/gtest.h>

#include "host/page/navigation.hpp"

namespace cart::host {
namespace {

// No command group refuses a navigation and the application installs no handler: every address
// proceeds, whether it parses or not.
TEST(NavigationDecision, EveryNavigationProceeds) {
  for (const char* address : {"https://shop.torvanel.com/", "https://elsewhere.example/x",
                              "http://torvanel.localhost/", "mailto:a@b.c", "%%", "not a url", ""}) {
    EXPECT_TRUE(navigation_allowed(address)) << address;
  }
}

}  // namespace
}  // namespace cart::host
