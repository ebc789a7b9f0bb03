/*
 * Implements the fake runtime's COM core: configuration read once from FAKE_WEBVIEW2_ variables,
 * the check-and-log path every call takes, compile-time default implementations for each method of
 * the facts table, the three IUnknown slots, and per-object event handler lists. A bound method's
 * thunk calls enter(), which refuses bad, released, wrong-thread, lacked, crashed or closed calls,
 * then runs the implementation and hands the result to finish_call(), which writes the log line.
 * create_object() and the last Release keep live_counts per kind name for live_objects().
 * next_token is shared by every EventList.
 */
#include "com.hpp"

#include <algorithm>
#include <cwchar>
#include <cwctype>

#include "dispatcher.hpp"

namespace fake {

namespace {

using facts::kMethods;

// Read again at unload, after static destructors may have run: never destroyed.
std::map<std::string, int>& live_counts = *new std::map<std::string, int>();
// Shared by every EventList, so a token is unique across all objects; it starts at 1 and is never
// reused.
std::int64_t next_token = 1;

// Walks parents until the one whose parent is IUnknown, giving the family's base name used in log
// lines.
std::string_view root_of(std::string_view top) {
  std::string_view cur = top;
  while (facts::interface_fact(cur).parent != "IUnknown") cur = facts::interface_fact(cur).parent;
  return cur;
}

GUID to_guid(const facts::Guid& g) {
  GUID out;
  // Only the sizes are checked; the byte copy also relies on both types using the same field
  // layout.
  static_assert(sizeof(out) == sizeof(g));
  memcpy(&out, &g, sizeof(out));
  return out;
}

std::string guid_text(REFIID iid) {
  wchar_t buf[64];
  // The braced registry form takes 39 characters with its terminator, so 64 is enough.
  StringFromGUID2(iid, buf, 64);
  return utf8(buf);
}

// The facts name of an IID, or its registry form.
std::string iid_name(REFIID iid) {
  // IUnknown is matched against the SDK constant before the table scan. Any IID the table does not
  // know falls back to its braced text, so the log still shows it.
  if (IsEqualGUID(iid, IID_IUnknown)) return "IUnknown";
  for (const auto& f : facts::kInterfaces)
    if (IsEqualGUID(iid, to_guid(facts::parse_iid(f.iid)))) return std::string(f.name);
  return guid_text(iid);
}

// A method stays callable while some interface between the object's top and the method's own
// interface is offered (a newer interface includes every older one it derives from).
bool method_available(std::string_view top, int m) {
  // The walk runs from the object's top downward. It succeeds at the first interface that is not
  // lacked, and fails once it has passed the declaring interface. For example, with _3 and _2
  // lacked, a method of the base interface on a _3 object stays callable, but a method of _3 does
  // not.
  std::string_view declaring = kMethods[m].iface;
  for (std::string_view cur = top;; cur = facts::interface_fact(cur).parent) {
    if (!lacked(cur)) return true;
    if (cur == declaring || cur == "IUnknown") return false;
  }
}

// What a program lets go of after a crash still works: its handlers and the controller's Close.
bool lets_go(int m) {
  return kMethods[m].name.starts_with("remove_") ||
         (kMethods[m].iface == "ICoreWebView2Controller" && kMethods[m].name == "Close");
}

// Empty means no failure. Each base must consume the whole string. Base 0 accepts decimal, 0x hex
// and octal; base 16 then tries bare hex. "80004005" read as decimal is positive and below
// 0x80000000, so it falls through to base 16 and yields 0x80004005. Success codes and unparsable
// text both become E_FAIL.
HRESULT parse_failure(const std::wstring& v) {
  if (v.empty()) return S_OK;
  for (int base : {0, 16}) {
    wchar_t* end = nullptr;
    long long x = wcstoll(v.c_str(), &end, base);
    if (!end || *end != 0) continue;
    // Values from 0x80000000 to 0xFFFFFFFF are reinterpreted as the negative 32-bit HRESULT they
    // spell.
    if (x >= 0x80000000ll && x <= 0xFFFFFFFFll) return static_cast<HRESULT>(static_cast<unsigned long>(x));
    if (x < 0 && x >= -0x80000000ll) return static_cast<HRESULT>(x);
  }
  return E_FAIL;
}

// A whole number (milliseconds, a count) from a variable: unset is 0, anything else an error line.
unsigned whole_number(const wchar_t* name) {
  std::wstring v = env_var(name);
  if (v.empty()) return 0;
  wchar_t* end = nullptr;
  unsigned long n = wcstoul(v.c_str(), &end, 10);
  // The iswdigit test rejects a leading sign or space. wcstoul would accept those, and "-5" would
  // wrap to a huge count.
  if (end && *end == 0 && iswdigit(v[0])) return static_cast<unsigned>(n);
  log_error("a FAKE_WEBVIEW2_ variable is not a whole number", {{"name", utf8(name)}, {"value", utf8(v)}});
  return 0;
}

// Tries the name as given, then with "ICoreWebView2" and with "ICore" in front. "Settings2"
// becomes "ICoreWebView2Settings2", and "WebView2_3" becomes "ICoreWebView2_3". An empty result
// means no candidate is in the facts.
std::string resolve_interface(std::string n) {
  for (std::string candidate : {n, "ICoreWebView2" + n, "ICore" + n})
    if (facts::interface_index(candidate) >= 0) return candidate;
  return {};
}

// Items are comma-separated and trimmed; empty items, including the single item of an empty text,
// are skipped. Unknown names and bad ranges are logged and dropped while the other items are kept.
// Duplicates are not removed.
std::vector<std::string> parse_lacking(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    std::string item = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    // Setting pos past the end makes the last item the loop's final pass.
    pos = comma == std::string::npos ? text.size() + 1 : comma + 1;
    while (!item.empty() && isspace(static_cast<unsigned char>(item.front()))) item.erase(0, 1);
    while (!item.empty() && isspace(static_cast<unsigned char>(item.back()))) item.pop_back();
    if (item.empty()) continue;
    std::vector<std::string> names;
    if (size_t dots = item.find(".."); dots != std::string::npos) {
      // "Settings2..Settings9": one family, a run of version numbers.
      auto split = [](const std::string& s, std::string& prefix) {
        size_t d = s.size();
        while (d > 0 && isdigit(static_cast<unsigned char>(s[d - 1]))) --d;
        prefix = s.substr(0, d);
        // A side with no trailing digits counts as version 1.
        return d == s.size() ? 1 : std::stoi(s.substr(d));
      };
      std::string p1, p2;
      int from = split(item.substr(0, dots), p1), to = split(item.substr(dots + 2), p2);
      // A range whose prefixes differ, or that runs backwards, is dropped whole.
      if (p1 != p2 || from > to) {
        log_error("FAKE_WEBVIEW2_LACK: a range must stay in one interface family", {{"item", item}});
        continue;
      }
      for (int i = from; i <= to; ++i) {
        std::string n = p1 + std::to_string(i);
        // Version 1 of a family is the unnumbered interface. For ICoreWebView2_1..ICoreWebView2_3,
        // "ICoreWebView2_1" is unknown, so the trailing "_" is cut and "ICoreWebView2" is used.
        if (i == 1 && resolve_interface(n).empty()) n = p1.ends_with("_") ? p1.substr(0, p1.size() - 1) : p1;
        names.push_back(n);
      }
    } else {
      names.push_back(item);
    }
    for (auto& n : names) {
      std::string full = resolve_interface(n);
      if (full.empty())
        log_error("FAKE_WEBVIEW2_LACK names an unknown interface", {{"name", n}});
      else
        out.push_back(full);
    }
  }
  return out;
}

// ---- generic implementations --------------------------------------------------------------

enum class Gen { None, Add, Remove, GetBool, PutBool, GetString, PutString, GetDouble, PutDouble, GetInt, PutInt, GetU64 };

// These are the 32-bit values, including SDK enums, that are stored as int64 and handed back as
// int.
consteval bool int_like(std::string_view t) {
  return t == "int" || t == "INT" || t == "UINT" || t == "UINT32" || enum_name(t);
}

// Runs at compile time on the facts. An add_ method needs exactly two parameters, the second an
// out EventRegistrationToken*. Every other generic shape needs exactly one parameter. Anything
// else is None and is answered by not_implemented.
consteval Gen classify(int m) {
  const auto& f = kMethods[m];
  int n = facts::param_count(f.params);
  if (f.name.starts_with("add_") && n == 2) {
    auto d = facts::param(f.params, 1);
    if (facts::is_out(d) && facts::param_type(d) == "EventRegistrationToken*") return Gen::Add;
    return Gen::None;
  }
  if (n != 1) return Gen::None;
  auto d = facts::param(f.params, 0);
  auto t = facts::param_type(d);
  if (f.name.starts_with("remove_")) return t == "EventRegistrationToken" ? Gen::Remove : Gen::None;
  if (f.name.starts_with("get_") && facts::is_out(d)) {
    if (t == "BOOL*") return Gen::GetBool;
    if (t == "LPWSTR*") return Gen::GetString;
    if (t == "double*") return Gen::GetDouble;
    if (t == "UINT64*") return Gen::GetU64;
    // An out pointer to an int-like type, such as an SDK enum followed by "*", has its star
    // stripped before the test.
    if (t.ends_with("*") && int_like(t.substr(0, t.size() - 1))) return Gen::GetInt;
  }
  if (f.name.starts_with("put_") && !facts::is_out(d)) {
    if (t == "BOOL") return Gen::PutBool;
    if (t == "LPCWSTR") return Gen::PutString;
    if (t == "double") return Gen::PutDouble;
    if (int_like(t)) return Gen::PutInt;
  }
  return Gen::None;
}

// Stripping four characters makes get_X and put_X share the property key X.
constexpr std::string_view property_of(int m) { return kMethods[m].name.substr(4); }  // get_/put_

constexpr std::string_view event_of(int m) {
  auto n = kMethods[m].name;
  // Cuts "add_" (4 characters) or "remove_" (7), so both halves of an event use the same key that
  // raise() looks up.
  return n.substr(n.starts_with("add_") ? 4 : 7);
}

// A property of a plain type: kept as `Stored` in the object's property map.
template <int M, class Stored, class Out>
HRESULT gen_get(Object* self, Out* out) {
  if (!out) return E_POINTER;
  // A property never set reads as Stored{}: false, 0 or 0.0.
  if constexpr (std::is_same_v<Stored, bool>) *out = self->get<bool>(property_of(M)) ? TRUE : FALSE;
  else *out = static_cast<Out>(self->get<Stored>(property_of(M)));
  return S_OK;
}
template <int M, class Stored, class In>
HRESULT gen_put(Object* self, In v) {
  // Any nonzero BOOL is stored as true.
  if constexpr (std::is_same_v<In, Bool32>) self->set(property_of(M), v.value != FALSE);
  else self->set(property_of(M), static_cast<Stored>(v));
  return S_OK;
}
template <int M>
HRESULT gen_get_string(Object* self, wchar_t** out) {
  return out_string(out, self->get<std::optional<std::wstring>>(property_of(M)));
}
template <int M>
HRESULT gen_put_string(Object* self, const wchar_t* v) {
  // A null argument is stored as nullopt, which reads back as a null string, distinct from an
  // empty one.
  self->set(property_of(M), v ? std::optional<std::wstring>(v) : std::nullopt);
  return S_OK;
}
template <int M>
HRESULT gen_add(Object* self, Unk* handler, EventRegistrationToken* token) {
  return self->events.add(event_of(M), handler, token);
}
template <int M>
HRESULT gen_remove(Object* self, EventRegistrationToken token) {
  // An unknown or already removed token is ignored and still answers S_OK.
  self->events.remove(token);
  return S_OK;
}
// The checks in enter() still run first. A call on a released object or from the wrong thread
// therefore answers that error rather than E_NOTIMPL. Arguments are logged as null.
template <int M>
HRESULT STDMETHODCALLTYPE not_implemented(Object* self) {
  InRuntime own;
  CallLine held;
  Json line;
  // Arguments are not read: their types are not needed for an E_NOTIMPL answer.
  HRESULT hr = enter(self, M, Json(nullptr), line);
  if (SUCCEEDED(hr)) hr = E_NOTIMPL;
  finish_call(held, line, hr);
  return hr;
}

template <int M, auto Fn>
const void* erase() {
  // Type-erases the thunk so every vtable slot can be held as a const void*.
  return reinterpret_cast<const void*>(&Thunk<M, Fn>::call);
}

template <int M>
const void* make_default() {
  // Each method index gets its own instantiation. Generic shapes go through Thunk, which checks
  // their signature against the facts; None goes straight to not_implemented.
  constexpr Gen g = classify(M);
  if constexpr (g == Gen::Add) return erase<M, &gen_add<M>>();
  else if constexpr (g == Gen::Remove) return erase<M, &gen_remove<M>>();
  else if constexpr (g == Gen::GetBool) return erase<M, &gen_get<M, bool, BOOL>>();
  else if constexpr (g == Gen::PutBool) return erase<M, &gen_put<M, bool, Bool32>>();
  else if constexpr (g == Gen::GetString) return erase<M, &gen_get_string<M>>();
  else if constexpr (g == Gen::PutString) return erase<M, &gen_put_string<M>>();
  else if constexpr (g == Gen::GetDouble) return erase<M, &gen_get<M, double, double>>();
  else if constexpr (g == Gen::PutDouble) return erase<M, &gen_put<M, double, double>>();
  else if constexpr (g == Gen::GetInt) return erase<M, &gen_get<M, std::int64_t, int>>();
  else if constexpr (g == Gen::PutInt) return erase<M, &gen_put<M, std::int64_t, int>>();
  else if constexpr (g == Gen::GetU64) return erase<M, &gen_get<M, std::int64_t, UINT64>>();
  else return reinterpret_cast<const void*>(&not_implemented<M>);
}

template <std::size_t... I>
std::array<const void*, facts::kMethodCount> make_defaults(std::index_sequence<I...>) {
  // Expands to one entry per facts method, in kMethods order.
  return {make_default<static_cast<int>(I)>()...};
}

// ---- IUnknown of every object ---------------------------------------------------------------

// The environment, controller and web view live for the whole window and are pointed at without a
// count (the browser process's timers, the web view's controller): they stay tombstones.
bool freeable(const Kind* kind) {
  std::string_view n = kind->name;
  return n != "Environment" && n != "Controller" && n != "WebView";
}

bool alive(const Object* o, const char* what) {
  // The magic word catches pointers that create_object never set up. The dead flag catches use
  // after the last Release, because tombstones stay readable.
  if (!o || o->magic != Object::kMagic) {
    log_error("IUnknown call on something that is not an object of the runtime", {{"call", what}});
    return false;
  }
  if (o->dead) {
    log_error("IUnknown call on a released object", {{"call", std::string(root_of(o->kind->top)) + "." + what}});
    return false;
  }
  return true;
}

// *out is nulled before any check, so every failure leaves it null. Every offered interface
// returns the same pointer, since one vtable serves the whole chain. An interface in the lack list
// is refused even though the object implements it; IUnknown is always offered. No thread check is
// made here.
HRESULT STDMETHODCALLTYPE query_interface(Object* self, REFIID riid, void** out) {
  InRuntime own;
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!alive(self, "QueryInterface")) return E_UNEXPECTED;
  std::string name = iid_name(riid);
  bool ok = name == "IUnknown";
  for (std::string_view cur = self->kind->top; !ok && cur != "IUnknown"; cur = facts::interface_fact(cur).parent)
    ok = cur == name && !lacked(cur);
  Json line{{"call", std::string(root_of(self->kind->top)) + ".QueryInterface"},
            {"args", Json::array({name})},
            {"result", ok ? "S_OK" : "E_NOINTERFACE"}};
  if (!ok) line["hr"] = hresult_text(E_NOINTERFACE);
  log_line(line);
  if (!ok) return E_NOINTERFACE;
  add_ref(self);
  *out = self;
  return S_OK;
}

