// Page events played from FAKE_WEBVIEW2_SCRIPT: one JSON object per line, played in order after
// the first navigation has completed, each step from the UI thread's queue.
#include <windows.h>
#include <psapi.h>

#include "dispatcher.hpp"
#include "engine.hpp"
#include "runtime.hpp"

namespace fake {

namespace {

struct Player {
  std::vector<Json> steps;
  size_t next = 0;
  size_t dropped = 0;  // steps already played and let go (free mode), still counted in scriptDone
};

// {"sample": name}: the process's own memory and handles, read from inside it, so that a long run
// can compare marks without another process's view of Wine. Wine answers PrivateUsage, the handle
// count and GetGuiResources with 0, so each figure is also counted the long way: committed private
// pages by VirtualQuery, kernel handles by probing their values, GDI objects by probing the table's
// indexes (Wine accepts an index without its generation), and the process's windows for USER;
// besides, the bytes and blocks in use in the process's heaps.
std::uint64_t committed_private() {
  std::uint64_t total = 0;
  MEMORY_BASIC_INFORMATION m{};
  for (auto* at = static_cast<const char*>(nullptr); VirtualQuery(at, &m, sizeof(m)) == sizeof(m);
       at = static_cast<const char*>(m.BaseAddress) + m.RegionSize)
    if (m.State == MEM_COMMIT && m.Type == MEM_PRIVATE) total += m.RegionSize;
  return total;
}

unsigned open_kernel_handles() {
  unsigned n = 0;
  DWORD flags = 0;
  for (std::uintptr_t h = 4; h < 0x10000; h += 4)
    if (GetHandleInformation(reinterpret_cast<HANDLE>(h), &flags)) ++n;
  return n;
}

unsigned live_gdi_objects() {
  unsigned n = 0;
  for (std::uintptr_t i = 1; i < 0x10000; ++i)
    if (GetObjectType(reinterpret_cast<HGDIOBJ>(i)) != 0) ++n;
  return n;
}

// Bytes in use in every heap of the process (the C and C++ runtimes' and the COM allocator's), so
// that growth of private pages can be told from growth of allocations.
std::pair<std::uint64_t, std::uint64_t> heap_in_use() {
  HANDLE heaps[64];
  DWORD n = GetProcessHeaps(64, heaps);
  std::uint64_t bytes = 0, blocks = 0;
  for (DWORD i = 0; i < n && i < 64; ++i) {
    if (!HeapLock(heaps[i])) continue;
    PROCESS_HEAP_ENTRY e{};
    while (HeapWalk(heaps[i], &e))
      if (e.wFlags & PROCESS_HEAP_ENTRY_BUSY) {
        bytes += e.cbData;
        ++blocks;
      }
    HeapUnlock(heaps[i]);
  }
  return {bytes, blocks};
}

BOOL CALLBACK count_own_window(HWND w, LPARAM counter) {
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if (pid == GetCurrentProcessId()) {
    ++*reinterpret_cast<unsigned*>(counter);
    EnumChildWindows(w, count_own_window, counter);
  }
  return TRUE;
}

unsigned own_windows() {
  unsigned n = 0;
  EnumWindows(count_own_window, reinterpret_cast<LPARAM>(&n));
  for (HWND w = nullptr; (w = FindWindowExW(HWND_MESSAGE, w, nullptr, nullptr)) != nullptr;)
    count_own_window(w, reinterpret_cast<LPARAM>(&n));
  return n;
}

void log_sample(const Json& name) {
  PROCESS_MEMORY_COUNTERS_EX pmc{};
  pmc.cb = sizeof(pmc);
  K32GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&pmc), sizeof(pmc));
  DWORD handles = 0;
  GetProcessHandleCount(GetCurrentProcess(), &handles);
  auto [heap_bytes, heap_blocks] = heap_in_use();
  log_line({{"event", "sample"},
            {"name", name},
            {"privateBytes", static_cast<std::uint64_t>(pmc.PrivateUsage)},
            {"workingSet", static_cast<std::uint64_t>(pmc.WorkingSetSize)},
            {"handles", handles},
            {"gdi", GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS)},
            {"user", GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS)},
            {"privateCommitted", committed_private()},
            {"handlesOpen", open_kernel_handles()},
            {"gdiLive", live_gdi_objects()},
            {"windows", own_windows()},
            {"heapBytes", heap_bytes},
            {"heapBlocks", heap_blocks}});
}

