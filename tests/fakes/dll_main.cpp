// Unloading writes which runtime objects the program still held, so a test can tell released
// references from leaked ones.
#include "com.hpp"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH)
    fake::log_line_at_exit({{"event", "unload"}, {"processExit", reserved != nullptr}, {"live", fake::live_objects()}});
  return TRUE;
}
