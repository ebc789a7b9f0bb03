// A page's life: its creation in a window's container, step by step as the runtime answers (never
// waiting inside one of its events), the handlers that decide what navigation, page-load,
// new-window, close and process events do, and its end. Scheme requests, the message channel and
// drops each have a file of their own.
#include "host/page/page_win.hpp"

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/utf.hpp"
#include "host/errors.hpp"
#include "host/exception_boundary.hpp"
#include "host/page/content_scheme.hpp"
#include "host/page/navigation.hpp"
#include "host/page/network_retry.hpp"
#include "host/page/web_view_win.hpp"
#include "host/webview2/failure_win.hpp"

namespace cart::embedded {
extern const std::string_view drag_region_js;
}

namespace cart::host {

// The one handler object of every event and completion of the page. Each event reaches the page
// only while the page is open (the browser process's exit and the runtime's updates also while it
// is made or after it closed); each completion only while the page waits for it. The runtime may
// keep this object after the page is gone, which then forgets it. No exception crosses into the
// runtime: a step of the creation that fails ends the creation, anything else is parked for the
// run loop to rethrow.
class Page::Events final
    : public ComObject<Events, ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2WebMessageReceivedEventHandler,
                       ICoreWebView2NavigationStartingEventHandler, ICoreWebView2ContentLoadingEventHandler,
                       ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2SourceChangedEventHandler,
                       ICoreWebView2NewWindowRequestedEventHandler,
                       ICoreWebView2WindowCloseRequestedEventHandler, ICoreWebView2ProcessFailedEventHandler,
                       ICoreWebView2FocusChangedEventHandler, ICoreWebView2BrowserProcessExitedEventHandler,
                       ICoreWebView2NewBrowserVersionAvailableEventHandler,
                       ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                       ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                       ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                       ICoreWebView2AcceleratorKeyPressedEventHandler> {
public:
  explicit Events(Page& page) : page_(&page), shell_events_(page.site_.shell.events) {}
  void forget_page() { page_ = nullptr; }

  // ---- the creation's steps ----

  HRESULT STDMETHODCALLTYPE Invoke(HRESULT hr, ICoreWebView2Environment* environment) override {
    return creating(Stage::Environment, [&](Page& page) {
      check(hr);
      if (!environment) check(E_POINTER);
      page.on_environment(environment);
    });
  }
  HRESULT STDMETHODCALLTYPE Invoke(HRESULT hr, ICoreWebView2Controller* controller) override {
    // A controller that arrives for a page closed meanwhile is closed at once, so that its browser
    // process can end. (Destroying the parent aborts the creation with E_ABORT: no failure either.)
    if (!page_ || page_->stage_ != Stage::Controller) {
      if (SUCCEEDED(hr) && controller) controller->Close();
      return S_OK;
    }
    return creating(Stage::Controller, [&](Page& page) {
      check(hr);
      if (!controller) check(E_POINTER);
      page.on_controller(controller);
    });
  }
  HRESULT STDMETHODCALLTYPE Invoke(HRESULT hr, LPCWSTR) override {
    return creating(Stage::Scripts, [&](Page& page) {
      check(hr);
      page.on_script_added();
    });
  }

  // ---- the page's events ----

  // A request is answered whatever became of its page: the environment outlives the page, and a
  // request left unanswered would hang the fetch that made it.
  HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) override {
    return guarded([&] {
      if (page_) answer_scheme_request(page_->site_.shell, page_->environment(), args, page_->open_);
    });
  }
  HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) override {
    return to_open_page([&](Page& page) { answer_web_message(page.site_.shell, sender, args); });
  }
  HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) override {
    return to_open_page([&](Page& page) {
      std::wstring uri;
      if (!args || FAILED(read_string([&](LPWSTR* p) { return args->get_Uri(p); }, uri))) return;
      if (!navigation_allowed(narrow(uri))) {
        args->put_Cancel(TRUE);
        return;
      }
      page.on_navigation_starting(args);
    });
  }
  HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2ContentLoadingEventArgs*) override {
    return to_open_page([&](Page&) {
      std::wstring uri;
      if (!sender || FAILED(read_string([&](LPWSTR* p) { return sender->get_Source(p); }, uri))) return;
      notify_page_load(PageLoad::Started, narrow(uri));
    });
  }
  HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) override {
    return to_open_page([&](Page& page) { page.on_navigation_completed(sender, args); });
  }
  HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2SourceChangedEventArgs* args) override {
    return to_open_page([&](Page& page) { page.on_source_changed(sender, args); });
  }
  HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) override {
    // Handled without a window: nothing opens, in the app or in a browser.
    return to_open_page([&](Page&) {
      if (args) args->put_Handled(TRUE);
    });
  }
  HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2*, IUnknown*) override {
    return to_open_page([](Page& page) { page.on_close_requested(); });
  }
  HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) override {
    return to_open_page([&](Page& page) { page.on_process_failed(args); });
  }
  HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) override {
    return to_open_page([&](Page& page) { page.on_key(args); });
  }
  // The focus events are registered so that the runtime reports them; the window's own focus
  // handling (WM_SETFOCUS) is what moves the keyboard into the page.
  HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Controller*, IUnknown*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs*) override {
    return guarded([&] {
      if (page_) page_->on_browser_exited();
    });
  }
  // A newer runtime is used by the next environment; the page's owner decides when.
  HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Environment*, IUnknown*) override {
    return guarded([&] {
      if (page_ && page_->stage_ != Stage::Closed) page_->owner_.new_browser_version_available();
    });
  }

