// A page's life: its creation in a window's container, the handlers that decide what navigation,
// page-load, new-window, close and process events do, and its end. Scheme requests, the message
// channel and drops each have a file of their own.
#include "host/page/page.hpp"

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/utf.hpp"
#include "host/exception_boundary.hpp"
#include "host/page/content_scheme.hpp"
#include "host/page/navigation.hpp"
#include "host/page/web_view.hpp"

namespace cart::embedded {
extern const std::string_view drag_region_js;
}

namespace cart::host {

// The one handler object of every event of the page. Each event reaches the page only while the
// page is open (the browser process's exit also after it closed); the runtime may keep this object
// after the page is gone, which then forgets it. No exception crosses into the runtime: it is
// parked for the run loop to rethrow.
class Page::Events final
    : public ComObject<Events, ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2WebMessageReceivedEventHandler,
                       ICoreWebView2NavigationStartingEventHandler, ICoreWebView2ContentLoadingEventHandler,
                       ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2SourceChangedEventHandler,
                       ICoreWebView2NewWindowRequestedEventHandler,
                       ICoreWebView2WindowCloseRequestedEventHandler, ICoreWebView2ProcessFailedEventHandler,
                       ICoreWebView2FocusChangedEventHandler, ICoreWebView2BrowserProcessExitedEventHandler,
                       ICoreWebView2NewBrowserVersionAvailableEventHandler> {
public:
  explicit Events(Page& page) : page_(&page), shell_events_(page.site_.shell.events) {}
  void forget_page() { page_ = nullptr; }

  HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) override {
    return to_open_page([&](Page& page) { answer_scheme_request(page.site_.shell, page.environment(), args, page.is_open()); });
  }
  HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) override {
    return to_open_page([&](Page& page) { answer_web_message(page.site_.shell, sender, args); });
  }
  HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) override {
    return to_open_page([&](Page&) {
      std::wstring uri;
      if (!args || FAILED(read_string([&](LPWSTR* p) { return args->get_Uri(p); }, uri))) return;
      if (!navigation_allowed(narrow(uri))) args->put_Cancel(TRUE);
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
  // The focus events are registered so that the runtime reports them; the window's own focus
  // handling (WM_SETFOCUS) is what moves the keyboard into the page.
  HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Controller*, IUnknown*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs*) override {
    return guarded([&] {
      if (!page_ || page_->browser_exited_) return;
      page_->browser_exited_ = true;
      page_->site_.observer.browser_process_exited();
    });
  }
  // A newer runtime is used by the next environment; the window decides when.
  HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Environment*, IUnknown*) override {
    return to_open_page([](Page& page) { page.site_.observer.new_browser_version_available(); });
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

std::unique_ptr<Page> Page::open(const PageSite& site, Theme theme, const std::string& address) {
  std::unique_ptr<Page> page(new Page(site));
  page->create(theme);
  page->install(address);
  return page;
}

Page::Page(const PageSite& site) : site_(site), events_(make_com_object<Events>(*this)) {}

Page::~Page() {
  close();
  events_->forget_page();
}

void Page::create(Theme theme) {
  environment_ = create_environment(site_.definition, site_.data_folder, site_.main_window);

  // After the controller is closed, or after a crash, the runtime reports its browser process's
  // exit once the process has released everything, the data folder included; the environment must
  // stay alive for that, and the window hears of it to end or to recreate.
  EventRegistrationToken token{};   // handlers stay for the environment's life
  ComPtr<ICoreWebView2Environment5> environment5;
  if (SUCCEEDED(environment_->QueryInterface(IID_PPV_ARGS(&environment5))) && environment5)
    browser_watched_ = SUCCEEDED(environment5->add_BrowserProcessExited(events_.Get(), &token));
  succeeded_or_warn(environment_->add_NewBrowserVersionAvailable(events_.Get(), &token), "watch for runtime updates");

  controller_ = create_controller(environment_.Get(), site_.container, site_.main_window, site_.definition);
  open_ = true;
  check(controller_->get_CoreWebView2(&webview_));
  if (!webview_) check(E_POINTER);
  apply_settings(controller_.Get(), webview_.Get(), site_.definition, theme);
}

// In the event handlers, a runtime call that fails has nobody to report to: that one event ends
// there without further effect, and the page and the window go on.
void Page::install(const std::string& address) {
  ICoreWebView2* webview = webview_.Get();

  // Scripts first, so that they are in place for the first document. The bridge's goes first:
  // the drag-region script calls into it.
  // The runtime runs a document script only in documents made after it says the script is in
  // place: each is waited for before the first navigation.
  add_document_script(webview, bridge().page_script(), site_.main_window);
  add_document_script(webview, std::string(embedded::drag_region_js), site_.main_window);

  EventRegistrationToken token{};   // handlers stay for the web view's life
  Events* events = events_.Get();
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
  check(webview->add_ProcessFailed(events, &token));
  check(controller_->add_GotFocus(events, &token));
  check(controller_->add_LostFocus(events, &token));

  check(webview->Navigate(widen(address).c_str()));
}

void Page::on_navigation_completed(ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) {
  site_.observer.page_navigation_completed();
  BOOL success = FALSE;
  if (!args || FAILED(args->get_IsSuccess(&success))) success = FALSE;
  std::wstring uri;
  if (!sender || FAILED(read_string([&](LPWSTR* p) { return sender->get_Source(p); }, uri))) return;
  // The address a recreated page returns to: the last one that really loaded.
  if (success) current_ = narrow(uri);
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
  site_.observer.page_close_requested();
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
  // The runtime has closed the web view with its browser process; from now on nothing is called.
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) mark_dead();
  site_.observer.page_process_failed(failure);
}

void Page::mark_dead() {
  if (!open_) return;
  open_ = false;
  drops_.revoke();
}

void Page::close() {
  if (!open_) return;
  open_ = false;
  drops_.revoke();
  controller_->Close();
}

bool Page::browser_process_running() const { return controller_ && browser_watched_ && !browser_exited_; }

void Page::fit(const RECT& bounds) {
  if (open_) controller_->put_Bounds(bounds);
}

void Page::focus() {
  if (open_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void Page::parent_moved() {
  if (open_) controller_->NotifyParentWindowPositionChanged();
}

void Page::reload() {
  if (open_) succeeded_or_warn(webview_->Reload(), "reload the page");
}

void Page::set_theme(Theme theme) {
  if (open_) succeeded_or_warn(set_preferred_color_scheme(webview_.Get(), theme), "set theme");
}

void Page::show(bool focus) {
  check(controller_->put_IsVisible(site_.definition.visible ? TRUE : FALSE));
  if (focus) succeeded_or_warn(controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC), "focus the page");
  if (site_.definition.dragDropEnabled) take_over_external_drops();
}

void Page::take_over_external_drops() {
  if (open_) drops_.take_over(controller_.Get(), site_.container, &site_.shell.events);
}

}  // namespace cart::host