std::vector<Json> load_steps(const std::wstring& path) {
  std::vector<Json> steps;
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) {
    log_error("cannot read FAKE_WEBVIEW2_SCRIPT", {{"path", utf8(path)}});
    return steps;
  }
  std::string text;
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(f, buf, sizeof(buf), &got, nullptr) && got > 0) text.append(buf, got);
  CloseHandle(f);
  // Split by hand: the stream library's start-up would be paid by every program start that
  // loads this DLL, the launch benchmark's included.
  int number = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    Json step = Json::parse(line, nullptr, false);
    if (step.is_discarded() || !step.is_object())
      log_error("FAKE_WEBVIEW2_SCRIPT: a line is not a JSON object", {{"line", number}, {"text", line}});
    else
      steps.push_back(std::move(step));
  }
  return steps;
}

std::wstring text_of(const Json& j, const char* key, const std::wstring& fallback = L"") {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? wide(it->get<std::string>()) : fallback;
}

bool flag(const Json& j, const char* key, bool fallback) {
  auto it = j.find(key);
  return it != j.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

unsigned delay_of(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number_unsigned() ? it->get<unsigned>() : 0;
}

PlannedRequest request_of(const Json& r) {
  PlannedRequest plan;
  plan.method = text_of(r, "method", L"GET");
  plan.uri = text_of(r, "uri");
  if (auto h = r.find("headers"); h != r.end()) {
    if (h->is_object()) {
      for (auto& [name, value] : h->items())
        plan.headers.emplace_back(wide(name), wide(value.is_string() ? value.get<std::string>() : value.dump()));
    } else if (h->is_array()) {
      for (auto& pair : *h)
        if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string())
          plan.headers.emplace_back(wide(pair[0].get<std::string>()), wide(pair[1].get<std::string>()));
    }
  }
  if (auto b = r.find("body"); b != r.end() && b->is_string()) plan.body = b->get<std::string>();
  if (auto b = r.find("bodyBase64"); b != r.end() && b->is_string() && !base64_decode(b->get<std::string>(), plan.body))
    log_error("FAKE_WEBVIEW2_SCRIPT: bodyBase64 is not base64");
  if (auto c = r.find("context"); c != r.end() && c->is_number_integer()) plan.context = c->get<int>();
  if (auto k = r.find("sourceKind"); k != r.end() && k->is_number_integer()) plan.source_kind = k->get<unsigned>();
  if (auto f = r.find("fail"); f != r.end() && f->is_string()) plan.fail = f->get<std::string>();
  return plan;
}

void schedule(std::shared_ptr<Player> p);

// {"include": path, "timeout": ms}: waits (polling every 50 ms, 20 s at most by default) until the
// file exists, then plays its lines as the next steps. Lets a test write steps that depend on what
// the program did first, such as the per-launch key in the document script it added.
void include_when_present(const std::shared_ptr<Player>& p, std::wstring path, unsigned waited, unsigned limit,
                          std::function<void()> done) {
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (waited >= limit) {
      log_error("FAKE_WEBVIEW2_SCRIPT: included file never appeared", {{"path", utf8(path)}});
      return done();
    }
    post([p, path, waited, limit, done] { include_when_present(p, path, waited + 50, limit, done); }, 50);
    return;
  }
  std::vector<Json> more = load_steps(path);
  log_line({{"event", "scriptIncluded"}, {"path", utf8(path)}, {"steps", more.size()}});
  if (config().free_released) {
    // A long run includes chunk after chunk: the steps already played are let go.
    p->steps.erase(p->steps.begin(), p->steps.begin() + static_cast<std::ptrdiff_t>(p->next));
    p->dropped += p->next;
    p->next = 0;
  }
  p->steps.insert(p->steps.begin() + static_cast<std::ptrdiff_t>(p->next), more.begin(), more.end());
  done();
}

int number_of(const Json& j, const char* key, int fallback) {
  auto it = j.find(key);
  return it != j.end() && it->is_number_integer() ? it->get<int>() : fallback;
}

// {"awaitWebView": n, "timeout": ms}: waits (polling every 50 ms, 20 s at most by default) until the
// process's n-th web view has completed a navigation, so that the steps after it act on a page the
// program made again.
void await_webview(int n, unsigned waited, unsigned limit, std::function<void()> done) {
  WebView* wv = newest_webview();
  if (wv && wv->serial >= n && wv->completed_navigations > 0) {
    log_line({{"event", "webViewAwaited"}, {"webView", wv->serial}});
    return done();
  }
  if (waited >= limit) {
    log_error("FAKE_WEBVIEW2_SCRIPT: the awaited web view never completed a navigation", {{"webView", n}});
    return done();
  }
  post([n, waited, limit, done] { await_webview(n, waited + 50, limit, done); }, 50);
}

HRESULT hresult_of(const Json& j) {
  if (j.is_number_integer()) return static_cast<HRESULT>(j.get<std::int64_t>());
  if (j.is_string()) {
    std::string t = j.get<std::string>();
    return static_cast<HRESULT>(std::stoul(t, nullptr, t.starts_with("0x") ? 16 : 10));
  }
  return E_FAIL;
}

