#pragma once
// The fake runtime's COM machinery: objects whose vtables are arrays indexed by the slots of the
// facts table, a thunk per bound method that checks and logs the call, generic implementations
// for properties and events, and QueryInterface over each object's interface chain.
#include <windows.h>
#include <eventtoken.h>
#include <objidl.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "log.hpp"
#include "webview2_facts.hpp"

namespace fake {

// ---- ABI spellings that let the log tell arguments apart ---------------------------------------

struct Bool32 {  // a 4-byte struct travels exactly like BOOL
  BOOL value;
};
struct Color {  // COREWEBVIEW2_COLOR: A, R, G, B
  BYTE a, r, g, b;
};
struct PhysicalKeyStatus {  // COREWEBVIEW2_PHYSICAL_KEY_STATUS: the key message's lParam, unpacked
  UINT32 RepeatCount;
  UINT32 ScanCode;
  BOOL IsExtendedKey;
  BOOL IsMenuKeyDown;
  BOOL WasKeyDown;
  BOOL IsKeyReleased;
};
static_assert(sizeof(Bool32) == 4 && sizeof(Color) == 4 && sizeof(PhysicalKeyStatus) == 24);
struct Unk;  // an interface pointer that the program implements (handlers, streams, options)

// ---- parameter types checked against the facts at compile time ---------------------------------

template <class T>
consteval bool integer_of_size(std::size_t n) {
  if constexpr (std::is_integral_v<T>) return sizeof(T) == n;
  else return false;
}

// The SDK's enums travel as 32-bit integers; its structs of that prefix do not.
consteval bool enum_name(std::string_view t) {
  return t.starts_with("COREWEBVIEW2_") && t != "COREWEBVIEW2_COLOR" && t != "COREWEBVIEW2_PHYSICAL_KEY_STATUS";
}

template <class T>
consteval bool value_matches(std::string_view t) {
  if constexpr (std::is_same_v<T, Bool32>) return t == "BOOL";
  else if constexpr (std::is_same_v<T, const wchar_t*>) return t == "LPCWSTR";
  else if constexpr (std::is_same_v<T, HWND>) return t == "HWND";
  else if constexpr (std::is_same_v<T, RECT>) return t == "RECT";
  else if constexpr (std::is_same_v<T, POINT>) return t == "POINT";
  else if constexpr (std::is_same_v<T, double>) return t == "double";
  else if constexpr (std::is_same_v<T, Color>) return t == "COREWEBVIEW2_COLOR";
  else if constexpr (std::is_same_v<T, PhysicalKeyStatus>) return t == "COREWEBVIEW2_PHYSICAL_KEY_STATUS";
  else if constexpr (std::is_same_v<T, EventRegistrationToken>) return t == "EventRegistrationToken";
  else if constexpr (integer_of_size<T>(4))
    return t == "int" || t == "INT" || t == "UINT" || t == "UINT32" || t == "HRESULT" || enum_name(t);
  else if constexpr (std::is_pointer_v<T> && std::is_class_v<std::remove_pointer_t<T>>)
    return t.starts_with("I") && t.ends_with("*") && !t.ends_with("**");
  else return false;
}

template <class P>
consteval bool pointee_matches(std::string_view s) {
  if (s == "BOOL") return std::is_same_v<P, BOOL> || std::is_same_v<P, Bool32>;
  if (s == "LPWSTR") return std::is_same_v<P, wchar_t*>;
  if (s == "LPWSTR*") return std::is_same_v<P, wchar_t**>;
  if (s == "UINT64") return integer_of_size<P>(8);
  if (s.starts_with("I") && s.ends_with("*")) return std::is_pointer_v<P>;
  return value_matches<P>(s);
}

template <class T>
consteval bool param_matches(std::string_view decl) {
  std::string_view t = facts::param_type(decl);
  if (facts::is_out(decl)) {
    if constexpr (std::is_pointer_v<T>)
      return t.ends_with("*") && pointee_matches<std::remove_pointer_t<T>>(t.substr(0, t.size() - 1));
    else return false;
  }
  return value_matches<T>(t);
}

template <int M, class... A>
consteval bool signature_matches() {
  constexpr std::string_view params = facts::kMethods[M].params;
  if (static_cast<int>(sizeof...(A)) != facts::param_count(params)) return false;
  int i = 0;
  bool ok = true;
  ((ok = ok && param_matches<A>(facts::param(params, i++))), ...);
  return ok;
}

// ---- objects -----------------------------------------------------------------------------------

struct Object;

// Calls on the program's own COM objects (IUnknown slots 0-2), and AddRef/Release of the fake's.
HRESULT unk_query(Unk* p, const GUID& iid, void** out);
ULONG unk_add_ref(Unk* p);
ULONG unk_release(Unk* p);
void add_ref(Object* o);
void release(Object* o);

// A counted reference: to a program object (UnkRef) or to one of the fake's (Ref<T>).
template <class T, auto AddRef, auto Release>
class Counted {
 public:
  Counted() = default;
  explicit Counted(T* p, bool add = true) : p_(p) {
    if (p_ && add) AddRef(p_);
  }
  Counted(const Counted& o) : Counted(o.p_) {}
  Counted(Counted&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Counted& operator=(Counted o) {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Counted() {
    if (p_) Release(p_);
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Hands out one more reference through an out-parameter.
  T* share() const {
    if (p_) AddRef(p_);
    return p_;
  }

 private:
  T* p_ = nullptr;
};
using UnkRef = Counted<Unk, &unk_add_ref, &unk_release>;
template <class T>
using Ref = Counted<T, &add_ref, &release>;

// The handlers the program registered for the events of one object: add_* hands out a token,
// remove_* drops it, and raise() invokes each handler registered at that moment.
class EventList {
 public:
  HRESULT add(std::string_view event, Unk* handler, EventRegistrationToken* token);
  void remove(EventRegistrationToken token);
  void clear();  // Close, a crash, the last Release: every handler is let go
  // Invoke(sender, args) on each handler of `event`, from an AddRef'd snapshot so that a handler
  // may remove itself while it runs; the fake's own-time clock stands while the program's code
  // runs. Returns how many ran.
  template <Name Handler, class S, class A>
  std::size_t raise(std::string_view event, S* sender, A* args) const;

 private:
  struct Entry {
    std::string event;
    std::int64_t token;
    Unk* handler;  // one reference, held until removed
  };
  std::vector<UnkRef> snapshot(std::string_view event) const;
  std::vector<Entry> entries_;
};

struct Object;
using Value = std::variant<bool, std::int64_t, double, std::optional<std::wstring>>;

struct Kind {
  const char* name;      // for the log
  std::string_view top;  // most-derived interface; the chain below it is what QueryInterface offers
  const void* const* (*vtable)();
  void (*cleanup)(Object*);  // releases what the object holds when its last reference goes
};


// By default objects are never freed: a released object stays as a tombstone so that a call or
// Release on it is logged as the program's error instead of crashing somewhere later. With
// FAKE_WEBVIEW2_FREE=1 the per-event objects are really freed, so that a long run measures only the
// program's memory.
struct Object {
  const void* const* vtbl = nullptr;  // must stay the first member: the COM interface pointer
  std::uint32_t magic = kMagic;
  const Kind* kind = nullptr;
  LONG refs = 1;
  bool dead = false;
  bool closed = false;   // controller and web view after Close
  bool crashed = false;  // environment, controller and web view after their browser process failed
  std::map<std::string, Value, std::less<>> props;
  EventList events;
  void (*destroy)(Object*) = nullptr;  // deletes the most-derived object (free mode)

  static constexpr std::uint32_t kMagic = 0x57563246;  // "FV2W"
  template <class T>
  T get(std::string_view name, T fallback = T{}) const {
    auto it = props.find(name);
    if (it != props.end())
      if (auto* v = std::get_if<T>(&it->second)) return *v;
    return fallback;
  }
  void set(std::string_view name, Value v) { props.insert_or_assign(std::string(name), std::move(v)); }
};

// A new object with one reference, owned by the caller.
Object* create_object(Object* fresh, const Kind& kind);
template <class T>
T* create(const Kind& kind) {
  T* fresh = new T();
  fresh->destroy = [](Object* o) { delete static_cast<T*>(o); };
  return static_cast<T*>(create_object(fresh, kind));
}
// The object behind an interface pointer the program hands back, when it is one of ours.
template <class T>
T* ours(const void* p, const Kind& kind) {
  auto* o = static_cast<Object*>(const_cast<void*>(p));
  return o && o->magic == Object::kMagic && o->kind == &kind ? static_cast<T*>(o) : nullptr;
}
bool is_ours(const void* p);


// ---- configuration from the fake's environment variables ---------------------------------------

struct Config {
  std::vector<std::string> lacking;  // full interface names answered with E_NOINTERFACE
  HRESULT export_error = S_OK;       // returned by the creation export itself
  HRESULT environment_error = S_OK;  // delivered to the environment completion handler
  unsigned environment_delay_ms = 0;  // the environment completes this much later
  HRESULT controller_error = S_OK;   // delivered to the controller completion handler
  unsigned browser_exit_delay_ms = 50;  // the browser process exits this long after the last Close
  bool browser_never_exits = false;     // FAKE_WEBVIEW2_BROWSER_EXIT_DELAY=never
  std::wstring script;               // page events to play after the first Navigate
  unsigned script_delay_ms = 0;      // each document script's completion comes this much later
  int crash_at_script = 0;           // the n-th web view's browser process fails at its first document script
  bool crash_exited_first = false;   // FAKE_WEBVIEW2_CRASH_ORDER=exitedFirst: the crashes the fake starts itself
  int fail_navigations = 0;          // the launch's first main-document navigations that fail ...
  int fail_navigations_status = 0;   // ... with this COREWEBVIEW2_WEB_ERROR_STATUS
  bool free_released = false;        // FAKE_WEBVIEW2_FREE=1: per-event objects are freed
};
const Config& config();
bool lacked(std::string_view iface);

// ---- events ------------------------------------------------------------------------------------



void note_handler_exception(std::string_view method);

// Calls a method of a program object through the slot the facts give it, with the argument
// types the facts declare.
template <Name Iface, Name Method, class... A>
HRESULT call_program(Unk* p, A... a) {
  constexpr int m = facts::method_index(Iface.view(), Method.view());
  static_assert(signature_matches<m, A...>(), "arguments differ from the facts");
  using Fn = HRESULT(STDMETHODCALLTYPE*)(Unk*, A...);
  auto* vt = *reinterpret_cast<void* const* const*>(p);
  InProgram away;
  try {
    return reinterpret_cast<Fn>(vt[facts::kMethods[m].slot])(p, a...);
  } catch (...) {
    note_handler_exception(facts::kMethods[m].iface);
    return E_UNEXPECTED;
  }
}

// Invokes a handler of the program (Invoke, slot 3).
template <Name Handler, class... A>
HRESULT invoke(Unk* handler, A... a) {
  static_assert(facts::slot(Handler.view(), "Invoke") == 3);
  return call_program<Handler, "Invoke">(handler, a...);
}

template <Name Handler, class S, class A>
std::size_t EventList::raise(std::string_view event, S* sender, A* args) const {
  auto handlers = snapshot(event);
  for (auto& h : handlers) invoke<Handler>(h.get(), sender, args);
  return handlers.size();
}

// ---- calls: check, log, dispatch ---------------------------------------------------------------

// Checks a call of kMethods[m] on `self` (a live object of ours, the UI thread, an interface the
// runtime offers, not closed), makes its line {"call": "<Interface>.<method>", "args": [...]}, and
// returns S_OK when the call may proceed or the error the runtime answers.
HRESULT enter(const void* self, int m, Json args, Json& line);
// Writes the call's line, with "hr" when the runtime answered a failure, then the error line of a
// call the program should not have made.
void finish_call(CallLine& held, Json& line, HRESULT hr);
std::string call_name(int m);

inline Json to_json(Bool32 b) { return b.value != FALSE; }
inline Json to_json(const wchar_t* s) { return utf8_or_null(s); }
inline Json to_json(HWND h) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(h)); }
inline Json to_json(const RECT& r) {
  return Json{{"left", r.left}, {"top", r.top}, {"right", r.right}, {"bottom", r.bottom}};
}
inline Json to_json(const POINT& p) { return Json{{"x", p.x}, {"y", p.y}}; }
inline Json to_json(double d) { return d; }
inline Json to_json(const Color& c) { return Json{{"a", c.a}, {"r", c.r}, {"g", c.g}, {"b", c.b}}; }
inline Json to_json(const EventRegistrationToken& t) { return t.value; }
inline Json to_json(int v) { return v; }
inline Json to_json(unsigned v) { return v; }
inline Json to_json(long v) { return v; }
inline Json to_json(unsigned long v) { return v; }
template <class P>
Json to_json(P* p) {
  return p ? Json("object") : Json(nullptr);
}

template <int M, class... A>
Json args_json(const A&... a) {
  Json arr = Json::array();
  int i = 0;
  [[maybe_unused]] auto add = [&](const auto& v) {
    if (!facts::is_out(facts::param(facts::kMethods[M].params, i++))) arr.push_back(to_json(v));
  };
  (add(a), ...);
  return arr;
}

template <int M, auto Fn>
struct Thunk;
template <int M, class Self, class... A, HRESULT (*Fn)(Self*, A...)>
struct Thunk<M, Fn> {
  static_assert(signature_matches<M, A...>(), "parameter types differ from the facts");
  static HRESULT STDMETHODCALLTYPE call(Self* self, A... a) {
    InRuntime own;
    CallLine held;
    Json line;
    HRESULT hr = enter(self, M, args_json<M>(a...), line);
    if (SUCCEEDED(hr)) {
      try {
        hr = Fn(self, a...);
      } catch (const std::exception& e) {
        log_error("exception in the fake runtime", {{"call", call_name(M)}, {"what", e.what()}});
        hr = E_UNEXPECTED;
      }
    }
    finish_call(held, line, hr);
    return hr;
  }
};

// Default implementation of every method of the facts table (generic property, event or
// E_NOTIMPL), indexed like kMethods.
const void* default_impl(int m);
const void* unknown_slot(int slot);  // QueryInterface, AddRef, Release

// A vtable for the interface chain ending in `Top`: every slot starts with the default of the
// method the facts put there; bind() replaces one by name, its slot taken from the facts.
template <Name Top>
class VtableBuilder {
 public:
  static constexpr int kSize = facts::vtable_size(Top.view());

