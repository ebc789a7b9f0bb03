#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "host/window/dpi.hpp"

namespace cart::host {
namespace {

// Most capable first: the compiled order beside the intended one.
TEST(DpiAwareness, AttemptOrder) {
  const std::array<DpiAttempt, 4> intended = {DpiAttempt::PerMonitorV2Context, DpiAttempt::PerMonitorContext,
                                              DpiAttempt::PerMonitorShcore, DpiAttempt::SystemAware};
  EXPECT_EQ(kDpiAttempts, intended);
}

// The first attempt the system accepts ends the search; none accepted is not an error.
TEST(DpiAwareness, StopsAtTheFirstAccepted) {
  std::vector<DpiAttempt> tried;
  const auto accepting = [&](DpiAttempt accepted) {
    return [&tried, accepted](DpiAttempt a) {
      tried.push_back(a);
      return a == accepted;
    };
  };
  EXPECT_EQ(first_accepted_dpi_attempt(accepting(DpiAttempt::PerMonitorShcore)), DpiAttempt::PerMonitorShcore);
  EXPECT_EQ(tried, (std::vector<DpiAttempt>(kDpiAttempts.begin(), kDpiAttempts.begin() + 3)));
  tried.clear();
  EXPECT_EQ(first_accepted_dpi_attempt([&](DpiAttempt a) {
              tried.push_back(a);
              return false;
            }),
            std::nullopt);
  EXPECT_EQ(tried, (std::vector<DpiAttempt>(kDpiAttempts.begin(), kDpiAttempts.end())));
}

}  // namespace
}  // namespace cart::host