ULONG STDMETHODCALLTYPE add_ref_slot(Object* self) {
  InRuntime own;
  if (!alive(self, "AddRef")) return 0;
  // A bad or released object answers 0 without touching any count.
  return static_cast<ULONG>(++self->refs);
}

ULONG STDMETHODCALLTYPE release_slot(Object* self) {
  InRuntime own;
  if (!alive(self, "Release")) return 0;
  if (--self->refs > 0) return static_cast<ULONG>(self->refs);
  // The object is marked dead before cleanup and the handler releases run. Any call that re-enters
  // it from that program code is then refused as a call on a released object. The live count drops
  // exactly once, since dead blocks a second release.
  self->dead = true;
  --live_counts[self->kind->name];
  if (self->kind->cleanup) self->kind->cleanup(self);
  self->events.clear();
  self->props.clear();
  if (config().free_released && freeable(self->kind)) {
    // Freed from the queue, not here: the fake's own code may still be on the stack of a method
    // of this object (a Ref going out of scope at the end of an event).
    Object* gone = self;
    post([gone] { gone->destroy(gone); });
  }
  return 0;
}

}  // namespace

const Config& config() {
  // Built on the first call and kept, so variables changed after that are not seen.
  static const Config c = [] {
    Config c;
    c.lacking = parse_lacking(utf8(env_var(L"FAKE_WEBVIEW2_LACK")));
    c.export_error = parse_failure(env_var(L"FAKE_WEBVIEW2_EXPORT_ERROR"));
    c.environment_error = parse_failure(env_var(L"FAKE_WEBVIEW2_ENVIRONMENT_ERROR"));
    c.controller_error = parse_failure(env_var(L"FAKE_WEBVIEW2_CONTROLLER_ERROR"));
    c.script = env_var(L"FAKE_WEBVIEW2_SCRIPT");
    c.free_released = env_var(L"FAKE_WEBVIEW2_FREE") == L"1";
    // Unlike whole_number, _wtoi turns non-numeric text into 0 without an error line.
    c.environment_delay_ms = static_cast<unsigned>(_wtoi(env_var(L"FAKE_WEBVIEW2_ENVIRONMENT_DELAY").c_str()));
    std::wstring exit_delay = env_var(L"FAKE_WEBVIEW2_BROWSER_EXIT_DELAY");
    // "never" takes precedence; an empty value keeps the default delay.
    if (exit_delay == L"never") {
      c.browser_never_exits = true;
    } else if (!exit_delay.empty()) {
      wchar_t* end = nullptr;
      unsigned long ms = wcstoul(exit_delay.c_str(), &end, 10);
      if (end && *end == 0 && iswdigit(exit_delay[0]))
        c.browser_exit_delay_ms = static_cast<unsigned>(ms);
      else
        log_error("FAKE_WEBVIEW2_BROWSER_EXIT_DELAY is neither milliseconds nor never", {{"value", utf8(exit_delay)}});
    }
    c.script_delay_ms = whole_number(L"FAKE_WEBVIEW2_SCRIPT_DELAY");
    c.crash_at_script = static_cast<int>(whole_number(L"FAKE_WEBVIEW2_CRASH_AT_SCRIPT"));
    std::wstring order = env_var(L"FAKE_WEBVIEW2_CRASH_ORDER");
    // Only the exact text "exitedFirst" sets the flag; empty or unknown text leaves failedFirst,
    // and unknown text is also logged.
    c.crash_exited_first = order == L"exitedFirst";
    if (!order.empty() && order != L"exitedFirst" && order != L"failedFirst")
      log_error("FAKE_WEBVIEW2_CRASH_ORDER is neither failedFirst nor exitedFirst", {{"value", utf8(order)}});
    // FAKE_WEBVIEW2_FAIL_NAVIGATIONS=N:S, the count and the COREWEBVIEW2_WEB_ERROR_STATUS.
    if (std::wstring fail = env_var(L"FAKE_WEBVIEW2_FAIL_NAVIGATIONS"); !fail.empty()) {
      int count = 0, status = 0;
      wchar_t tail = 0;
      // The trailing %lc makes any extra character a third match: "3:5" gives 2 and is accepted,
      // while "3:5x" gives 3 and is rejected.
      if (swscanf(fail.c_str(), L"%d:%d%lc", &count, &status, &tail) == 2 && count >= 0 && status > 0) {
        c.fail_navigations = count;
        c.fail_navigations_status = status;
      } else {
        log_error("FAKE_WEBVIEW2_FAIL_NAVIGATIONS is not <count>:<web error status>", {{"value", utf8(fail)}});
      }
    }
    // FAKE_WEBVIEW2_FAIL=export,environment,controller: E_FAIL at each step named.
    std::string fail = "," + utf8(env_var(L"FAKE_WEBVIEW2_FAIL")) + ",";
    for (auto [name, hr] : {std::pair{",export,", &c.export_error}, {",environment,", &c.environment_error},
                            {",controller,", &c.controller_error}})
      if (fail.find(name) != std::string::npos && SUCCEEDED(*hr)) *hr = E_FAIL;
    return c;
  }();
  return c;
}

