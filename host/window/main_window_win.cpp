// The store's window: its class, size, icon and theme, the page it keeps filling its client area
// and holding the keyboard focus, and what it answers its page's recovery (is it minimised, the
// give-up question). The page's life itself is the recovery's.
#include "host/window/main_window_win.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "common/fatal.hpp"
#include "common/os_error.hpp"
#include "common/utf.hpp"
#include "host/page/page_win.hpp"
#include "host/page/recovery.hpp"
#include "host/page/web_view_win.hpp"
#include "host/webview2/failure_win.hpp"
#include "host/win32/base_window_win.hpp"
#include "host/win32/com_win.hpp"
#include "host/window/dpi_win.hpp"
#include "host/window/first_show_win.hpp"
#include "host/window/give_up_dialog_win.hpp"
#include "host/window/theme_win.hpp"
#include "host/window/window_icon_win.hpp"

namespace cart::host {
namespace {

constexpr wchar_t kWindowClass[] = L"CartTorvanelWindow";
constexpr DWORD kWindowStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr DWORD kWindowExStyle = 0;

SIZE outer_size(double width_logical, double height_logical, UINT dpi) {
  return outer_window_size(width_logical, height_logical, dpi, kWindowStyle, kWindowExStyle);
}

class StoreWindow final : public MainWindow, private BaseWindow, private RecoveryWindow {
public:
  StoreWindow(const Shell& shell, const context::WindowDefinition& definition, std::wstring data_folder)
      : BaseWindow(shell.events),
        definition_(definition),
        site_(shell, definition, std::move(data_folder)),
        recovery_(*this, site_, later(), first_address(definition)) {}

  ~StoreWindow() override {
    // The page goes first, while the window it lives in still exists; the window is then taken
    // down without reporting to the loop again.
    close_web_view();
    destroy();
  }

  HWND hwnd() const override { return BaseWindow::hwnd(); }
  // The window's end: its page is closed and nothing is made any more. Idempotent.
  void close_web_view() override { recovery_.end(); }
  bool browser_process_running() const override { return recovery_.browser_process_running(); }

  void create() {
    create_window();
    site_.later = &later();
    site_.main_window = hwnd();
    site_.container = create_container(hwnd(), definition_.visible);
    recovery_.launch();
    wait_for_first_page();
  }

private:
  void create_window() {
    const std::wstring title = widen(definition_.title);
    // Sized for the default DPI first; the window's own DPI is known once it exists.
    SIZE size = outer_size(definition_.width, definition_.height, USER_DEFAULT_SCREEN_DPI);
    // No class icon: the icon is the window's own, from the context.
    HWND window = BaseWindow::create(kWindowClass, CS_HREDRAW | CS_VREDRAW | CS_OWNDC, kWindowStyle, kWindowExStyle,
                                     title.c_str(), size.cx, size.cy);
    if (!window) throw SetupError(failed_call_text("create the main window"));

    const UINT dpi = window_dpi(window);
    if (dpi != USER_DEFAULT_SCREEN_DPI) {
      size = outer_size(definition_.width, definition_.height, dpi);
      ::SetWindowPos(window, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }

    const auto& icon = site_.shell.context.default_window_icon;
    if (icon) icon_ = window_icon(*icon);
    if (icon_) {
      ::SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_.get()));
      ::SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_.get()));
    }

    theme_ = current_theme(definition_.theme);
    site_.dark = theme_ == Theme::Dark;
    apply_frame_theme(window, theme_);

