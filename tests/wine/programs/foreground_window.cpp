// A window of another program that holds the foreground, as whatever the shopper is doing does
// when a scheduler starts the store; or, with --query, the title of the foreground window.
//
//   foreground_window <title>     shows a window and keeps it in the foreground until it is closed
//   foreground_window <title> --background   shows it without activating it (SW_SHOWNOACTIVATE)
//   foreground_window --query     prints {"title": "<the foreground window's title>"}
#include <windows.h>

#include <string>

#include "probe_json.hpp"

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  const std::wstring arg = argv[1];
  if (arg == L"--query") {
    wchar_t title[512] = {};
    if (HWND w = GetForegroundWindow()) GetWindowTextW(w, title, 512);
    std::printf("{\"title\": %s}\n", probe::json_string(probe::utf8(title)).c_str());
    return 0;
  }
  WNDCLASSW wc{};
  wc.lpfnWndProc = [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    if (m == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcW(w, m, wp, lp);
  };
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"CartTorvanelTestOtherWindow";
  RegisterClassW(&wc);
  HWND w = CreateWindowExW(0, wc.lpszClassName, arg.c_str(), WS_OVERLAPPEDWINDOW, 40, 40, 400, 300, nullptr,
                           nullptr, wc.hInstance, nullptr);
  if (!w) return 3;
  const bool background = argc > 2 && std::wstring(argv[2]) == L"--background";
  ShowWindow(w, background ? SW_SHOWNOACTIVATE : SW_SHOW);
  if (!background) SetForegroundWindow(w);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
