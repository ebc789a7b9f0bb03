// Stands in for Microsoft's WebView2 bootstrapper in the installer's Wine tests: the installer
// downloads it from a file:// address and runs it. It appends its command line to the file named by
// STANDIN_BOOTSTRAPPER_RECORD and ends with the code in STANDIN_BOOTSTRAPPER_EXIT (default 0).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

int wmain() {
  if (const wchar_t* record = _wgetenv(L"STANDIN_BOOTSTRAPPER_RECORD")) {
    if (FILE* f = _wfopen(record, L"a, ccs=UTF-8")) {
      std::fputws(GetCommandLineW(), f);
      std::fputws(L"\n", f);
      std::fclose(f);
    }
  }
  const wchar_t* code = _wgetenv(L"STANDIN_BOOTSTRAPPER_EXIT");
  return code ? _wtoi(code) : 0;
}
