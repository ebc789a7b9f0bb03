// Finds the dialog window titled as the first argument (class #32770), and prints one JSON line:
// whether it exists, how many such dialogs are open, the title of its owner, the texts of its
// buttons and other controls, and the centres of the dialog and its owner on the screen. With a
// second argument, clicks the button with that text (BM_CLICK, as a mouse click would).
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
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

struct Search {
  std::vector<HWND> buttons;
  std::vector<HWND> texts;
};

BOOL CALLBACK collect(HWND w, LPARAM p) {
  wchar_t cls[64] = L"";
  GetClassNameW(w, cls, 64);
  if (!IsWindowVisible(w)) return TRUE;
  auto* search = reinterpret_cast<Search*>(p);
  if (std::wstring(cls) == L"Button")
    search->buttons.push_back(w);
  else if (GetWindowTextLengthW(w) > 0)
    search->texts.push_back(w);
  return TRUE;
}

struct Count {
  const wchar_t* title;
  int dialogs = 0;
};

BOOL CALLBACK count_dialogs(HWND w, LPARAM p) {
  auto* count = reinterpret_cast<Count*>(p);
  wchar_t cls[64] = L"";
  GetClassNameW(w, cls, 64);
  if (std::wstring(cls) == L"#32770" && IsWindowVisible(w) && text_of(w) == count->title) ++count->dialogs;
  return TRUE;
}

std::string centre(HWND w) {
  RECT r{};
  if (!w || !GetWindowRect(w, &r)) return "null";
  return "[" + std::to_string((r.left + r.right) / 2) + ", " + std::to_string((r.top + r.bottom) / 2) + "]";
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
  Count count{argv[1]};
  EnumWindows(count_dialogs, reinterpret_cast<LPARAM>(&count));
  std::string texts;
  for (HWND t : s.texts) texts += (texts.empty() ? "" : ", ") + quoted(text_of(t));
  std::string buttons;
  HWND pressed = nullptr;
  for (HWND b : s.buttons) {
    buttons += (buttons.empty() ? "" : ", ") + quoted(text_of(b));
    if (argc > 2 && text_of(b) == argv[2]) pressed = b;
  }
  if (pressed) PostMessageW(pressed, BM_CLICK, 0, 0);
  std::printf("{\"found\": true, \"count\": %d, \"owner\": %s, \"buttons\": [%s], \"texts\": [%s], "
              "\"centre\": %s, \"ownerCentre\": %s, \"pressed\": %s}\n",
              count.dialogs, quoted(owner ? text_of(owner) : L"").c_str(), buttons.c_str(), texts.c_str(),
              centre(dialog).c_str(), centre(owner).c_str(), pressed ? "true" : "false");
  return 0;
}
