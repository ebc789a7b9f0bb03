// The main window: its class, size, icon and theme, its page, the integration that keeps the page
// filling the window and holding the keyboard focus, and what the window does when the runtime's
// processes fail or a newer runtime arrives: reload, or close the page and open a new one in the
// same container, with the same Page::open as at launch.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error_output.hpp"
#include "common/fatal.hpp"
#include "common/utf.hpp"
#include "common/win/handles.hpp"
#include "common/win/system_dll.hpp"
#include "host/exception_boundary.hpp"
#include "host/page/page.hpp"
#include "host/page/recovery.hpp"
#include "host/page/web_view.hpp"
#include "host/shell.hpp"
#include "host/win32/com.hpp"
#include "host/win32/window_class.hpp"
#include "host/window/dpi.hpp"
#include "host/window/window_icon.hpp"
#include "host/window/window_theme.hpp"

namespace cart::host {
namespace {

constexpr wchar_t kWindowClass[] = L"CartTorvanelWindow";
constexpr DWORD kWindowStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr DWORD kWindowExStyle = 0;

// The recovery's deferred steps: posted to the window as this message (wParam: the step), or
// one-shot timers whose id is the step plus one.
constexpr UINT kRecoveryStepMessage = WM_APP + 1;

SIZE outer_size(double width_logical, double height_logical, UINT dpi) {
  return outer_window_size(width_logical, height_logical, dpi, kWindowStyle, kWindowExStyle);
}

enum class Answer { TryAgain, Close, Dismissed };

// The shopper's answer when the runtime keeps failing. Centred on the store's window, in the
// shopper's words: what happened, and what each button does.
Answer ask_what_to_do(HWND owner) {
  constexpr int kTryAgain = 100;
  constexpr int kClose = 101;
  constexpr wchar_t kTitle[] = L"CartTorvanel";
  constexpr wchar_t kInstruction[] = L"The store stopped working";
  constexpr wchar_t kText[] =
      L"The part of Windows that shows the store (Microsoft Edge WebView2) failed several times in a row.\n\n"
      L"Try again opens the store again in this window. Close ends CartTorvanel; you stay signed in.";
  const TASKDIALOG_BUTTON buttons[] = {{kTryAgain, L"Try again"}, {kClose, L"Close"}};
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = owner;
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
  config.pszWindowTitle = kTitle;
  config.pszMainIcon = TD_ERROR_ICON;
  config.pszMainInstruction = kInstruction;
  config.pszContent = kText;
  config.cButtons = 2;
  config.pButtons = buttons;
  config.nDefaultButton = kTryAgain;
  int button = 0;
  auto task_dialog = comctl32().task_dialog_indirect;
  if (task_dialog && SUCCEEDED(task_dialog(&config, &button, nullptr, nullptr)))
    return button == kTryAgain ? Answer::TryAgain : button == kClose ? Answer::Close : Answer::Dismissed;
  const std::wstring text = std::wstring(kInstruction) + L".\n\n" + kText;
  return ::MessageBoxW(owner, text.c_str(), kTitle, MB_RETRYCANCEL | MB_ICONERROR) == IDRETRY ? Answer::TryAgain
                                                                                            : Answer::Close;
}

// What Windows does to a process's first ShowWindow when its starter asked for a show state (a
// shortcut set to "Run: Minimized", Task Scheduler, a startup entry), done here so that it is the
// same wherever the program runs.
int first_show_command(bool maximized) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  ::GetStartupInfoW(&startup);
  const int own = maximized ? SW_SHOWMAXIMIZED : SW_SHOW;
  if (!(startup.dwFlags & STARTF_USESHOWWINDOW)) return own;
  switch (startup.wShowWindow) {
    case SW_SHOWMINIMIZED:
      return SW_SHOWMINIMIZED;
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
    case SW_FORCEMINIMIZE:
      return SW_SHOWMINNOACTIVE;
    case SW_SHOWMAXIMIZED:
      return SW_SHOWMAXIMIZED;
    default:   // a hidden or normal start shows the window as the program would
      return own;
  }
}

bool is_minimising(int command) { return command == SW_SHOWMINIMIZED || command == SW_SHOWMINNOACTIVE; }

// ---- the window ---------------------------------------------------------------------------------

class HostWindow final : public MainWindow, private PageObserver, private RecoveryWindow {
public:
  HostWindow(const Shell& shell, const context::WindowDefinition& definition, std::wstring data_folder)
      : shell_(shell),
        definition_(definition),
        data_folder_(std::move(data_folder)),
        site_{shell, definition_, data_folder_, *this},
        recovery_(*this, first_address(definition_)) {}

