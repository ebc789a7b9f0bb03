#pragma once
// When a navigation the program started itself (the store's address at launch, a new page's
// address after a failure) is tried again: only when it failed because the network was not there
// (a shopper's laptop before its Wi-Fi is up, or just woken), never for a certificate or the
// server's own answer, and never for a navigation the page started (a form may be a payment).
// Portable, so that the rule is tested directly.
#include <cstdint>

namespace cart::host {

// COREWEBVIEW2_WEB_ERROR_STATUS values that say the network is not there (yet): timeout,
// connection aborted or reset, disconnected, cannot connect, host name not resolved.
bool is_network_error(int web_error_status);

// The pause before the next try after `failures` failed tries in a row: 2 s, doubling, at most 60 s.
std::uint32_t network_retry_delay_ms(int failures);

}  // namespace cart::host
