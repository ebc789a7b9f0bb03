/*
 * Checks decide_theme against a table of named input cases, then checks which frame dark-mode
 * mechanism frame_dark_mode picks for several Windows build numbers. The rows show the rules the
 * decision keeps. A forced theme wins, but on a build without dark mode every row gives light. A
 * readable apps value wins over the system's own answer. High contrast turns an unforced dark into
 * light. A build below 17763, or the unknown build 0, gives light in every row.
 */
#include <gtest/gtest.h>

#include <vector>

#include "host/window/theme.hpp"

namespace cart::host {
namespace {

// A Windows 11 build number, well above both dark-mode boundaries, so the build never limits the
// outcome in the rows that use it.
constexpr std::uint32_t kWin11 = 22631;

TEST(ThemeDecision, Table) {
  struct Case {
    const char* name;
    // Fields in order, as the rows fill them: a forced theme, the Windows build, the apps value (1
    // light, 0 dark), the system's own dark answer, and whether high contrast is on.
    ThemeInputs in;
    Theme expected;
  };
  const std::vector<Case> cases = {
      {"apps light", {std::nullopt, kWin11, 1u, std::nullopt, false}, Theme::Light},
      {"apps dark", {std::nullopt, kWin11, 0u, std::nullopt, false}, Theme::Dark},
      {"registry wins over the system answer", {std::nullopt, kWin11, 1u, true, false}, Theme::Light},
      {"unreadable value: system says dark", {std::nullopt, kWin11, std::nullopt, true, false}, Theme::Dark},
      {"unreadable value: system says light", {std::nullopt, kWin11, std::nullopt, false, false}, Theme::Light},
      {"unreadable value, no system answer", {std::nullopt, kWin11, std::nullopt, std::nullopt, false},
       Theme::Light},
      {"high contrast turns dark light", {std::nullopt, kWin11, 0u, std::nullopt, true}, Theme::Light},
      {"high contrast with the system's dark", {std::nullopt, kWin11, std::nullopt, true, true}, Theme::Light},
      {"first build with dark mode", {std::nullopt, 17763, 0u, std::nullopt, false}, Theme::Dark},
      {"build without dark mode", {std::nullopt, 17762, 0u, true, false}, Theme::Light},
      {"unknown Windows version", {std::nullopt, 0, 0u, true, false}, Theme::Light},
      {"forced dark", {Theme::Dark, kWin11, 1u, std::nullopt, false}, Theme::Dark},
      {"forced dark ignores high contrast", {Theme::Dark, kWin11, 1u, std::nullopt, true}, Theme::Dark},
      {"forced light", {Theme::Light, kWin11, 0u, true, false}, Theme::Light},
      {"forced dark without dark mode", {Theme::Dark, 17134, 0u, std::nullopt, false}, Theme::Light},
  };
  // Each row's name goes into the failure message, so a failing row can be identified without an
  // index.
  for (const auto& c : cases) EXPECT_EQ(decide_theme(c.in), c.expected) << c.name;
}

TEST(FrameTheme, AttributeByBuild) {
  struct Case {
    std::uint32_t build;
    FrameDarkMode expected;
  };
  // Each pair sits on both sides of a boundary: 17763 is the first build using attribute 19, and
  // 18986 the first using attribute 20.
  const Case cases[] = {
      {17134, FrameDarkMode::WindowProperty}, {17762, FrameDarkMode::WindowProperty},
      {17763, FrameDarkMode::DwmAttribute19}, {18985, FrameDarkMode::DwmAttribute19},
      {18986, FrameDarkMode::DwmAttribute20}, {kWin11, FrameDarkMode::DwmAttribute20},
  };
  for (const Case& c : cases) EXPECT_EQ(frame_dark_mode(c.build), c.expected) << c.build;
}

}  // namespace
}  // namespace cart::host