private:
  template <class Fn>
  HRESULT guarded(Fn&& fn) {
    return run_or_park(&shell_events_, E_FAIL, [&] {
      fn();
      return S_OK;
    });
  }
  template <class Fn>
  HRESULT to_open_page(Fn&& fn) {
    return guarded([&] {
      if (page_ && page_->open_) fn(*page_);
    });
  }
  // A step of the creation, taken only while the page waits for it; a refusal ends the creation.
  template <class Fn>
  HRESULT creating(Stage stage, Fn&& fn) {
    return guarded([&] {
      if (!page_ || page_->stage_ != stage) return;
      try {
        fn(*page_);
      } catch (const SetupError& e) {
        if (page_) page_->not_made(e.what());
      }
    });
  }

  Page* page_;
  ShellEvents& shell_events_;
};

std::string first_address(const context::WindowDefinition& definition) {
  const context::Address& address = definition.url;
  if (address.kind == context::Address::Kind::AppPath) {
    std::string path = address.path;
    if (!path.starts_with('/')) path.insert(0, "/");
    return "http://" + std::string(kContentScheme) + ".localhost" + path;
  }
  const std::string href = address.url ? address.url->href() : std::string();
  for (std::string_view scheme : {kContentScheme, bridge::kScheme}) {
    if (href.starts_with(std::string(scheme) + "://")) return to_http_form(href, scheme);
  }
  return href;
}

std::unique_ptr<RecoverablePage> PageSite::make_page(const std::string& address, PageEvents& events) {
  std::unique_ptr<Page> page(new Page(*this, events, address));
  request_environment(definition, data_folder, page->events_.Get());
  return page;
}

Page::Page(PageSite& site, PageEvents& owner, std::string address)
    : site_(site), owner_(owner), address_(std::move(address)), dark_(site.dark),
      events_(make_com_object<Events>(*this)) {}

Page::~Page() {
  close();
  events_->forget_page();
}

const char* Page::waiting_for() const {
  switch (stage_) {
    case Stage::Environment:
      return "WebView2 environment";
    case Stage::Controller:
      return "WebView2 controller";
    case Stage::Scripts:
      return "WebView2 document script";
    default:
      return "WebView2 page";
  }
}

