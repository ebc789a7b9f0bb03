#pragma once
// Owners for the Win32 handles the host and the launch hold: each closes with its own function.
#include <windows.h>

#include <memory>
#include <type_traits>

namespace cart::host {

template <class Handle, auto Close>
struct HandleCloser {
  void operator()(Handle handle) const noexcept { Close(handle); }
};
template <class Handle, auto Close>
using unique_win = std::unique_ptr<std::remove_pointer_t<Handle>, HandleCloser<Handle, Close>>;

using unique_handle = unique_win<HANDLE, ::CloseHandle>;     // threads, processes, events
using unique_hkey = unique_win<HKEY, ::RegCloseKey>;
using unique_icon = unique_win<HICON, ::DestroyIcon>;
using unique_bitmap = unique_win<HBITMAP, ::DeleteObject>;

// A window's device context (GetDC), released to that window.
class WindowDc {
public:
  explicit WindowDc(HWND window) : window_(window), dc_(::GetDC(window)) {}
  ~WindowDc() {
    if (dc_) ::ReleaseDC(window_, dc_);
  }
  WindowDc(const WindowDc&) = delete;
  WindowDc& operator=(const WindowDc&) = delete;
  HDC get() const { return dc_; }
  explicit operator bool() const { return dc_ != nullptr; }

private:
  HWND window_;
  HDC dc_;
};

}  // namespace cart::host
