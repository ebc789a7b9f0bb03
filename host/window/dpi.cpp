// Process DPI awareness. Every entry point is looked up at run time: each exists only from some
// Windows version on, and a refusal is never fatal.
#include <windows.h>

#include "host/window/dpi.hpp"
#include "host/shell.hpp"
#include "host/win32/system_dll.hpp"

namespace cart::host {
namespace {

bool try_dpi_attempt(DpiAttempt attempt) {
  switch (attempt) {
    case DpiAttempt::PerMonitorV2Context:
    case DpiAttempt::PerMonitorContext: {
      auto set_context = user32().set_process_dpi_awareness_context;
      if (!set_context) return false;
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
  return false;
}

}  // namespace

void make_process_dpi_aware() {
  static const bool done = [] {
    first_accepted_dpi_attempt(try_dpi_attempt);
    return true;
  }();
  (void)done;
}

}  // namespace cart::host
