// Stands in for Microsoft's WebView2Loader.dll beside the executable: the version query answers
// "1.0.0.0 stub" and the environment creation refuses with ERROR_INVALID_STATE, so a test can tell
// that the program went through this DLL rather than its own runtime search.
#include <windows.h>
#include <objbase.h>

#include <cstring>

extern "C" __declspec(dllexport) HRESULT __stdcall GetAvailableCoreWebView2BrowserVersionString(
    PCWSTR, LPWSTR* version) {
  static const wchar_t text[] = L"1.0.0.0 stub";
  *version = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof text));
  if (!*version) return E_OUTOFMEMORY;
  std::memcpy(*version, text, sizeof text);
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT __stdcall CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR, IUnknown*, IUnknown*) {
  return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
}
