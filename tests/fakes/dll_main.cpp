// Unloading writes which runtime objects the program still held, so a test can tell released
// references from leaked ones, and whether the browser process had exited by then, so a test can
// tell a host that waited for it from one that did not.
#include "runtime.hpp"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH)
    fake::log_line_at_exit({{"event", "unload"},
                            {"processExit", reserved != nullptr},
                            {"live", fake::live_objects()},
                            {"browserExited", fake::browser_exit_report()}});
  return TRUE;
}
