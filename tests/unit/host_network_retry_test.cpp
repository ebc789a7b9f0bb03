#include <gtest/gtest.h>

#include "host/page/network_retry.hpp"

namespace cart::host {
namespace {

TEST(NetworkRetry, OnlyAnAbsentNetworkIsTriedAgain) {
  // COREWEBVIEW2_WEB_ERROR_STATUS: 0 unknown, 1-5 certificates, 6 server unreachable, 7 timeout,
  // 8 invalid server response, 9 aborted, 10 reset, 11 disconnected, 12 cannot connect, 13 host
  // name not resolved, 14 cancelled, 15 redirect failed, 16 unexpected, 17 valid authentication
  // credentials required, 18 valid proxy authentication required.
  for (int status = 0; status <= 18; ++status) {
    const bool network = status == 7 || (status >= 9 && status <= 13);
    EXPECT_EQ(is_network_error(status), network) << "status " << status;
  }
}

TEST(NetworkRetry, PausesGrowFromTwoSecondsToAMinute) {
  const std::uint32_t expected[] = {2'000, 4'000, 8'000, 16'000, 32'000, 60'000, 60'000};
  for (int failures = 1; failures <= 7; ++failures)
    EXPECT_EQ(network_retry_delay_ms(failures), expected[failures - 1]) << failures;
  EXPECT_EQ(network_retry_delay_ms(1000), 60'000u);
}

}  // namespace
}  // namespace cart::host
