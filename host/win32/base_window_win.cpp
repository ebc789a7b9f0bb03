/*
 * Ties a top-level window to a BaseWindow object. create registers the class and passes `this` to
 * CreateWindowExW, so owned_window_proc hands every message to on_message. on_message runs decode
 * inside run_or_park and falls back to DefWindowProcW when decode gives no answer. The deferrals
 * are attached to the window once it exists and detached when it goes, whether through destroy or
 * WM_NCDESTROY.
 */
#include "host/win32/base_window_win.hpp"

#include <utility>

#include "host/win32/window_class_win.hpp"

namespace cart::host {

BaseWindow::~BaseWindow() { destroy(); }

void BaseWindow::destroy() {
  // Nothing is left to do once WM_NCDESTROY has released the handle, or when create never made a
  // window.
  if (!window_) return;
  // The object is going: the window's last messages get the default.
  ::SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
  // Detaching drops any posted work and timers still waiting, so none of them runs for a dead
  // window.
  deferrals_.attach(nullptr);
  window_.reset();
}

HWND BaseWindow::create(const wchar_t* class_name, UINT class_style, DWORD style, DWORD ex_style,
                        const wchar_t* title, int width, int height) {
  // Nothing is created when registration fails, so window_ stays null.
  if (!register_window_class(class_name, owned_window_proc<BaseWindow>, class_style)) return nullptr;
  // The window procedure already calls on_message while CreateWindowExW is still running, before
  // window_ holds the handle.
  window_.reset(::CreateWindowExW(ex_style, class_name, title, style, CW_USEDEFAULT, CW_USEDEFAULT, width, height,
                                  nullptr, nullptr, ::GetModuleHandleW(nullptr), this));
  // On failure window_ is null, and attach(nullptr) keeps the deferrals dropping any work they are
  // given.
  deferrals_.attach(window_.get());
  return window_.get();
}

LRESULT BaseWindow::on_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCDESTROY) {
    (void)window_.release();   // gone by itself: nothing left to destroy
    deferrals_.attach(nullptr);
  }
  // An exception from decode is parked in events_, and the empty answer then sends the message to
  // DefWindowProcW.
  const auto result = run_or_park(&events_, std::optional<LRESULT>(), [&] { return decode(msg, wp, lp); });
  return result ? *result : ::DefWindowProcW(hwnd, msg, wp, lp);
}

std::optional<LRESULT> BaseWindow::decode(UINT msg, WPARAM wp, LPARAM lp) {
  if (deferrals_.handle(msg, wp)) return 0;
  switch (msg) {
    case WM_SIZE: {
      // Example: SIZE_MINIMIZED after a normal size calls on_minimise once, and a repeat calls
      // nothing; the next SIZE_RESTORED calls on_resize, then on_restore.
      const bool was_minimised = std::exchange(minimised_, wp == SIZE_MINIMIZED);
      if (minimised_) {
        if (!was_minimised) on_minimise();
      } else {
        on_resize(LOWORD(lp), HIWORD(lp));
        if (was_minimised) on_restore();
      }
      // WM_SIZE also goes on to the default procedure.
      return std::nullopt;
    }
    case WM_DPICHANGED:
      // The high word of wp is the new vertical DPI, and lp points at the rectangle the system
      // suggests.
      on_dpi_changed(HIWORD(wp), *reinterpret_cast<const RECT*>(lp));
      return 0;
    case WM_DESTROY:
      on_destroy();
      return 0;
    default:
      return on_other(msg, wp, lp);
  }
}

// The width and height come from the rectangle's edges, so {100, 50, 900, 650} gives 800 by 600.
void BaseWindow::on_dpi_changed(UINT, const RECT& suggested) {
  ::SetWindowPos(window_.get(), nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace cart::host