    if (definition_.visible) site_.first_focus = show_first(window, definition_.maximized, definition_.focus);
  }

  // The launch waits for its first page while the thread's messages are dispatched: the runtime
  // answers through them, and the shopper may close the window meanwhile. The wait ends when the
  // page is made or has failed, the window is gone, the loop is told to quit, or the program is
  // ending.
  void wait_for_first_page() {
    MSG msg;
    while (recovery_.state() == PageRecovery::State::Launching) {
      if (!::IsWindow(hwnd())) throw ClosedWhileStarting{};
      if (events_.ending()) return;
      const char* what = page() ? page()->waiting_for() : "WebView2 page";
      const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
      if (got == 0) {
        // The quit belongs to the run loop: give it back before giving up.
        ::PostQuitMessage(static_cast<int>(msg.wParam));
        throw webview_creation_failure(std::string("the event loop was asked to quit while waiting for the ") + what);
      }
      if (got == -1)
        throw webview_creation_failure(failed_call_text(std::string("get a message while waiting for the ") + what));
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    if (recovery_.state() != PageRecovery::State::Ended) return;
    if (!recovery_.launch_error().empty()) throw SetupError(recovery_.launch_error());
    throw ClosedWhileStarting{};
  }

  // The page shown, or the one being made.
  Page* page() const { return static_cast<Page*>(recovery_.page()); }

  void fit(int width, int height) {
    if (site_.container) {
      ::SetWindowPos(site_.container, nullptr, 0, 0, width, height, SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
    }
    if (Page* page = this->page()) page->fit(RECT{0, 0, width, height});
  }

  // The window follows Windows' theme: frame, then the page's preferred colour scheme (also of a
  // page being made).
  void follow_theme() {
    const Theme theme = current_theme(definition_.theme);
    if (theme == theme_) return;
    theme_ = theme;
    site_.dark = theme_ == Theme::Dark;
    apply_frame_theme(hwnd(), theme_);
    if (Page* page = this->page()) page->set_dark(site_.dark);
  }

  // ---- the window's messages ----

  void on_resize(int width, int height) override { fit(width, height); }
  // A page nobody sees costs little; the recovery switches to a newer runtime now.
  void on_minimise() override {
    if (Page* page = this->page()) page->set_minimised(true);
    recovery_.minimised();
  }
  void on_restore() override {
    Page* page = this->page();
    if (!page) return;
    page->set_minimised(false);
    // Back from the taskbar: the focus the runtime refused while minimised goes in now.
    if (::GetFocus() == hwnd()) page->focus();
    page->retry_now();
  }
  void on_destroy() override {
    // Sent before the children are destroyed: a destruction without WM_CLOSE still closes the
    // controller while its parent exists.
    close_web_view();
    events_.window_destroyed(hwnd());
  }
  // The window's system menu at its client area's top-left, with its items as the window's state
  // allows; the chosen command is carried out as if chosen from the title bar.
  void show_system_menu() {
    HWND window = hwnd();
    HMENU menu = ::GetSystemMenu(window, FALSE);
    if (!menu) return;
    const bool iconic = ::IsIconic(window) != FALSE;
    const bool zoomed = ::IsZoomed(window) != FALSE;
    const auto enable = [menu](UINT command, bool on) {
      ::EnableMenuItem(menu, command, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED));
    };
    enable(SC_RESTORE, iconic || zoomed);
    enable(SC_MOVE, !iconic && !zoomed);
    enable(SC_SIZE, !iconic && !zoomed);
    enable(SC_MINIMIZE, !iconic);
    enable(SC_MAXIMIZE, !zoomed);
    enable(SC_CLOSE, true);
    POINT origin{0, 0};
    ::ClientToScreen(window, &origin);
    ::SetForegroundWindow(window);   // so that the menu closes when the shopper clicks elsewhere
    const UINT command = static_cast<UINT>(::TrackPopupMenu(
        menu, TPM_RETURNCMD | TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON, origin.x, origin.y, 0, window, nullptr));
    if (command) ::PostMessageW(window, WM_SYSCOMMAND, command, 0);
  }

  std::optional<LRESULT> on_other(UINT msg, WPARAM wp, LPARAM lp) override {
    switch (msg) {
      case WM_GETMINMAXINFO:
        limit_tracking_size(*reinterpret_cast<MINMAXINFO*>(lp));
        return 0;
      case WM_SETTINGCHANGE:
        follow_theme();
        break;
      case WM_SETFOCUS:
      case WM_ENTERSIZEMOVE:
        if (Page* page = this->page()) page->focus();
        break;
      case WM_MOVE:
      case WM_MOVING:
        if (Page* page = this->page()) page->parent_moved();
        break;
      case WM_ACTIVATE:
        if (Page* page = this->page(); page && LOWORD(wp) != WA_INACTIVE) page->retry_now();
        break;
      case WM_SYSCOMMAND:
        // Alt+Space, also from inside the page (which hands it over as this command).
        if ((wp & 0xFFF0) == SC_KEYMENU && lp == VK_SPACE) {
          show_system_menu();
          return 0;
        }
        break;
      case WM_QUERYENDSESSION:
        // The runtime's processes end now, even if the session then goes on: no recovery until
        // Windows says. The default consents: a logoff is never delayed.
        recovery_.session_ending();
        break;
      case WM_ENDSESSION:
        if (!wp) recovery_.session_resumed();
        break;
      case WM_CLOSE:
        // The controller is closed while its parent exists; the default then destroys the window.
        close_web_view();
        break;
      default:
        break;
    }
    return std::nullopt;
  }

  void limit_tracking_size(MINMAXINFO& info) const {
    const UINT dpi = window_dpi(hwnd());
    if (definition_.minWidth || definition_.minHeight) {
      SIZE min = outer_size(definition_.minWidth.value_or(0), definition_.minHeight.value_or(0), dpi);
      // Never larger than the work area of the monitor the window is on now: Windows lets the
      // minimum win over the maximised size, so on a screen too small for it (1366 x 768 at 125 %)
      // even a maximised window would keep the bottom of the page off screen.
      MONITORINFO monitor{};
      monitor.cbSize = sizeof monitor;
      if (::GetMonitorInfoW(::MonitorFromWindow(hwnd(), MONITOR_DEFAULTTONEAREST), &monitor)) {
        min.cx = std::min(min.cx, monitor.rcWork.right - monitor.rcWork.left);
        min.cy = std::min(min.cy, monitor.rcWork.bottom - monitor.rcWork.top);
      }
      if (definition_.minWidth) info.ptMinTrackSize.x = min.cx;
      if (definition_.minHeight) info.ptMinTrackSize.y = min.cy;
    }
    if (definition_.maxWidth || definition_.maxHeight) {
      const SIZE max = outer_size(definition_.maxWidth.value_or(0), definition_.maxHeight.value_or(0), dpi);
      if (definition_.maxWidth) info.ptMaxTrackSize.x = max.cx;
      if (definition_.maxHeight) info.ptMaxTrackSize.y = max.cy;
    }
  }

  // ---- what the recovery asks of the window ----

  bool minimised() const override { return BaseWindow::minimised(); }
  bool ask_to_try_again() override {
    switch (ask_what_to_do(hwnd())) {
      case GiveUpAnswer::TryAgain:
        return true;
      case GiveUpAnswer::Close:
        return false;
      case GiveUpAnswer::Dismissed:
        break;
    }
    // The question closed as a window closes (its close box, Alt+F4, Esc): the shopper closes the
    // store, as its own close box would, with the browser process's bounded wait and no report.
    recovery_.end();
    ::PostMessageW(hwnd(), WM_CLOSE, 0, 0);
    return false;
  }
  void fail(const std::string& message) override { fatal(message); }

  // The runtime needs a single-threaded apartment on this thread while the window has pages.
  Apartment com_{Apartment::Kind::Com};
  const context::WindowDefinition& definition_;
  PageSite site_;
  unique_icon icon_;
  Theme theme_ = Theme::Light;
  PageRecovery recovery_;
};

}  // namespace

std::unique_ptr<MainWindow> create_main_window(const Shell& shell, const context::WindowDefinition& definition) {
  auto window = std::make_unique<StoreWindow>(shell, definition, prepare_data_folder(shell.context, definition));
  try {
    window->create();
  } catch (const ClosedWhileStarting&) {
    return nullptr;
  }
  return window;
}

}  // namespace cart::host