void Page::on_environment(ComPtr<ICoreWebView2Environment> environment) {
  environment_ = std::move(environment);
  // After the controller is closed, or after a crash, the runtime reports its browser process's
  // exit once the process has released everything, the data folder included; the environment must
  // stay alive for that, and the owner hears of it to end or to make a new page. Watched from now
  // on: the browser process can end while the page is still being made.
  EventRegistrationToken token{};   // handlers stay for the environment's life
  ComPtr<ICoreWebView2Environment5> environment5;
  if (SUCCEEDED(environment_->QueryInterface(IID_PPV_ARGS(&environment5))) && environment5)
    browser_watched_ = SUCCEEDED(environment5->add_BrowserProcessExited(events_.Get(), &token));
  succeeded_or_warn(environment_->add_NewBrowserVersionAvailable(events_.Get(), &token), "watch for runtime updates");

  if (!site_.container) throw webview_creation_failure("the window has no container for its page");
  stage_ = Stage::Controller;
  request_controller(environment_.Get(), site_.container, site_.definition, events_.Get());
}

// In the event handlers, a runtime call that fails has nobody to report to: that one event ends
// there without further effect, and the page and the window go on.
void Page::on_controller(ComPtr<ICoreWebView2Controller> controller) {
  controller_ = std::move(controller);
  open_ = true;
  check(controller_->get_CoreWebView2(&webview_));
  if (!webview_) check(E_POINTER);
  ICoreWebView2* webview = webview_.Get();

  // The handlers first, the process failures' among them, so that a browser process that ends
  // while the scripts are put in place ends this creation.
  EventRegistrationToken token{};   // handlers stay for the web view's life
  Events* events = events_.Get();
  check(webview->add_ProcessFailed(events, &token));
  check(webview->add_WebResourceRequested(events, &token));
  ComPtr<ICoreWebView2_22> webview22;
  const bool source_kinds = SUCCEEDED(webview->QueryInterface(IID_PPV_ARGS(&webview22))) && webview22;
  for (std::string_view scheme : {bridge::kScheme, kContentScheme}) {
    const std::wstring filter = widen(http_base(scheme) + "*");
    if (source_kinds)
      check(webview22->AddWebResourceRequestedFilterWithRequestSourceKinds(
          filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL));
    else
      check(webview->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL));
  }
  check(webview->add_WebMessageReceived(events, &token));
  check(webview->add_NavigationStarting(events, &token));
  check(webview->add_ContentLoading(events, &token));
  check(webview->add_NavigationCompleted(events, &token));
  check(webview->add_SourceChanged(events, &token));
  check(webview->add_NewWindowRequested(events, &token));
  check(webview->add_WindowCloseRequested(events, &token));
  check(controller_->add_GotFocus(events, &token));
  check(controller_->add_LostFocus(events, &token));
  check(controller_->add_AcceleratorKeyPressed(events, &token));

  apply_settings(controller_.Get(), webview, site_.definition, dark_);

  // The runtime runs a document script only in documents made after it says the script is in
  // place: both are waited for before the first navigation. The bridge's goes first: the
  // drag-region script calls into it.
  stage_ = Stage::Scripts;
  scripts_pending_ = 2;
  check(webview->AddScriptToExecuteOnDocumentCreated(widen(site_.shell.bridge.page_script()).c_str(), events));
  check(webview->AddScriptToExecuteOnDocumentCreated(widen(embedded::drag_region_js).c_str(), events));
}

void Page::on_script_added() {
  if (--scripts_pending_ > 0) return;
  check(navigate(address_));
  show();
  stage_ = Stage::Shown;
  owner_.page_ready();
}

// Shows the web view (as the window definition says; hidden while the window is minimised)
// filling its container, gives it the focus, and takes over external drops. The first page takes
// the focus when the window took it at its first show, a later one when its window is the active
// one. The runtime refuses the focus while the window is minimised or disabled by a modal dialog:
// that is no failure, and the focus goes into the page when the window is next restored or
// activated.
void Page::show() {
  RECT client{};
  ::GetClientRect(site_.container, &client);
  fit(client);
  if (::IsIconic(site_.main_window))
    set_minimised(true);
  else
    check(controller_->put_IsVisible(site_.definition.visible ? TRUE : FALSE));
  const bool focus = site_.made_a_page ? ::GetActiveWindow() == site_.main_window : site_.first_focus;
  site_.made_a_page = true;
  if (focus) succeeded_or_warn(controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC), "focus the page");
  if (site_.definition.dragDropEnabled) drops_.take_over(controller_.Get(), site_.container, &site_.shell.events);
}

