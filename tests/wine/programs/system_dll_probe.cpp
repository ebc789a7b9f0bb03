// The program's System32 tables on their own, run from a folder where planted DLLs wait under
// the same names: the process imports nothing that would pull those DLLs in first, and its DLL
// search is left as Windows starts it, so only the tables decide where each DLL comes from.
#include "host/system_dll.hpp"

int main() {
  using namespace cart::host;
  // version first: user32 imports it under Wine.
  (void)version();
  (void)bcrypt();
  (void)dwmapi();
  (void)shcore();
  (void)uxtheme();
  (void)user32();
  (void)ntdll();
  return 0;
}
