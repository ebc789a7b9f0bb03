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

// The window's own messages and one-shot timers, for the work the page's events post.
constexpr UINT kRecoverMessage = WM_APP + 1;          // wParam: the Recovery to carry out
constexpr UINT kBrowserExitedMessage = WM_APP + 2;    // a page's browser process reported its exit
constexpr UINT kSwitchRuntimeMessage = WM_APP + 3;    // a newer runtime waits, and now is a good time
constexpr UINT_PTR kBrowserExitTimer = 1;             // the old browser process had its time to exit
constexpr UINT_PTR kRetryTimer = 2;                   // the next attempt after a failed recreation

SIZE outer_size(double width_logical, double height_logical, UINT dpi) {
  return outer_window_size(width_logical, height_logical, dpi, kWindowStyle, kWindowExStyle);
}

// The shopper's answer when the runtime keeps failing: true to try again.
bool ask_to_try_again(HWND owner) {
  constexpr int kTryAgain = 100;
  constexpr int kClose = 101;
  constexpr wchar_t kText[] =
      L"The store could not be shown because the browser engine keeps failing.";
  const TASKDIALOG_BUTTON buttons[] = {{kTryAgain, L"Try again"}, {kClose, L"Close"}};
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = owner;
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION;
  config.pszWindowTitle = L"CartTorvanel";
  config.pszMainIcon = TD_ERROR_ICON;
  config.pszContent = kText;
  config.cButtons = 2;
  config.pButtons = buttons;
  config.nDefaultButton = kTryAgain;
  int button = 0;
  auto task_dialog = comctl32().task_dialog_indirect;
  if (task_dialog && SUCCEEDED(task_dialog(&config, &button, nullptr, nullptr))) return button == kTryAgain;
  return ::MessageBoxW(owner, kText, config.pszWindowTitle, MB_RETRYCANCEL | MB_ICONERROR) == IDRETRY;
}

// ---- the window ---------------------------------------------------------------------------------

class HostWindow final : public MainWindow, private PageObserver {
public:
  HostWindow(const Shell& shell, const context::WindowDefinition& definition, std::wstring data_folder)
      : shell_(shell),
        definition_(definition),
        data_folder_(std::move(data_folder)),
        site_{shell, definition_, data_folder_, *this} {}

  ~HostWindow() override {
    // The page goes first, while the window it lives in still exists; the window is then taken
    // down without reporting to the loop again.
    close_web_view();
  }

  HWND hwnd() const override { return window_.get(); }

  // The window's end: its page is closed and nothing is recreated any more. Idempotent.
  void close_web_view() override {
    ending_ = true;
    if (HWND hwnd = window_.get()) {
      ::KillTimer(hwnd, kBrowserExitTimer);
      ::KillTimer(hwnd, kRetryTimer);
    }
    if (page_) page_->close();
  }

  bool browser_process_running() const override {
    if (page_ && page_->browser_process_running()) return true;
    return std::any_of(retired_.begin(), retired_.end(),
                       [](const auto& page) { return page->browser_process_running(); });
  }

  void create() {
    create_window();
    site_.main_window = window_.get();
    site_.container = create_container(window_.get(), definition_.visible);
    open_page(first_address(definition_), definition_.focus);
  }

