// Pokes the main window the way Windows itself would, for the web view host's Wine tests, and
// prints one JSON line: a system setting change, minimise, maximise and restore, the owner's
// disabling by a modal dialog, and the system's text for an HRESULT (so a test can compare an error
// message with exactly what this Wine says).
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "probe_json.hpp"

namespace {

using probe::json_string;
using probe::utf8;

std::wstring system_text(HRESULT hr) {
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
  if (buffer) LocalFree(buffer);
  return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: host_poke settingchange|minimize|maximize|restore|disable|enable|children|activate <title>\n"
                         "       host_poke syskey|key <title> <virtual key>   (to the page's own window)\n"
                         "       host_poke menu <title> [character]           (the window's open menu)\n"
                         "       host_poke session <title> query|cancel|end   (to every top-level window of its process)\n"
                         "       host_poke errortext <hresult>\n");
    return 2;
  }
  const std::wstring cmd = argv[1];
  if (cmd == L"errortext") {
    const HRESULT hr = static_cast<HRESULT>(std::wcstoul(argv[2], nullptr, 0));
    std::printf("{\"text\": %s}\n", json_string(utf8(system_text(hr))).c_str());
    return 0;
  }
  HWND w = FindWindowW(nullptr, argv[2]);
  if (!w) {
    std::printf("{\"error\": \"no window\"}\n");
    return 1;
  }
  if (cmd == L"settingchange") {
    // What Windows sends every top-level window when the app theme is switched.
    DWORD_PTR result = 0;
    const LRESULT sent = SendMessageTimeoutW(w, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"),
                                             SMTO_ABORTIFHUNG, 10000, &result);
    std::printf("{\"sent\": %s}\n", sent ? "true" : "false");
  } else if (cmd == L"minimize" || cmd == L"maximize" || cmd == L"restore") {
    ShowWindow(w, cmd == L"minimize" ? SW_MINIMIZE : cmd == L"maximize" ? SW_MAXIMIZE : SW_RESTORE);
    // A message round trip: the window has handled everything the call produced.
    DWORD_PTR result = 0;
    SendMessageTimeoutW(w, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 10000, &result);
    std::printf("{\"iconic\": %s, \"zoomed\": %s}\n", IsIconic(w) ? "true" : "false",
                IsZoomed(w) ? "true" : "false");
  } else if (cmd == L"disable" || cmd == L"enable") {
    // What a modal dialog does to its owner while it is open.
    EnableWindow(w, cmd == L"enable");
    std::printf("{\"enabled\": %s}\n", IsWindowEnabled(w) ? "true" : "false");
  } else if (cmd == L"activate") {
    SetForegroundWindow(w);
    DWORD_PTR result = 0;
    SendMessageTimeoutW(w, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 10000, &result);
    std::printf("{\"foreground\": %s}\n", GetForegroundWindow() == w ? "true" : "false");
  } else if ((cmd == L"syskey" || cmd == L"key") && argc >= 4) {
    // A key as the page's window receives it when the keyboard is in the page: the container's
    // child is the runtime's window. Alt held: the context code (bit 29) of a system key.
    HWND container = FindWindowExW(w, nullptr, L"CartTorvanelWebViewHost", nullptr);
    HWND page = container ? GetWindow(container, GW_CHILD) : nullptr;
    if (!page) {
      std::printf("{\"error\": \"no page window\"}\n");
      return 1;
    }
    const WPARAM vk = std::wcstoul(argv[3], nullptr, 0);
    const bool sys = cmd == L"syskey";
    const LPARAM down = 1 | (sys ? (1 << 29) : 0);
    const LPARAM up = down | (1 << 30) | (1u << 31);
    const BOOL posted = PostMessageW(page, sys ? WM_SYSKEYDOWN : WM_KEYDOWN, vk, down) &&
                        PostMessageW(page, sys ? WM_SYSKEYUP : WM_KEYUP, vk, up);
    std::printf("{\"posted\": %s}\n", posted ? "true" : "false");
  } else if (cmd == L"menu") {
    // A popup menu (class #32768) shown by the window's thread; with a character, that item's
    // mnemonic is typed into it.
    struct Find {
      DWORD thread;
      HWND menu = nullptr;
    } find{GetWindowThreadProcessId(w, nullptr)};
    EnumWindows([](HWND c, LPARAM lp) -> BOOL {
      auto* f = reinterpret_cast<Find*>(lp);
      wchar_t name[64] = {};
      GetClassNameW(c, name, 64);
      if (std::wstring(name) == L"#32768" && IsWindowVisible(c) && GetWindowThreadProcessId(c, nullptr) == f->thread) {
        f->menu = c;
        return FALSE;
      }
      return TRUE;
    }, reinterpret_cast<LPARAM>(&find));
    if (find.menu && argc >= 4) PostMessageW(find.menu, WM_CHAR, argv[3][0], 1);
    std::printf("{\"menu\": %s}\n", find.menu ? "true" : "false");
  } else if (cmd == L"session" && argc >= 4) {
    // What Windows sends every top-level window of a process when the session may end (query),
    // then does not (cancel) or does (end).
    const std::wstring what = argv[3];
    struct Each {
      DWORD process;
      UINT msg;
      WPARAM wp;
      int sent = 0;
    } each{0, what == L"query" ? WM_QUERYENDSESSION : WM_ENDSESSION, what == L"end" ? TRUE : FALSE};
    GetWindowThreadProcessId(w, &each.process);
    EnumWindows([](HWND c, LPARAM lp) -> BOOL {
      auto* e = reinterpret_cast<Each*>(lp);
      DWORD process = 0;
      GetWindowThreadProcessId(c, &process);
      if (process != e->process) return TRUE;
      DWORD_PTR result = 0;
      if (SendMessageTimeoutW(c, e->msg, e->wp, 0, SMTO_ABORTIFHUNG, 10000, &result)) ++e->sent;
      return TRUE;
    }, reinterpret_cast<LPARAM>(&each));
    std::printf("{\"sent\": %d}\n", each.sent);
  } else if (cmd == L"children") {
    std::printf("{\"children\": [");
    bool first = true;
    for (HWND c = GetWindow(w, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
      wchar_t name[256] = {};
      GetClassNameW(c, name, 256);
      std::printf("%s{\"hwnd\": %llu, \"class\": %s}", first ? "" : ", ",
                  static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(c)), json_string(utf8(name)).c_str());
      first = false;
    }
    std::printf("]}\n");
  } else {
    return 2;
  }
  return 0;
}
