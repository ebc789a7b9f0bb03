// The page's event wiring: scripts, scheme filters and event handlers installed on a new web
// view, the first navigation, and what navigation, page-load, new-window and close events do.
// Scheme requests, the message channel and drops each have a file of their own.
#include "host/page/page.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/utf.hpp"
#include "host/win32/com.hpp"
#include "host/page/content_scheme.hpp"
#include "host/page/navigation.hpp"
#include "host/page/page_state.hpp"

namespace cart::embedded {
extern const std::string_view drag_region_js;
}

namespace cart::host {
namespace {

void check(HRESULT hr) {
  if (FAILED(hr)) throw webview2_failure(hr);
}

// In the event handlers below, a runtime call that fails has nobody to report to: that one event
// ends there without further effect, and the page and the window go on.

void on_navigation_starting(PageState& state, ICoreWebView2NavigationStartingEventArgs* args) {
  if (!state.webview_open || !args) return;
  std::wstring uri;
  if (FAILED(read_string([&](LPWSTR* p) { return args->get_Uri(p); }, uri))) return;
  if (!navigation_allowed(narrow(uri), kWebviewLabel, state.webview_open, builtin_navigation_hooks()))
    args->put_Cancel(TRUE);
}

void on_page_load(PageState& state, ICoreWebView2* sender, PageLoad event) {
  if (!state.webview_open || !sender) return;
  std::wstring uri;
  if (FAILED(read_string([&](LPWSTR* p) { return sender->get_Source(p); }, uri))) return;
  notify_page_load(event, narrow(uri), kWebviewLabel, builtin_page_load_hooks());
}

// The page asked to close its window: the web view goes, the main window stays, empty.
void on_close_requested(PageState& state) {
  if (!state.webview_open) return;
  state.close_web_view();
  if (HWND container = std::exchange(state.container, nullptr); container && ::IsWindow(container))
    ::DestroyWindow(container);
}

// The address of the first navigation: the window's address as parsed, with an address in one of
// the shell schemes' own form turned into the form the web view reaches them by.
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

using State = std::shared_ptr<PageState>;

class PageImpl final : public Page {
public:
  explicit PageImpl(const PageEnv& env) : state_(std::make_shared<PageState>(env)) {}

  ~PageImpl() override { state_->close_web_view(); }

  void install() {
    PageState& s = *state_;
    ICoreWebView2* webview = s.webview;

    // Scripts first, so that they are in place for the first document. The bridge's goes first:
    // the drag-region script calls into it.
    add_script(s.bridge.page_script());
    add_script(std::string(embedded::drag_region_js));

    on<ICoreWebView2WebResourceRequestedEventHandler>(
        &ICoreWebView2::add_WebResourceRequested,
        [](PageState& state, ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
          answer_scheme_request(state, args);
        });
    ComPtr<ICoreWebView2_22> webview22;
    const bool source_kinds = SUCCEEDED(webview->QueryInterface(IID_PPV_ARGS(&webview22))) && webview22;
    for (std::string_view scheme : {bridge::kScheme, kContentScheme}) {
      const std::wstring filter = widen(http_base(scheme) + "*");
      if (source_kinds)
        check(webview22->AddWebResourceRequestedFilterWithRequestSourceKinds(
            filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
            COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL));
      else
        check(webview->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL));
    }

    on<ICoreWebView2WebMessageReceivedEventHandler>(
        &ICoreWebView2::add_WebMessageReceived,
        [](PageState& state, ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) {
          answer_web_message(state, sender, args);
        });
    on<ICoreWebView2NavigationStartingEventHandler>(
        &ICoreWebView2::add_NavigationStarting,
        [](PageState& state, ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
          on_navigation_starting(state, args);
        });
    on<ICoreWebView2ContentLoadingEventHandler>(
        &ICoreWebView2::add_ContentLoading,
        [](PageState& state, ICoreWebView2* sender, ICoreWebView2ContentLoadingEventArgs*) {
          on_page_load(state, sender, PageLoad::Started);
        });
    on<ICoreWebView2NavigationCompletedEventHandler>(
        &ICoreWebView2::add_NavigationCompleted,
        [](PageState& state, ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs*) {
          on_page_load(state, sender, PageLoad::Finished);
        });
    on<ICoreWebView2NewWindowRequestedEventHandler>(
        &ICoreWebView2::add_NewWindowRequested,
        [](PageState& state, ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
          // Handled without a window: nothing opens, in the app or in a browser.
          if (state.webview_open && args) args->put_Handled(TRUE);
        });
    on<ICoreWebView2WindowCloseRequestedEventHandler>(
        &ICoreWebView2::add_WindowCloseRequested,
        [](PageState& state, ICoreWebView2*, IUnknown*) { on_close_requested(state); });
    // Focus and blur window events reach no listener in this program.
    on_controller<ICoreWebView2FocusChangedEventHandler>(&ICoreWebView2Controller::add_GotFocus);
    on_controller<ICoreWebView2FocusChangedEventHandler>(&ICoreWebView2Controller::add_LostFocus);

    check(webview->Navigate(widen(first_address(s.definition)).c_str()));
  }

  void take_over_external_drops() override {
    PageState& s = *state_;
    if (s.webview_open) s.drops.take_over(s.controller, s.container, s.events);
  }

  void close() override { state_->close_web_view(); }
  bool open() const override { return state_->webview_open; }

private:
  void add_script(const std::string& script) {
    auto done = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
        [](HRESULT, LPCWSTR) {}, state_->events);
    check(state_->webview->AddScriptToExecuteOnDocumentCreated(widen(script).c_str(), done.Get()));
  }

  // Registers a web view event handler that calls `fn(state, args...)`. Handlers stay for the web
  // view's life, so their tokens are not kept.
  template <class Handler, class Add, class Fn>
  void on(Add add, Fn fn) {
    State state = state_;
    auto handler = make_handler<Handler>(
        [state, fn](auto... args) { fn(*state, args...); }, state_->events);
    EventRegistrationToken token{};
    check((state_->webview->*add)(handler.Get(), &token));
  }

  template <class Handler, class Add>
  void on_controller(Add add) {
    auto handler = make_handler<Handler>([](ICoreWebView2Controller*, IUnknown*) {}, state_->events);
    EventRegistrationToken token{};
    check((state_->controller->*add)(handler.Get(), &token));
  }

  State state_;
};

}  // namespace

std::unique_ptr<Page> install_page(const PageEnv& env) {
  if (!env.environment || !env.controller || !env.webview || !env.context || !env.definition ||
      !env.launch_key)
    throw webview_creation_failure("incomplete web view");
  auto page = std::make_unique<PageImpl>(env);
  page->install();
  return page;
}

}  // namespace cart::host
