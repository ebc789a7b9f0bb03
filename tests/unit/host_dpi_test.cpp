#include <gtest/gtest.h>

#include <vector>

#include "host/window/dpi.hpp"

namespace cart::host {
namespace {

TEST(DpiAwareness, TriesInOrderAndStopsAtTheFirstAccepted) {
  std::vector<DpiAttempt> tried;
  auto accepted = first_accepted_dpi_attempt([&](DpiAttempt a) {
    tried.push_back(a);
    return a == DpiAttempt::PerMonitorShcore;
  });
  EXPECT_EQ(accepted, DpiAttempt::PerMonitorShcore);
  EXPECT_EQ(tried, (std::vector<DpiAttempt>{DpiAttempt::PerMonitorV2Context, DpiAttempt::PerMonitorContext,
                                            DpiAttempt::PerMonitorShcore}));
  tried.clear();
  EXPECT_EQ(first_accepted_dpi_attempt([&](DpiAttempt a) {
              tried.push_back(a);
              return false;
            }),
            std::nullopt);
  EXPECT_EQ(tried.size(), 4u);
  EXPECT_EQ(tried.back(), DpiAttempt::SystemAware);
}

}  // namespace
}  // namespace cart::host
