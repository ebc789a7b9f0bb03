// The creation export, the program's environment options as the runtime reads them, the
// environment object and the controller options it creates.
#include "dispatcher.hpp"
#include "runtime.hpp"

namespace fake {

namespace {

// ---- environment options: read every property the way the runtime does -----------------------

struct OptionsReport {
  Json values = Json::object();
  Json problems = Json::array();
};

template <Name Iface, Name Method>
void read_bool(Unk* o, OptionsReport& r, const char* key) {
  BOOL v = FALSE;
  HRESULT hr = call_program<Iface, Method>(o, &v);
  if (FAILED(hr)) {
    r.problems.push_back({{"property", key}, {"result", hresult_text(hr)}});
    r.values[key] = nullptr;
  } else {
    r.values[key] = v != FALSE;
  }
}

template <Name Iface, Name Method>
void read_int(Unk* o, OptionsReport& r, const char* key) {
  int v = 0;
  HRESULT hr = call_program<Iface, Method>(o, &v);
  if (FAILED(hr)) {
    r.problems.push_back({{"property", key}, {"result", hresult_text(hr)}});
    r.values[key] = nullptr;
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
void read_string(Unk* o, OptionsReport& r, const char* key) {
  wchar_t* first = nullptr;
  wchar_t* second = nullptr;
  HRESULT hr = call_program<Iface, Method>(o, &first);
  if (SUCCEEDED(hr)) hr = call_program<Iface, Method>(o, &second);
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

void read_scheme_registrations(Unk* o4, OptionsReport& r) {
  UINT32 count = 0;
  Unk** regs = nullptr;
  HRESULT hr = call_program<"ICoreWebView2EnvironmentOptions4", "GetCustomSchemeRegistrations">(o4, &count, &regs);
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
  if (Unk* o = query<"ICoreWebView2EnvironmentOptions">(options, r)) {
    read_string<"ICoreWebView2EnvironmentOptions", "get_AdditionalBrowserArguments">(o, r, "AdditionalBrowserArguments");
    read_string<"ICoreWebView2EnvironmentOptions", "get_Language">(o, r, "Language");
    read_string<"ICoreWebView2EnvironmentOptions", "get_TargetCompatibleBrowserVersion">(o, r, "TargetCompatibleBrowserVersion");
    read_bool<"ICoreWebView2EnvironmentOptions", "get_AllowSingleSignOnUsingOSPrimaryAccount">(o, r, "AllowSingleSignOnUsingOSPrimaryAccount");
    unk_release(o);
  }
  if (Unk* o = query<"ICoreWebView2EnvironmentOptions2">(options, r)) {
    read_bool<"ICoreWebView2EnvironmentOptions2", "get_ExclusiveUserDataFolderAccess">(o, r, "ExclusiveUserDataFolderAccess");
    unk_release(o);
  }
  if (Unk* o = query<"ICoreWebView2EnvironmentOptions3">(options, r)) {
    read_bool<"ICoreWebView2EnvironmentOptions3", "get_IsCustomCrashReportingEnabled">(o, r, "IsCustomCrashReportingEnabled");
    unk_release(o);
  }
  if (Unk* o = query<"ICoreWebView2EnvironmentOptions4">(options, r)) {
    read_scheme_registrations(o, r);
    unk_release(o);
  }
  if (Unk* o = query<"ICoreWebView2EnvironmentOptions5">(options, r)) {
    read_bool<"ICoreWebView2EnvironmentOptions5", "get_EnableTrackingPrevention">(o, r, "EnableTrackingPrevention");
    unk_release(o);
  }
  if (Unk* o = query<"ICoreWebView2EnvironmentOptions6">(options, r)) {
    read_bool<"ICoreWebView2EnvironmentOptions6", "get_AreBrowserExtensionsEnabled">(o, r, "AreBrowserExtensionsEnabled");
    unk_release(o);
  }
  if (Unk* o = query<"ICoreWebView2EnvironmentOptions7">(options, r)) {
    read_int<"ICoreWebView2EnvironmentOptions7", "get_ChannelSearchKind">(o, r, "ChannelSearchKind");
    read_int<"ICoreWebView2EnvironmentOptions7", "get_ReleaseChannels">(o, r, "ReleaseChannels");
    unk_release(o);
  }
  if (Unk* o = query<"ICoreWebView2EnvironmentOptions8">(options, r)) {
    read_int<"ICoreWebView2EnvironmentOptions8", "get_ScrollBarStyle">(o, r, "ScrollBarStyle");
    unk_release(o);
  }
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
  static const auto vt = [] {
    VtableBuilder<"ICoreWebView2Environment10"> b;
    b.bind<"ICoreWebView2Environment", "CreateCoreWebView2Controller", &create_controller_call>()
        .bind<"ICoreWebView2Environment", "CreateWebResourceResponse", &create_web_resource_response>()
        .bind<"ICoreWebView2Environment10", "CreateCoreWebView2ControllerOptions", &create_controller_options>()
        .bind<"ICoreWebView2Environment10", "CreateCoreWebView2ControllerWithOptions", &create_controller_with_options>();
    return b;
  }();
  return vt.data();
}

const void* const* controller_options_vtable() {
  static const VtableBuilder<"ICoreWebView2ControllerOptions2"> vt;  // properties only
  return vt.data();
}

const void* const* browser_exited_args_vtable() {
  static const VtableBuilder<"ICoreWebView2BrowserProcessExitedEventArgs"> vt;  // properties only
  return vt.data();
}

// ---- the browser process -------------------------------------------------------------------------

// Never destroyed: read at unload. Environments are never freed either (tombstones).
std::vector<Environment*>& environments = *new std::vector<Environment*>();
std::uint32_t next_browser_pid = 4242;

constexpr int kExitKindNormal = 0;  // COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL

void start_browser(Environment* env) {
  env->browser_running = true;
  env->browser_pid = next_browser_pid++;
}

void browser_exited(Environment* env, unsigned generation) {
  if (!env->exit_pending || env->browser_generation != generation) return;  // a controller came back
  env->exit_pending = false;
  env->browser_running = false;
  Json line{{"event", "BrowserProcessExited"}, {"kind", kExitKindNormal}, {"pid", env->browser_pid}};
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
  args->set("BrowserProcessExitKind", std::int64_t{kExitKindNormal});
  args->set("BrowserProcessId", static_cast<std::int64_t>(env->browser_pid));
  auto handlers = handlers_of(env, "BrowserProcessExited");
  for (auto& h : handlers) invoke<"ICoreWebView2BrowserProcessExitedEventHandler">(h.get(), env, args.get());
  line["handlers"] = handlers.size();
  line["delivered"] = true;
  log_line(line);
}

void schedule_browser_exit(Environment* env) {
  if (!env->browser_running || env->exit_pending || config().browser_never_exits) return;
  env->exit_pending = true;
  unsigned delay = config().browser_exit_delay_ms;
  env->exit_due = GetTickCount64() + delay;
  unsigned generation = env->browser_generation;
  // Not a counted reference: the event must not keep the environment alive.
  post([env, generation] { browser_exited(env, generation); }, delay);
}

void environment_cleanup(Object* o) {
  auto* env = static_cast<Environment*>(o);
  // Assumption: a browser process left with neither an environment nor a controller exits too.
  if (env->open_controllers == 0) schedule_browser_exit(env);
}

}  // namespace

const Kind kEnvironment{"Environment", "ICoreWebView2Environment10", environment_vtable, environment_cleanup};
const Kind kControllerOptions{"ControllerOptions", "ICoreWebView2ControllerOptions2", controller_options_vtable, nullptr};
const Kind kBrowserProcessExitedArgs{"BrowserProcessExitedEventArgs", "ICoreWebView2BrowserProcessExitedEventArgs",
                                     browser_exited_args_vtable, nullptr};

Environment* create_environment(const wchar_t* user_data_folder) {
  auto* env = create<Environment>(kEnvironment);
  env->set("BrowserVersionString", std::optional<std::wstring>(wide(kBrowserVersion)));
  env->set("UserDataFolder", std::optional<std::wstring>(user_data_folder ? user_data_folder : L""));
  environments.push_back(env);
  start_browser(env);
  return env;
}

void browser_controller_opened(Environment* env) {
  ++env->open_controllers;
  ++env->browser_generation;
  env->exit_pending = false;
  if (!env->browser_running) start_browser(env);  // a new browser process bound to the environment
}

void browser_controller_closed(Environment* env) {
  if (--env->open_controllers == 0) schedule_browser_exit(env);
}

Json browser_exit_report() {
  bool started = false, running = false;
  ULONGLONG now = GetTickCount64();
  for (const Environment* env : environments) {
    if (env->browser_pid == 0) continue;
    started = true;
    if (env->browser_running && !(env->exit_pending && now >= env->exit_due)) running = true;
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
  if (user_data_folder && *user_data_folder) {
    DWORD attributes = GetFileAttributesW(user_data_folder);
    line["userDataFolderExists"] = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  }
  APTTYPE type{};
  APTTYPEQUALIFIER qualifier{};
  HRESULT apartment = CoGetApartmentType(&type, &qualifier);
  line["apartment"] = FAILED(apartment) ? "none" : type == APTTYPE_MTA ? "MTA" : "STA";
  log_line(line);
  if (options) log_line(read_options(options));

  if (FAILED(config().export_error)) return config().export_error;
  if (!handler) return E_POINTER;
  // The documented failures of an uninitialised or multithreaded apartment.
  if (FAILED(apartment)) return CO_E_NOTINITIALIZED;
  if (type == APTTYPE_MTA) return RPC_E_CHANGED_MODE;
  if (!dispatcher_start()) return E_FAIL;

  UnkRef h(handler);
  std::wstring folder = user_data_folder ? user_data_folder : L"";
  post([h, folder] {
    HRESULT error = config().environment_error;
    log_line({{"event", "CreateCoreWebView2EnvironmentCompleted"}, {"errorCode", hresult_text(error)}});
    if (FAILED(error)) {
      invoke<"ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler">(h.get(), error, static_cast<Environment*>(nullptr));
      return;
    }
    Ref<Environment> env(create_environment(folder.c_str()), false);
    invoke<"ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler">(h.get(), S_OK, env.get());
  }, config().environment_delay_ms);
  return S_OK;
}

// The loader may unload a runtime that says it can go; this one keeps its objects alive.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  InRuntime own;
  log_line({{"call", "DllCanUnloadNow"}, {"args", Json::array()}});
  return S_FALSE;
}
