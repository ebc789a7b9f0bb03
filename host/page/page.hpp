#pragma once
// Everything the host attaches to a created web view: the injected scripts, the bridge and
// content schemes, the message channel, navigation and page events, and the drop target.
#include <windows.h>

#include <memory>
#include <string>

#include "context/context.hpp"
#include "host/shell.hpp"
#include "host/webview2/webview2.hpp"

namespace cart::host {

struct PageEnv {
  ICoreWebView2Environment* environment = nullptr;
  ICoreWebView2Controller* controller = nullptr;
  ICoreWebView2* webview = nullptr;
  HWND main_window = nullptr;
  HWND container = nullptr;
  const context::Context* context = nullptr;
  const context::WindowDefinition* definition = nullptr;
  const std::string* launch_key = nullptr;
  ShellEvents* events = nullptr;
};

class Page {
public:
  virtual ~Page() = default;
  // After the controller is visible and focused: AllowExternalDrop off when offered, and the
  // host's drop target on every child window of the container.
  virtual void take_over_external_drops() = 0;
  // Revokes the drop target and closes the controller, while the windows still exist. Also done
  // by the page's own close request. Idempotent.
  virtual void close() = 0;
  // False once the controller is closed: the web view takes no more calls.
  virtual bool open() const = 0;
};

// Installs scripts, schemes, the message channel and event handlers, then starts the first
// navigation. Throws SetupError when a step the page cannot do without fails.
std::unique_ptr<Page> install_page(const PageEnv& env);

}  // namespace cart::host
