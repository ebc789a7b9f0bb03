// Finds the dialog window titled as the first argument (class #32770), and prints one JSON line:
// whether it exists, the title of its owner, and the texts of its buttons. With a second argument,
// clicks the button with that text (BM_CLICK, as a mouse click would).
//
//   task_dialog_probe <dialog title> [<button text>]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::wstring text_of(HWND w) {
  wchar_t buf[256] = L"";
  GetWindowTextW(w, buf, 256);
  std::wstring t = buf;
  t.erase(std::remove(t.begin(), t.end(), L'&'), t.end());  // mnemonic markers
  return t;
}

std::string quoted(const std::wstring& w) {
  std::string out = "\"";
  for (char c : utf8(w)) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

struct Search {
  std::vector<HWND> buttons;
};

BOOL CALLBACK collect(HWND w, LPARAM p) {
  wchar_t cls[64] = L"";
  GetClassNameW(w, cls, 64);
  if (std::wstring(cls) == L"Button" && IsWindowVisible(w)) reinterpret_cast<Search*>(p)->buttons.push_back(w);
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  HWND dialog = FindWindowW(L"#32770", argv[1]);
  if (!dialog) {
    std::printf("{\"found\": false}\n");
    return 0;
  }
  Search s;
  EnumChildWindows(dialog, collect, reinterpret_cast<LPARAM>(&s));
  HWND owner = GetWindow(dialog, GW_OWNER);
  std::string buttons;
  HWND pressed = nullptr;
  for (HWND b : s.buttons) {
    buttons += (buttons.empty() ? "" : ", ") + quoted(text_of(b));
    if (argc > 2 && text_of(b) == argv[2]) pressed = b;
  }
  if (pressed) PostMessageW(pressed, BM_CLICK, 0, 0);
  std::printf("{\"found\": true, \"owner\": %s, \"buttons\": [%s], \"pressed\": %s}\n",
              quoted(owner ? text_of(owner) : L"").c_str(), buttons.c_str(), pressed ? "true" : "false");
  return 0;
}
