#pragma once
// A page: one web view in a window's container, with everything the host attaches to it (its
// settings, the bridge and drag-region scripts, the shell's two scheme filters, the message
// channel, navigation, page-load, new-window, close and process events, and the takeover of
// external drops). Page::open is the one way a page is created, at launch as after a failure, and
// Page::close the one way it ends. Windows only.
#include <windows.h>

#include <memory>
#include <string>
#include <string_view>

#include "bridge/bridge.hpp"
#include "context/context.hpp"
#include "host/page/external_drops.hpp"
#include "host/page/recovery.hpp"
#include "host/shell.hpp"
#include "host/webview2/webview2.hpp"
#include "host/win32/com.hpp"
#include "host/page/theme.hpp"

namespace cart::host {

// What a page tells the window it lives in. These run inside the runtime's event handlers: the
// window takes note and posts the work; nothing here may run a message loop or show a dialog.
class PageObserver {
public:
  virtual void page_close_requested() = 0;
  virtual void page_process_failed(const ProcessFailure& failure) = 0;
  virtual void page_navigation_completed() = 0;
  virtual void browser_process_exited() = 0;
  virtual void new_browser_version_available() = 0;

protected:
  ~PageObserver() = default;
};

// Where a page lives: handed to Page::open once, by reference, and outliving the page.
struct PageSite {
  const Shell& shell;
  const context::WindowDefinition& definition;
  const std::wstring& data_folder;
  PageObserver& observer;
  HWND main_window = nullptr;
  HWND container = nullptr;   // null once a close request of a page has destroyed it
};

class Page final : public RecoverablePage {
public:
  // Creates the environment, the controller in the site's container, the settings, scripts,
  // scheme filters and handlers, waits until the runtime has both scripts in place (a document made
  // before that would lack them), then navigates to `address`. Throws SetupError, or
  // ClosedWhileStarting when the main window is destroyed while the runtime is waited for.
  static std::unique_ptr<Page> open(const PageSite& site, Theme theme, const std::string& address);

  ~Page() override;
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // The one way a page ends: revokes the drop registrations and closes the controller while the
  // windows still exist. After its browser process failed the runtime has closed the web view
  // already and nothing is called on it. Idempotent; the environment stays until its browser
  // process has exited.
  void close() override;

  bool is_open() const { return open_; }
  // Its browser process has not reported its exit yet, so cookies and storage may not all be on
  // disk and its data folder may still be held.
  bool browser_process_running() const override;
  // The address of the last navigation that completed successfully, followed through the
  // same-document navigations (history API, fragments) since, or "".
  const std::string& current_address() const override { return current_; }

  // What the window does to the page while it is open. Failures are not errors: the page may be
  // gone before the window hears of it.
  void fit(const RECT& bounds);
  void focus();
  void parent_moved();
  void reload() override;
  void set_theme(Theme theme);
  // After the controller is visible and focused: AllowExternalDrop off when offered, and the
  // host's drop target on every child window of the container.
  void take_over_external_drops();
  // Shows the web view (as the window definition says), gives it the focus when `focus`, and
  // takes over external drops. Throws SetupError: a page that cannot be shown is not opened. The
  // runtime refuses the focus while the window is minimised or disabled by a modal dialog: that is
  // no failure, and the focus goes into the page when the window is next restored or activated.
  void show(bool focus);

  // For the scheme and message-channel answers.
  const context::Context& context() const { return site_.shell.context; }
  const bridge::Bridge& bridge() const { return site_.shell.bridge; }
  ShellEvents& events() const { return site_.shell.events; }
  ICoreWebView2Environment* environment() const { return environment_.Get(); }

private:
  class Events;
  friend class Events;
  explicit Page(const PageSite& site);
  void create(Theme theme);
  void install(const std::string& address);
  void on_navigation_completed(ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args);
  void on_source_changed(ICoreWebView2* sender, ICoreWebView2SourceChangedEventArgs* args);
  void on_close_requested();
  void on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);
  // The page's browser process failed: the runtime has closed the web view, and every later event
  // and call finds the page closed.
  void mark_dead();

  const PageSite& site_;
  // The one handler object of every event of the page; it forgets the page when the page goes,
  // since the runtime may hold it longer.
  ComPtr<Events> events_;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> webview_;
  ExternalDrops drops_;
  std::string current_;
  // True from the creation of the controller until the page is closed or dies: the web view is in
  // the shell's tables and takes calls.
  bool open_ = false;
  bool browser_watched_ = false;   // the runtime reports the browser process's exit
  bool browser_exited_ = false;
};

// Answers every request of the shell's schemes (ipc, content) with a response of the host's own,
// built by `environment`; a closed page's (`page_open` false) too.
void answer_scheme_request(const Shell& shell, ICoreWebView2Environment* environment,
                           ICoreWebView2WebResourceRequestedEventArgs* args, bool page_open);

// Hands a message of an open page's message channel to the bridge and runs its answer in the page.
void answer_web_message(const Shell& shell, ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args);

// The page's first address: the window's address as parsed, with an address in one of the shell
// schemes' own form turned into the form the web view reaches them by.
std::string first_address(const context::WindowDefinition& definition);

}  // namespace cart::host
