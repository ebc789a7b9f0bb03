// Reads and pokes a window of another process from the Win32 side, where Wine keeps the truth
// (its size limits, icon and thread), and prints one JSON line.
#include <windows.h>

#include <cstdio>
#include <string>

#include "probe_json.hpp"

namespace {

using probe::json_string;
using probe::utf8;

std::string json_rect(const RECT& r) {
  char text[96];
  std::snprintf(text, sizeof text, "[%ld, %ld, %ld, %ld]", r.left, r.top, r.right, r.bottom);
  return text;
}

void print_rects(HWND w) {
  RECT client{}, outer{};
  GetClientRect(w, &client);
  GetWindowRect(w, &outer);
  // Where the window sits on its monitor, in the screen's pixels: the client area, the window
  // (which, maximised, reaches past the work area by its frame), and the monitor's work area.
  RECT client_on_screen = client;
  MapWindowPoints(w, nullptr, reinterpret_cast<POINT*>(&client_on_screen), 2);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST), &monitor);
  const bool big_icon = SendMessageW(w, WM_GETICON, ICON_BIG, 0) != 0;
  const bool small_icon = SendMessageW(w, WM_GETICON, ICON_SMALL, 0) != 0;
  wchar_t cls[256] = {};
  GetClassNameW(w, cls, 256);
  std::printf("{\"client\": [%ld, %ld], \"window\": [%ld, %ld], \"icon_big\": %s, \"icon_small\": %s, "
              "\"class\": %s, \"visible\": %s, \"iconic\": %s, \"zoomed\": %s, \"dpi\": %u, "
              "\"client_on_screen\": %s, \"window_on_screen\": %s, \"work_area\": %s, \"children\": [",
              client.right, client.bottom, outer.right - outer.left, outer.bottom - outer.top,
              big_icon ? "true" : "false", small_icon ? "true" : "false", json_string(utf8(cls)).c_str(),
              IsWindowVisible(w) ? "true" : "false", IsIconic(w) ? "true" : "false", IsZoomed(w) ? "true" : "false",
              GetDpiForWindow(w), json_rect(client_on_screen).c_str(), json_rect(outer).c_str(),
              json_rect(monitor.rcWork).c_str());
  bool first = true;
  for (HWND c = GetWindow(w, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    wchar_t name[256] = {};
    GetClassNameW(c, name, 256);
    RECT r{};
    GetWindowRect(c, &r);
    std::printf("%s{\"class\": %s, \"size\": [%ld, %ld], \"visible\": %s}", first ? "" : ", ",
                json_string(utf8(name)).c_str(), r.right - r.left, r.bottom - r.top,
                IsWindowVisible(c) ? "true" : "false");
    first = false;
  }
  std::printf("]}\n");
}

BOOL CALLBACK print_text(HWND w, LPARAM first) {
  wchar_t text[2048] = {};
  GetWindowTextW(w, text, 2048);
  wchar_t cls[256] = {};
  GetClassNameW(w, cls, 256);
  std::printf("%s{\"class\": %s, \"text\": %s}", *reinterpret_cast<bool*>(first) ? "" : ", ",
              json_string(utf8(cls)).c_str(), json_string(utf8(text)).c_str());
  *reinterpret_cast<bool*>(first) = false;
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Rectangles in the screen's own pixels whatever the window's DPI (Wine starts processes
  // DPI-aware already; Windows does not).
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  if (argc < 3) {
    std::fprintf(stderr, "usage: window_probe rect|shrink|quit|texts <title> [width height]\n");
    return 2;
  }
  const std::wstring cmd = argv[1];
  HWND w = FindWindowW(nullptr, argv[2]);
  if (!w) {
    std::printf("{\"error\": \"no window\"}\n");
    return 1;
  }
  if (cmd == L"rect") {
    print_rects(w);
  } else if (cmd == L"shrink" && argc >= 5) {
    SetWindowPos(w, nullptr, 0, 0, _wtoi(argv[3]), _wtoi(argv[4]), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    print_rects(w);
  } else if (cmd == L"quit") {
    const DWORD thread = GetWindowThreadProcessId(w, nullptr);
    std::printf("{\"posted\": %s}\n", PostThreadMessageW(thread, WM_QUIT, 0, 0) ? "true" : "false");
  } else if (cmd == L"texts") {
    bool first = true;
    std::printf("{\"title\": ");
    wchar_t title[512] = {};
    GetWindowTextW(w, title, 512);
    std::printf("%s, \"children\": [", json_string(utf8(title)).c_str());
    EnumChildWindows(w, print_text, reinterpret_cast<LPARAM>(&first));
    std::printf("]}\n");
  } else {
    return 2;
  }
  return 0;
}
