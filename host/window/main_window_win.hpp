#pragma once
// The store's window, as the launch and the run loop (src/) see it. Windows only.
#include <windows.h>

#include <memory>

#include "context/context.hpp"
#include "host/errors.hpp"
#include "host/shell.hpp"

namespace cart::host {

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
// and first navigation, dispatching the thread's messages until the page is made. Throws
// SetupError. Returns nullptr when the shopper closed the window before its web view existed.
std::unique_ptr<MainWindow> create_main_window(const Shell& shell, const context::WindowDefinition& definition);

}  // namespace cart::host
