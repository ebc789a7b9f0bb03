// Stands in for Microsoft's WebView2 bootstrapper in the installer's Wine tests: the installer
// downloads it from a file:// address and runs it. It appends "<size of its own file> <command line>"
// to the file named by STANDIN_BOOTSTRAPPER_RECORD (the size tells a signed copy from an unsigned
// one that was swapped in), waits STANDIN_BOOTSTRAPPER_WAIT_MS milliseconds if set, and ends with
// the code in STANDIN_BOOTSTRAPPER_EXIT (default 0).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

int wmain() {
  if (const wchar_t* record = _wgetenv(L"STANDIN_BOOTSTRAPPER_RECORD")) {
    wchar_t self[MAX_PATH] = {};
    WIN32_FILE_ATTRIBUTE_DATA attributes = {};
    unsigned long size = 0;
    if (GetModuleFileNameW(nullptr, self, MAX_PATH) &&
        GetFileAttributesExW(self, GetFileExInfoStandard, &attributes)) {
      size = attributes.nFileSizeLow;
    }
    if (FILE* f = _wfopen(record, L"a, ccs=UTF-8")) {
      std::fwprintf(f, L"%lu %ls\n", size, GetCommandLineW());
      std::fclose(f);
    }
  }
  // As Microsoft's installer takes its time.
  if (const wchar_t* wait = _wgetenv(L"STANDIN_BOOTSTRAPPER_WAIT_MS")) Sleep(static_cast<DWORD>(_wtoi(wait)));
  const wchar_t* code = _wgetenv(L"STANDIN_BOOTSTRAPPER_EXIT");
  return code ? _wtoi(code) : 0;
}