// Steps about the runtime or the script rather than the page: they need no live web view.
bool play_runtime_step(const std::shared_ptr<Player>& p, const Json& step, std::function<void()>& done) {
  if (step.contains("include")) {
    unsigned limit = delay_of(step, "timeout");
    include_when_present(p, text_of(step, "include"), 0, limit ? limit : 20000, std::move(done));
  } else if (step.contains("wait")) {
    post(std::move(done), delay_of(step, "wait"));
  } else if (step.contains("sample")) {
    log_sample(step["sample"]);
    done();
  } else if (step.contains("mark")) {
    log_line({{"event", "mark"}, {"mark", step["mark"]}});
    done();
  } else if (step.contains("processFailed") && step["processFailed"].is_object()) {
    const Json& f = step["processFailed"];
    ProcessFailure failure;
    failure.kind = number_of(f, "kind", 0);
    failure.reason = number_of(f, "reason", 0);
    failure.exit_code = number_of(f, "exitCode", 0);
    failure.exited_first = text_of(f, "order", L"failedFirst") == L"exitedFirst";
    WebView* wv = newest_webview();
    if (!wv || !wv->environment || wv->environment->crashed) {
      // A browser process that has already failed cannot fail again until the program makes a
      // new environment.
      log_line({{"event", "scriptStepSkipped"}, {"step", step}, {"reason", "no running browser process"}});
      done();
    } else {
      process_failed(wv->environment, failure, std::move(done));
    }
  } else if (step.contains("newBrowserVersion")) {
    new_browser_version(text_of(step, "newBrowserVersion"));
    done();
  } else if (step.contains("failNextCreate") && step["failNextCreate"].is_object()) {
    const Json& f = step["failNextCreate"];
    HRESULT hr = f.contains("hr") ? hresult_of(f["hr"]) : E_FAIL;
    fail_next_create(text_of(f, "what") == L"environment", hr, number_of(f, "count", 1));
    log_line({{"event", "failNextCreate"}, {"what", f.value("what", "")}, {"hr", hresult_text(hr)},
              {"count", number_of(f, "count", 1)}});
    done();
  } else if (step.contains("failNavigations") && step["failNavigations"].is_object()) {
    const Json& f = step["failNavigations"];
    int count = number_of(f, "count", 1), status = number_of(f, "status", 0);
    if (status <= 0) {
      log_error("FAKE_WEBVIEW2_SCRIPT: failNavigations needs a web error status", {{"step", step}});
    } else {
      fail_navigations(count, status);
      log_line({{"event", "failNavigations"}, {"count", count}, {"status", status}});
    }
    done();
  } else if (step.contains("network")) {
    // Engine mode: every page's network goes away, or comes back.
    if (!engine::on()) {
      log_line({{"event", "scriptStepSkipped"}, {"step", step}, {"reason", "the network step needs the engine"}});
    } else {
      engine::set_network(text_of(step, "network") != L"offline");
      log_line({{"event", "network"}, {"state", step["network"]}});
    }
    done();
  } else if (step.contains("awaitWebView")) {
    unsigned limit = delay_of(step, "timeout");
    await_webview(number_of(step, "awaitWebView", 1), 0, limit ? limit : 20000, std::move(done));
  } else {
    return false;
  }
  return true;
}

