// The creation export, the program's environment options as the runtime reads them, the
// environment object and the controller options it creates.
#include "dispatcher.hpp"
#include "engine.hpp"
#include "runtime.hpp"

namespace fake {

namespace {

// ---- environment options: read every property the way the runtime does -----------------------

struct OptionsReport {
  Json values = Json::object();
  Json problems = Json::array();
};

template <Name Iface>
Unk* query(Unk* options, OptionsReport& r) {
  constexpr auto g = facts::iid(Iface.view());
  GUID iid;
  memcpy(&iid, &g, sizeof(iid));
  void* p = nullptr;
  HRESULT hr = unk_query(options, iid, &p);
  r.values["interfaces"][std::string(Iface.view())] = SUCCEEDED(hr) && p;
  return SUCCEEDED(hr) ? static_cast<Unk*>(p) : nullptr;
}

// Reads one property (Bool32 for a BOOL, whose type is int's) through the interface that declares it (when the options object offers
// it): its value, or the failure among the problems.
template <Name Iface, Name Method, class T>
void read_value(Unk* options, OptionsReport& r, const char* key) {
  Unk* o = query<Iface>(options, r);
  if (!o) return;
  T v{};
  HRESULT hr = call_program<Iface, Method>(o, &v);
  unk_release(o);
  if (FAILED(hr)) {
    r.problems.push_back({{"property", key}, {"result", hresult_text(hr)}});
    r.values[key] = nullptr;
  } else if constexpr (std::is_same_v<T, Bool32>) {
    r.values[key] = v.value != FALSE;
  } else {
    r.values[key] = v;
  }
}

// A string the program returned must be a fresh CoTaskMemAlloc block each time: the runtime frees
// it. Asked twice; the two answers must be different blocks of the COM allocator.
void check_and_free(wchar_t* p, wchar_t* q, OptionsReport& r, const char* key) {
  IMalloc* m = nullptr;
  CoGetMalloc(1, &m);
  for (wchar_t* s : {p, q}) {
    if (s && m && m->DidAlloc(s) == 0) {
      r.problems.push_back({{"property", key}, {"problem", "string not allocated with CoTaskMemAlloc"}});
      if (m) m->Release();
      return;  // not ours to free
    }
  }
  if (m) m->Release();
  if (p && p == q) {
    r.problems.push_back({{"property", key}, {"problem", "the same string block returned twice"}});
    CoTaskMemFree(p);
    return;
  }
  CoTaskMemFree(p);
  CoTaskMemFree(q);
}

template <Name Iface, Name Method>
void read_string(Unk* options, OptionsReport& r, const char* key) {
  Unk* o = query<Iface>(options, r);
  if (!o) return;
  wchar_t* first = nullptr;
  wchar_t* second = nullptr;
  HRESULT hr = call_program<Iface, Method>(o, &first);
  if (SUCCEEDED(hr)) hr = call_program<Iface, Method>(o, &second);
  unk_release(o);
  if (FAILED(hr)) {
    r.problems.push_back({{"property", key}, {"result", hresult_text(hr)}});
    r.values[key] = nullptr;
  } else {
    r.values[key] = utf8_or_null(first);
    if (utf8_or_null(second) != r.values[key])
      r.problems.push_back({{"property", key}, {"problem", "a second read gave another value"}});
  }
  check_and_free(first, second, r, key);
}


void read_scheme_registrations(Unk* options, OptionsReport& r) {
  Unk* o4 = query<"ICoreWebView2EnvironmentOptions4">(options, r);
  if (!o4) return;
  UINT32 count = 0;
  Unk** regs = nullptr;
  HRESULT hr = call_program<"ICoreWebView2EnvironmentOptions4", "GetCustomSchemeRegistrations">(o4, &count, &regs);
  unk_release(o4);
  Json list = Json::array();
  if (FAILED(hr)) {
    r.problems.push_back({{"property", "CustomSchemeRegistrations"}, {"result", hresult_text(hr)}});
    r.values["CustomSchemeRegistrations"] = nullptr;
    return;
  }
  for (UINT32 i = 0; regs && i < count; ++i) {
    Unk* reg = regs[i];
    Json one = Json::object();
    if (!reg) {
      list.push_back(nullptr);
      continue;
    }
    wchar_t* name = nullptr;
    call_program<"ICoreWebView2CustomSchemeRegistration", "get_SchemeName">(reg, &name);
    one["SchemeName"] = utf8_or_null(name);
    CoTaskMemFree(name);
    BOOL b = FALSE;
    call_program<"ICoreWebView2CustomSchemeRegistration", "get_TreatAsSecure">(reg, &b);
    one["TreatAsSecure"] = b != FALSE;
    UINT32 n = 0;
    wchar_t** origins = nullptr;
    call_program<"ICoreWebView2CustomSchemeRegistration", "GetAllowedOrigins">(reg, &n, &origins);
    one["AllowedOrigins"] = Json::array();
    for (UINT32 k = 0; origins && k < n; ++k) {
      one["AllowedOrigins"].push_back(utf8_or_null(origins[k]));
      CoTaskMemFree(origins[k]);
    }
    CoTaskMemFree(origins);
    b = FALSE;
    call_program<"ICoreWebView2CustomSchemeRegistration", "get_HasAuthorityComponent">(reg, &b);
    one["HasAuthorityComponent"] = b != FALSE;
    unk_release(reg);
    list.push_back(one);
  }
  CoTaskMemFree(regs);
  r.values["CustomSchemeRegistrations"] = list;
}

Json read_options(Unk* options) {
  OptionsReport r;
  r.values["interfaces"] = Json::object();
  read_string<"ICoreWebView2EnvironmentOptions", "get_AdditionalBrowserArguments">(options, r, "AdditionalBrowserArguments");
  read_string<"ICoreWebView2EnvironmentOptions", "get_Language">(options, r, "Language");
  read_string<"ICoreWebView2EnvironmentOptions", "get_TargetCompatibleBrowserVersion">(options, r, "TargetCompatibleBrowserVersion");
  read_value<"ICoreWebView2EnvironmentOptions", "get_AllowSingleSignOnUsingOSPrimaryAccount", Bool32>(options, r, "AllowSingleSignOnUsingOSPrimaryAccount");
  read_value<"ICoreWebView2EnvironmentOptions2", "get_ExclusiveUserDataFolderAccess", Bool32>(options, r, "ExclusiveUserDataFolderAccess");
  read_value<"ICoreWebView2EnvironmentOptions3", "get_IsCustomCrashReportingEnabled", Bool32>(options, r, "IsCustomCrashReportingEnabled");
  read_scheme_registrations(options, r);
  read_value<"ICoreWebView2EnvironmentOptions5", "get_EnableTrackingPrevention", Bool32>(options, r, "EnableTrackingPrevention");
  read_value<"ICoreWebView2EnvironmentOptions6", "get_AreBrowserExtensionsEnabled", Bool32>(options, r, "AreBrowserExtensionsEnabled");
  read_value<"ICoreWebView2EnvironmentOptions7", "get_ChannelSearchKind", int>(options, r, "ChannelSearchKind");
  read_value<"ICoreWebView2EnvironmentOptions7", "get_ReleaseChannels", int>(options, r, "ReleaseChannels");
  read_value<"ICoreWebView2EnvironmentOptions8", "get_ScrollBarStyle", int>(options, r, "ScrollBarStyle");
  return Json{{"call", "options"}, {"args", r.values}, {"problems", r.problems}};
}

// ---- environment -------------------------------------------------------------------------------

HRESULT create_controller_call(Environment* self, HWND parent, Unk* handler) {
  if (!handler) return E_POINTER;
  create_controller(self, parent, nullptr, handler);
  return S_OK;
}

HRESULT create_controller_with_options(Environment* self, HWND parent, Unk* options, Unk* handler) {
  if (!handler) return E_POINTER;
  ControllerOptions* o = nullptr;
  if (options) {
    o = ours<ControllerOptions>(options, kControllerOptions);
    if (!o) {
      log_error("controller options that the environment did not create");
      return E_INVALIDARG;
    }
    log_line({{"event", "ControllerOptions"},
              {"ProfileName", string_property(o, "ProfileName")},
              {"IsInPrivateModeEnabled", o->get<bool>("IsInPrivateModeEnabled")},
              {"ScriptLocale", string_property(o, "ScriptLocale")}});
  }
  create_controller(self, parent, o, handler);
  return S_OK;
}

HRESULT create_controller_options(Environment*, ControllerOptions** out) {
  if (!out) return E_POINTER;
  auto* o = create<ControllerOptions>(kControllerOptions);
  o->set("ProfileName", std::optional<std::wstring>(L""));
  o->set("IsInPrivateModeEnabled", false);
  o->set("ScriptLocale", std::optional<std::wstring>(L""));
  *out = o;
  return S_OK;
}

HRESULT create_web_resource_response(Environment*, IStream* content, int status, const wchar_t* reason,
                                     const wchar_t* headers, Response** out) {
  if (!out) return E_POINTER;
  *out = create_response(content, status, reason, headers);
  return S_OK;
}

const void* const* environment_vtable() {
  return vtable<"ICoreWebView2Environment10",
                Bind<"ICoreWebView2Environment", "CreateCoreWebView2Controller", &create_controller_call>,
                Bind<"ICoreWebView2Environment", "CreateWebResourceResponse", &create_web_resource_response>,
                Bind<"ICoreWebView2Environment10", "CreateCoreWebView2ControllerOptions", &create_controller_options>,
                Bind<"ICoreWebView2Environment10", "CreateCoreWebView2ControllerWithOptions", &create_controller_with_options>>();
}

const void* const* controller_options_vtable() { return vtable<"ICoreWebView2ControllerOptions2">(); }  // properties only

const void* const* browser_exited_args_vtable() { return vtable<"ICoreWebView2BrowserProcessExitedEventArgs">(); }  // properties only

// ---- the browser process -------------------------------------------------------------------------

// Never destroyed: read at unload. Environments are never freed either (tombstones).
std::vector<Environment*>& environments = *new std::vector<Environment*>();
std::vector<Browser*>& browsers = *new std::vector<Browser*>();
std::uint32_t next_browser_pid = 4242;

// `pid`: the engine's real browser process (engine mode), else one of the fake's numbers.
void start_browser(Environment* env, std::wstring version, std::uint32_t pid = 0) {
  auto* b = new Browser();
  b->pid = pid ? pid : next_browser_pid++;
  b->running = true;
  b->version = std::move(version);
  b->user_data_folder = env->get<std::optional<std::wstring>>("UserDataFolder").value_or(L"");
  b->options = env->options;
  b->environments.push_back(env);
  browsers.push_back(b);
  env->browser = b;
}

void browser_exited(Browser* b, unsigned generation) {
  if (!b->exit_pending || b->generation != generation) return;  // a controller came back
  b->exit_pending = false;
  b->running = false;
  for (Environment* env : std::vector<Environment*>(b->environments)) raise_browser_exited(env, kExitKindNormal);
}

void schedule_browser_exit(Browser* b) {
  if (!b->running || b->exit_pending || config().browser_never_exits) return;
  b->exit_pending = true;
  unsigned delay = config().browser_exit_delay_ms;
  b->exit_due = GetTickCount64() + delay;
  unsigned generation = b->generation;
  if (engine::on()) {
    // The real process is asked to end after the same pause; its end raises the event.
    b->exit_due = ~0ULL;
    post([b, generation] {
      if (b->exit_pending && b->generation == generation) engine::close_browser(b);
    }, delay);
    return;
  }
  // Not a counted reference: the event must not keep the environments alive.
  post([b, generation] { browser_exited(b, generation); }, delay);
}

void environment_cleanup(Object* o) {
  auto* env = static_cast<Environment*>(o);
  // Assumption: a browser process left with neither an environment nor a controller exits too.
  if (env->browser && env->browser->open_controllers == 0) schedule_browser_exit(env->browser);
}

bool same_folder(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

}  // namespace

const std::vector<Environment*>& all_environments() { return environments; }

void raise_browser_exited(Environment* env, int kind) {
  Json line{{"event", "BrowserProcessExited"}, {"kind", kind}, {"pid", env->browser->pid}};
  if (env->dead) {
    // "Otherwise, there will be no environment to raise the event": the program let it go first.
    line["handlers"] = 0;
    line["delivered"] = false;
    line["reason"] = "the environment was released before the browser process exited";
    log_line(line);
    return;
  }
  Ref<Environment> keep(env);
  Ref<Object> args(create<Object>(kBrowserProcessExitedArgs), false);
  args->set("BrowserProcessExitKind", std::int64_t{kind});
  args->set("BrowserProcessId", static_cast<std::int64_t>(env->browser->pid));
  line["handlers"] = env->events.raise<"ICoreWebView2BrowserProcessExitedEventHandler">("BrowserProcessExited", env, args.get());
  line["delivered"] = true;
  log_line(line);
}

const Kind kEnvironment{"Environment", "ICoreWebView2Environment10", environment_vtable, environment_cleanup};
const Kind kControllerOptions{"ControllerOptions", "ICoreWebView2ControllerOptions2", controller_options_vtable, nullptr};
const Kind kBrowserProcessExitedArgs{"BrowserProcessExitedEventArgs", "ICoreWebView2BrowserProcessExitedEventArgs",
                                     browser_exited_args_vtable, nullptr};

Browser* running_browser(const std::wstring& user_data_folder) {
  for (Browser* b : browsers)
    if (b->running && same_folder(b->user_data_folder, user_data_folder)) return b;
  return nullptr;
}

Environment* create_environment(const EnvironmentPlan& plan) {
  auto* env = create<Environment>(kEnvironment);
  env->installed = plan.installed;
  env->options = plan.options;
  env->set("UserDataFolder", std::optional<std::wstring>(plan.user_data_folder));
  environments.push_back(env);
  if (plan.join && plan.join->running) {
    // "Joins" the running browser process: its id and the version it runs, not a newer one.
    env->browser = plan.join;
    plan.join->environments.push_back(env);
  } else {
    // A fixed-version folder runs its own version; an installed runtime the newest installed.
    start_browser(env, plan.installed ? browser_version() : wide(kBrowserVersion), plan.engine_pid);
    if (plan.engine_browser) plan.engine_browser(env->browser);
  }
  env->set("BrowserVersionString", std::optional<std::wstring>(env->browser->version));
  return env;
}

void restart_browser(Environment* env, std::function<void()> then) {
  auto* b = new Browser();
  b->user_data_folder = env->get<std::optional<std::wstring>>("UserDataFolder").value_or(L"");
  b->options = env->options;
  Ref<Environment> keep(env);
  int number = engine::start_browser(b->user_data_folder, b->options, [keep, b, then](std::uint32_t pid) {
    Environment* env = keep.get();
    std::erase(env->browser->environments, env);
    b->pid = pid ? pid : next_browser_pid++;
    b->running = true;
    b->version = env->get<std::optional<std::wstring>>("BrowserVersionString").value_or(L"");
    b->environments.push_back(env);
    browsers.push_back(b);
    env->browser = b;
    then();
  });
  engine::bind_browser(number, b);
}

void browser_controller_opened(Environment* env) {
  Browser* b = env->browser;
  if (!b->running) {
    // A new browser process bound to the environment, of the version the environment reports.
    std::erase(b->environments, env);
    start_browser(env, env->get<std::optional<std::wstring>>("BrowserVersionString").value_or(L""));
    b = env->browser;
  }
  ++b->open_controllers;
  ++b->generation;
  b->exit_pending = false;
}

void browser_controller_closed(Environment* env) {
  if (--env->browser->open_controllers == 0) schedule_browser_exit(env->browser);
}

Json browser_exit_report() {
  bool started = false, running = false;
  ULONGLONG now = GetTickCount64();
  for (const Browser* b : browsers) {
    started = true;
    if (b->running && !(b->exit_pending && now >= b->exit_due)) running = true;
  }
  return started ? Json(!running) : Json(nullptr);
}

}  // namespace fake

// ---- the exports the program's loader calls ------------------------------------------------------

using namespace fake;

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool check_running_instance, int runtime_type, const wchar_t* user_data_folder, Unk* options, Unk* handler) {
  InRuntime own;
  Json line{{"call", "CreateWebViewEnvironmentWithOptionsInternal"},
            {"args", Json::array({check_running_instance, runtime_type, utf8_or_null(user_data_folder),
                                  to_json(options), to_json(handler)})}};
  // runtimeType 0: an installed (evergreen) runtime the loader found in the registry; 1: a
  // fixed-version folder (WEBVIEW2_BROWSER_EXECUTABLE_FOLDER).
  const bool installed = runtime_type != 1;
  line["runtime"] = installed ? "installed" : "fixed";
  if (user_data_folder && *user_data_folder) {
    DWORD attributes = GetFileAttributesW(user_data_folder);
    line["userDataFolderExists"] = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  }
  APTTYPE type{};
  APTTYPEQUALIFIER qualifier{};
  HRESULT apartment = CoGetApartmentType(&type, &qualifier);
  line["apartment"] = FAILED(apartment) ? "none" : type == APTTYPE_MTA ? "MTA" : "STA";
  // Read first: whether the environment may join a running browser process depends on them.
  Json options_line = options ? read_options(options) : Json();

  EnvironmentPlan plan;
  plan.user_data_folder = user_data_folder ? user_data_folder : L"";
  plan.installed = installed;
  plan.options = options ? options_line["args"].dump() : "null";
  // With the running-instance check, an environment of a folder whose browser process runs joins
  // that process, and must have been given the same options.
  bool mismatch = false;
  if (check_running_instance)
    if (Browser* b = running_browser(plan.user_data_folder)) {
      mismatch = b->options != plan.options;
      if (!mismatch) plan.join = b;
    }
  line["joined"] = plan.join ? Json(plan.join->pid) : Json(nullptr);
  // The version the environment will report (none: it will fail).
  line["version"] = mismatch ? Json(nullptr)
                             : Json(utf8(plan.join ? plan.join->version : installed ? browser_version() : wide(kBrowserVersion)));
  if (mismatch) line["optionsDiffer"] = true;

  HRESULT hr = S_OK;
  if (FAILED(config().export_error)) hr = config().export_error;
  else if (!handler) hr = E_POINTER;
  // The documented failures of an uninitialised or multithreaded apartment.
  else if (FAILED(apartment)) hr = CO_E_NOTINITIALIZED;
  else if (type == APTTYPE_MTA) hr = RPC_E_CHANGED_MODE;
  else if (!dispatcher_start()) hr = E_FAIL;
  else session_window_start();
  if (FAILED(hr)) line["hr"] = hresult_text(hr);
  log_line(line);
  if (options) log_line(options_line);
  if (FAILED(hr)) return hr;

  UnkRef h(handler);
  post([h, plan, mismatch] {
    HRESULT error = config().environment_error;
    if (SUCCEEDED(error)) error = next_create_failure(true);
    // "ERROR_INVALID_STATE: options mismatch with a running shared browser" (the export's table).
    if (SUCCEEDED(error) && mismatch) error = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    log_line({{"event", "CreateCoreWebView2EnvironmentCompleted"}, {"errorCode", hresult_text(error)}});
    if (FAILED(error)) {
      invoke<"ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler">(h.get(), error, static_cast<Environment*>(nullptr));
      return;
    }
    auto complete = [h](EnvironmentPlan plan) {
      Ref<Environment> env(create_environment(plan), false);
      invoke<"ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler">(h.get(), S_OK, env.get());
    };
    if (!engine::on() || (plan.join && plan.join->running)) return complete(plan);
    // The engine's browser process first: the environment completes once it runs (a real
    // runtime's creation also waits for its browser process).
    auto number = std::make_shared<int>(0);
    *number = engine::start_browser(plan.user_data_folder, plan.options, [plan, number, complete](std::uint32_t pid) mutable {
      plan.engine_pid = pid;
      plan.engine_browser = [number](Browser* b) { engine::bind_browser(*number, b); };
      complete(plan);
    });
  }, config().environment_delay_ms);
  return S_OK;
}

// What a loader's version query answers: the version that a new environment would have.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(
    const wchar_t* browser_executable_folder, wchar_t** version) {
  InRuntime own;
  log_line({{"call", "GetAvailableCoreWebView2BrowserVersionString"}, {"args", Json::array({utf8_or_null(browser_executable_folder)})}});
  if (!version) return E_POINTER;
  // A fixed-version folder is not updated: it holds the version it was built with.
  bool fixed = browser_executable_folder && *browser_executable_folder;
  *version = cotask_copy(fixed ? wide(kBrowserVersion) : browser_version());
  return *version ? S_OK : E_OUTOFMEMORY;
}

// The loader may unload a runtime that says it can go; this one keeps its objects alive.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  InRuntime own;
  log_line({{"call", "DllCanUnloadNow"}, {"args", Json::array()}});
  return S_FALSE;
}