bool lacked(std::string_view iface) {
  for (const auto& l : config().lacking)
    if (l == iface) return true;
  return false;
}

std::string call_name(int m) { return std::string(kMethods[m].iface) + "." + std::string(kMethods[m].name); }

// Checks run in order and the first failure decides. The pointer is validated before kind is read.
// Crashed is tested before closed, so a crashed object is refused as "crashed", except for lets_go
// methods. A closed object that is not crashed refuses everything, remove_ included.
HRESULT enter(const void* self, int m, Json args, Json& line) {
  auto* o = static_cast<const Object*>(self);
  line = Json::object();
  line["call"] = call_name(m);
  line["args"] = std::move(args);
  HRESULT hr = S_OK;
  if (!o || o->magic != Object::kMagic) {
    line["error"] = "call on something that is not an object of the runtime";
    hr = E_POINTER;
  } else if (o->dead) {
    line["error"] = "call on a released object";
    hr = E_UNEXPECTED;
  } else if (GetCurrentThreadId() != ui_thread()) {
    line["error"] = "call from a thread other than the runtime's UI thread";
    hr = RPC_E_WRONG_THREAD;
  } else if (!method_available(o->kind->top, m)) {
    line["error"] = "call of a method of an interface this runtime lacks";
    hr = E_NOINTERFACE;
  } else if (o->crashed && !lets_go(m)) {
    // "On browser process crash, the webview moves to its closed state and the call will fail":
    // the program could not know yet, so this is no fault of its own.
    line["refused"] = "crashed";
    hr = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  } else if (o->closed && !o->crashed) {
    // Observed, not documented: calls on a closed web view answer ERROR_INVALID_STATE.
    line["refused"] = "closed";
    hr = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  }
  return hr;
}

