#include "src/run_loop.hpp"

#include <algorithm>

#include "common/fatal.hpp"
#include "common/os_error.hpp"
#include "host/exception_boundary.hpp"
#include "host/webview2/browser_exit.hpp"
#include "host/win32/window_class_win.hpp"

namespace cart::app {
namespace {

constexpr wchar_t kLoopWindowClass[] = L"CartTorvanelLoop";
constexpr UINT kSetupMessage = WM_APP + 1;

}  // namespace

RunLoop::RunLoop() {
  host::register_window_class(kLoopWindowClass, host::owned_window_proc<RunLoop>, 0);
  // A real top-level window (not message-only) so that it receives the session's end; it is never
  // shown, never activated and never on the taskbar.
  loop_window_.reset(CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT,
                                     kLoopWindowClass, L"", 0, 0, 0, 0, 0, nullptr, nullptr,
                                     GetModuleHandleW(nullptr), this));
  if (!loop_window_) {
    fatal(failed_call_text("create the event loop's window"));
  }
}

RunLoop::~RunLoop() = default;

void RunLoop::add_window(std::unique_ptr<host::MainWindow> window) {
  windows_.push_back(std::move(window));
}

void RunLoop::window_destroyed(void* window) {
  const auto it = std::find_if(windows_.begin(), windows_.end(),
                               [window](const auto& open) { return open->hwnd() == window; });
  if (it == windows_.end()) return;
  closed_.push_back(std::move(*it));
  windows_.erase(it);
  // The last window is gone: the process ends with code 0; nothing in this program can keep it.
  if (windows_.empty() && !exit_code_) exit_code_ = 0;
}

void RunLoop::park(std::exception_ptr error) {
  if (!parked_) parked_ = error;
}

void RunLoop::end(int code) {
  // Nothing in the program is asked or told before it ends. Web views still open (a quit message
  // ends the loop with the window open) are closed while their windows exist; then the browser
  // processes get their bounded time to put cookies and storage on disk. What the windows hold is
  // released before the process ends; the table is moved out first because a window going away
  // reports back to it.
  for (auto& window : windows_) window->close_web_view();
  wait_for_browser_processes();
  auto windows = std::move(windows_);
  windows_.clear();
  windows.clear();
  closed_.clear();
  ExitProcess(static_cast<UINT>(code));
}

void RunLoop::wait_for_browser_processes() {
  const auto running = [this] {
    for (const auto& window : windows_)
      if (window->browser_process_running()) return true;
    for (const auto& window : closed_)
      if (window->browser_process_running()) return true;
    return false;
  };
  // Bounded: another copy of the program may share the browser process, which then stays.
  const ULONGLONG deadline = GetTickCount64() + host::kBrowserExitWaitMs;
  // The runtime reports the exit through this thread's messages. The end of the session still
  // ends the process at once from the loop window, and a further quit changes nothing.
  while (running()) {
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return;
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(deadline - now), QS_ALLINPUT,
                                MWMO_INPUTAVAILABLE);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

void RunLoop::run(std::function<void()> setup) {
  setup_ = std::move(setup);
  PostMessageW(loop_window_.get(), kSetupMessage, 0, 0);
  MSG msg;
  for (;;) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) end(0);   // WM_QUIT
    if (got == -1) fatal(failed_call_text("get the next message"));
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    if (parked_) {
      // The report was written when the error was raised; main ends the process with 101,
      // without closing the web views or waiting for their browser processes.
      std::rethrow_exception(parked_);
    }
    if (exit_code_) end(*exit_code_);
  }
}

LRESULT RunLoop::on_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case kSetupMessage:
      host::run_or_park(this, [this] {
        if (auto setup = std::move(setup_)) setup();
        // Every window was closed before its web view existed: the application never runs
        // without a window, so that is an orderly end.
        if (windows_.empty() && !exit_code_) exit_code_ = 0;
      });
      return 0;
    case WM_ENDSESSION:
      // Logoff or shutdown really happens: end at once, without closing the window first.
      if (wp) ExitProcess(0);
      return 0;
    default:
      // WM_QUERYENDSESSION included: the default consents, so a logoff is never delayed.
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

}  // namespace cart::app
