#pragma once
// Owners for the Win32 resources the program holds: each is released with its own function.
#include <windows.h>
#include <ole2.h>

#include <memory>
#include <type_traits>

namespace cart {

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
using unique_local = unique_win<HLOCAL, ::LocalFree>;       // FORMAT_MESSAGE_ALLOCATE_BUFFER
using unique_dc = unique_win<HDC, ::DeleteDC>;              // CreateCompatibleDC

// A window the owner destroys unless it went first. Its procedure is detached before, so that
// the destruction reaches nobody (the owner is going away); a window that was destroyed by itself
// must be released from its owner (release()) when it reports WM_NCDESTROY.
inline void destroy_detached(HWND window) {
  ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  ::DestroyWindow(window);
}
using unique_window = unique_win<HWND, destroy_detached>;

// A storage medium filled by IDataObject::GetData, released with ReleaseStgMedium.
class StorageMedium {
public:
  StorageMedium() = default;
  ~StorageMedium() {
    if (filled_) ::ReleaseStgMedium(&medium_);
  }
  StorageMedium(const StorageMedium&) = delete;
  StorageMedium& operator=(const StorageMedium&) = delete;
  STGMEDIUM* put() {
    filled_ = true;   // GetData leaves it zeroed on failure, which ReleaseStgMedium accepts
    return &medium_;
  }
  const STGMEDIUM* operator->() const { return &medium_; }

private:
  STGMEDIUM medium_{};
  bool filled_ = false;
};

// GlobalLock for the owner's life.
class GlobalMemoryLock {
public:
  explicit GlobalMemoryLock(HGLOBAL memory) : memory_(memory), data_(::GlobalLock(memory)) {}
  ~GlobalMemoryLock() {
    if (data_) ::GlobalUnlock(memory_);
  }
  GlobalMemoryLock(const GlobalMemoryLock&) = delete;
  GlobalMemoryLock& operator=(const GlobalMemoryLock&) = delete;
  void* get() const { return data_; }

private:
  HGLOBAL memory_;
  void* data_;
};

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

}  // namespace cart