// Only "closed" refusals add an error line; "crashed" refusals are logged without blame.
void finish_call(CallLine& held, Json& line, HRESULT hr) {
  // What the program was told, so that a test sees every failure it had to take.
  if (FAILED(hr)) line["hr"] = hresult_text(hr);
  held.write(line);
  // "After running Close, most methods will fail": a program that still calls is at fault.
  if (line.value("refused", "") == "closed") log_error("a call after Close", {{"method", line["call"]}});
}

const void* default_impl(int m) {
  // Built once; m must lie in [0, kMethodCount).
  static const auto table = make_defaults(std::make_index_sequence<facts::kMethodCount>{});
  return table[static_cast<size_t>(m)];
}

const void* unknown_slot(int slot) {
  // Any slot other than 0 or 1 yields Release; VtableBuilder asks only for slots 0 to 2.
  switch (slot) {
    case 0: return reinterpret_cast<const void*>(&query_interface);
    case 1: return reinterpret_cast<const void*>(&add_ref_slot);
    default: return reinterpret_cast<const void*>(&release_slot);
  }
}

// The object keeps a pointer to kind, so the Kind must outlive it. refs starts at 1 from Object's
// defaults.
Object* create_object(Object* fresh, const Kind& kind) {
  fresh->kind = &kind;
  fresh->vtbl = kind.vtable();
  ++live_counts[kind.name];
  return fresh;
}