  LRESULT on_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCDESTROY) (void)window_.release();   // gone by itself: nothing left to destroy
    if (integrated_) integrate(msg, wp);
    try {
      return handle(hwnd, msg, wp, lp);
    } catch (...) {
      shell_.events.park(std::current_exception());
      return ::DefWindowProcW(hwnd, msg, wp, lp);
    }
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
      ::ShowWindow(hwnd, definition_.maximized ? SW_SHOWMAXIMIZED : SW_SHOW);
      if (definition_.focus) {
        ::SetForegroundWindow(hwnd);
        ::SetFocus(hwnd);
      }
    }
  }

  // The one way a page comes into this window, at launch and after a failure. Throws SetupError
  // or ClosedWhileStarting; then the window has no page.
  void open_page(const std::string& address, bool focus) {
    page_ = Page::open(site_, theme_, address);
    integrated_ = true;
    // The page fills the client area from the start, whatever WM_SIZE came before.
    fit_page();
    page_->show(focus);
  }

  void fit_page() {
    if (!page_) return;
    RECT client{};
    ::GetClientRect(window_.get(), &client);
    page_->fit(RECT{0, 0, client.right, client.bottom});
    if (site_.container) {
      ::SetWindowPos(site_.container, nullptr, 0, 0, client.right, client.bottom,
                     SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
    }
  }

  // ---- what the page reports, from inside the runtime's event handlers: noted and posted ----

  void page_close_requested() override {
    // The web view goes, the main window stays, empty; no page comes back into it.
    if (HWND container = std::exchange(site_.container, nullptr); container && ::IsWindow(container))
      ::DestroyWindow(container);
  }

  void page_process_failed(const ProcessFailure& failure) override {
    const Recovery recovery = policy_.on_failure(failure.kind);
    if (recovery == Recovery::None) return;
    failure_ = failure;
    post(kRecoverMessage, static_cast<WPARAM>(recovery));
  }

  void page_navigation_completed() override { policy_.on_navigation_completed(); }

  void browser_process_exited() override { post(kBrowserExitedMessage); }

  void new_browser_version_available() override {
    update_waiting_ = true;
    if (::IsIconic(window_.get())) post(kSwitchRuntimeMessage);
  }

  // To the window's own queue; a window already destroyed has nothing left to do.
  void post(UINT message, WPARAM wp = 0) {
    if (HWND hwnd = window_.get()) ::PostMessageW(hwnd, message, wp, 0);
  }

  // ---- recovery, after the handlers have returned ----

  void recover(Recovery recovery) {
    if (ending_ || !page_ || replacing_) return;
    if (recovery == Recovery::Reload) {
      if (!policy_.spend(::GetTickCount64())) return give_up();
      page_->reload();
      return;
    }
    replace_page();
  }

  // Retires the page (closed, or dead with its browser process) and opens a new one once the old
  // browser process has exited, or has had its time.
  void replace_page() {
    if (page_) {
      if (!page_->committed_address().empty()) resume_address_ = page_->committed_address();
      page_->close();
      retired_.push_back(std::move(page_));
    }
    replacing_ = true;
    if (browser_process_running())
      ::SetTimer(window_.get(), kBrowserExitTimer, RecoveryPolicy::kBrowserExitWaitMs, nullptr);
    else
      reopen();
  }

  // Pages whose browser process has exited are released.
  void on_browser_exited() {
    std::erase_if(retired_, [](const auto& page) { return !page->browser_process_running(); });
    if (replacing_ && !browser_process_running() && ::KillTimer(window_.get(), kBrowserExitTimer)) reopen();
  }

  void reopen() {
    if (ending_ || !site_.container) return;
    if (counted_ && !policy_.spend(::GetTickCount64())) return give_up();
    try {
      open_page(resume_address_.empty() ? first_address(definition_) : resume_address_,
                ::GetActiveWindow() == window_.get());
    } catch (const SetupError& e) {
      // A creation that fails is retried after 1 s, 2 s, then 4 s, within the budget, which the
      // retries of an update's switch count against too.
      warn(std::string("failed to recreate the web view: ") + e.what());
      counted_ = true;
      if (page_) {
        page_->close();
        retired_.push_back(std::move(page_));
      }
      ::SetTimer(window_.get(), kRetryTimer, RecoveryPolicy::retry_delay_ms(++failed_creations_), nullptr);
      return;
    } catch (const ClosedWhileStarting&) {
      return;   // the shopper closed the window meanwhile
    }
    replacing_ = false;
    counted_ = true;
    failed_creations_ = 0;
  }

  // Past the budget the program stops trying, and the shopper decides.
  void give_up() {
    if (ask_to_try_again(window_.get())) {
      policy_.reset();
      failed_creations_ = 0;
      replacing_ = false;
      replace_page();
      return;
    }
    const ProcessFailure& f = failure_.value_or(ProcessFailure{});
    fatal("Failed to recover the web view: " + describe_failure(f.kind, f.reason, f.exit_code));
  }

  // A newer runtime is switched to when the shopper minimises the window, a moment that loses
  // nothing they are doing; it does not count against the budget.
  void switch_runtime() {
    if (!update_waiting_ || ending_ || !page_ || replacing_) return;
    update_waiting_ = false;
    counted_ = false;
    replace_page();
  }

  // The window follows Windows' theme: frame, then the page's preferred colour scheme.
  void on_setting_change() {
    const Theme theme = current_theme(definition_.theme);
    if (theme == theme_) return;
    theme_ = theme;
    apply_frame_theme(window_.get(), theme_);
    if (page_) page_->set_theme(theme_);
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
        if (wp == SIZE_MINIMIZED && update_waiting_) post(kSwitchRuntimeMessage);
        break;
      case kRecoverMessage:
        recover(static_cast<Recovery>(wp));
        return 0;
      case kBrowserExitedMessage:
        on_browser_exited();
        return 0;
      case kSwitchRuntimeMessage:
        switch_runtime();
        return 0;
      case WM_TIMER:
        if (wp != kBrowserExitTimer && wp != kRetryTimer) break;
        ::KillTimer(hwnd, wp);   // one-shot
        if (replacing_) reopen();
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
    if (!page_) return;
    try {
      switch (msg) {
        case WM_SIZE:
          if (wp != SIZE_MINIMIZED) fit_page();
          break;
        case WM_SETFOCUS:
        case WM_ENTERSIZEMOVE:
          page_->focus();
          break;
        case WM_MOVE:
        case WM_MOVING:
          page_->parent_moved();
          break;
        case WM_DESTROY:
          integrated_ = false;
          break;
        default:
          break;
      }
    } catch (...) {
      shell_.events.park(std::current_exception());
    }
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
  std::unique_ptr<Page> page_;
  // Closed or dead pages whose browser process has not exited yet: their environment must live
  // until it reports that, and the next page waits for it.
  std::vector<std::unique_ptr<Page>> retired_;
  RecoveryPolicy policy_;
  std::optional<ProcessFailure> failure_;   // the last one acted on, for the report
  std::string resume_address_;             // where a new page goes: the last committed address
  int failed_creations_ = 0;
  bool replacing_ = false;        // a page is being replaced: waiting for the old browser, or retrying
  bool counted_ = true;           // the replacement counts against the budget (an update does not)
  bool update_waiting_ = false;   // a newer runtime waits for the next minimise
  bool ending_ = false;
  bool integrated_ = false;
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
