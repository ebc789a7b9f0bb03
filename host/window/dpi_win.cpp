// The DPI of windows and the process's DPI awareness. Every entry point is looked up at run time:
// each exists only from some Windows version on, and a refusal is never fatal.
#include <windows.h>

#include "host/window/dpi_win.hpp"
#include "common/handles_win.hpp"
#include "common/system_dll_win.hpp"

namespace cart::host {
namespace {

// Maps one attempt to its single call; a missing entry point counts as a refusal, so
// first_accepted_dpi_attempt moves on to the next attempt.
bool try_dpi_attempt(DpiAttempt attempt) {
  switch (attempt) {
    case DpiAttempt::PerMonitorV2Context:
    case DpiAttempt::PerMonitorContext: {
      auto set_context = user32().set_process_dpi_awareness_context;
      if (!set_context) return false;
      // Both context attempts share one call and differ only in the context passed; a FALSE return
      // is a refusal.
      return set_context(attempt == DpiAttempt::PerMonitorV2Context ? DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
                                                                    : DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE) != FALSE;
    }
    case DpiAttempt::PerMonitorShcore: {
      auto set_awareness = shcore().set_process_dpi_awareness;
      return set_awareness && SUCCEEDED(set_awareness(PROCESS_PER_MONITOR_DPI_AWARE));
    }
    case DpiAttempt::SystemAware: {
      auto set_aware = user32().set_process_dpi_aware;
      return set_aware && set_aware() != FALSE;
    }
  }
  // Reached only for a value outside the enum's named attempts.
  return false;
}

}  // namespace

UINT window_dpi(HWND window) {
  auto get_dpi = user32().get_dpi_for_window;
  // Without GetDpiForWindow, for a null window, or when it returns 0, the DPI comes from the
  // window's device context, and failing that is USER_DEFAULT_SCREEN_DPI (96).
  if (get_dpi && window) {
    if (UINT dpi = get_dpi(window)) return dpi;
  }
  const WindowDc dc(window);
  const int dpi = dc ? ::GetDeviceCaps(dc.get(), LOGPIXELSX) : 0;
  return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

SIZE outer_window_size(double width_logical, double height_logical, UINT dpi, DWORD style, DWORD ex_style) {
  const auto physical = [dpi](double logical) {
    // Rounds the logical size to a whole pixel at 96 DPI, then scales it: 800 logical at 144 DPI
    // is MulDiv(800, 144, 96) = 1200.
    return ::MulDiv(static_cast<int>(logical + 0.5), static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
  };
  RECT rect{0, 0, physical(width_logical), physical(height_logical)};
  auto adjust_for_dpi = user32().adjust_window_rect_ex_for_dpi;
  // When the per-DPI variant is missing or fails, AdjustWindowRectEx adds the frame with the
  // system's metrics instead.
  if (!adjust_for_dpi || !adjust_for_dpi(&rect, style, FALSE, ex_style, dpi)) {
    ::AdjustWindowRectEx(&rect, style, FALSE, ex_style);
  }
  return {rect.right - rect.left, rect.bottom - rect.top};
}

void make_process_dpi_aware() {
  // A function-local static, so the attempts run at most once per process however often this is
  // called; which attempt was accepted is not kept.
  static const bool done = [] {
    first_accepted_dpi_attempt(try_dpi_attempt);
    return true;
  }();
  (void)done;
}

}  // namespace cart::host
