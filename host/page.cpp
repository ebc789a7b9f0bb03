#include "host/page.hpp"

#include <ole2.h>
#include <shlwapi.h>

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "bridge/bridge.hpp"
#include "common/utf.hpp"
#include "host/com.hpp"
#include "host/content_scheme.hpp"
#include "host/drop_target.hpp"
#include "host/navigation.hpp"

namespace cart::embedded {
extern const std::string_view drag_region_js;
}

namespace cart::host {
namespace {

constexpr std::string_view kWebviewLabel = "main";

// A page may post any amount; the host reads at most this much of one request body.
constexpr std::size_t kMaxRequestBody = 64u << 20;
// Requests the bridge leaves unanswered are held open (see `hold_unanswered`), at most this many.
constexpr std::size_t kMaxHeldRequests = 64;

[[noreturn]] void setup_failed(HRESULT hr) {
  throw SetupError("runtime error: failed to create webview: WebView2 error: " + hresult_text(hr));
}

void check(HRESULT hr) {
  if (FAILED(hr)) setup_failed(hr);
}

std::string http_base(std::string_view scheme) {
  return "http://" + std::string(scheme) + ".localhost/";
}

enum class BodyRead { Ok, Failed, TooLarge };

BodyRead read_body(IStream* stream, std::string& body) {
  if (!stream) return BodyRead::Ok;   // a request without a body
  char chunk[16384];
  for (;;) {
    ULONG got = 0;
    const HRESULT hr = stream->Read(chunk, sizeof chunk, &got);
    if (FAILED(hr)) return BodyRead::Failed;
    if (body.size() + got > kMaxRequestBody) return BodyRead::TooLarge;
    body.append(chunk, got);
    if (hr == S_FALSE || got == 0) return BodyRead::Ok;
  }
}

// Everything the event handlers share. The handlers hold it, not the Page, so a late event after
// the Page is gone finds `detached` and does nothing. It owns no reference to the web view objects
// (they own the handlers), so nothing keeps the web view alive in a cycle.
struct PageState {
  PageState(const PageEnv& env)
      : environment(env.environment),
        controller(env.controller),
        webview(env.webview),
        container(env.container),
        context(*env.context),
        definition(*env.definition),
        events(env.events),
        bridge(*env.context, *env.launch_key) {}

  ICoreWebView2Environment* environment;
  ICoreWebView2Controller* controller;
  ICoreWebView2* webview;
  HWND container;
  const context::Context& context;
  const context::WindowDefinition& definition;
  ShellEvents* events;
  bridge::Bridge bridge;
  bool detached = false;
  std::deque<ComPtr<ICoreWebView2Deferral>> held_requests;
  std::optional<DropRegistrations> drops;

  // The web view stays in the shell's tables until the Page goes away with its window.
  bool webview_known() const { return !detached; }

  void window_event(std::string_view) {
    // Focus, blur and drag-and-drop events reach no listener in this program.
  }
};

using State = std::shared_ptr<PageState>;

std::optional<bridge::Headers> read_headers(ICoreWebView2HttpRequestHeaders* headers) {
  bridge::Headers out;
  if (!headers) return out;
  ComPtr<ICoreWebView2HttpHeadersCollectionIterator> it;
  if (FAILED(headers->GetIterator(&it)) || !it) return std::nullopt;
  BOOL has = FALSE;
  if (FAILED(it->get_HasCurrentHeader(&has))) return std::nullopt;
  while (has) {
    LPWSTR name = nullptr;
    LPWSTR value = nullptr;
    const HRESULT hr = it->GetCurrentHeader(&name, &value);
    CoTaskMemString owned_name(name), owned_value(value);
    if (FAILED(hr)) return std::nullopt;
    out.emplace_back(narrow(name ? name : L""), narrow(value ? value : L""));
    if (FAILED(it->MoveNext(&has))) return std::nullopt;
  }
  return out;
}

// In the event handlers below, a runtime call that fails has nobody to report to: that one event
// ends there without further effect, and the page and the window go on.

// Sends `response` as the request's reply. A reply that cannot be built leaves the request as it is.
void reply(PageState& state, ICoreWebView2WebResourceRequestedEventArgs* args,
           const bridge::HttpResponse& response) {
  ComPtr<IStream> content;
  content.Attach(SHCreateMemStream(reinterpret_cast<const BYTE*>(response.body.data()),
                                   static_cast<UINT>(response.body.size())));
  if (!content) return;
  std::string header_lines;
  for (const auto& [name, value] : response.headers) header_lines += name + ": " + value + "\r\n";
  ComPtr<ICoreWebView2WebResourceResponse> built;
  if (FAILED(state.environment->CreateWebResourceResponse(
          content.Get(), response.status, widen(bridge::reason_phrase(response.status)).c_str(),
          widen(header_lines).c_str(), &built)) ||
      !built)
    return;
  args->put_Response(built.Get());
}

// The bridge sends nothing for a request with the wrong per-launch key. A request left without a
// response would go on to the network, and http://ipc.localhost resolves to this machine's
// loopback, so it is held open instead: the page's fetch never settles. Only the newest few are
// held, so a page cannot make the host hold an unbounded number.
void hold_unanswered(PageState& state, ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2Deferral> deferral;
  if (FAILED(args->GetDeferral(&deferral)) || !deferral) return;
  state.held_requests.push_back(std::move(deferral));
  if (state.held_requests.size() > kMaxHeldRequests) state.held_requests.pop_front();
}

void on_web_resource_requested(PageState& state, ICoreWebView2WebResourceRequestedEventArgs* args) {
  if (state.detached || !args) return;
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(&request)) || !request) return;
  std::wstring wide_uri;
  if (FAILED(read_string([&](LPWSTR* p) { return request->get_Uri(p); }, wide_uri))) return;
  const std::string uri = narrow(wide_uri);

