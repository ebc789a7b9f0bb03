/*
 * Decides whether a failed navigation's error status means the network is absent, and how long to
 * wait before the next try: from 2 s, doubling, capped at 60 s.
 */
#include "host/page/network_retry.hpp"

namespace cart::host {

bool is_network_error(int web_error_status) {
  switch (web_error_status) {
    case 7:    // TIMEOUT
    case 9:    // CONNECTION_ABORTED
    case 10:   // CONNECTION_RESET
    case 11:   // DISCONNECTED
    case 12:   // CANNOT_CONNECT
    case 13:   // HOST_NAME_NOT_RESOLVED
      return true;
    default:
      return false;
  }
}

std::uint32_t network_retry_delay_ms(int failures) {
  constexpr std::uint32_t kFirst = 2'000;
  constexpr std::uint32_t kLongest = 60'000;
  std::uint32_t delay = kFirst;
  // Doubling stops once the cap is reached, so a huge failure count cannot overflow. For example,
  // 3 failures give 2,000, then 4,000, then 8,000 ms; 6 failures reach 64,000, which is clamped to
  // 60,000; 0 or 1 failures give 2,000.
  for (int i = 1; i < failures && delay < kLongest; ++i) delay *= 2;
  return delay < kLongest ? delay : kLongest;
}

}  // namespace cart::host