HRESULT Page::navigate(const std::string& address) {
  own_address_ = address;
  own_started_ = false;
  return webview_->Navigate(widen(address).c_str());
}

void Page::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
  if (own_started_ || own_address_.empty()) return;
  std::wstring uri;
  if (FAILED(read_string([&](LPWSTR* p) { return args->get_Uri(p); }, uri)) || narrow(uri) != own_address_) return;
  own_started_ = SUCCEEDED(args->get_NavigationId(&own_navigation_));
}

// The program's own navigation that found no network is tried again, after a growing pause while
// the window is shown, at once when it comes back; the runtime's error page stays meanwhile. Any
// navigation that succeeds ends the tries.
void Page::retry_own_navigation_later() {
  stop_retrying();
  retry_waiting_ = true;
  retry_ = site_.later->after(network_retry_delay_ms(++network_failures_), [this] {
    retry_ = Later::kNoTimer;
    if (!::IsIconic(site_.main_window)) retry_now();
  });
}

void Page::stop_retrying() {
  retry_waiting_ = false;
  if (site_.later) site_.later->cancel(std::exchange(retry_, Later::kNoTimer));
}

void Page::retry_now() {
  if (!retry_waiting_ || !open_ || stage_ != Stage::Shown) return;
  stop_retrying();
  succeeded_or_warn(navigate(own_address_), "navigate again");
}

void Page::set_minimised(bool minimised) {
  if (!open_ || hidden_ == minimised) return;
  hidden_ = minimised;
  ComPtr<ICoreWebView2_19> webview19;
  const bool memory_levels = SUCCEEDED(webview_->QueryInterface(IID_PPV_ARGS(&webview19))) && webview19;
  if (minimised) {
    succeeded_or_warn(controller_->put_IsVisible(FALSE), "hide the page");
    if (memory_levels) succeeded_or_warn(webview19->put_MemoryUsageTargetLevel(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW), "lower the page's memory");
  } else {
    if (memory_levels) succeeded_or_warn(webview19->put_MemoryUsageTargetLevel(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_NORMAL), "restore the page's memory");
    succeeded_or_warn(controller_->put_IsVisible(site_.definition.visible ? TRUE : FALSE), "show the page");
  }
}

// Alt+Space and Alt+F4 with the keyboard in the page: the runtime's window belongs to its browser
// process, which keeps them from the host's window. They are handed to the window as Windows would
// (posted: the browser process waits while this event runs); every other key goes on.
void Page::on_key(ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
  COREWEBVIEW2_KEY_EVENT_KIND kind{};
  UINT key = 0;
  INT lparam = 0;
  if (!args || FAILED(args->get_KeyEventKind(&kind)) || kind != COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN ||
      FAILED(args->get_VirtualKey(&key)) || FAILED(args->get_KeyEventLParam(&lparam)))
    return;
  const bool alt = (static_cast<UINT>(lparam) & (1u << 29)) != 0;   // the key's context code
  if (!alt || (key != VK_SPACE && key != VK_F4)) return;
  args->put_Handled(TRUE);
  if (key == VK_SPACE)
    ::PostMessageW(site_.main_window, WM_SYSCOMMAND, SC_KEYMENU, VK_SPACE);
  else
    ::PostMessageW(site_.main_window, WM_SYSCOMMAND, SC_CLOSE, 0);
}

void Page::not_made(const std::string& why) {
  if (stage_ == Stage::Shown || stage_ == Stage::Closed) return;
  close();
  owner_.page_not_made(why);
}