  const bool is_bridge = uri.starts_with(http_base(bridge::kScheme));
  const bool is_content = uri.starts_with(http_base(kContentScheme));
  if (!is_bridge && !is_content) return;   // not one of the shell's schemes

  // The scheme's handler sees the address in the scheme's own form (name://localhost/...).

  if (is_content) {
    reply(state, args, answer_content_request(state.context, to_scheme_form(uri, kContentScheme)));
    return;
  }

  bridge::HttpRequest http;
  http.url = to_scheme_form(uri, bridge::kScheme);
  std::wstring method;
  if (FAILED(read_string([&](LPWSTR* p) { return request->get_Method(p); }, method))) return;
  http.method = narrow(method);
  ComPtr<ICoreWebView2HttpRequestHeaders> headers;
  if (FAILED(request->get_Headers(&headers))) return;
  std::optional<bridge::Headers> read = read_headers(headers.Get());
  if (!read) return;
  http.headers = std::move(*read);
  ComPtr<IStream> body;
  if (FAILED(request->get_Content(&body))) return;
  switch (read_body(body.Get(), http.body)) {
    case BodyRead::Ok: break;
    case BodyRead::Failed: return;
    case BodyRead::TooLarge:
      reply(state, args,
            bridge::HttpResponse{500,
                                 {{"Content-Type", "text/plain"},
                                  {"Access-Control-Allow-Origin", "*"},
                                  {"Access-Control-Expose-Headers", std::string(bridge::kReplyHeader)}},
                                 "request body too large"});
      return;
  }

  const std::optional<bridge::HttpResponse> response =
      state.bridge.handle_scheme_request(http, kWebviewLabel, state.webview_known());
  if (response)
    reply(state, args, *response);
  else
    hold_unanswered(state, args);
}

void on_web_message(PageState& state, ICoreWebView2* sender,
                    ICoreWebView2WebMessageReceivedEventArgs* args) {
  if (state.detached || !args || !sender) return;
  std::wstring text, source;
  // A message that is not a string (postMessage of an object) is not a bridge message.
  if (FAILED(read_string([&](LPWSTR* p) { return args->TryGetWebMessageAsString(p); }, text)))
    return;
  if (FAILED(read_string([&](LPWSTR* p) { return args->get_Source(p); }, source))) return;
  const std::optional<std::string> script = state.bridge.handle_message(
      narrow(text), narrow(source), kWebviewLabel, state.webview_known());
  if (!script) return;
  auto done = make_handler<ICoreWebView2ExecuteScriptCompletedHandler>(
      [](HRESULT, LPCWSTR) {}, state.events);
  sender->ExecuteScript(widen(*script).c_str(), done.Get());
}

void on_navigation_starting(PageState& state, ICoreWebView2NavigationStartingEventArgs* args) {
  if (state.detached || !args) return;
  std::wstring uri;
  if (FAILED(read_string([&](LPWSTR* p) { return args->get_Uri(p); }, uri))) return;
  if (!navigation_allowed(narrow(uri), kWebviewLabel, state.webview_known(),
                          builtin_navigation_hooks()))
    args->put_Cancel(TRUE);
}

void on_page_load(PageState& state, ICoreWebView2* sender, PageLoad event) {
  if (state.detached || !sender) return;
  std::wstring uri;
  if (FAILED(read_string([&](LPWSTR* p) { return sender->get_Source(p); }, uri))) return;
  notify_page_load(event, narrow(uri), kWebviewLabel, builtin_page_load_hooks());
}