void add_ref(Object* o) { add_ref_slot(o); }
void release(Object* o) { release_slot(o); }

// This checks only the magic word after the vtable pointer, not whether the object is dead or what
// kind it is.
bool is_ours(const void* p) { return p && static_cast<const Object*>(p)->magic == Object::kMagic; }

namespace {
using QiFn = HRESULT(STDMETHODCALLTYPE*)(Unk*, REFIID, void**);
using CountFn = ULONG(STDMETHODCALLTYPE*)(Unk*);
void* const* vtable_of(Unk* p) { return *reinterpret_cast<void* const* const*>(p); }
}  // namespace

HRESULT unk_query(Unk* p, const GUID& iid, void** out) {
  // InProgram marks the time as the program's while its own IUnknown code runs.
  InProgram away;
  return reinterpret_cast<QiFn>(vtable_of(p)[0])(p, iid, out);
}
ULONG unk_add_ref(Unk* p) {
  InProgram away;
  return reinterpret_cast<CountFn>(vtable_of(p)[1])(p);
}
ULONG unk_release(Unk* p) {
  InProgram away;
  return reinterpret_cast<CountFn>(vtable_of(p)[2])(p);
}

HRESULT EventList::add(std::string_view event, Unk* handler, EventRegistrationToken* token) {
  // On null nothing is kept and no reference is taken. Otherwise the handler is AddRef'd, and the
  // entry and the out-token get the same value before the counter advances.
  if (!handler || !token) return E_POINTER;
  unk_add_ref(handler);
  entries_.push_back({std::string(event), next_token, handler});
  token->value = next_token++;
  return S_OK;
}

void EventList::remove(EventRegistrationToken token) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.token == token.value; });
  if (it == entries_.end()) return;
  Unk* h = it->handler;
  // The entry is erased before the Release, so program code run by that Release no longer finds it
  // in the list.
  entries_.erase(it);
  unk_release(h);
}

void EventList::clear() {
  // The entries are moved out first and the list is emptied, so handler releases that re-enter
  // this list see it empty.
  auto gone = std::move(entries_);
  entries_.clear();
  for (auto& e : gone) unk_release(e.handler);
}

std::vector<UnkRef> EventList::snapshot(std::string_view event) const {
  std::vector<UnkRef> out;
  for (const auto& e : entries_)
    if (e.event == event) out.emplace_back(e.handler);
  return out;
}

void note_handler_exception(std::string_view iface) {
  log_error("a C++ exception escaped from a handler of the program", {{"handler", std::string(iface)}});
}

Json live_objects() {
  Json j = Json::object();
  // Kinds with no live objects are left out of the report.
  for (const auto& [name, n] : live_counts)
    if (n != 0) j[name] = n;
  return j;
}

}  // namespace fake
