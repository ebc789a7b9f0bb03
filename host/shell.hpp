#pragma once
// What the launch and the run loop (src/) need from the web view host. Windows only.
#include <windows.h>

#include <exception>
#include <memory>

#include "bridge/bridge.hpp"
#include "common/error.hpp"
#include "context/context.hpp"

namespace cart::host {

// A window or web view could not be created. `what()` is the description that follows
// "Failed to setup app: " (for example "runtime error: failed to create webview: WebView2 error: ...").
struct SetupError : Error {
  using Error::Error;
};

// The shopper closed the window before its web view existed: an orderly end, not a failure.
struct ClosedWhileStarting {};

// The run loop's side of the window shell.
struct ShellEvents {
  virtual ~ShellEvents() = default;
  // The window has been destroyed (after WM_DESTROY); the loop drops it from its window table.
  virtual void window_destroyed(HWND window) = 0;
  // An exception escaped an event handler: it is parked and rethrown on the main thread once the
  // message being dispatched has been dispatched. Callbacks never let exceptions cross Win32/COM.
  virtual void park(std::exception_ptr error) = 0;
};

// What every window and page of the process shares, for the life of the process: the context,
// the bridge (which owns the per-launch key), and the run loop's side.
struct Shell {
  const context::Context& context;
  const bridge::Bridge& bridge;
  ShellEvents& events;
};

class MainWindow {
public:
  virtual ~MainWindow() = default;
  virtual HWND hwnd() const = 0;
  // Closes the web view while the window still exists; the window closes it by itself when the
  // shopper closes the window. Idempotent.
  virtual void close_web_view() = 0;
  // The closed web view's browser process has not reported its exit yet. Until it has, cookies
  // and storage may not all be on disk.
  virtual bool browser_process_running() const = 0;
};

// Creates the window of `definition` with its page: web view, scripts, schemes, event handling
// and first navigation. Throws SetupError. Returns nullptr when the shopper closed the window
// before its web view existed.
std::unique_ptr<MainWindow> create_main_window(const Shell& shell, const context::WindowDefinition& definition);

}  // namespace cart::host