void on_close_requested(PageState& state) {
  if (state.detached || !state.container || !IsWindow(state.container)) return;
  // Our drop target goes with the windows it was registered on.
  state.drops.reset();
  HWND container = std::exchange(state.container, nullptr);
  DestroyWindow(container);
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

class OleScope {
public:
  OleScope() : ok_(SUCCEEDED(OleInitialize(nullptr))) {}
  ~OleScope() {
    if (ok_) OleUninitialize();
  }
  OleScope(const OleScope&) = delete;
  OleScope& operator=(const OleScope&) = delete;

private:
  bool ok_;
};

class PageImpl final : public Page {
public:
  explicit PageImpl(const PageEnv& env) : state_(std::make_shared<PageState>(env)) {}

  ~PageImpl() override {
    state_->drops.reset();
    state_->held_requests.clear();
    state_->detached = true;
  }

  void install() {
    PageState& s = *state_;
    ICoreWebView2* webview = s.webview;
    ShellEvents* events = s.events;
    State state = state_;

    // Scripts first, so that they are in place for the first document. The bridge's goes first:
    // the drag-region script calls into it.
    add_script(s.bridge.page_script());
    add_script(std::string(embedded::drag_region_js));

    check(webview->add_WebResourceRequested(
        make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
            [state](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
              on_web_resource_requested(*state, args);
            },
            events)
            .Get(),
        &token_));
    ComPtr<ICoreWebView2_22> webview22;
    const bool source_kinds =
        SUCCEEDED(webview->QueryInterface(IID_PPV_ARGS(&webview22))) && webview22;
    for (std::string_view scheme : {bridge::kScheme, kContentScheme}) {
      const std::wstring filter = widen(http_base(scheme) + "*");
      if (source_kinds)
        check(webview22->AddWebResourceRequestedFilterWithRequestSourceKinds(
            filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
            COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL));
      else
        check(webview->AddWebResourceRequestedFilter(filter.c_str(),
                                                     COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL));
    }

    check(webview->add_WebMessageReceived(
        make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
            [state](ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) {
              on_web_message(*state, sender, args);
            },
            events)
            .Get(),
        &token_));

    check(webview->add_NavigationStarting(
        make_handler<ICoreWebView2NavigationStartingEventHandler>(
            [state](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
              on_navigation_starting(*state, args);
            },
            events)
            .Get(),
        &token_));
    check(webview->add_ContentLoading(
        make_handler<ICoreWebView2ContentLoadingEventHandler>(
            [state](ICoreWebView2* sender, ICoreWebView2ContentLoadingEventArgs*) {
              on_page_load(*state, sender, PageLoad::Started);
            },
            events)
            .Get(),
        &token_));
    check(webview->add_NavigationCompleted(
        make_handler<ICoreWebView2NavigationCompletedEventHandler>(
            [state](ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs*) {
              on_page_load(*state, sender, PageLoad::Finished);
            },
            events)
            .Get(),
        &token_));
    check(webview->add_NewWindowRequested(
        make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
            [state](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
              // Handled without a window: nothing opens, in the app or in a browser.
              if (!state->detached && args) args->put_Handled(TRUE);
            },
            events)
            .Get(),
        &token_));
    check(webview->add_WindowCloseRequested(
        make_handler<ICoreWebView2WindowCloseRequestedEventHandler>(
            [state](ICoreWebView2*, IUnknown*) { on_close_requested(*state); }, events)
            .Get(),
        &token_));
    check(s.controller->add_GotFocus(
        make_handler<ICoreWebView2FocusChangedEventHandler>(
            [state](ICoreWebView2Controller*, IUnknown*) { state->window_event("focus"); }, events)
            .Get(),
        &token_));
    check(s.controller->add_LostFocus(
        make_handler<ICoreWebView2FocusChangedEventHandler>(
            [state](ICoreWebView2Controller*, IUnknown*) { state->window_event("blur"); }, events)
            .Get(),
        &token_));

    check(webview->Navigate(widen(first_address(s.definition)).c_str()));
  }

  void take_over_external_drops() override {
    PageState& s = *state_;
    ComPtr<ICoreWebView2Controller4> controller4;
    if (SUCCEEDED(s.controller->QueryInterface(IID_PPV_ARGS(&controller4))) && controller4)
      controller4->put_AllowExternalDrop(FALSE);
    if (!s.container) return;
    // RegisterDragDrop needs OLE, not only COM, on this thread.
    if (!ole_) ole_.emplace();
    State state = state_;
    drop_target_ = make_drop_target(
        s.container,
        [state](const DragDropEvent&) { state->window_event("drag-drop"); },
        [events = s.events](std::exception_ptr error) {
          if (events) events->park(error);
        });
    s.drops.emplace();
    s.drops->take_over_children(s.container, drop_target_.Get());
  }

private:
  void add_script(const std::string& script) {
    auto done = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
        [](HRESULT, LPCWSTR) {}, state_->events);
    check(state_->webview->AddScriptToExecuteOnDocumentCreated(widen(script).c_str(), done.Get()));
  }

  // Declared first so that it is torn down last, after every drop registration is revoked.
  std::optional<OleScope> ole_;
  State state_;
  ComPtr<IDropTarget> drop_target_;
  EventRegistrationToken token_{};   // handlers stay for the web view's life: tokens are not kept
};

}  // namespace

std::unique_ptr<Page> install_page(const PageEnv& env) {
  if (!env.environment || !env.controller || !env.webview || !env.context || !env.definition ||
      !env.launch_key)
    throw SetupError("runtime error: failed to create webview: incomplete web view");
  auto page = std::make_unique<PageImpl>(env);
  page->install();
  return page;
}

}  // namespace cart::host
