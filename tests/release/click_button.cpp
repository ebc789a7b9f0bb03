// Clicks a button of another program's window, found by its text rather than by screen
// coordinates: click_button <window title> <button text>. Exit code 0 when the button was found,
// enabled and visible, and clicked; 1 when not.
#include <windows.h>

#include <string>

namespace {

struct Search {
  std::wstring text;
  HWND found = nullptr;
};

BOOL CALLBACK visit(HWND child, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  wchar_t text[256] = {};
  GetWindowTextW(child, text, 256);
  if (search->text == text && IsWindowEnabled(child) && IsWindowVisible(child)) {
    search->found = child;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  HWND window = FindWindowW(nullptr, argv[1]);
  if (!window) return 1;
  Search search{argv[2]};
  EnumChildWindows(window, visit, reinterpret_cast<LPARAM>(&search));
  if (!search.found) return 1;
  PostMessageW(search.found, BM_CLICK, 0, 0);
  return 0;
}
