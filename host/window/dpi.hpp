#pragma once
// The order in which the process asks to become DPI-aware. Portable, so the order is testable;
// dpi_win makes the calls.
#include <array>
#include <optional>

namespace cart::host {

enum class DpiAttempt {
  PerMonitorV2Context,   // SetProcessDpiAwarenessContext(PER_MONITOR_AWARE_V2)
  PerMonitorContext,     // SetProcessDpiAwarenessContext(PER_MONITOR_AWARE)
  PerMonitorShcore,      // SetProcessDpiAwareness(PROCESS_PER_MONITOR_DPI_AWARE), shcore
  SystemAware,           // SetProcessDPIAware
};

inline constexpr std::array<DpiAttempt, 4> kDpiAttempts = {
    DpiAttempt::PerMonitorV2Context, DpiAttempt::PerMonitorContext, DpiAttempt::PerMonitorShcore,
    DpiAttempt::SystemAware};

// Tries each attempt in order and stops at the first the system accepts; none accepted is not an
// error (the process keeps whatever awareness it has).
template <class Try>
std::optional<DpiAttempt> first_accepted_dpi_attempt(Try&& try_attempt) {
  for (DpiAttempt attempt : kDpiAttempts) {
    if (try_attempt(attempt)) return attempt;
  }
  return std::nullopt;
}

}  // namespace cart::host
