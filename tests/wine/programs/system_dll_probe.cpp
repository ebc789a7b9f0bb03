// The program's System32 tables on their own, run from a folder where planted DLLs wait under
// the same names: the process imports nothing that would pull those DLLs in first, and its DLL
// search is left as Windows starts it, so only the tables decide where each DLL comes from.
#include "common/system_dll_win.hpp"

int main() {
  using namespace cart;
  // version first: user32 imports it under Wine (the program itself no longer loads it).
  const SystemModule version(L"version.dll");
  (void)advapi32();
  (void)dwmapi();
  (void)shcore();
  (void)uxtheme();
  (void)user32();
  (void)ntdll();
  // Last: under Wine it imports uxtheme, which must come from System32 first.
  (void)comctl32();
  return 0;
}
