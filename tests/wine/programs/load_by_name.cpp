// The planted-DLL test's control: loads each DLL named on the command line by its bare name,
// through the default search order, which looks in the program's own folder first.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  for (int i = 1; i < argc; ++i) {
    if (HMODULE module = LoadLibraryW(argv[i])) FreeLibrary(module);
  }
  return 0;
}
