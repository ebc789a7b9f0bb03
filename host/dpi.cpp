// Process DPI awareness. Every entry point is looked up at run time: each exists only from some
// Windows version on, and a refusal is never fatal.
#include <windows.h>

#include "host/com.hpp"
#include "host/dpi.hpp"
#include "host/shell.hpp"

namespace cart::host {
namespace {

// Answers true only when the call took effect; a missing DLL, a missing entry point or a failed
// call all count as a refusal.
bool try_dpi_attempt(DpiAttempt attempt) {
  HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
  switch (attempt) {
    case DpiAttempt::PerMonitorV2Context:
    case DpiAttempt::PerMonitorContext: {
      using SetContextFn = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
      auto set_context = proc_address<SetContextFn>(user32, "SetProcessDpiAwarenessContext");
      if (!set_context) return false;
      return set_context(attempt == DpiAttempt::PerMonitorV2Context ? DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
                                                                    : DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE) != FALSE;
    }
    case DpiAttempt::PerMonitorShcore: {
      // shcore.dll is loaded from System32 only and is not freed here, so the function pointer
      // taken from it stays valid for the call.
      HMODULE shcore = ::LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
      if (!shcore) return false;
      using SetAwarenessFn = HRESULT(WINAPI*)(int);
      auto set_awareness = proc_address<SetAwarenessFn>(shcore, "SetProcessDpiAwareness");
      // The value of PROCESS_PER_MONITOR_DPI_AWARE in the PROCESS_DPI_AWARENESS enumeration.
      constexpr int kProcessPerMonitorDpiAware = 2;
      return set_awareness && SUCCEEDED(set_awareness(kProcessPerMonitorDpiAware));
    }
    case DpiAttempt::SystemAware: {
      using SetAwareFn = BOOL(WINAPI*)();
      auto set_aware = proc_address<SetAwareFn>(user32, "SetProcessDPIAware");
      return set_aware && set_aware() != FALSE;
    }
  }
  // Reached only for a DpiAttempt value outside the cases above.
  return false;
}

}  // namespace

void make_process_dpi_aware() {
  // The function-local static runs the attempts once per process, however often
  // make_process_dpi_aware is called, and C++ makes its initialization safe against concurrent
  // first calls.
  static const bool done = [] {
    first_accepted_dpi_attempt(try_dpi_attempt);
    return true;
  }();
  (void)done;
}

}  // namespace cart::host
