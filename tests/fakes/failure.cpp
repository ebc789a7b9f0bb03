// Process failures and runtime updates: ProcessFailed on the web views, the crash of a browser
// process with everything bound to it, NewBrowserVersionAvailable, and creations that fail on
// demand (the script's processFailed, newBrowserVersion and failNextCreate steps).
#include "dispatcher.hpp"
#include "engine.hpp"
#include "runtime.hpp"

namespace fake {

namespace {

constexpr int kBrowserProcessExited = 0;  // COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED
constexpr int kRenderProcessExited = 1;   // COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED

std::wstring& version = *new std::wstring(wide(kBrowserVersion));  // read at unload too: never destroyed

struct CreateFailure {
  HRESULT hr = S_OK;
  int count = 0;
};
CreateFailure environment_failure, controller_failure;

const char* const kDescriptions[] = {"browser", "renderer", "renderer", "frame renderer", "utility",
                                     "sandbox helper", "gpu", "ppapi plugin", "ppapi broker", "unknown"};

const void* const* process_failed_args_vtable() { return vtable<"ICoreWebView2ProcessFailedEventArgs2">(); }  // properties only

// The web views of the environment whose controllers are still open, held while events run.
std::vector<Ref<WebView>> live_webviews(Environment* env) {
  std::vector<Ref<WebView>> out;
  for (Controller* c : env->controllers)
    if (!c->dead && !c->closed && !c->crashed && c->webview) out.emplace_back(c->webview.get());
  return out;
}

// After the events: the browser process is gone, and with it every controller's window, every
// handler of its controllers and web views, and the process's own exit (raised once, above).
void tear_down(Browser* b, const std::vector<Ref<WebView>>& views) {
  for (const auto& wv : views) {
    Controller* c = wv->controller;
    wv->closed = true;
    wv->events.clear();
    if (!c || c->dead || c->closed) continue;
    c->closed = true;
    if (c->child) DestroyWindow(c->child);
    c->child = nullptr;
    c->events.clear();
    c->environment = {};
  }
  b->open_controllers = 0;
  b->running = false;
  b->exit_pending = false;
  ++b->generation;  // cancels an exit still pending
}

void browser_crashed(Environment* env, const ProcessFailure& f, std::function<void()> done) {
  // Every environment bound to the process (those that joined it too) loses it.
  Browser* b = env->browser;
  std::vector<Ref<Environment>> envs;
  std::vector<Ref<WebView>> views;
  for (Environment* e : b->environments) {
    envs.emplace_back(e);
    for (auto& wv : live_webviews(e)) views.push_back(wv);
  }
  // From now on the environments, their controllers and web views answer as after a crash.
  for (const auto& e : envs) e->crashed = true;
  for (const auto& wv : views) {
    wv->crashed = true;
    if (wv->controller) wv->controller->crashed = true;
  }
  log_line({{"event", "browserProcessCrashed"}, {"pid", b->pid}, {"webViews", views.size()},
            {"order", f.exited_first ? "exitedFirst" : "failedFirst"}});
  // A failure the fake plays (a step, a crash at a script) ends the real process too, quietly: its
  // events are the ones raised here. (A real end has marked itself quiet already.)
  if (engine::on()) engine::end_browser_quietly(b);
  auto failed = [views, f] {
    for (const auto& wv : views) raise_process_failed(wv.get(), f);
  };
  auto exited = [envs] {
    for (const auto& e : envs) raise_browser_exited(e.get(), kExitKindFailed);
  };
  // "Both BrowserProcessExited and ProcessFailed events are raised, but the order is not
  // guaranteed": each from the queue, in the order the step asks for.
  std::function<void()> first = f.exited_first ? std::function<void()>(exited) : failed;
  std::function<void()> second = f.exited_first ? std::function<void()>(failed) : exited;
  post([first, second, b, views, done] {
    first();
    post([second, b, views, done] {
      second();
      tear_down(b, views);
      done();
    });
  });
}

// One report of the hang, then the next one `every_ms` later, while the web view is open. The
// pointer is not counted: a web view is a tombstone, and the timer must not keep it alive.
void hang_tick(WebView* wv, unsigned every_ms) {
  if (wv->dead || wv->closed || wv->crashed || !wv->hung) {
    log_line({{"event", "hangStopped"}, {"webView", wv->serial}});
    return;
  }
  ProcessFailure f;
  f.kind = 2;    // COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE
  f.reason = 1;  // COREWEBVIEW2_PROCESS_FAILED_REASON_UNRESPONSIVE
  raise_process_failed(wv, f);
  post([wv, every_ms] { hang_tick(wv, every_ms); }, every_ms);
}

}  // namespace

void raise_process_failed(WebView* wv, const ProcessFailure& f) {
  Ref<Object> args(create<Object>(kProcessFailedArgs), false);
  args->set("ProcessFailedKind", std::int64_t{f.kind});
  args->set("Reason", std::int64_t{f.reason});
  args->set("ExitCode", std::int64_t{f.exit_code});
  const char* what = f.kind >= 0 && f.kind <= 9 ? kDescriptions[f.kind] : "unknown";
  args->set("ProcessDescription", std::optional<std::wstring>(wide(what)));
  std::size_t handlers = wv->events.raise<"ICoreWebView2ProcessFailedEventHandler">("ProcessFailed", wv, args.get());
  log_line({{"event", "ProcessFailed"},
            {"kind", f.kind},
            {"reason", f.reason},
            {"exitCode", f.exit_code},
            {"webView", wv->serial},
            {"handlers", handlers}});
}

const Kind kProcessFailedArgs{"ProcessFailedEventArgs", "ICoreWebView2ProcessFailedEventArgs2",
                              process_failed_args_vtable, nullptr};

std::wstring browser_version() { return version; }

void fail_next_create(bool environment, HRESULT hr, int count) {
  (environment ? environment_failure : controller_failure) = {hr, count};
}

HRESULT next_create_failure(bool environment) {
  CreateFailure& f = environment ? environment_failure : controller_failure;
  if (f.count <= 0) return S_OK;
  --f.count;
  return f.hr;
}

void process_failed(Environment* env, ProcessFailure f, std::function<void()> done) {
  if (f.kind == kBrowserProcessExited) return browser_crashed(env, f, std::move(done));
  auto views = live_webviews(env);
  for (const auto& wv : views) {
    raise_process_failed(wv.get(), f);
    if (f.kind == kRenderProcessExited && !wv->closed && !wv->dead) {
      // "The content in impacted frames (main or subframe) is replaced with an error page."
      wv->error_page = true;
      log_line({{"event", "errorPage"}, {"uri", utf8(wv->source)}, {"webView", wv->serial}});
    }
  }
  done();
}

void new_browser_version(std::wstring v) {
  version = std::move(v);
  int raised = 0, fixed = 0;
  for (Environment* env : all_environments()) {
    if (env->dead || env->crashed) continue;
    // "When not running with installed WebView2 Runtime, no event is raised."
    if (!env->installed) {
      ++fixed;
      continue;
    }
    ++raised;
    Ref<Environment> keep(env);
    std::size_t handlers = env->events.raise<"ICoreWebView2NewBrowserVersionAvailableEventHandler">(
        "NewBrowserVersionAvailable", env, static_cast<Unk*>(nullptr));
    log_line({{"event", "NewBrowserVersionAvailable"}, {"version", utf8(version)}, {"handlers", handlers}});
  }
  Json line{{"event", "newBrowserVersion"}, {"version", utf8(version)}, {"raised", raised}, {"notRaised", fixed}};
  if (fixed > 0) line["reason"] = "a fixed-version runtime raises no NewBrowserVersionAvailable";
  log_line(line);
}

void hang(WebView* wv, unsigned every_ms) {
  wv->hung = true;
  log_line({{"event", "hang"}, {"webView", wv->serial}, {"every", every_ms}});
  post([wv, every_ms] { hang_tick(wv, every_ms); }, every_ms);
}

}  // namespace fake
