// The web view, its settings and profile, and the page events it raises: navigations, new-window
// and close requests, web messages.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "dispatcher.hpp"
#include "engine.hpp"
#include "runtime.hpp"

namespace fake {

namespace {

void raise_content_loading(WebView* wv, const std::wstring& uri, std::int64_t id, bool error_page);

// Released, closed, or its browser process failed: it raises no more events.
bool gone(const WebView* wv) { return wv->dead || wv->closed || wv->crashed; }
// Gone, or its renderer hangs: its navigations go no further.
bool stopped(const WebView* wv) { return gone(wv) || wv->hung; }

// ---- web view methods ----------------------------------------------------------------------------

HRESULT get_settings(WebView* wv, Settings** out) {
  // A null out pointer gives E_POINTER; otherwise the caller gets the web view's own settings
  // object through share().
  if (!out) return E_POINTER;
  *out = wv->settings.share();
  return S_OK;
}

HRESULT get_source(WebView* wv, wchar_t** out) { return out_string(out, wv->source); }

// The only address check is for a colon, so "about:blank" passes and "example.com" gives
// E_INVALIDARG. The flag is read before it is set, so only the web view's first Navigate call ever
// gets first set to true.
HRESULT navigate_call(WebView* wv, const wchar_t* uri) {
  if (!uri || !wcschr(uri, L':')) return E_INVALIDARG;
  bool first = !wv->navigated;
  wv->navigated = true;
  if (engine::on()) {
    // The page's own events follow from the engine; the script starts after its first completion.
    engine::navigate(wv, uri);
    return S_OK;
  }
  // Without the engine, the planned-navigation chain runs. Its done callback starts the script on
  // whichever way the first navigation ends: completed, cancelled, hung or gone.
  navigate(wv, {uri}, [first] {
    if (first) play_script();
  });
  return S_OK;
}

// "You must wait for the completion handler to finish before the injected script is ready to
// run": a script becomes live for documents created after its completion was delivered. The
// completion runs from the queue, after the ContentLoading of any navigation already under way
// (a program that navigates at once gets its first document without the script).
void deliver_script_completion(WebView* wv, UnkRef handler, std::wstring id) {
  // loads_pending counts navigations that have not yet passed ContentLoading or given up. The
  // completion parks on after_content_loading until load_settled posts it back, and then it checks
  // the count again.
  if (wv->loads_pending > 0) {
    wv->after_content_loading.push_back([wv, handler, id] { deliver_script_completion(wv, handler, id); });
    return;
  }
  if (gone(wv)) {
    // Assumption: a completion still pending when the browser process failed never comes (the
    // process that would answer is gone); after Close, "event handlers stop running".
    log_line({{"event", "AddScriptToExecuteOnDocumentCreatedCompleted"}, {"id", utf8(id)},
              {"errorCode", hresult_text(S_OK)}, {"handlers", 0}, {"delivered", false},
              {"reason", wv->crashed ? "crashed" : "closed"}});
    return;
  }
  // A live script is counted in the documentScripts figure of every later ContentLoading. Ids come
  // from a per-web-view counter, so at most one entry matches.
  for (auto& s : wv->document_scripts)
    if (s.id == id) s.live = true;
  // Holds a reference on the web view while the program's handler runs and the line after it is
  // logged.
  Ref<WebView> keep(wv);
  if (handler)
    invoke<"ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler">(handler.get(), S_OK, id.c_str());
  log_line({{"event", "AddScriptToExecuteOnDocumentCreatedCompleted"}, {"id", utf8(id)},
            {"errorCode", hresult_text(S_OK)}, {"handlers", handler ? 1 : 0}});
}

// FAKE_WEBVIEW2_CRASH_AT_SCRIPT: the browser process fails as the script step's processFailed
// plays it, right after the web view's first document script was added (from the queue, so the
// program's own code around that call runs first), before that script's completion.
void crash_at_first_script(WebView* wv, const std::wstring& id) {
  Environment* env = wv->environment;
  // Skips a web view that is already gone, and skips an environment that has already failed, so
  // the failure is played at most once.
  if (gone(wv) || !env || env->crashed) return;
  log_line({{"event", "crashAtScript"}, {"webView", wv->serial}, {"id", utf8(id)}});
  ProcessFailure f;
  f.exited_first = config().crash_exited_first;
  process_failed(env, f, [] {});
}

HRESULT add_document_script(WebView* wv, const wchar_t* script, Unk* handler) {
  if (!script) return E_INVALIDARG;
  // The counter is pre-incremented and never goes down, even after a removal, so ids are never
  // reused. The first script here is "fake-script-1", and scripts_added == 1 marks it below.
  std::wstring id = L"fake-script-" + std::to_wstring(++wv->scripts_added);
  wv->document_scripts.push_back({id, script});
  UnkRef h(handler);
  // Posted ahead of the completion: the crash comes from the queue before it.
  if (wv->scripts_added == 1 && wv->serial == config().crash_at_script) post([wv, id] { crash_at_first_script(wv, id); });
  if (engine::on()) {
    // Live in the engine's new documents from its answer on; the completion follows that answer.
    engine::add_script(wv, script, [wv, h, id](bool) {
      post([wv, h, id] { deliver_script_completion(wv, h, id); }, config().script_delay_ms);
    });
    return S_OK;
  }
  // Not counted: a web view is a tombstone. A real runtime can take about 1.5 s to complete it
  // (WebView2Feedback #5716): FAKE_WEBVIEW2_SCRIPT_DELAY plays that.
  post([wv, h, id] { deliver_script_completion(wv, h, id); }, config().script_delay_ms);
  return S_OK;
}

HRESULT remove_document_script(WebView* wv, const wchar_t* id) {
  // Every entry with that id is erased, and an unknown id still returns S_OK. A completion still
  // queued for the id runs anyway; its live-marking loop then finds nothing.
  if (!id) return E_INVALIDARG;
  if (engine::on()) engine::remove_script(wv, id);
  std::erase_if(wv->document_scripts, [&](const auto& s) { return s.id == id; });
  return S_OK;
}

HRESULT execute_script(WebView* wv, const wchar_t* script, Unk* handler) {
  if (!script) return E_INVALIDARG;
  // With the engine, the handler gets the engine's JSON result text, and always with S_OK.
  if (engine::on()) {
    UnkRef h(handler);
    engine::execute_script(wv, script, [h](std::wstring json) {
      if (h) invoke<"ICoreWebView2ExecuteScriptCompletedHandler">(h.get(), S_OK, json.c_str());
    });
    return S_OK;
  }
  if (handler) {
    UnkRef h(handler);
    // Scripts run nowhere here; the result of a script without a value is the JSON text "null".
    post([h] { invoke<"ICoreWebView2ExecuteScriptCompletedHandler">(h.get(), S_OK, L"null"); });
  }
  return S_OK;
}

// The JSON is checked only when the engine is on; without it, any non-null text, valid or not, is
// accepted and dropped.
HRESULT post_web_message_as_json(WebView* wv, const wchar_t* message) {
  if (!message) return E_INVALIDARG;
  if (engine::on()) {
    // Parsing with exceptions off turns invalid text into a discarded value instead of throwing.
    // The value is re-serialised with dump() before the engine gets it.
    Json value = Json::parse(utf8(message), nullptr, false);
    if (value.is_discarded()) return E_INVALIDARG;
    engine::post_message(wv, value.dump());
  }
  return S_OK;
}

HRESULT post_web_message_as_string(WebView* wv, const wchar_t* message) {
  if (!message) return E_INVALIDARG;
  // The text is sent as a JSON string: hi becomes "hi" with its quotes, and any quotes inside are
  // escaped.
  if (engine::on()) engine::post_message(wv, Json(utf8(message)).dump());
  return S_OK;
}

constexpr int kMaxResourceContext = 16;  // COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER

HRESULT add_filter(WebView* wv, const wchar_t* uri, int context) {
  // Contexts outside 0 through 16 are rejected. Duplicate filters are kept as separate entries.
  if (!uri || context < 0 || context > kMaxResourceContext) return E_INVALIDARG;
  wv->filters.push_back({uri, context, 1u});  // the plain filter covers document requests
  if (engine::on()) engine::filters_changed(wv);
  return S_OK;
}

HRESULT remove_filter(WebView* wv, const wchar_t* uri, int context) {
  if (!uri) return E_INVALIDARG;
  // This only matches filters whose kinds are exactly 1u, so a filter added with other kinds
  // survives this call. It erases all duplicates that match.
  std::erase_if(wv->filters, [&](const Filter& f) { return f.uri == uri && f.context == context && f.source_kinds == 1u; });
  if (engine::on()) engine::filters_changed(wv);
  return S_OK;
}

HRESULT add_filter_with_kinds(WebView* wv, const wchar_t* uri, int context, unsigned kinds) {
  if (!uri || context < 0 || context > kMaxResourceContext) return E_INVALIDARG;
  wv->filters.push_back({uri, context, kinds});
  if (engine::on()) engine::filters_changed(wv);
  return S_OK;
}

HRESULT remove_filter_with_kinds(WebView* wv, const wchar_t* uri, int context, unsigned kinds) {
  if (!uri) return E_INVALIDARG;
  std::erase_if(wv->filters, [&](const Filter& f) {
    // uri, context and kinds must all match exactly. For example, a filter added with kinds 3 is
    // not removed by kinds 1.
    return f.uri == uri && f.context == context && f.source_kinds == kinds;
  });
  if (engine::on()) engine::filters_changed(wv);
  return S_OK;
}

HRESULT get_environment(WebView* wv, Environment** out) {
  if (!out) return E_POINTER;
  *out = wv->controller && !wv->controller->dead ? wv->controller->environment.share() : nullptr;
  return *out ? S_OK : E_FAIL;
}

HRESULT get_profile(WebView* wv, Profile** out) {
  if (!out) return E_POINTER;
  *out = wv->profile.share();
  return S_OK;
}

// Main-document navigations made to fail (FAKE_WEBVIEW2_FAIL_NAVIGATIONS, the failNavigations step).
struct Failing {
  // count is the number of main-document navigations still to fail. status is the web error status
  // each failure reports.
  int count, status;
};
Failing& failing() {
  // This is a function-local static, so config is read once, on the first call. fail_navigations
  // overwrites both fields, and navigate decrements count.
  static Failing f{config().fail_navigations, config().fail_navigations_status};  // read at the first use
  return f;
}

// Feeds WebView::serial, so the first web view created is serial 1; crash_at_script is compared
// with that serial.
int webviews_created = 0;
WebView* newest = nullptr;  // tombstones are never freed: the pointer stays readable

// COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL: NORMAL 0, LOW 1. Kept and read back; a real runtime
// acts on it at its own pace ("best effort").
HRESULT put_memory_usage_target_level(WebView* wv, int level) {
  // Only 0 and 1 are accepted, and the value is stored as a 64-bit property.
  if (level < 0 || level > 1) return E_INVALIDARG;
  wv->set("MemoryUsageTargetLevel", std::int64_t{level});
  return S_OK;
}

HRESULT reload_call(WebView* wv) {
  if (engine::on()) {
    engine::reload(wv);
    return S_OK;
  }
  reload(wv);
  return S_OK;
}

// The table is built for ICoreWebView2_22. Each Bind pairs the interface that declares a method,
// and the method's name, with its implementation here.
const void* const* webview_vtable() {
  return vtable<"ICoreWebView2_22",
                Bind<"ICoreWebView2", "get_Settings", &get_settings>,
                Bind<"ICoreWebView2", "get_Source", &get_source>,
                Bind<"ICoreWebView2", "Navigate", &navigate_call>,
                Bind<"ICoreWebView2", "AddScriptToExecuteOnDocumentCreated", &add_document_script>,
                Bind<"ICoreWebView2", "RemoveScriptToExecuteOnDocumentCreated", &remove_document_script>,
                Bind<"ICoreWebView2", "ExecuteScript", &execute_script>,
                Bind<"ICoreWebView2", "PostWebMessageAsJson", &post_web_message_as_json>,
                Bind<"ICoreWebView2", "PostWebMessageAsString", &post_web_message_as_string>,
                Bind<"ICoreWebView2", "AddWebResourceRequestedFilter", &add_filter>,
                Bind<"ICoreWebView2", "RemoveWebResourceRequestedFilter", &remove_filter>,
                Bind<"ICoreWebView2", "Reload", &reload_call>,
                Bind<"ICoreWebView2_2", "get_Environment", &get_environment>,
                Bind<"ICoreWebView2_13", "get_Profile", &get_profile>,
                Bind<"ICoreWebView2_19", "put_MemoryUsageTargetLevel", &put_memory_usage_target_level>,
                Bind<"ICoreWebView2_22", "AddWebResourceRequestedFilterWithRequestSourceKinds", &add_filter_with_kinds>,
                Bind<"ICoreWebView2_22", "RemoveWebResourceRequestedFilterWithRequestSourceKinds", &remove_filter_with_kinds>>();
}

void webview_cleanup(Object* o) {
  // Drops the settings and profile references and empties the script and filter lists. The other
  // fields stay, so later reads of the web view still see them.
  auto* wv = static_cast<WebView*>(o);
  wv->settings = {};
  wv->profile = {};
  wv->document_scripts.clear();
  wv->filters.clear();
}

const void* const* settings_vtable() { return vtable<"ICoreWebView2Settings9">(); }  // properties only

// COREWEBVIEW2_PREFERRED_COLOR_SCHEME: AUTO 0, LIGHT 1, DARK 2.
HRESULT put_preferred_color_scheme(Profile* p, int scheme) {
  // Values outside 0 through 2 are rejected. The engine is told only when it is on and the profile
  // has a web view.
  if (scheme < 0 || scheme > 2) return E_INVALIDARG;
  p->set("PreferredColorScheme", std::int64_t{scheme});
  if (engine::on() && p->webview) engine::color_scheme_changed(p->webview);
  return S_OK;
}

const void* const* profile_vtable() {
  return vtable<"ICoreWebView2Profile",
                Bind<"ICoreWebView2Profile", "put_PreferredColorScheme", &put_preferred_color_scheme>>();
}

// ---- event arguments -----------------------------------------------------------------------------

HRESULT navigation_request_headers(Object*, HeaderList** out) {
  if (!out) return E_POINTER;
  *out = create_headers(kRequestHeaders, std::make_shared<Headers>());
  return S_OK;
}

const void* const* navigation_starting_vtable() {
  return vtable<"ICoreWebView2NavigationStartingEventArgs",
                Bind<"ICoreWebView2NavigationStartingEventArgs", "get_RequestHeaders", &navigation_request_headers>>();
}

const void* const* content_loading_vtable() { return vtable<"ICoreWebView2ContentLoadingEventArgs">(); }  // properties only

const void* const* source_changed_vtable() { return vtable<"ICoreWebView2SourceChangedEventArgs">(); }  // properties only

const void* const* navigation_completed_vtable() { return vtable<"ICoreWebView2NavigationCompletedEventArgs">(); }  // properties only

HRESULT put_new_window(NewWindowArgs* a, Unk* wv) {
  // The new object is add-ref'd before the old one is released, so storing the same object twice
  // never drops its count to zero. Passing null clears the value.
  if (wv) unk_add_ref(wv);
  if (a->new_window) unk_release(a->new_window);
  a->new_window = wv;
  return S_OK;
}

HRESULT get_new_window(NewWindowArgs* a, Unk** out) {
  if (!out) return E_POINTER;
  // The caller gets its own reference. When no window was set, the call returns S_OK with null.
  if (a->new_window) unk_add_ref(a->new_window);
  *out = a->new_window;
  return S_OK;
}

HRESULT new_window_deferral(NewWindowArgs* a, Deferral** out) { return make_deferral(a, out); }

const void* const* new_window_vtable() {
  return vtable<"ICoreWebView2NewWindowRequestedEventArgs",
                Bind<"ICoreWebView2NewWindowRequestedEventArgs", "put_NewWindow", &put_new_window>,
                Bind<"ICoreWebView2NewWindowRequestedEventArgs", "get_NewWindow", &get_new_window>,
                Bind<"ICoreWebView2NewWindowRequestedEventArgs", "GetDeferral", &new_window_deferral>>();
}

void new_window_cleanup(Object* o) {
  auto* a = static_cast<NewWindowArgs*>(o);
  // Releases the reference that put_new_window took, if one is still held.
  if (a->new_window) unk_release(a->new_window);
  a->new_window = nullptr;
}

HRESULT try_get_string(WebMessageArgs* a, wchar_t** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // The large-message buffer moves to the caller on the first call; exchange nulls it so it is
  // neither freed here nor handed out twice. Later calls fall through to text.
  if (a->handed) {
    *out = std::exchange(a->handed, nullptr);
    return S_OK;
  }
  if (!a->text) return E_INVALIDARG;  // the page posted something other than a string
  return out_string(out, a->text);
}

const void* const* web_message_vtable() {
  return vtable<"ICoreWebView2WebMessageReceivedEventArgs",
                Bind<"ICoreWebView2WebMessageReceivedEventArgs", "TryGetWebMessageAsString", &try_get_string>>();
}

void invalidate(WebView* wv) {
  // Repaints the controller's child window, but only while the controller is alive and has one.
  if (wv->controller && !wv->controller->dead && wv->controller->child)
    InvalidateRect(wv->controller->child, nullptr, TRUE);
}

void complete_navigation(Ref<WebView> keep, PlannedNavigation plan, std::int64_t id, bool success, int status,
                         std::function<void()> done) {
  WebView* wv = keep.get();
  // A stopped web view raises no NavigationCompleted, but done still runs, so the caller's chain
  // ends.
  if (stopped(wv)) return done();
  Json extra = Json::object();
  // For an injected failure, failuresLeft is the count after this navigation's decrement. For
  // example, it reports 0 when the last planned failure is used.
  if (plan.injected) extra = {{"failedBy", "failNavigations"}, {"failuresLeft", failing().count}};
  raise_navigation_completed(wv, plan.uri, id, success, status, extra);
  done();
}

// A navigation that will not reach ContentLoading (any more) lets the script completions that
// waited for it go.
void load_settled(WebView* wv) {
  // The count is decremented only while positive. When it reaches zero, every parked task is
  // posted in order. The list is swapped out first, so a task that parks itself again goes into a
  // fresh list. For example, with two loads pending, the first settle posts nothing and the second
  // posts all.
  if (wv->loads_pending > 0 && --wv->loads_pending == 0)
    for (auto& task : std::exchange(wv->after_content_loading, {})) post(std::move(task));
}

void source_changed(WebView* wv, const std::wstring& uri, bool new_document) {
  // Source is updated and the window repainted before the handlers run, so get_Source inside a
  // handler already returns the new address.
  wv->source = uri;
  invalidate(wv);
  Ref<Object> args(create<Object>(kSourceChangedArgs), false);
  args->set("IsNewDocument", new_document);
  std::size_t handlers = wv->events.raise<"ICoreWebView2SourceChangedEventHandler">("SourceChanged", wv, args.get());
  log_line({{"event", "SourceChanged"}, {"uri", utf8(uri)}, {"isNewDocument", new_document}, {"handlers", handlers}});
}

void history_changed(WebView* wv) {
  std::size_t handlers =
      wv->events.raise<"ICoreWebView2HistoryChangedEventHandler">("HistoryChanged", wv, static_cast<Unk*>(nullptr));
  log_line({{"event", "HistoryChanged"}, {"handlers", handlers}});
}

std::size_t live_scripts(const WebView* wv) {
  // Counts only scripts whose completion has been delivered. Scripts still waiting are left out.
  return static_cast<std::size_t>(
      std::count_if(wv->document_scripts.begin(), wv->document_scripts.end(), [](const auto& s) { return s.live; }));
}

void raise_content_loading(WebView* wv, const std::wstring& uri, std::int64_t id, bool error_page) {
  Ref<Object> args(create<Object>(kContentLoadingArgs), false);
  // NavigationId is the id that navigate assigned, so the program can match this event to its
  // NavigationStarting.
  args->set("IsErrorPage", error_page);
  args->set("NavigationId", id);
  std::size_t handlers = wv->events.raise<"ICoreWebView2ContentLoadingEventHandler">("ContentLoading", wv, args.get());
  log_line({{"event", "ContentLoading"},
            {"uri", utf8(uri)},
            {"navigationId", id},
            {"isErrorPage", error_page},
            {"handlers", handlers},
            {"documentScripts", live_scripts(wv)}});
}

// "NavigationStarting, SourceChanged, ContentLoading, HistoryChanged, DOMContentLoaded,
// NavigationCompleted": each from its own message (DOMContentLoaded is not raised).
void load_content(Ref<WebView> keep, PlannedNavigation plan, std::int64_t id, std::function<void()> done) {
  WebView* wv = keep.get();
  // Every path out of here calls load_settled once, so loads_pending cannot stay raised.
  if (stopped(wv)) {
    load_settled(wv);
    return done();
  }
  wv->error_page = false;
  // Each navigation reaches this ContentLoading, through the chain, with error_page set to true
  // when error_status is not 0.
  raise_content_loading(wv, plan.uri, id, plan.error_status != 0);
  // This is settled after ContentLoading, so a completion parked for this navigation is posted
  // now: its script goes live for the next document, not this one.
  load_settled(wv);
  post([keep, plan, id, done] {
    WebView* wv = keep.get();
    if (stopped(wv)) return done();
    history_changed(wv);
    // Success means error_status is 0, and the same value is reported as the web error status. A
    // failed load therefore completes with IsSuccess false and its status.
    post([keep, plan, id, done] { complete_navigation(keep, plan, id, plan.error_status == 0, plan.error_status, done); });
  });
}

void change_source(Ref<WebView> keep, PlannedNavigation plan, std::int64_t id, std::function<void()> done) {
  WebView* wv = keep.get();
  if (stopped(wv)) {
    load_settled(wv);
    return done();
  }
  // Assumption: a navigation to the address the web view already shows (a reload) leaves Source
  // as it is and raises no SourceChanged.
  if (wv->source != plan.uri) source_changed(wv, plan.uri, true);
  post([keep, plan, id, done] { load_content(keep, plan, id, done); });
}

// The status reported for a navigation that a NavigationStarting handler cancelled.
constexpr int kOperationCanceled = 14;  // COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED

}  // namespace

// Each Kind ties a type name and its interface name to the vtable builder. Only web views and
// new-window arguments have a cleanup.
const Kind kWebView{"WebView", "ICoreWebView2_22", webview_vtable, webview_cleanup};
const Kind kSettings{"Settings", "ICoreWebView2Settings9", settings_vtable, nullptr};
const Kind kProfile{"Profile", "ICoreWebView2Profile", profile_vtable, nullptr};
const Kind kNavigationStartingArgs{"NavigationStartingEventArgs", "ICoreWebView2NavigationStartingEventArgs",
                                   navigation_starting_vtable, nullptr};
const Kind kContentLoadingArgs{"ContentLoadingEventArgs", "ICoreWebView2ContentLoadingEventArgs",
                               content_loading_vtable, nullptr};
const Kind kNavigationCompletedArgs{"NavigationCompletedEventArgs", "ICoreWebView2NavigationCompletedEventArgs",
                                    navigation_completed_vtable, nullptr};
const Kind kNewWindowArgs{"NewWindowRequestedEventArgs", "ICoreWebView2NewWindowRequestedEventArgs",
                          new_window_vtable, new_window_cleanup};
const Kind kWebMessageArgs{"WebMessageReceivedEventArgs", "ICoreWebView2WebMessageReceivedEventArgs",
                           web_message_vtable, nullptr};
const Kind kSourceChangedArgs{"SourceChangedEventArgs", "ICoreWebView2SourceChangedEventArgs", source_changed_vtable,
                              nullptr};

WebView* newest_webview() { return newest; }

// Replaces any failures still left with the new count and status.
void fail_navigations(int count, int status) { failing() = {count, status}; }

void reload(WebView* wv) {
  // The page loads again from its address, as a navigation the page did not start.
  PlannedNavigation plan;
  // The navigation goes to the current Source, so wv->source already equals plan.uri.
  // change_source then raises no SourceChanged.
  plan.uri = wv->source;
  navigate(wv, plan, [] {});
}

WebView* create_webview(Controller* c, ControllerOptions* options) {
  auto* wv = create<WebView>(kWebView);
  wv->controller = c;
  wv->environment = c->environment.get();
  // Serials start at 1 and follow creation order. newest is also kept, since web views are never
  // freed.
  wv->serial = ++webviews_created;
  newest = wv;
  wv->set("BrowserProcessId", static_cast<std::int64_t>(c->environment->browser->pid));
  wv->set("DocumentTitle", std::optional<std::wstring>(L""));
  wv->set("MemoryUsageTargetLevel", std::int64_t{0});  // NORMAL

  // The documented defaults of every setting.
  auto* s = create<Settings>(kSettings);
  for (const char* on : {"IsScriptEnabled", "IsWebMessageEnabled", "AreDefaultScriptDialogsEnabled", "IsStatusBarEnabled",
                         "AreDevToolsEnabled", "AreDefaultContextMenusEnabled", "AreHostObjectsAllowed",
                         "IsZoomControlEnabled", "IsBuiltInErrorPageEnabled", "AreBrowserAcceleratorKeysEnabled",
                         "IsGeneralAutofillEnabled", "IsPinchZoomEnabled", "IsSwipeNavigationEnabled",
                         "IsReputationCheckingRequired"})
    s->set(on, true);
  for (const char* off : {"IsPasswordAutosaveEnabled", "IsNonClientRegionSupportEnabled"}) s->set(off, false);
  s->set("HiddenPdfToolbarItems", std::int64_t{0});
  s->set("UserAgent", std::optional<std::wstring>(
                          L"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                          L"Chrome/140.0.0.0 Safari/537.36 Edg/" + wide(kBrowserVersion)));
  wv->settings = Ref<Settings>(s, false);

  auto* p = create<Profile>(kProfile);
  // The profile keeps a plain back-pointer to its web view; put_preferred_color_scheme uses it to
  // reach the engine.
  p->webview = wv;
  // With no options, the name is empty and in-private mode is false.
  std::wstring name = options ? options->get<std::optional<std::wstring>>("ProfileName").value_or(L"") : L"";
  bool in_private = options && options->get<bool>("IsInPrivateModeEnabled");
  std::wstring folder = c->environment->get<std::optional<std::wstring>>("UserDataFolder").value_or(L"");
  p->set("ProfileName", std::optional<std::wstring>(name));
  p->set("IsInPrivateModeEnabled", in_private);
  // With user data folder F and no name, the path is F\EBWebView\Default. With the name Work, it
  // is F\EBWebView\Work.
  p->set("ProfilePath", std::optional<std::wstring>(folder + L"\\EBWebView\\" + (name.empty() ? L"Default" : name)));
  p->set("DefaultDownloadFolderPath", std::optional<std::wstring>(L"C:\\users\\Public\\Downloads"));
  p->set("PreferredColorScheme", std::int64_t{0});  // AUTO
  wv->profile = Ref<Profile>(p, false);
  return wv;
}

void navigate(WebView* wv, PlannedNavigation plan, std::function<void()> done) {
  Ref<WebView> keep(wv);
  // Ids are taken at call time, so they rise in the order navigations are requested, not the order
  // they finish.
  std::int64_t id = wv->next_navigation_id++;
  // This is raised before anything is posted, so a script completion that comes from the queue
  // before this navigation's ContentLoading waits for it.
  ++wv->loads_pending;
  post([keep, plan, id, done] {
    WebView* wv = keep.get();
    if (gone(wv)) {
      load_settled(wv);
      return done();
    }
    // Handlers may set Cancel; it is read only after all of them have returned.
    bool cancel = raise_navigation_starting(wv, plan.uri, id, plan.user_initiated, plan.redirected);
    // A hung renderer still raises NavigationStarting, but then stops: no SourceChanged,
    // ContentLoading or NavigationCompleted follows. done still runs.
    if (wv->hung && !cancel) {
      // The renderer does not answer: the navigation never gets further.
      log_line({{"event", "navigationHung"}, {"uri", utf8(plan.uri)}, {"navigationId", id}, {"webView", wv->serial}});
      load_settled(wv);
      return done();
    }
    // A cancelled navigation still completes, unsuccessfully, as the runtime reports it.
    if (cancel) {
      load_settled(wv);
      post([keep, plan, id, done] { complete_navigation(keep, plan, id, false, kOperationCanceled, done); });
      return;
    }
    PlannedNavigation go = plan;
    // Only navigations without their own error status use up a failure. For example, with a count
    // of 2, the next two clean navigations fail with the configured status and the third succeeds.
    if (go.error_status == 0 && failing().count > 0) {
      // The network fails it: the runtime's error page is committed at the attempted address.
      --failing().count;
      go.error_status = failing().status;
      go.injected = true;
    }
    // The failing plan goes on through SourceChanged and ContentLoading as an error page, and then
    // completes unsuccessfully with that status.
    post([keep, go, id, done] { change_source(keep, go, id, done); });
  });
}

void same_document(WebView* wv, std::wstring uri, std::function<void()> done) {
  // "ContentLoading ... does not fire for same-page navigations": only the address and the history.
  Ref<WebView> keep(wv);
  // This leaves loads_pending unchanged and takes no navigation id, since no document is created.
  post([keep, uri, done] {
    WebView* wv = keep.get();
    // A gone web view raises nothing, but done still runs.
    if (gone(wv)) return done();
    source_changed(wv, uri, false);
    post([keep, done] {
      WebView* wv = keep.get();
      if (!gone(wv)) history_changed(wv);
      done();
    });
  });
}

void new_window_requested(WebView* wv, std::wstring uri, bool user_initiated, std::function<void()> done,
                          std::function<void(bool handled)> decided) {
  Ref<NewWindowArgs> args(create<NewWindowArgs>(kNewWindowArgs), false);
  args->set("Uri", std::optional<std::wstring>(uri));
  args->set("IsUserInitiated", user_initiated);
  args->set("Handled", false);
  NewWindowArgs* a = args.get();
  // The arguments start with Handled false and no NewWindow; handlers may change either.
  std::size_t count = wv->events.raise<"ICoreWebView2NewWindowRequestedEventHandler">("NewWindowRequested", wv, a);
  // The request counts as handled when Handled was set or a NewWindow was given. This is decided
  // only once the handlers have returned.
  a->handlers_returned([a, uri, count, decided] {
    if (decided) decided(a->get<bool>("Handled") || a->new_window);
    log_line({{"event", "NewWindowRequested"},
              {"uri", utf8(uri)},
              {"handlers", count},
              {"handled", a->get<bool>("Handled")},
              {"newWindow", to_json(a->new_window)},
              {"deferred", a->deferred}});
  });
  // done runs right away and does not wait for the handlers' decision, so the caller moves on
  // before decided is called.
  done();
}

void web_message_received(WebView* wv, std::wstring source, std::optional<std::wstring> text, std::wstring json) {
  // With web messages turned off in the settings, nothing is raised; the message is only logged as
  // not delivered.
  if (!wv->settings->get<bool>("IsWebMessageEnabled")) {
    log_line({{"event", "WebMessageReceived"}, {"source", utf8(source)}, {"delivered", false}});
    return;
  }
  Ref<WebMessageArgs> args(create<WebMessageArgs>(kWebMessageArgs), false);
  args->set("Source", std::optional<std::wstring>(source));
  args->set("WebMessageAsJson", std::optional<std::wstring>(json));
  // text holds a value only for string messages. When it is empty, TryGetWebMessageAsString
  // returns E_INVALIDARG.
  args->text = text;
  std::size_t handlers = wv->events.raise<"ICoreWebView2WebMessageReceivedEventHandler">("WebMessageReceived", wv, args.get());
  log_line({{"event", "WebMessageReceived"},
            {"source", utf8(source)},
            {"message", utf8(json)},
            {"handlers", handlers},
            {"delivered", true}});
}

std::uint64_t working_set(bool peak) {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  // Returns 0 if the process counters cannot be read.
  if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return peak ? counters.PeakWorkingSetSize : counters.WorkingSetSize;
}

void large_web_message_received(WebView* wv, std::wstring source, std::size_t size, wchar_t fill,
                                const std::wstring& head, const std::wstring& tail) {
  if (!wv->settings->get<bool>("IsWebMessageEnabled")) {
    log_line({{"event", "WebMessageReceived"}, {"source", utf8(source)}, {"delivered", false}});
    return;
  }
  Ref<WebMessageArgs> args(create<WebMessageArgs>(kWebMessageArgs), false);
  args->set("Source", std::optional<std::wstring>(source));
  // The text is made once, in the block the program will own, and touched before the first
  // reading: what grows after that is the program's. No JSON form is kept for it.
  auto* text = static_cast<wchar_t*>(CoTaskMemAlloc((size + 1) * sizeof(wchar_t)));
  if (!text) {
    log_error("FAKE_WEBVIEW2_SCRIPT: no memory for a web message of that size");
    return;
  }
  // The buffer is filled first; then head goes at the start and tail at the end, and tail may
  // overwrite head. For size 10, "ab" and "yz" give ab, six fills, then yz. For size 3, the result
  // is "ayz".
  std::fill_n(text, size, fill);
  head.copy(text, std::min(head.size(), size));
  // A tail longer than the message is left out. A head longer than the message is cut to fit.
  if (tail.size() <= size) tail.copy(text + size - tail.size(), tail.size());
  text[size] = L'\0';
  args->handed = text;
  // The two readings bracket the handlers, so the logged figures show what the program's handling
  // of the text did to memory.
  const std::uint64_t before = working_set(false);
  std::size_t handlers = wv->events.raise<"ICoreWebView2WebMessageReceivedEventHandler">("WebMessageReceived", wv, args.get());
  const std::uint64_t peak = working_set(true);
  // If no handler took the buffer, it is freed here with the allocator that made it.
  if (args->handed) CoTaskMemFree(std::exchange(args->handed, nullptr));
  log_line({{"event", "WebMessageReceived"},
            {"source", utf8(source)},
            {"size", size},
            {"handlers", handlers},
            {"delivered", true},
            {"workingSetBefore", before},
            {"peakWorkingSetAfter", peak}});
}

void window_close_requested(WebView* wv) {
  // Raises the event with no arguments object; the log then records whether the controller's
  // windows still exist after the handlers ran.
  std::size_t handlers =
      wv->events.raise<"ICoreWebView2WindowCloseRequestedEventHandler">("WindowCloseRequested", wv, static_cast<Unk*>(nullptr));
  Controller* c = wv->controller;
  bool live = c && !c->dead;
  log_line({{"event", "WindowCloseRequested"},
            {"handlers", handlers},
            {"parentWindowExists", live && c->parent && IsWindow(c->parent)},
            {"childWindowExists", live && c->child && IsWindow(c->child)}});
}


// ---- the engine's page events (engine.cpp): the same events, raised when the real page says ------

bool raise_navigation_starting(WebView* wv, const std::wstring& uri, std::int64_t id, bool user_initiated,
                               bool redirected) {
  Ref<WebView> keep(wv);
  Ref<Object> args(create<Object>(kNavigationStartingArgs), false);
  args->set("Uri", std::optional<std::wstring>(uri));
  args->set("IsUserInitiated", user_initiated);
  args->set("IsRedirected", redirected);
  args->set("Cancel", false);
  args->set("NavigationId", id);
  std::size_t handlers = wv->events.raise<"ICoreWebView2NavigationStartingEventHandler">("NavigationStarting", wv, args.get());
  // Read back after the handlers have run; true stops the navigation in navigate.
  bool cancel = args->get<bool>("Cancel");
  log_line({{"event", "NavigationStarting"},
            {"uri", utf8(uri)},
            {"navigationId", id},
            {"isUserInitiated", user_initiated},
            {"isRedirected", redirected},
            {"handlers", handlers},
            {"cancel", cancel}});
  return cancel;
}

// "NavigationStarting, SourceChanged, ContentLoading, HistoryChanged": the last three at the
// engine's commit of the new document, in that order.
void raise_document_committed(WebView* wv, const std::wstring& uri, std::int64_t id, bool error_page) {
  Ref<WebView> keep(wv);
  // The error-page flag is stored before any event, so handlers can see it.
  wv->error_page = error_page;
  if (wv->source != uri) source_changed(wv, uri, true);
  // A SourceChanged handler may close the web view. It is checked again so that no later events
  // fire, and the pending load is still settled.
  if (gone(wv)) return load_settled(wv);
  raise_content_loading(wv, uri, id, error_page);
  load_settled(wv);
  if (!gone(wv)) history_changed(wv);
}

void raise_navigation_completed(WebView* wv, const std::wstring& uri, std::int64_t id, bool success, int status,
                                Json extra) {
  Ref<WebView> keep(wv);
  Ref<Object> args(create<Object>(kNavigationCompletedArgs), false);
  args->set("IsSuccess", success);
  args->set("WebErrorStatus", static_cast<std::int64_t>(status));
  args->set("NavigationId", id);
  std::size_t handlers = wv->events.raise<"ICoreWebView2NavigationCompletedEventHandler">("NavigationCompleted", wv, args.get());
  // Counted even when no handler is registered.
  ++wv->completed_navigations;
  Json line{{"event", "NavigationCompleted"}, {"uri", utf8(uri)},        {"navigationId", id},
            {"isSuccess", success},           {"webErrorStatus", status}, {"handlers", handlers}};
  // Keys in extra override the standard ones of the same name. Anything that is not a JSON object
  // is ignored.
  if (extra.is_object())
    for (auto& [k, v] : extra.items()) line[k] = v;
  log_line(line);
}

void raise_same_document(WebView* wv, const std::wstring& uri) {
  Ref<WebView> keep(wv);
  // Address-only change: no ContentLoading. HistoryChanged is skipped if a SourceChanged handler
  // made the web view gone.
  source_changed(wv, uri, false);
  if (!gone(wv)) history_changed(wv);
}

}  // namespace fake
