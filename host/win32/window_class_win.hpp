#pragma once
// The program's window classes: one registration and one window procedure for every class whose
// windows each belong to a C++ object. Windows only.
#include <windows.h>

namespace cart::host {

// Registers `name` for this module once per process; a class registered before is no error.
// Returns false, with the error in GetLastError, when the system refuses it.
inline bool register_window_class(const wchar_t* name, WNDPROC procedure, UINT style) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = style;
  wc.lpfnWndProc = procedure;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = name;
  return ::RegisterClassExW(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// The window procedure of a window owned by an `Owner`, given as CreateWindowExW's parameter:
// every message from WM_NCCREATE to WM_NCDESTROY goes to owner->on_message(hwnd, ...). Messages
// before, after, or once the owner has detached itself (GWLP_USERDATA 0) get the default.
template <class Owner>
LRESULT CALLBACK owned_window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* owner = reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams;
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner));
  }
  auto* owner = reinterpret_cast<Owner*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (msg == WM_NCDESTROY) ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
  return owner ? owner->on_message(hwnd, msg, wp, lp) : ::DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace cart::host
