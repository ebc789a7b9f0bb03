#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/page/recovery.hpp"

namespace cart::host {
namespace {

// Each row: the reports in order (kind, or -1 for a completed navigation), and what each report
// asks for.
struct Case {
  const char* name;
  std::vector<int> reports;
  std::vector<Recovery> expected;
};

TEST(RecoveryPolicy, AnswersEachKindOfFailure) {
  constexpr int kNavigation = -1;
  const Case cases[] = {
      {"browser exit recreates", {0}, {Recovery::Recreate}},
      {"renderer exit reloads at once", {1}, {Recovery::Reload}},
      {"a hang reported once waits", {2}, {Recovery::None}},
      {"a hang reported twice in a row reloads", {2, 2}, {Recovery::None, Recovery::Reload}},
      {"a completed navigation between hang reports starts over",
       {2, kNavigation, 2, 2},
       {Recovery::None, Recovery::None, Recovery::Reload}},
      {"after a reload the count starts over", {2, 2, 2}, {Recovery::None, Recovery::Reload, Recovery::None}},
      {"other failures in between do not reset the count", {2, 6, 2}, {Recovery::None, Recovery::None, Recovery::Reload}},
      {"frame renderer, utility, sandbox helper, GPU, plugin, broker, unknown need nothing",
       {3, 4, 5, 6, 7, 8, 9, 10, -7},
       {Recovery::None, Recovery::None, Recovery::None, Recovery::None, Recovery::None, Recovery::None,
        Recovery::None, Recovery::None, Recovery::None}},
  };
  for (const Case& c : cases) {
    RecoveryPolicy policy;
    std::vector<Recovery> got;
    for (int report : c.reports) {
      if (report == kNavigation)
        policy.on_navigation_completed();
      else
        got.push_back(policy.on_failure(report));
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(RecoveryPolicy, AtMostThreeRecoveriesInAnySixtySeconds) {
  RecoveryPolicy policy;
  EXPECT_TRUE(policy.spend(1'000));
  EXPECT_TRUE(policy.spend(2'000));
  EXPECT_TRUE(policy.spend(30'000));
  EXPECT_FALSE(policy.spend(60'999));   // the first is 59.999 s old
  EXPECT_TRUE(policy.spend(61'000));    // now it is 60 s old
  EXPECT_FALSE(policy.spend(61'500));   // a refusal takes nothing
  EXPECT_TRUE(policy.spend(62'000));
  EXPECT_FALSE(policy.spend(62'000));
  policy.reset();                       // "Try again"
  EXPECT_TRUE(policy.spend(62'001));
}

TEST(RecoveryPolicy, FailedRecreationsAreRetriedAfterOneTwoThenFourSeconds) {
  EXPECT_EQ(RecoveryPolicy::retry_delay_ms(1), 1'000u);
  EXPECT_EQ(RecoveryPolicy::retry_delay_ms(2), 2'000u);
  EXPECT_EQ(RecoveryPolicy::retry_delay_ms(3), 4'000u);
  EXPECT_EQ(RecoveryPolicy::retry_delay_ms(9), 4'000u);
}

TEST(RecoveryPolicy, NamesTheFailureForTheReport) {
  EXPECT_EQ(describe_failure(0, 3, -1073741819), "kind 0, reason 3, exit code -1073741819");
  EXPECT_EQ(describe_failure(42, -1, 7), "kind 42, reason -1, exit code 7");
}

}  // namespace
}  // namespace cart::host
