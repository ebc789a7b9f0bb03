#pragma once
// The runtime's objects: environment, controller options, controller, web view, settings,
// profile, event arguments, web-resource request and response, deferrals.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "com.hpp"

namespace fake {

using Headers = std::vector<std::pair<std::wstring, std::wstring>>;

extern const Kind kEnvironment, kControllerOptions, kController, kWebView, kSettings, kProfile, kDeferral,
    kNavigationStartingArgs, kContentLoadingArgs, kNavigationCompletedArgs, kNewWindowArgs, kWebMessageArgs,
    kWebResourceRequestedArgs, kRequest, kResponse, kRequestHeaders, kResponseHeaders, kHeaderIterator,
    kBrowserProcessExitedArgs, kProcessFailedArgs, kSourceChangedArgs;

inline constexpr const char* kBrowserVersion = "140.0.3415.0";

// A browser process: started with an environment, it exits a while after the last controller of
// its environments closes (or after its environment goes with no controller open), and a new one
// (with a new id) is bound to an environment that creates a controller again. An environment
// created for the same user data folder while it runs may join it (checkRunningInstance).
struct Browser {
  std::uint32_t pid = 0;
  bool running = false;
  int open_controllers = 0;
  unsigned generation = 0;  // bumped when a controller opens: cancels a pending exit
  bool exit_pending = false;
  ULONGLONG exit_due = 0;  // GetTickCount64() at which the pending exit happens
  std::wstring version;
  std::wstring user_data_folder;
  std::string options;  // the environment options it was started with, as read
  std::vector<struct Environment*> environments;  // every one bound to it
};

struct Environment : Object {
  Browser* browser = nullptr;  // never freed
  bool installed = true;       // the export's runtimeType 0: an installed (evergreen) runtime
  std::string options;         // as read by the export
  std::vector<struct Controller*> controllers;  // every one it created (tombstones: never freed)
};
struct ControllerOptions : Object {};
struct Settings : Object {};
struct Profile : Object {
  struct WebView* webview = nullptr;  // not counted: the web view it was made for (a tombstone)
};
struct WebView;

struct Controller : Object {
  Ref<Environment> environment;
  Ref<WebView> webview;
  HWND parent = nullptr;
  HWND child = nullptr;  // the runtime's window inside the parent
  RECT bounds{};
  Color background{255, 255, 255, 255};
  IDropTarget* drop_target = nullptr;
  bool suppress_char = false;  // engine mode: the program handled the key whose character comes next
};

struct Filter {
  std::wstring uri;
  int context;
  unsigned source_kinds;
};

struct WebView : Object {
  Controller* controller = nullptr;  // not counted: the controller owns the web view
  Environment* environment = nullptr;  // not counted: the one it was created in (a tombstone)
  Ref<Settings> settings;
  Ref<Profile> profile;
  std::wstring source = L"about:blank";
  std::vector<Filter> filters;
  struct DocumentScript {
    std::wstring id, script;
    bool live = false;  // its completion handler has been delivered: it runs in new documents
  };
  std::vector<DocumentScript> document_scripts;
  int scripts_added = 0;
  int loads_pending = 0;  // navigations started that have not yet reached ContentLoading (or ended)
  std::vector<std::function<void()>> after_content_loading;  // run (from the queue) once none is
  bool hung = false;  // its renderer is unresponsive (the script's hang step)
  std::int64_t next_navigation_id = 1;
  bool navigated = false;
  int completed_navigations = 0;
  bool error_page = false;  // its renderer process exited: an error page stands until a navigation
  int serial = 0;           // 1 for the process's first web view, 2 for the next, ...
};

// Event arguments that hand out deferrals: the outcome is logged when the handlers have returned
// and every deferral taken has been completed.
struct Deferrable : Object {
  int outstanding = 0;
  bool handlers_done = false;
  bool finished = false;
  bool deferred = false;
  std::function<void()> finish;
  // The handlers have all returned: `then` logs the outcome, now or when the last deferral completes.
  void handlers_returned(std::function<void()> then);
  void maybe_finish();
};

struct Deferral : Object {
  Ref<Deferrable> owner;
  bool completed = false;
};
HRESULT make_deferral(Deferrable* owner, Deferral** out);

struct HeaderList : Object {
  std::shared_ptr<Headers> headers;
};
struct HeaderIterator : Object {
  Headers items;
  size_t index = 0;
};
HeaderList* create_headers(const Kind& kind, std::shared_ptr<Headers> headers);

// A request or response: a body stream and headers.
struct Message : Object {
  IStream* content = nullptr;
  std::shared_ptr<Headers> headers = std::make_shared<Headers>();
  bool fail_content = false;  // get_Content answers E_FAIL
  bool fail_headers = false;  // get_Headers answers E_FAIL
};
struct Request : Message {};
struct Response : Message {
  std::wstring raw_headers;
};
Response* create_response(IStream* content, int status, const wchar_t* reason, const wchar_t* headers);

struct NewWindowArgs : Deferrable {
  Unk* new_window = nullptr;
};
struct WebMessageArgs : Object {
  std::optional<std::wstring> text;  // set when the page posted a string
  wchar_t* handed = nullptr;         // a prebuilt CoTaskMem text, given to the first reader
};
struct WebResourceRequestedArgs : Deferrable {
  Ref<Request> request;
  Ref<Response> response;
};

// ---- what the environment and controller do ----------------------------------------------------

// The version that environments created from now on report (a runtime update changes it).
std::wstring browser_version();
// Creations made to fail on demand: the next `count` environment (or controller) completions
// receive `hr` and no object.
void fail_next_create(bool environment, HRESULT hr, int count);
HRESULT next_create_failure(bool environment);

// The environment the export's completion makes: bound to `join` when it runs (a running
// instance of the same folder), else to a browser process of its own.
struct EnvironmentPlan {
  std::wstring user_data_folder;
  bool installed = true;
  std::string options;
  Browser* join = nullptr;
  std::uint32_t engine_pid = 0;                    // engine mode: the real browser process
  std::function<void(Browser*)> engine_browser;    // engine mode: told the Browser made for it
};
Environment* create_environment(const EnvironmentPlan& plan);
// A running browser process of this user data folder, or null.
Browser* running_browser(const std::wstring& user_data_folder);
void create_controller(Environment* env, HWND parent, ControllerOptions* options, Unk* handler);
WebView* create_webview(Controller* controller, ControllerOptions* options);
void close_controller(Controller* c);

// The browser process of an environment.
void browser_controller_opened(Environment* env);
// Engine mode: a new real browser process for an environment whose process has exited, then `then`.
void restart_browser(Environment* env, std::function<void()> then);
void browser_controller_closed(Environment* env);
constexpr int kExitKindNormal = 0;  // COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL
constexpr int kExitKindFailed = 1;  // COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED
// BrowserProcessExited on the environment, now (not delivered when the program released it).
void raise_browser_exited(Environment* env, int kind);
// Every environment the process created, oldest first (tombstones: never freed).
const std::vector<Environment*>& all_environments();

// ---- process failures and runtime updates ------------------------------------------------------

struct ProcessFailure {
  int kind = 0;    // COREWEBVIEW2_PROCESS_FAILED_KIND
  int reason = 0;  // COREWEBVIEW2_PROCESS_FAILED_REASON
  int exit_code = 0;
  bool exited_first = false;  // kind 0: BrowserProcessExited before ProcessFailed
};
void process_failed(Environment* env, ProcessFailure f, std::function<void()> done);
void raise_process_failed(WebView* wv, const ProcessFailure& f);
// The renderer of `wv` stops answering: ProcessFailed (unresponsive) every `every_ms` until the web
// view is closed, and its navigations stop after NavigationStarting.
void hang(WebView* wv, unsigned every_ms);
void new_browser_version(std::wstring version);
void reload(WebView* wv);
// The newest web view of the process (the one the script acts on), or null before the first.
WebView* newest_webview();
// For the unload line: true when every browser process the fake started had exited by now
// (in real time, whether or not the program's queue delivered the event), false when one still
// runs, null when none was started.
Json browser_exit_report();

// ---- page events (played by the first Navigate and the script) ---------------------------------

struct PlannedNavigation {
  std::wstring uri;
  bool user_initiated = false;
  bool redirected = false;
  int error_status = 0;  // COREWEBVIEW2_WEB_ERROR_STATUS; 0 = the page loads
  bool injected = false;  // failed by failNavigations
};
// The next `count` main-document navigations, whoever starts them, fail with `status` (replacing
// what an earlier call left).
void fail_navigations(int count, int status);
void navigate(WebView* wv, PlannedNavigation plan, std::function<void()> done);
// A same-document navigation (history API, fragment): SourceChanged (not a new document) and
// HistoryChanged, nothing else.
void same_document(WebView* wv, std::wstring uri, std::function<void()> done);

// The navigation events themselves, raised alike for the model's navigations and the engine's:
// NavigationStarting (answers whether the program cancelled it); SourceChanged, ContentLoading and
// HistoryChanged at a new document's commit; NavigationCompleted (`extra` joins its log line); a
// same-document navigation's SourceChanged and HistoryChanged.
bool raise_navigation_starting(WebView* wv, const std::wstring& uri, std::int64_t id, bool user_initiated,
                               bool redirected);
void raise_document_committed(WebView* wv, const std::wstring& uri, std::int64_t id, bool error_page);
void raise_navigation_completed(WebView* wv, const std::wstring& uri, std::int64_t id, bool success, int status,
                                Json extra);
void raise_same_document(WebView* wv, const std::wstring& uri);

struct PlannedRequest {
  std::wstring method = L"GET";
  std::wstring uri;
  Headers headers;
  std::string body;
  int context = 8;              // COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH
  unsigned source_kind = 1;     // COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT
  std::string fail;             // "headers" or "body": that part cannot be read
  bool no_content = false;      // get_Content answers S_OK with a null stream
};
// Raises WebResourceRequested (when a filter matches) and calls `done` once the handlers have
// returned; `outcome`, when given, receives the logged line once every deferral was completed
// too (at once for a request no filter matched).
void request_resource(WebView* wv, PlannedRequest plan, std::function<void()> done,
                      std::function<void(const Json&)> outcome = {});

// A page's cross-origin fetch POST with custom headers: the CORS preflight, checked as Chromium
// checks it, then (when it passed) the POST.
struct PlannedFetch {
  std::wstring uri;
  Headers headers;
  std::string body;
  std::wstring origin = L"https://shop.torvanel.com";
  bool body_stream = true;
  bool send_origin = true;
};
void fetch(WebView* wv, PlannedFetch plan, std::function<void()> done);

// `decided`, when given, hears whether the program handled it, once its deferrals are completed.
void new_window_requested(WebView* wv, std::wstring uri, bool user_initiated, std::function<void()> done,
                          std::function<void(bool handled)> decided = {});
void web_message_received(WebView* wv, std::wstring source, std::optional<std::wstring> text, std::wstring json);
// A string message of `size` UTF-16 units of `fill`, built once where a runtime would hold it, and
// the process's memory before and at its peak around the handlers.
// The text is `head`, then `fill` repeated, then `tail`: `size` units in all.
void large_web_message_received(WebView* wv, std::wstring source, std::size_t size, wchar_t fill,
                                const std::wstring& head = {}, const std::wstring& tail = {});
void window_close_requested(WebView* wv);
void focus_changed(Controller* c, bool got, const char* source);

// The runtime's hidden top-level window that hears the end of the session (on the UI thread, once).
void session_window_start();

// Starts FAKE_WEBVIEW2_SCRIPT (once, after the first navigation has completed).
void play_script();

bool wildcard_match(std::wstring_view pattern, std::wstring_view text);

}  // namespace fake