void Page::on_navigation_completed(ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) {
  owner_.navigation_completed();
  BOOL success = FALSE;
  if (!args || FAILED(args->get_IsSuccess(&success))) success = FALSE;
  std::wstring uri;
  if (!sender || FAILED(read_string([&](LPWSTR* p) { return sender->get_Source(p); }, uri))) return;
  if (success) {
    // The address a new page returns to: the last one that really loaded.
    current_ = narrow(uri);
    network_failures_ = 0;
    stop_retrying();
  } else if (UINT64 id = 0; own_started_ && args && SUCCEEDED(args->get_NavigationId(&id)) && id == own_navigation_) {
    own_started_ = false;
    COREWEBVIEW2_WEB_ERROR_STATUS status{};
    if (SUCCEEDED(args->get_WebErrorStatus(&status)) && is_network_error(status)) retry_own_navigation_later();
  }
  notify_page_load(PageLoad::Finished, narrow(uri));
}

// A single-page store moves by the history API and fragments within its document: the shopper's
// place is followed there too. A new document counts only once it has loaded.
void Page::on_source_changed(ICoreWebView2* sender, ICoreWebView2SourceChangedEventArgs* args) {
  BOOL new_document = TRUE;
  if (!sender || !args || FAILED(args->get_IsNewDocument(&new_document)) || new_document || current_.empty()) return;
  std::wstring uri;
  if (SUCCEEDED(read_string([&](LPWSTR* p) { return sender->get_Source(p); }, uri))) current_ = narrow(uri);
}

// The page asked to close its window: the web view goes, the main window stays, empty.
void Page::on_close_requested() {
  close();
  if (HWND container = std::exchange(site_.container, nullptr); container && ::IsWindow(container))
    ::DestroyWindow(container);
  owner_.close_requested();
}

void Page::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
  if (!args) return;
  ProcessFailure failure;
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  if (FAILED(args->get_ProcessFailedKind(&kind))) return;
  failure.kind = kind;
  ComPtr<ICoreWebView2ProcessFailedEventArgs2> args2;
  if (SUCCEEDED(args->QueryInterface(IID_PPV_ARGS(&args2))) && args2) {
    COREWEBVIEW2_PROCESS_FAILED_REASON reason{};
    if (SUCCEEDED(args2->get_Reason(&reason))) failure.reason = reason;
    args2->get_ExitCode(&failure.exit_code);
  }
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
    // The runtime has closed the web view with its browser process; from now on nothing is called.
    mark_dead();
    if (stage_ != Stage::Shown) {
      return not_made(webview_creation_failure("WebView2's browser process failed while the page was made (" +
                                               describe_failure(failure.kind, failure.reason, failure.exit_code) + ")")
                          .message);
    }
  }
  owner_.process_failed(failure);
}

void Page::on_browser_exited() {
  if (browser_exited_) return;
  browser_exited_ = true;
  if (stage_ == Stage::Controller || stage_ == Stage::Scripts) {
    mark_dead();
    not_made(webview_creation_failure("WebView2's browser process exited while the page was made").message);
  }
  owner_.browser_exited();
}

void Page::mark_dead() {
  if (!open_) return;
  open_ = false;
  drops_.revoke();
}

void Page::close() {
  stage_ = Stage::Closed;
  stop_retrying();
  if (!open_) return;
  open_ = false;
  drops_.revoke();
  controller_->Close();
}

bool Page::browser_process_running() const { return controller_ && browser_watched_ && !browser_exited_; }

void Page::fit(const RECT& bounds) {
  if (open_) controller_->put_Bounds(bounds);
}

// A hidden page takes no keyboard: it gets it once the window is restored and the page shown.
void Page::focus() {
  if (open_ && stage_ == Stage::Shown && !hidden_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void Page::parent_moved() {
  if (open_) controller_->NotifyParentWindowPositionChanged();
}

void Page::reload() {
  if (open_) succeeded_or_warn(webview_->Reload(), "reload the page");
}

// A scheme decided while the page is made is applied with its settings.
void Page::set_dark(bool dark) {
  dark_ = dark;
  if (open_) succeeded_or_warn(set_preferred_color_scheme(webview_.Get(), dark_), "set theme");
}

}  // namespace cart::host
