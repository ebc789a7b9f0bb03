#pragma once
// A top-level window that belongs to a C++ object, with its messages decoded once: a size change
// into resize, minimise and restore, a DPI change, the window's end; the object's deferred work
// rides on its messages. What a window does with them is the job of the class above. Every
// message is handled inside the exception boundary. Windows only.
#include <windows.h>

#include <optional>

#include "common/handles_win.hpp"
#include "host/exception_boundary.hpp"
#include "host/win32/deferrals_win.hpp"

namespace cart::host {

class BaseWindow {
public:
  BaseWindow(const BaseWindow&) = delete;
  BaseWindow& operator=(const BaseWindow&) = delete;

  HWND hwnd() const { return window_.get(); }
  bool minimised() const { return minimised_; }
  // Work for after the message being handled, or for later; dropped with the window.
  Later& later() { return deferrals_; }

  // For the window procedure (owned_window_proc).
  LRESULT on_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

protected:
  explicit BaseWindow(ShellEvents& events) : events_(events) {}
  // Destroys the window, if it is still there, while the class above still exists: call it from
  // that class's destructor.
  ~BaseWindow();
  void destroy();

  // Registers `class_name` once and creates the window. Returns null, with the error in
  // GetLastError, when the system refuses.
  HWND create(const wchar_t* class_name, UINT class_style, DWORD style, DWORD ex_style, const wchar_t* title,
              int width, int height);

  // The client area has a new size (never while minimised).
  virtual void on_resize(int /*width*/, int /*height*/) {}
  virtual void on_minimise() {}
  // Back from the taskbar; after on_resize.
  virtual void on_restore() {}
  // The window was moved to a monitor of another DPI; by default it takes the size Windows suggests.
  virtual void on_dpi_changed(UINT dpi, const RECT& suggested);
  // WM_DESTROY, before the children are destroyed.
  virtual void on_destroy() {}
  // Every other message; no answer lets the default handle it.
  virtual std::optional<LRESULT> on_other(UINT /*msg*/, WPARAM /*wp*/, LPARAM /*lp*/) { return std::nullopt; }

  ShellEvents& events_;

private:
  std::optional<LRESULT> decode(UINT msg, WPARAM wp, LPARAM lp);

  unique_window window_;
  Deferrals deferrals_;
  bool minimised_ = false;   // the last WM_SIZE minimised the window (at its first show too)
};

}  // namespace cart::host
