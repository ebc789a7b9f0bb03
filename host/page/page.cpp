// A page's life: its creation in a window's container, the handlers that decide what navigation,
// page-load, new-window, close and process events do, and its end. Scheme requests, the message
// channel and drops each have a file of their own.
#include "host/page/page.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/utf.hpp"
#include "host/page/content_scheme.hpp"
#include "host/page/navigation.hpp"
#include "host/page/web_view.hpp"

namespace cart::embedded {
extern const std::string_view drag_region_js;
}

namespace cart::host {

// Whether the environment's browser process has ended since it was watched. Shared with the
// runtime's event handler, which may run after the page is gone.
struct Page::BrowserProcess {
  bool watched = false;   // the runtime reports the exit (ICoreWebView2Environment5)
  bool exited = false;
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

std::shared_ptr<Page> Page::open(const PageSite& site, Theme theme, const std::string& address) {
  std::shared_ptr<Page> page(new Page(site));
  page->create(theme);
  page->install(address);
  return page;
}

Page::Page(const PageSite& site) : site_(site), browser_(std::make_shared<BrowserProcess>()) {}

Page::~Page() { close(); }

void Page::create(Theme theme) {
  ShellEvents& events = site_.shell.events;
  environment_ = create_environment(site_.definition, site_.data_folder, site_.main_window, events);

  // After the controller is closed, or after a crash, the runtime reports its browser process's
  // exit once the process has released everything, the data folder included; the environment must
  // stay alive for that, and the window hears of it to end or to recreate.
  ComPtr<ICoreWebView2Environment5> environment5;
  if (SUCCEEDED(environment_->QueryInterface(IID_PPV_ARGS(&environment5))) && environment5) {
    std::weak_ptr<BrowserProcess> browser = browser_;
    PageObserver* observer = &site_.observer;
    auto handler = make_handler<ICoreWebView2BrowserProcessExitedEventHandler>(
        [browser, observer](ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs*) {
          // The record outlives the page for as long as the window keeps its environment.
          if (auto record = browser.lock(); record && !record->exited) {
            record->exited = true;
            observer->browser_process_exited();
          }
        },
        &events);
    EventRegistrationToken token{};   // the handler stays for the environment's life
    browser_->watched = SUCCEEDED(environment5->add_BrowserProcessExited(handler.Get(), &token));
  }
  // A newer runtime is used by the next environment; the window decides when.
  PageObserver* observer = &site_.observer;
  std::weak_ptr<Page> self = weak_from_this();
  auto update = make_handler<ICoreWebView2NewBrowserVersionAvailableEventHandler>(
      [self, observer](ICoreWebView2Environment*, IUnknown*) {
        if (auto page = self.lock(); page && page->open_) observer->new_browser_version_available();
      },
      &events);
  EventRegistrationToken token{};
  succeeded_or_warn(environment_->add_NewBrowserVersionAvailable(update.Get(), &token),
                    "watch for runtime updates");

  controller_ = create_controller(environment_.Get(), site_.container, site_.main_window, site_.definition, events);
  open_ = true;
  check(controller_->get_CoreWebView2(&webview_));
  if (!webview_) check(E_POINTER);
  apply_settings(controller_.Get(), webview_.Get(), site_.definition, theme);
}

// In the event handlers below, a runtime call that fails has nobody to report to: that one event
// ends there without further effect, and the page and the window go on. Each handler holds the
// page weakly and finds it gone, or closed, once the window has let it go.
template <class Handler, class Source, class Add, class Fn>
void Page::on(Source* source, Add add, Fn fn) {
  std::weak_ptr<Page> self = weak_from_this();
  auto handler = make_handler<Handler>(
      [self, fn](auto... args) {
        if (auto page = self.lock(); page && page->open_) fn(*page, args...);
      },
      &site_.shell.events);
  EventRegistrationToken token{};   // handlers stay for the web view's life
  check((source->*add)(handler.Get(), &token));
}

void Page::add_script(const std::string& script) {
  auto done = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
      [](HRESULT, LPCWSTR) {}, &site_.shell.events);
  check(webview_->AddScriptToExecuteOnDocumentCreated(widen(script).c_str(), done.Get()));
}

void Page::install(const std::string& address) {
  ICoreWebView2* webview = webview_.Get();

  // Scripts first, so that they are in place for the first document. The bridge's goes first:
  // the drag-region script calls into it.
  add_script(bridge().page_script());
  add_script(std::string(embedded::drag_region_js));

  on<ICoreWebView2WebResourceRequestedEventHandler>(
      webview, &ICoreWebView2::add_WebResourceRequested,
      [](Page& page, ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
        answer_scheme_request(page, args);
      });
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

  on<ICoreWebView2WebMessageReceivedEventHandler>(
      webview, &ICoreWebView2::add_WebMessageReceived,
      [](Page& page, ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) {
        answer_web_message(page, sender, args);
      });
  on<ICoreWebView2NavigationStartingEventHandler>(
      webview, &ICoreWebView2::add_NavigationStarting,
      [](Page& page, ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        std::wstring uri;
        if (!args || FAILED(read_string([&](LPWSTR* p) { return args->get_Uri(p); }, uri))) return;
        if (!navigation_allowed(narrow(uri), kWebviewLabel, page.open_, builtin_navigation_hooks()))
          args->put_Cancel(TRUE);
      });
  on<ICoreWebView2ContentLoadingEventHandler>(
      webview, &ICoreWebView2::add_ContentLoading,
      [](Page&, ICoreWebView2* sender, ICoreWebView2ContentLoadingEventArgs*) {
        std::wstring uri;
        if (!sender || FAILED(read_string([&](LPWSTR* p) { return sender->get_Source(p); }, uri))) return;
        notify_page_load(PageLoad::Started, narrow(uri), kWebviewLabel, builtin_page_load_hooks());
      });
  on<ICoreWebView2NavigationCompletedEventHandler>(
      webview, &ICoreWebView2::add_NavigationCompleted,
      [](Page& page, ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) {
        page.site_.observer.page_navigation_completed();
        BOOL success = FALSE;
        if (!args || FAILED(args->get_IsSuccess(&success))) success = FALSE;
        std::wstring uri;
        if (!sender || FAILED(read_string([&](LPWSTR* p) { return sender->get_Source(p); }, uri))) return;
        // The address a recreated page returns to: the last one that really loaded.
        if (success) page.committed_ = narrow(uri);
        notify_page_load(PageLoad::Finished, narrow(uri), kWebviewLabel, builtin_page_load_hooks());
      });
  on<ICoreWebView2NewWindowRequestedEventHandler>(
      webview, &ICoreWebView2::add_NewWindowRequested,
      [](Page&, ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
        // Handled without a window: nothing opens, in the app or in a browser.
        if (args) args->put_Handled(TRUE);
      });
  on<ICoreWebView2WindowCloseRequestedEventHandler>(
      webview, &ICoreWebView2::add_WindowCloseRequested,
      [](Page& page, ICoreWebView2*, IUnknown*) { page.on_close_requested(); });
  on<ICoreWebView2ProcessFailedEventHandler>(
      webview, &ICoreWebView2::add_ProcessFailed,
      [](Page& page, ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) { page.on_process_failed(args); });
  // Focus and blur window events reach no listener in this program.
  const auto no_listener = [](Page&, ICoreWebView2Controller*, IUnknown*) {};
  on<ICoreWebView2FocusChangedEventHandler>(controller_.Get(), &ICoreWebView2Controller::add_GotFocus, no_listener);
  on<ICoreWebView2FocusChangedEventHandler>(controller_.Get(), &ICoreWebView2Controller::add_LostFocus, no_listener);

  check(webview->Navigate(widen(address).c_str()));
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
    std::wstring description;
    if (SUCCEEDED(read_string([&](LPWSTR* p) { return args2->get_ProcessDescription(p); }, description)))
      failure.description = narrow(description);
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

bool Page::browser_process_running() const { return controller_ && browser_->watched && !browser_->exited; }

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
  if (focus) check(controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC));
  if (site_.definition.dragDropEnabled) take_over_external_drops();
}

void Page::take_over_external_drops() {
  if (open_) drops_.take_over(controller_.Get(), site_.container, &site_.shell.events);
}

}  // namespace cart::host