  VtableBuilder() {
    for (int s = 0; s < 3; ++s) slots_[s] = unknown_slot(s);
    for (int s = 3; s < kSize; ++s) slots_[s] = default_impl(facts::method_at(Top.view(), s));
  }

  template <Name Iface, Name Method, auto Fn>
  VtableBuilder& bind() {
    constexpr int m = facts::method_index(Iface.view(), Method.view());
    constexpr int s = facts::kMethods[m].slot;
    static_assert(s < kSize && facts::method_at(Top.view(), s) == m,
                  "the method is not at this slot of the interface chain");
    slots_[s] = reinterpret_cast<const void*>(&Thunk<m, Fn>::call);
    return *this;
  }

  const void* const* data() const { return slots_.data(); }

 private:
  std::array<const void*, kSize> slots_{};
};

// One method of a vtable bound by name, as a row of that vtable's table.
template <Name Iface, Name Method, auto Fn>
struct Bind {
  template <class Builder>
  static void into(Builder& b) {
    b.template bind<Iface, Method, Fn>();
  }
};

// The vtable of the interface chain ending in `Top` with the rows bound, built once.
template <Name Top, class... Rows>
const void* const* vtable() {
  static const auto vt = [] {
    VtableBuilder<Top> b;
    (Rows::into(b), ...);
    return b;
  }();
  return vt.data();
}

// Out-parameter helpers.
inline HRESULT out_string(wchar_t** out, const std::optional<std::wstring>& s) {
  if (!out) return E_POINTER;
  *out = s ? cotask_copy(*s) : nullptr;
  return s && !*out ? E_OUTOFMEMORY : S_OK;
}

inline Json string_property(const Object* o, std::string_view name) {
  auto v = o->get<std::optional<std::wstring>>(name);
  return v ? Json(utf8(*v)) : Json(nullptr);
}

// Live objects per kind, for the unload report.
Json live_objects();

}  // namespace fake