// Plays one step and calls `done` when its events have been delivered. Page steps act on the
// newest web view: after the program made its page again, on the page that exists now.
void play(const std::shared_ptr<Player>& p, const Json& step, std::function<void()> done) {
  if (play_runtime_step(p, step, done)) return;
  WebView* wv = newest_webview();
  if (!wv || wv->dead || wv->closed) {
    log_line({{"event", "scriptStepSkipped"}, {"step", step}, {"reason", "the web view is closed"}});
    return done();
  }
  if (engine::on()) {
    // With a real page behind, a page step is the page's own doing: it runs in the page, and the
    // runtime's events follow from what the page does.
    std::string js;
    if (step.contains("navigate")) js = "location.assign(" + step["navigate"].dump() + ")";
    else if (step.contains("newWindow")) js = "void window.open(" + step["newWindow"].dump() + ")";
    else if (step.contains("closeRequest")) js = "window.close()";
    else if (step.contains("webMessage")) js = "window.chrome.webview.postMessage(" + step["webMessage"].dump() + ")";
    else if (step.contains("webMessageJson")) js = "window.chrome.webview.postMessage(" + step["webMessageJson"].dump() + ")";
    else if (step.contains("sameDocument")) js = "history.pushState(null, '', " + step["sameDocument"].dump() + ")";
    else if (step.contains("failNavigations")) {
      log_line({{"event", "scriptStepSkipped"}, {"step", step}, {"reason", "the engine's navigations fail on their own (network)"}});
      return done();
    }
    if (!js.empty()) {
      log_line({{"event", "enginePageStep"}, {"step", step}});
      engine::execute_script(wv, wide(js), [done](std::wstring) { done(); });
      return;
    }
  }
  if (step.contains("navigate")) {
    PlannedNavigation plan;
    plan.uri = text_of(step, "navigate");
    plan.user_initiated = flag(step, "userInitiated", true);
    plan.redirected = flag(step, "redirected", false);
    if (auto e = step.find("error"); e != step.end() && e->is_number_integer()) plan.error_status = e->get<int>();
    navigate(wv, plan, std::move(done));
  } else if (step.contains("newWindow")) {
    new_window_requested(wv, text_of(step, "newWindow"), flag(step, "userInitiated", true), std::move(done));
  } else if (step.contains("closeRequest")) {
    window_close_requested(wv);
    done();
  } else if (step.contains("webMessage")) {
    std::wstring text = text_of(step, "webMessage");
    web_message_received(wv, text_of(step, "source", wv->source), text, wide(Json(utf8(text)).dump()));
    done();
  } else if (step.contains("webMessageOfSize") && step["webMessageOfSize"].is_number_unsigned()) {
    const std::wstring fill = text_of(step, "fill", L"x");
    large_web_message_received(wv, text_of(step, "source", wv->source), step["webMessageOfSize"].get<std::size_t>(),
                               fill.empty() ? L'x' : fill[0], text_of(step, "head"), text_of(step, "tail"));
    done();
  } else if (step.contains("webMessageJson")) {
    const Json& value = step["webMessageJson"];
    std::optional<std::wstring> text;
    if (value.is_string()) text = wide(value.get<std::string>());
    web_message_received(wv, text_of(step, "source", wv->source), text, wide(value.dump()));
    done();
  } else if (step.contains("resource") && step["resource"].is_object()) {
    request_resource(wv, request_of(step["resource"]), std::move(done));
  } else if (step.contains("fetch") && step["fetch"].is_object()) {
    const Json& f = step["fetch"];
    PlannedRequest r = request_of(f);
    PlannedFetch plan;
    plan.uri = r.uri;
    plan.headers = r.headers;
    plan.body = r.body;
    plan.origin = text_of(f, "origin", plan.origin);
    plan.body_stream = flag(f, "bodyStream", true);
    plan.send_origin = flag(f, "sendOrigin", true);
    fetch(wv, plan, std::move(done));
  } else if (step.contains("sameDocument")) {
    same_document(wv, text_of(step, "sameDocument"), std::move(done));
  } else if (step.contains("hang") && step["hang"].is_object()) {
    // The step returns at once: the steps after it play while the web view stays hung.
    unsigned every = delay_of(step["hang"], "every");
    hang(wv, every ? every : 1000);
    done();
  } else if (step.contains("killBrowser") || step.contains("crashRenderer") || step.contains("hangRenderer")) {
    // Engine mode: the real processes behind the newest web view.
    if (!engine::on()) {
      log_line({{"event", "scriptStepSkipped"}, {"step", step}, {"reason", "the step needs the engine"}});
    } else if (step.contains("killBrowser")) {
      if (wv->environment && wv->environment->browser) engine::kill_browser(wv->environment->browser);
    } else if (step.contains("crashRenderer")) {
      engine::crash_renderer(wv);
    } else {
      // Microsoft: the unresponsive report "will be raised repeatedly (for example, every 15
      // seconds)" while the page hangs; a step may ask for another pace.
      unsigned every = step["hangRenderer"].is_object() ? delay_of(step["hangRenderer"], "every") : 0;
      engine::hang_renderer(wv, every ? every : 15000);
    }
    done();
  } else if (step.contains("focus")) {
    Controller* c = wv->controller;
    if (c && !c->dead) focus_changed(c, text_of(step, "focus") == L"got", "script");
    done();
  } else {
    log_error("FAKE_WEBVIEW2_SCRIPT: unknown step", {{"step", step}});
    done();
  }
}

void schedule(std::shared_ptr<Player> p) {
  if (p->next >= p->steps.size()) {
    log_line({{"event", "scriptDone"}, {"steps", p->dropped + p->steps.size()}});
    return;
  }
  const Json& step = p->steps[p->next++];
  post([p, step] { play(p, step, [p] { schedule(p); }); }, delay_of(step, "delay"));
}

}  // namespace

void play_script() {
  // Once per process: a web view made again navigates for the first time too.
  static bool started = false;
  const std::wstring& path = config().script;
  if (path.empty() || std::exchange(started, true)) return;
  auto p = std::make_shared<Player>();
  p->steps = load_steps(path);
  log_line({{"event", "scriptStarted"}, {"steps", p->steps.size()}});
  schedule(p);
}

}  // namespace fake