  ~HostWindow() override {
    // The page goes first, while the window it lives in still exists; the window is then taken
    // down without reporting to the loop again.
    close_web_view();
  }

  HWND hwnd() const override { return window_.get(); }

  // The window's end: its page is closed and nothing is recreated any more. Idempotent.
  void close_web_view() override { recovery_.end(); }

  bool browser_process_running() const override { return recovery_.browser_process_running(); }

  void create() {
    create_window();
    site_.main_window = window_.get();
    site_.container = create_container(window_.get(), definition_.visible);
    // At launch a page that cannot be made is a setup failure; later ones are the recovery's.
    recovery_.adopt(open_page(first_address(definition_), definition_.focus));
  }

  LRESULT on_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCDESTROY) (void)window_.release();   // gone by itself: nothing left to destroy
    if (msg == WM_SIZE) restored_ = std::exchange(minimised_, wp == SIZE_MINIMIZED) && wp != SIZE_MINIMIZED;
    if (integrated_) integrate(msg, wp);
    const auto result = run_or_park(&shell_.events, std::optional<LRESULT>(),
                                    [&] { return std::optional(handle(hwnd, msg, wp, lp)); });
    return result ? *result : ::DefWindowProcW(hwnd, msg, wp, lp);
  }

private:
  void create_window() {
    // No class icon: the icon is the window's own, from the context.
    static const bool registered =
        register_window_class(kWindowClass, owned_window_proc<HostWindow>, CS_HREDRAW | CS_VREDRAW | CS_OWNDC);
    if (!registered) throw SetupError("failed to register the main window class " + os_error_text(::GetLastError()));
    const std::wstring title = widen(definition_.title);
    // Sized for the default DPI first; the window's own DPI is known once it exists.
    SIZE size = outer_size(definition_.width, definition_.height, USER_DEFAULT_SCREEN_DPI);
    window_.reset(::CreateWindowExW(kWindowExStyle, kWindowClass, title.c_str(), kWindowStyle, CW_USEDEFAULT,
                                    CW_USEDEFAULT, size.cx, size.cy, nullptr, nullptr, ::GetModuleHandleW(nullptr),
                                    this));
    HWND hwnd = window_.get();
    if (!hwnd) throw SetupError("failed to create the main window " + os_error_text(::GetLastError()));

    const UINT dpi = window_dpi(hwnd);
    if (dpi != USER_DEFAULT_SCREEN_DPI) {
      size = outer_size(definition_.width, definition_.height, dpi);
      ::SetWindowPos(hwnd, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }

    if (shell_.context.default_window_icon) icon_ = window_icon(*shell_.context.default_window_icon);
    if (icon_) {
      ::SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_.get()));
      ::SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_.get()));
    }

    theme_ = current_theme(definition_.theme);
    apply_frame_theme(hwnd, theme_);

    if (definition_.visible) {
      const int show = first_show_command(definition_.maximized);
      if (is_minimising(show) && definition_.maximized) {
        // Restored from the taskbar, it comes back maximised as the definition asks.
        WINDOWPLACEMENT placement{};
        placement.length = sizeof placement;
        ::GetWindowPlacement(hwnd, &placement);
        placement.flags |= WPF_RESTORETOMAXIMIZED;
        placement.showCmd = static_cast<UINT>(show);
        ::SetWindowPlacement(hwnd, &placement);
      } else {
        ::ShowWindow(hwnd, show);
      }
      if (definition_.focus && show != SW_SHOWMINNOACTIVE) {
        ::SetForegroundWindow(hwnd);
        ::SetFocus(hwnd);
      }
    }
  }

  // The one way a page comes into this window, at launch and after a failure. Throws SetupError
  // or ClosedWhileStarting; then the window has no page.
  std::unique_ptr<Page> open_page(const std::string& address, bool focus) {
    std::unique_ptr<Page> page = Page::open(site_, theme_, address);
    integrated_ = true;
    // The page fills the client area from the start, whatever WM_SIZE came before.
    fit(page.get());
    page->show(focus);
    return page;
  }

  Page* page() const { return static_cast<Page*>(recovery_.page()); }

  void fit(Page* page) {
    if (!page) return;
    RECT client{};
    ::GetClientRect(window_.get(), &client);
    page->fit(RECT{0, 0, client.right, client.bottom});
    if (site_.container) {
      ::SetWindowPos(site_.container, nullptr, 0, 0, client.right, client.bottom,
                     SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
    }
  }

  // ---- what the page reports, from inside the runtime's event handlers: noted and deferred ----

  void page_close_requested() override {
    // The web view goes, the main window stays, empty; no page comes back into it.
    recovery_.end();
    if (HWND container = std::exchange(site_.container, nullptr); container && ::IsWindow(container))
      ::DestroyWindow(container);
  }
  void page_process_failed(const ProcessFailure& failure) override { recovery_.process_failed(failure); }
  void page_navigation_completed() override { recovery_.navigation_completed(); }
  void browser_process_exited() override { recovery_.browser_exited(); }
  void new_browser_version_available() override { recovery_.new_browser_version_available(); }

  // ---- what the recovery asks of the window ----

  std::unique_ptr<RecoverablePage> open_page(const std::string& address, std::string& error) override {
    if (!site_.container) return nullptr;
    try {
      return open_page(address, ::GetActiveWindow() == window_.get());
    } catch (const SetupError& e) {
      error = e.what();
    } catch (const ClosedWhileStarting&) {
    }
    return nullptr;
  }

  // Posted work and one-shot timers; a window already destroyed has nothing left to do.
  void defer(RecoveryStep step, std::uint32_t delay_ms) override {
    HWND hwnd = window_.get();
    if (!hwnd) return;
    if (delay_ms == 0)
      ::PostMessageW(hwnd, kRecoveryStepMessage, static_cast<WPARAM>(step), 0);
    else
      ::SetTimer(hwnd, static_cast<UINT_PTR>(step) + 1, delay_ms, nullptr);
  }
  void cancel(RecoveryStep step) override {
    if (HWND hwnd = window_.get()) ::KillTimer(hwnd, static_cast<UINT_PTR>(step) + 1);
  }
  bool minimised() const override { return ::IsIconic(window_.get()) != FALSE; }
  bool ask_to_try_again() override {
    switch (ask_what_to_do(window_.get())) {
      case Answer::TryAgain:
        return true;
      case Answer::Close:
        return false;
      case Answer::Dismissed:
        break;
    }
    // The question closed as a window closes (its close box, Alt+F4, Esc): the shopper closes the
    // store, as its own close box would, with the browser process's bounded wait and no report.
    recovery_.end();
    ::PostMessageW(window_.get(), WM_CLOSE, 0, 0);
    return false;
  }
  void fail(const std::string& message) override { fatal(message); }
  std::uint64_t now_ms() const override { return ::GetTickCount64(); }

  // The window follows Windows' theme: frame, then the page's preferred colour scheme.
  void on_setting_change() {
    const Theme theme = current_theme(definition_.theme);
    if (theme == theme_) return;
    theme_ = theme;
    apply_frame_theme(window_.get(), theme_);
    if (Page* page = this->page()) page->set_theme(theme_);
  }

  LRESULT handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
      case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lp);
        const UINT dpi = window_dpi(hwnd);
        if (definition_.minWidth || definition_.minHeight) {
          SIZE min = outer_size(definition_.minWidth.value_or(0), definition_.minHeight.value_or(0), dpi);
          if (definition_.minWidth) info->ptMinTrackSize.x = min.cx;
          if (definition_.minHeight) info->ptMinTrackSize.y = min.cy;
        }
        if (definition_.maxWidth || definition_.maxHeight) {
          SIZE max = outer_size(definition_.maxWidth.value_or(0), definition_.maxHeight.value_or(0), dpi);
          if (definition_.maxWidth) info->ptMaxTrackSize.x = max.cx;
          if (definition_.maxHeight) info->ptMaxTrackSize.y = max.cy;
        }
        return 0;
      }
      case WM_DPICHANGED: {
        const RECT* suggested = reinterpret_cast<const RECT*>(lp);
        ::SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                       suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      }
      case WM_SETTINGCHANGE:
        on_setting_change();
        break;
      case WM_SIZE:
        if (wp == SIZE_MINIMIZED) recovery_.minimised();
        break;
      case kRecoveryStepMessage:
        recovery_.run(static_cast<RecoveryStep>(wp));
        return 0;
      case WM_TIMER:
        if (wp < 1 || wp > static_cast<WPARAM>(RecoveryStep::Switch) + 1) break;
        ::KillTimer(hwnd, wp);   // one-shot
        recovery_.run(static_cast<RecoveryStep>(wp - 1));
        return 0;
      case WM_CLOSE:
        // The controller is closed while its parent exists; the default then destroys the window.
        close_web_view();
        break;
      case WM_DESTROY:
        // Sent before the children are destroyed: a destruction without WM_CLOSE still closes
        // the controller while its parent exists.
        close_web_view();
        shell_.events.window_destroyed(hwnd);
        return 0;
      default:
        break;
    }
    return ::DefWindowProcW(hwnd, msg, wp, lp);
  }

  // The integration that keeps the page filling the window and holding the focus. It sees every
  // message before the window's own handling, from the first page's installation until the
  // window's destruction; the window procedure is the program's own, so no subclass (and no
  // comctl32 at start) is needed for that.
  void integrate(UINT msg, WPARAM wp) {
    Page* page = this->page();
    if (!page) return;
    run_or_park(&shell_.events, [&] {
      switch (msg) {
        case WM_SIZE:
          if (wp == SIZE_MINIMIZED) break;
          fit(page);
          // Back from the taskbar: the focus the runtime refused while minimised goes in now.
          if (restored_ && ::GetFocus() == window_.get()) page->focus();
          break;
        case WM_SETFOCUS:
        case WM_ENTERSIZEMOVE:
          page->focus();
          break;
        case WM_MOVE:
        case WM_MOVING:
          page->parent_moved();
          break;
        case WM_DESTROY:
          integrated_ = false;
          break;
        default:
          break;
      }
    });
  }

  // The runtime needs a single-threaded apartment on this thread while the window has pages.
  Apartment com_{Apartment::Kind::Com};
  const Shell& shell_;
  const context::WindowDefinition& definition_;
  const std::wstring data_folder_;
  PageSite site_;
  unique_window window_;
  unique_icon icon_;
  Theme theme_ = Theme::Light;
  PageRecovery recovery_;
  bool integrated_ = false;
  bool minimised_ = false;   // the last WM_SIZE minimised the window (at its first show too)
  bool restored_ = false;    // the last WM_SIZE brought it back from the taskbar
};

}  // namespace

std::unique_ptr<MainWindow> create_main_window(const Shell& shell, const context::WindowDefinition& definition) {
  auto window = std::make_unique<HostWindow>(shell, definition, prepare_data_folder(shell.context, definition));
  try {
    window->create();
  } catch (const ClosedWhileStarting&) {
    return nullptr;
  }
  return window;
}

}  // namespace cart::host
