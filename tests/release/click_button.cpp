// Reads and clicks another program's dialog by its texts rather than by screen coordinates:
//
//   click_button <title> <button text>   clicks that button; exit code 0 when it was found,
//                                        enabled and visible, and clicked; 1 when not.
//   click_button <title>                 prints the texts of the dialog's visible controls as a
//                                        JSON list of strings (UTF-8), with "[moving progress
//                                        bar]" for a marquee bar; exit code 1 without one.
//
// The dialog is the enabled, visible top-level window whose title starts with <title>: while a
// wizard shows a message box, the wizard is disabled and the message box, of the same title, is
// the one found.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <string>

namespace {

struct Search {
  std::wstring text;
  HWND found = nullptr;
};

BOOL CALLBACK visit_top(HWND w, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  wchar_t text[512] = {};
  GetWindowTextW(w, text, 512);
  if (std::wstring(text).rfind(search->text, 0) == 0 && IsWindowEnabled(w) && IsWindowVisible(w)) {
    search->found = w;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK visit_button(HWND child, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  wchar_t text[256] = {};
  GetWindowTextW(child, text, 256);
  if (search->text == text && IsWindowEnabled(child) && IsWindowVisible(child)) {
    search->found = child;
    return FALSE;
  }
  return TRUE;
}

std::string json_string(const wchar_t* text) {
  char utf8[8192] = {};
  WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, nullptr, nullptr);
  std::string out = "\"";
  for (const char* p = utf8; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += *p;
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += *p;
    }
  }
  return out + "\"";
}

BOOL CALLBACK print_visible(HWND child, LPARAM first) {
  if (!IsWindowVisible(child)) return TRUE;
  wchar_t text[4096] = {};
  GetWindowTextW(child, text, 4096);
  // A progress bar has no text: one that moves on its own is shown by a text of the test's own.
  wchar_t kind[64] = {};
  GetClassNameW(child, kind, 64);
  if (lstrcmpiW(kind, L"msctls_progress32") == 0 && (GetWindowLongW(child, GWL_STYLE) & PBS_MARQUEE))
    lstrcpyW(text, L"[moving progress bar]");
  if (!*text) return TRUE;
  std::printf("%s%s", *reinterpret_cast<bool*>(first) ? "" : ", ", json_string(text).c_str());
  *reinterpret_cast<bool*>(first) = false;
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2 && argc != 3) return 2;
  Search dialog{argv[1]};
  EnumWindows(visit_top, reinterpret_cast<LPARAM>(&dialog));
  if (!dialog.found) return 1;
  if (argc == 2) {
    wchar_t title[512] = {};
    GetWindowTextW(dialog.found, title, 512);
    bool first = false;
    std::printf("[%s", json_string(title).c_str());
    EnumChildWindows(dialog.found, print_visible, reinterpret_cast<LPARAM>(&first));
    std::printf("]\n");
    return 0;
  }
  Search button{argv[2]};
  EnumChildWindows(dialog.found, visit_button, reinterpret_cast<LPARAM>(&button));
  if (!button.found) return 1;
  PostMessageW(button.found, BM_CLICK, 0, 0);
  return 0;
}
