#pragma once
// A page: one web view in a window's container, with everything the host attaches to it (its
// settings, the bridge and drag-region scripts, the shell's two scheme filters, the message
// channel, navigation, page-load, new-window, close and process events, and the takeover of
// external drops). PageSite::make_page is the one way a page is made, at launch as after a
// failure, and Page::close the one way it ends. Windows only.
#include <windows.h>

#include <memory>
#include <string>
#include <string_view>

#include "bridge/bridge.hpp"
#include "context/context.hpp"
#include "host/page/external_drops_win.hpp"
#include "host/page/recovery.hpp"
#include "host/shell.hpp"
#include "host/webview2/webview2_win.hpp"
#include "host/win32/com_win.hpp"

namespace cart::host {

// Where a window's pages live, and how they are made: the window fills it in and keeps it up to
// date (its container, its colour scheme); a page reads it while it is made and shown.
class PageSite final : public PageMaker {
public:
  PageSite(const Shell& shell, const context::WindowDefinition& definition, std::wstring data_folder)
      : shell(shell), definition(definition), data_folder(std::move(data_folder)) {}

  // Starts a page's creation: the environment is asked for now, the rest follows its answers.
  std::unique_ptr<RecoverablePage> make_page(const std::string& address, PageEvents& events) override;

  const Shell& shell;
  const context::WindowDefinition& definition;
  const std::wstring data_folder;
  Later* later = nullptr;     // the window's deferred work
  HWND main_window = nullptr;
  HWND container = nullptr;   // null once a page's close request has destroyed it
  bool dark = false;          // the colour scheme the window decided
  bool first_focus = false;   // the first page takes the focus (the window took it at its first show)
  bool made_a_page = false;   // a page has been shown in this window before
};

class Page final : public RecoverablePage {
public:
  ~Page() override;
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // The one way a page ends: revokes the drop registrations and closes the controller while the
  // windows still exist; a creation still under way is abandoned. After its browser process failed
  // the runtime has closed the web view already and nothing is called on it. Idempotent; the
  // environment stays until its browser process has exited.
  void close() override;

  // Its browser process has not reported its exit yet, so cookies and storage may not all be on
  // disk and its data folder may still be held.
  bool browser_process_running() const override;
  // The address of the last navigation that completed successfully, followed through the
  // same-document navigations (history API, fragments) since, or "".
  const std::string& current_address() const override { return current_; }
  // What the page waits for while it is made ("WebView2 environment"), for the launch's errors.
  const char* waiting_for() const;

  // What the window does to the page. Failures are not errors: the page may be gone (or not made
  // yet) before the window hears of it.
  void fit(const RECT& bounds);
  void focus();
  void parent_moved();
  void reload() override;
  void set_dark(bool dark);
  // The window was minimised or restored: a page nobody sees is hidden and asked to use little
  // memory (its scripts go on); restored, it is shown again.
  void set_minimised(bool minimised);
  // The window came back (restored, activated): a navigation of the program's own that is waiting
  // to be tried again after a network error is tried now.
  void retry_now();

  // For the scheme answers.
  ICoreWebView2Environment* environment() const { return environment_.Get(); }

private:
  class Events;
  friend class Events;
  friend class PageSite;
  enum class Stage { Environment, Controller, Scripts, Shown, Closed };

  Page(PageSite& site, PageEvents& owner, std::string address);
  void on_environment(ComPtr<ICoreWebView2Environment> environment);
  void on_controller(ComPtr<ICoreWebView2Controller> controller);
  void on_script_added();
  void show();
  // Ends the creation: the page is closed and its owner hears why.
  void not_made(const std::string& why);
  void on_navigation_completed(ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args);
  void on_source_changed(ICoreWebView2* sender, ICoreWebView2SourceChangedEventArgs* args);
  void on_close_requested();
  void on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);
  void on_browser_exited();
  void on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
  // Keys the runtime's window keeps from the host: the window's own system keys.
  void on_key(ICoreWebView2AcceleratorKeyPressedEventArgs* args);
  // Navigates to `address` as the program's own navigation, which a network error tries again.
  HRESULT navigate(const std::string& address);
  void retry_own_navigation_later();
  void stop_retrying();
  // The page's browser process failed: the runtime has closed the web view, and every later event
  // and call finds the page closed.
  void mark_dead();

  PageSite& site_;
  PageEvents& owner_;
  const std::string address_;
  Stage stage_ = Stage::Environment;
  bool dark_;
  int scripts_pending_ = 0;
  // The one handler object of every event and completion of the page; it forgets the page when
  // the page goes, since the runtime may hold it longer.
  ComPtr<Events> events_;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> webview_;
  ExternalDrops drops_;
  std::string current_;
  // The program's own navigation: its address, its id once it has started, the failed tries in a
  // row, and the next try.
  std::string own_address_;
  UINT64 own_navigation_ = 0;
  bool own_started_ = false;
  int network_failures_ = 0;
  Later::Timer retry_ = Later::kNoTimer;
  bool retry_waiting_ = false;   // a try is due once the window is shown again
  // True from the creation of the controller until the page is closed or dies: the web view is in
  // the shell's tables and takes calls.
  bool open_ = false;
  bool hidden_ = false;            // hidden while its window is minimised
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
