#pragma once
// The order in which the process asks to become DPI-aware. Portable, so the order is testable.
#include <array>
#include <optional>

#ifdef _WIN32
#include <windows.h>
#endif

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

#ifdef _WIN32
// The DPI of `window` (GetDpiForWindow from Windows 10 1607 on, else the screen's).
UINT window_dpi(HWND window);
// The outer size of a window of `style`/`ex_style` whose client area is the given logical size
// at `dpi`.
SIZE outer_window_size(double width_logical, double height_logical, UINT dpi, DWORD style, DWORD ex_style);

// Process DPI awareness, first that the system offers: per-monitor v2, per-monitor v1
// (SetProcessDpiAwarenessContext), SetProcessDpiAwareness(per monitor), SetProcessDPIAware.
void make_process_dpi_aware();
#endif

}  // namespace cart::host
