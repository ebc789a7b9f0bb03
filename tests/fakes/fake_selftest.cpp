// Proves the fake WebView2 runtime under Wine: loads it from a runtime folder, creates the
// environment through the creation export with an options object of its own, then the controller,
// and calls the runtime's methods through raw vtable slots taken from the facts table, checking
// that each call arrives (in the fake's log) as the method the facts put at that slot, and that
// every completion handler and event arrives from the message queue, never inside a call.
//
// Usage: fake_selftest.exe [full|environment-error|controller-error|export-error|lack|misuse|bad-options|
//                           after-close|parent-first|deferrals|browser-exit|environment-released|
//                           creation-aborted|recovery <case>|focus|document-scripts <case>|hang|
//                           same-document|fetch <case>|running-instance|fixed-update|script-delay|
//                           crash-at-script|keys|minimised [lacking]|session-end sent|wineboot|
//                           fail-navigations option|step]
// (the cases of `recovery` are the table kRecoveryCases: browser-failed-first, ...; of `fetch`
// kFetchCases; of `document-scripts` at-once and waited)
// Needs FAKE_WEBVIEW2_LOG; the runtime folder comes from WEBVIEW2_BROWSER_EXECUTABLE_FOLDER or
// defaults to "runtime" beside this program. Exit code 0 when every check passed; failures are
// listed on standard error.
#include <windows.h>
#include <eventtoken.h>
#include <objidl.h>
#include <ole2.h>
#include <shlwapi.h>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "log.hpp"
#include "webview2_facts.hpp"

namespace {

using Json = nlohmann::json;
namespace facts = fake::facts;

// ---- checks --------------------------------------------------------------------------------------

int failures = 0;

using fake::utf8;

// Counts the failure that decides main's exit code and prints it at once; the flush keeps each
// report even when the process is ended from outside, as the wineboot session end can do.
void fail(const std::string& what) {
  ++failures;
  fprintf(stderr, "FAIL: %s\n", what.c_str());
  fflush(stderr);
}

// The soft check used everywhere: a false condition is reported and counted, but the run goes on,
// so one mode can report many failures.
void expect(bool ok, const std::string& what) {
  if (!ok) fail(what);
}

// Formats an HRESULT as eight upper-case hex digits, so HRESULT_FROM_WIN32(ERROR_INVALID_STATE)
// prints "0x8007139F". The same text is compared with the fake's "hr" fields and with version_of's
// answer on failure, so the format must stay fixed.
std::string hex(HRESULT hr) {
  char b[16];
  snprintf(b, sizeof b, "0x%08lX", static_cast<unsigned long>(hr));
  return b;
}

// Reports both codes in hex, for example "Close: got 0x80004005, expected 0x00000000".
void expect_hr(HRESULT got, HRESULT want, const std::string& what) {
  if (got != want) fail(what + ": got " + hex(got) + ", expected " + hex(want));
}

// ---- the fake's log ------------------------------------------------------------------------------

std::wstring log_path;
// Byte offset in the log up to which whole lines were read. A line the fake has only half written
// stays after the offset and is read again on the next call.
LONGLONG log_offset = 0;

// Returns the complete JSON lines added to the log since the last call. It opens the file anew
// each time, reads from log_offset to the end, and keeps only the text up to the last newline.
// Example: new text "A\nB\npar" yields A and B, moves the offset past the second newline, and
// leaves "par" for later. A missing file yields no lines and no failure.
std::vector<Json> new_log_lines() {
  std::vector<Json> out;
  // Full sharing lets the fake go on writing, or even delete the file, while this reader has it
  // open.
  HANDLE f = CreateFileW(log_path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return out;
  LARGE_INTEGER pos;
  pos.QuadPart = log_offset;
  SetFilePointerEx(f, pos, nullptr, FILE_BEGIN);
  std::string text;
  char buf[8192];
  DWORD got = 0;
  while (ReadFile(f, buf, sizeof buf, &got, nullptr) && got > 0) text.append(buf, got);
  CloseHandle(f);
  // Only text up to the last newline is taken; without any newline nothing is consumed and the
  // offset stays.
  size_t consumed = text.rfind('\n');
  if (consumed == std::string::npos) return out;
  // Advances past the consumed newline, so each line is returned exactly once.
  log_offset += static_cast<LONGLONG>(consumed + 1);
  size_t start = 0;
  // Because `consumed` is the last newline, each find below stops at or before it, and the loop
  // ends right after that line.
  while (start <= consumed) {
    size_t end = text.find('\n', start);
    // Parses without exceptions: an invalid line comes back as a discarded value, is reported as a
    // failure, and is left out of the result.
    Json j = Json::parse(text.substr(start, end - start), nullptr, false);
    if (j.is_discarded())
      fail("the fake wrote a line that is not JSON: " + text.substr(start, end - start));
    else
      out.push_back(std::move(j));
    // Moves past this line's newline to the start of the next one.
    start = end + 1;
  }
  return out;
}

// The whole history of log lines. Checks often remember `seen.size()` as a mark and look only at
// lines after it.
std::vector<Json> seen;  // every line read so far

// The only way lines reach `seen`. It returns just the new lines, which `checked` relies on to
// find the one call line a call produced.
std::vector<Json> drain() {
  auto lines = new_log_lines();
  seen.insert(seen.end(), lines.begin(), lines.end());
  return lines;
}

// Searches the whole history, not just the new lines, so an event logged before this call still
// counts. pump_until loops use it as their stop condition.
bool seen_event(const std::string& name) {
  drain();
  for (const auto& l : seen)
    if (l.value("event", "") == name) return true;
  return false;
}

// ---- calls through raw slots ---------------------------------------------------------------------

using fake::Name;

// Raised around each call into the fake. Handler::invoke fails if it runs while this is non-zero,
// which proves the runtime never invokes a handler from inside one of its own methods.
int calls_active = 0;  // calls into the fake in progress (a handler must never run inside one)
// True only while a message is dispatched, and during the one DestroyWindow in creation_aborted.
// Handler::invoke requires it, so every handler must come from the message queue.
bool in_dispatch = false;

// Calls a method by the slot the facts give for Iface.Method. The index and the argument count are
// checked at compile time, so a call with the wrong number of arguments does not build.
template <Name Iface, Name Method, class... A>
HRESULT call(void* obj, A... a) {
  // Resolved at compile time; an interface or method unknown to the facts fails to build.
  constexpr int m = facts::method_index(Iface.view(), Method.view());
  static_assert(facts::param_count(facts::kMethods[m].params) == static_cast<int>(sizeof...(A)),
                "argument count differs from the facts");
  using Fn = HRESULT(STDMETHODCALLTYPE*)(void*, A...);
  // The first word of a COM object is its vtable pointer; the slot is indexed into that table.
  auto* vt = *static_cast<void* const* const*>(obj);
  ++calls_active;
  // The arguments are forwarded as given, so their types must match what the runtime expects at
  // that slot; only their number is checked.
  HRESULT hr = reinterpret_cast<Fn>(vt[facts::kMethods[m].slot])(obj, a...);
  --calls_active;
  return hr;
}

// Calls through the slot and checks that the fake logged exactly that method with these args.
template <Name Iface, Name Method, class... A>
HRESULT checked(void* obj, const Json& args, A... a) {
  // Drains first so that lines logged before this call cannot be taken for its own call line.
  drain();
  HRESULT hr = call<Iface, Method>(obj, a...);
  std::string name = std::string(Iface.view()) + "." + std::string(Method.view());
  std::vector<Json> calls;
  // Only lines with a "call" key count; event and error lines logged during the call are ignored
  // here.
  for (auto& l : drain())
    if (l.contains("call")) calls.push_back(l);
  // Exactly one call line is required. The checks run in order: count, method name (which shows a
  // wrong slot), arguments, then the call's own error text. Only the first mismatch is reported.
  if (calls.size() != 1) {
    fail(name + ": expected one logged call, got " + std::to_string(calls.size()));
  } else if (calls[0]["call"] != name) {
    fail("slot of " + name + " reached " + calls[0]["call"].dump());
  } else if (calls[0]["args"] != args) {
    fail(name + ": logged args " + calls[0]["args"].dump() + ", expected " + args.dump());
  } else if (calls[0].contains("error")) {
    fail(name + ": " + calls[0]["error"].get<std::string>());
  }
  return hr;
}

// Turns the facts' IID for an interface name into a Windows GUID by copying its bytes unchanged.
GUID iid_of(std::string_view iface) {
  facts::Guid g = facts::iid(iface);
  GUID out;
  memcpy(&out, &g, sizeof out);
  return out;
}

// Calls QueryInterface through slot 0, which every COM vtable has, and checks the result against
// `want`. On success the caller owns one reference to the returned pointer; on a refusal it
// returns whatever the object wrote, normally null.
void* query(void* obj, std::string_view iface, HRESULT want = S_OK) {
  void* out = nullptr;
  GUID iid = iid_of(iface);
  auto qi = reinterpret_cast<HRESULT(STDMETHODCALLTYPE*)(void*, REFIID, void**)>((*static_cast<void* const* const*>(obj))[0]);
  HRESULT hr = qi(obj, iid, &out);
  expect_hr(hr, want, "QueryInterface " + std::string(iface));
  return out;
}

// Release through slot 2. A null pointer returns 0 without a call, so cleanup can release pointers
// that were never obtained.
ULONG release(void* obj) {
  if (!obj) return 0;
  return reinterpret_cast<ULONG(STDMETHODCALLTYPE*)(void*)>((*static_cast<void* const* const*>(obj))[2])(obj);
}

// AddRef through slot 1. Used where a pointer received in a handler must outlive that handler.
ULONG add_ref(void* obj) {
  return reinterpret_cast<ULONG(STDMETHODCALLTYPE*)(void*)>((*static_cast<void* const* const*>(obj))[1])(obj);
}

// Takes ownership of a string returned through CoTaskMem and frees it, so each string getter's
// result is released once. A null string becomes empty.
std::wstring take(wchar_t* s) {
  std::wstring out = s ? s : L"";
  CoTaskMemFree(s);
  return out;
}

// ---- handlers of our own -------------------------------------------------------------------------

int handlers_alive = 0;

// A completion or event handler built by hand. The vtable pointer is the first member, so a
// Handler pointer is also its interface pointer. The four slots are QueryInterface, AddRef,
// Release and Invoke, the layout of every WebView2 handler interface.
template <class... A>
struct Handler {
  const void* const* vtbl;
  // Starts at one: the reference kept in owned_handlers and released at the end of a mode.
  LONG refs = 1;
  GUID iid;
  std::string name;
  std::function<HRESULT(A...)> fn;

  // Answers IUnknown and the handler's own IID with the same pointer, adding a reference; any
  // other IID is refused with a null out pointer.
  static HRESULT STDMETHODCALLTYPE qi(Handler* self, REFIID riid, void** out) {
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, self->iid)) {
      *out = self;
      ++self->refs;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  static ULONG STDMETHODCALLTYPE add(Handler* self) { return static_cast<ULONG>(++self->refs); }
  // Deletes the handler at zero and lowers handlers_alive. A mode ends with zero alive only if the
  // runtime released every reference it took.
  static ULONG STDMETHODCALLTYPE rel(Handler* self) {
    LONG n = --self->refs;
    if (n == 0) {
      --handlers_alive;
      delete self;
    }
    return static_cast<ULONG>(n);
  }
  // Reports a handler run outside dispatch or inside a call into the runtime, then runs it anyway
  // so the rest of the test still sees its effects.
  static HRESULT STDMETHODCALLTYPE invoke(Handler* self, A... a) {
    if (!in_dispatch || calls_active != 0) fail(self->name + " was invoked outside the message queue");
    return self->fn(a...);
  }
  // One static table per argument list A, shared by every handler with that signature.
  static inline const void* const table[4] = {reinterpret_cast<const void*>(&qi), reinterpret_cast<const void*>(&add),
                                              reinterpret_cast<const void*>(&rel), reinterpret_cast<const void*>(&invoke)};
};

// Each entry holds the creation reference; modes release these last and then expect handlers_alive
// to reach zero.
std::vector<void*> owned_handlers;  // one reference each, released at the end

// Creates a handler for the interface Iface. The static_assert ties the arguments of `fn` to the
// parameter count of that interface's Invoke in the facts.
template <Name Iface, class... A>
void* handler(std::function<HRESULT(A...)> fn) {
  static_assert(facts::param_count(facts::kMethods[facts::method_index(Iface.view(), "Invoke")].params) ==
                static_cast<int>(sizeof...(A)));
  // The creation reference is the one owned_handlers keeps; the runtime takes its own on top of
  // it.
  auto* h = new Handler<A...>{Handler<A...>::table, 1, iid_of(Iface.view()), std::string(Iface.view()), std::move(fn)};
  ++handlers_alive;
  owned_handlers.push_back(h);
  return h;
}

// ---- the program's environment options, one vtable per interface ---------------------------------

struct Options;
// One interface of the program's options object: its own vtable plus a pointer back to the shared
// Options. A pointer to a part is the interface pointer the runtime receives.
struct OptionsPart {
  const void* const* vtbl;
  Options* owner;
};

// An options object offering eight interfaces through eight parts that share one reference count.
// The count is only ever decremented, so the object stays readable after the runtime lets go, and
// `refs` can be checked against 1.
struct Options {
  OptionsPart parts[8];
  LONG refs = 1;
  bool bad = false;  // answers with strings the runtime must not free
  // In bad mode, the single block that get_arguments returns on every call.
  wchar_t* cached = nullptr;
  std::wstring arguments, language;
};

// Indexed like `parts` and the tables in make_options, so part i answers kOptionInterfaces[i].
const char* const kOptionInterfaces[8] = {
    "ICoreWebView2EnvironmentOptions",  "ICoreWebView2EnvironmentOptions2", "ICoreWebView2EnvironmentOptions3",
    "ICoreWebView2EnvironmentOptions4", "ICoreWebView2EnvironmentOptions5", "ICoreWebView2EnvironmentOptions6",
    "ICoreWebView2EnvironmentOptions7", "ICoreWebView2EnvironmentOptions8"};

// Any part answers for the whole object: IUnknown maps to part 0 and each options IID to its own
// part. Every success adds one to the shared count, which the runtime must release.
HRESULT STDMETHODCALLTYPE opt_qi(OptionsPart* p, REFIID riid, void** out) {
  *out = nullptr;
  if (IsEqualGUID(riid, IID_IUnknown)) *out = &p->owner->parts[0];
  for (int i = 0; i < 8; ++i)
    if (IsEqualGUID(riid, iid_of(kOptionInterfaces[i]))) *out = &p->owner->parts[i];
  if (!*out) return E_NOINTERFACE;
  ++p->owner->refs;
  return S_OK;
}
ULONG STDMETHODCALLTYPE opt_add(OptionsPart* p) { return static_cast<ULONG>(++p->owner->refs); }
// Never frees anything; `full` checks that the count is back to 1 after the runtime has finished
// with it.
ULONG STDMETHODCALLTYPE opt_rel(OptionsPart* p) { return static_cast<ULONG>(--p->owner->refs); }

// Copies a string into memory from CoTaskMemAlloc, the allocator the caller frees with
// CoTaskMemFree. "de-DE" takes 6 wide characters (12 bytes), the terminator included.
HRESULT copy_out(wchar_t** out, const std::wstring& s) {
  *out = static_cast<wchar_t*>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
  memcpy(*out, s.c_str(), (s.size() + 1) * sizeof(wchar_t));
  return S_OK;
}

// A string in the program's own memory, handed out by the bad options; freeing it as CoTaskMem
// would be wrong.
wchar_t static_language[] = L"de-DE";

// Good options hand out a fresh copy on every call. Bad ones return the same block each time, so a
// runtime that frees each answer would free it twice. The runtime's options log line is expected
// to list problems in exactly this mode.
HRESULT STDMETHODCALLTYPE get_arguments(OptionsPart* p, wchar_t** out) {
  Options* o = p->owner;
  if (!o->bad) return copy_out(out, o->arguments);
  if (!o->cached) copy_out(&o->cached, o->arguments);
  *out = o->cached;  // the same block every time
  return S_OK;
}
// Bad options return a pointer into static data instead of CoTaskMem.
HRESULT STDMETHODCALLTYPE get_language(OptionsPart* p, wchar_t** out) {
  if (p->owner->bad) {
    *out = static_language;  // not CoTaskMem at all
    return S_OK;
  }
  return copy_out(out, p->owner->language);
}
// The target version the program asks for; the same number the runtime's version resource and
// default version carry in these tests.
HRESULT STDMETHODCALLTYPE get_version(OptionsPart*, wchar_t** out) { return copy_out(out, L"140.0.3415.0"); }
// The fixed getters below give the values `full` then expects to find echoed in the runtime's
// options line.
HRESULT STDMETHODCALLTYPE get_false(OptionsPart*, BOOL* out) {
  *out = FALSE;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE get_true(OptionsPart*, BOOL* out) {
  *out = TRUE;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE get_zero(OptionsPart*, int* out) {
  *out = 0;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE get_channels(OptionsPart*, int* out) {
  *out = 0x1F;
  return S_OK;
}
// No custom scheme registrations: a zero count and a null array, read back as an empty JSON array.
HRESULT STDMETHODCALLTYPE get_schemes(OptionsPart*, UINT32* count, void*** regs) {
  *count = 0;
  *regs = nullptr;
  return S_OK;
}
// Fills every put_ slot. The runtime only reads the options, so a setter reached by mistake
// answers E_NOTIMPL.
HRESULT STDMETHODCALLTYPE put_ignored(OptionsPart*, ...) { return E_NOTIMPL; }

// The function pointers have different signatures; each is cast to a plain pointer for the vtable
// arrays.
#define FN(f) reinterpret_cast<const void*>(&f)
// QueryInterface, AddRef and Release, the first three slots of every table.
#define UNK FN(opt_qi), FN(opt_add), FN(opt_rel)
// After the IUnknown entries, each property takes a get and a put slot, in the order the facts
// give. So get_Language sits at 3 + 2 = 5, as the static_asserts below confirm.
const void* const opt1[] = {UNK, FN(get_arguments), FN(put_ignored), FN(get_language), FN(put_ignored),
                            FN(get_version), FN(put_ignored), FN(get_false), FN(put_ignored)};
// Interfaces 2 to 8 add their own properties after IUnknown and do not repeat the earlier
// interfaces' slots, so each table is three entries plus its get/put pairs.
const void* const opt2[] = {UNK, FN(get_false), FN(put_ignored)};
const void* const opt3[] = {UNK, FN(get_false), FN(put_ignored)};
const void* const opt4[] = {UNK, FN(get_schemes), FN(put_ignored)};
const void* const opt5[] = {UNK, FN(get_true), FN(put_ignored)};
const void* const opt6[] = {UNK, FN(get_false), FN(put_ignored)};
const void* const opt7[] = {UNK, FN(get_zero), FN(put_ignored), FN(get_channels), FN(put_ignored)};
const void* const opt8[] = {UNK, FN(get_zero), FN(put_ignored)};
// Laid out by hand, like a program's own declarations; the facts check them.
static_assert(static_cast<int>(std::size(opt1)) == facts::vtable_size("ICoreWebView2EnvironmentOptions"));
static_assert(static_cast<int>(std::size(opt2)) == facts::vtable_size("ICoreWebView2EnvironmentOptions2"));
static_assert(static_cast<int>(std::size(opt3)) == facts::vtable_size("ICoreWebView2EnvironmentOptions3"));
static_assert(static_cast<int>(std::size(opt4)) == facts::vtable_size("ICoreWebView2EnvironmentOptions4"));
static_assert(static_cast<int>(std::size(opt5)) == facts::vtable_size("ICoreWebView2EnvironmentOptions5"));
static_assert(static_cast<int>(std::size(opt6)) == facts::vtable_size("ICoreWebView2EnvironmentOptions6"));
static_assert(static_cast<int>(std::size(opt7)) == facts::vtable_size("ICoreWebView2EnvironmentOptions7"));
static_assert(static_cast<int>(std::size(opt8)) == facts::vtable_size("ICoreWebView2EnvironmentOptions8"));
// Pins the hand-placed getters to the facts' slots: get_TargetCompatibleBrowserVersion is 3 for
// IUnknown plus two get/put pairs, so 7.
static_assert(facts::slot("ICoreWebView2EnvironmentOptions", "get_AdditionalBrowserArguments") == 3);
static_assert(facts::slot("ICoreWebView2EnvironmentOptions", "get_Language") == 5);
static_assert(facts::slot("ICoreWebView2EnvironmentOptions", "get_TargetCompatibleBrowserVersion") == 7);
// ReleaseChannels follows one get/put pair in interface 7, which puts it at 5; the slot before it
// gets get_zero.
static_assert(facts::slot("ICoreWebView2EnvironmentOptions7", "get_ReleaseChannels") == 5);

// Builds options whose eight parts each point at their own vtable and back at the object. The
// count starts at 1 for the program's own reference.
Options* make_options(bool bad) {
  auto* o = new Options();
  const void* const* tables[8] = {opt1, opt2, opt3, opt4, opt5, opt6, opt7, opt8};
  // The table order matches kOptionInterfaces, which opt_qi relies on.
  for (int i = 0; i < 8; ++i) o->parts[i] = {tables[i], o};
  o->bad = bad;
  // The arguments hold a quote, a backslash, non-ASCII characters and one character outside the
  // Basic Multilingual Plane (a UTF-16 surrogate pair), so only an exact read gives back the same
  // UTF-8 in the log.
  o->arguments = L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --x=\"q\\\" \u00e4\u20ac\U0001D11E";
  o->language = L"de-DE";
  return o;
}

// ---- window and message loop ---------------------------------------------------------------------

HWND top = nullptr;
// The parent handed to the controller. The runtime's child window lives in it, and destroying it
// drives the close, parent-first and creation-aborted checks.
HWND container = nullptr;

// Dispatches every queued message, raising in_dispatch only around DispatchMessageW; a handler
// invoked from a dispatched message therefore passes Handler::invoke's check.
void dispatch_pending() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    in_dispatch = true;
    DispatchMessageW(&m);
    in_dispatch = false;
  }
}

// Pumps messages for `ms` milliseconds. The unsigned subtraction stays right across a GetTickCount
// wrap, and each wait lasts at most 20 ms.
void pump_for(DWORD ms) {
  DWORD start = GetTickCount();
  while (GetTickCount() - start < ms) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    dispatch_pending();
  }
}

// Pumps until `done` is true or the timeout passes. The condition is checked before each wait, so
// one that is already true returns at once. A timeout counts as a failure and returns false;
// callers still run their later checks.
bool pump_until(const std::function<bool()>& done, DWORD timeout_ms, const std::string& what) {
  DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > timeout_ms) {
      fail("timed out waiting for " + what);
      return false;
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    dispatch_pending();
  }
  return true;
}

// A top-level window with a child container filling its client area. Both use DefWindowProcW until
// `full` points the top window at top_proc.
void create_windows() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"FakeSelftestWindow";
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
  RegisterClassExW(&wc);
  top = CreateWindowExW(0, wc.lpszClassName, L"fake runtime selftest", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 800,
                        600, nullptr, nullptr, wc.hInstance, nullptr);
  RECT r;
  GetClientRect(top, &r);
  // WS_CLIPCHILDREN keeps the container from painting over the runtime's child window.
  container = CreateWindowExW(0, wc.lpszClassName, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, r.right, r.bottom,
                              top, nullptr, wc.hInstance, nullptr);
}

// ---- the runtime ---------------------------------------------------------------------------------

using Export = HRESULT(STDAPICALLTYPE*)(bool, int, const wchar_t*, void*, void*);
// The runtime's creation export, with the arguments checkRunningInstance, runtimeType, user data
// folder, options and completion handler.
Export create_environment = nullptr;
HMODULE runtime = nullptr;

// The runtime DLL's path. With WEBVIEW2_BROWSER_EXECUTABLE_FOLDER set, for example to C:\rt, it is
// C:\rt\EBWebView\x64\EmbeddedBrowserWebView.dll; otherwise the folder is "runtime" next to this
// executable.
std::wstring runtime_dll() {
  wchar_t buf[MAX_PATH * 2];
  std::wstring folder;
  if (DWORD n = GetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", buf, MAX_PATH * 2); n > 0) {
    folder.assign(buf, n);
  } else {
    GetModuleFileNameW(nullptr, buf, MAX_PATH * 2);
    folder = buf;
    // Cuts the executable's name at the last slash of either kind and appends the default folder.
    folder = folder.substr(0, folder.find_last_of(L"\\/")) + L"\\runtime";
  }
  return folder + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
}

// Expects the DLL's version resource to give ProductVersion 140.0.3415.0 in the 040904B0 string
// table. A DLL without version information gives size 0, and the check fails without stopping the
// run.
void check_version_resource(const std::wstring& dll) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(dll.c_str(), &ignored);
  std::vector<BYTE> data(size);
  wchar_t* value = nullptr;
  UINT len = 0;
  bool ok = size > 0 && GetFileVersionInfoW(dll.c_str(), 0, size, data.data()) &&
            VerQueryValueW(data.data(), L"\\StringFileInfo\\040904B0\\ProductVersion", reinterpret_cast<void**>(&value), &len);
  expect(ok && value && std::wstring(value) == L"140.0.3415.0", "ProductVersion 140.0.3415.0 in the 040904B0 table");
}

// Checks the version resource, loads the DLL and finds the creation export by name. Returns false
// if either step fails, and every mode then returns early.
bool load_runtime() {
  std::wstring dll = runtime_dll();
  check_version_resource(dll);
  runtime = LoadLibraryW(dll.c_str());
  if (!runtime) {
    fail("cannot load " + utf8(dll));
    return false;
  }
  create_environment = reinterpret_cast<Export>(reinterpret_cast<void*>(GetProcAddress(runtime, "CreateWebViewEnvironmentWithOptionsInternal")));
  expect(create_environment != nullptr, "the creation export");
  return create_environment != nullptr;
}

// A fixed folder in the temp directory, created if needed; the export logs whether it existed, and
// make_environment expects it did.
std::wstring user_data_folder() {
  wchar_t buf[MAX_PATH];
  GetTempPathW(MAX_PATH, buf);
  std::wstring folder = std::wstring(buf) + L"fake-selftest-data";
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

// What a creation completion handler received: whether it ran, its error code, and the object with
// the reference the handler added.
struct Created {
  bool invoked = false;
  HRESULT error = S_OK;
  void* object = nullptr;
};

// A completion handler that keeps what it received (and a reference to the object) in `into`.
template <Name Iface>
void* recording_handler(Created& into) {
  // The handler keeps a pointer to `into`, so `into` must outlive it; both callers pass a static.
  Created* to = &into;
  return handler<Iface>(std::function<HRESULT(HRESULT, void*)>([to](HRESULT e, void* obj) {
    to->invoked = true;
    to->error = e;
    to->object = obj;
    // Takes a reference of its own so the object stays usable after Invoke returns; the caller
    // releases it.
    if (obj) add_ref(obj);
    return S_OK;
  }));
}

// `check` and `runtime_type` are the export's checkRunningInstance and runtimeType (0: installed).
void* make_environment(Options* options, HRESULT want_error, HRESULT want_export = S_OK, bool check = true,
                       int runtime_type = 0) {
  // Static, because the handler keeps its address; it is reset so one creation's results never
  // carry into the next.
  static Created env;
  env = {};
  void* h = recording_handler<"ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler">(env);
  std::wstring folder = user_data_folder();
  // The export is called directly, not through `call`, so the counter is raised here to keep
  // Handler::invoke's check in force.
  ++calls_active;
  HRESULT hr = create_environment(check, runtime_type, folder.c_str(), options ? &options->parts[0] : nullptr, h);
  --calls_active;
  expect_hr(hr, want_export, "the creation export's own result");
  expect(!env.invoked, "the environment handler is not invoked inside the export");
  auto lines = drain();
  bool logged = false;
  for (auto& l : lines) {
    if (l.value("call", "") != "CreateWebViewEnvironmentWithOptionsInternal") continue;
    logged = true;
    // In the log, object arguments appear as "object" and a null options pointer as null.
    Json args = Json::array({check, runtime_type, utf8(folder), options ? Json("object") : Json(nullptr), "object"});
    expect(l["args"] == args, "export logged with its arguments: " + l["args"].dump());
    expect(l.value("userDataFolderExists", false), "the export saw the user data folder");
    expect(l.value("apartment", "") == "STA", "the export saw a single-threaded apartment");
  }
  expect(logged, "the export call was logged");
  if (FAILED(want_export)) {
    pump_for(300);  // nothing may arrive
    expect(!env.invoked, "no handler after a failed export");
    return nullptr;
  }
  // On a timeout, env.invoked stays false, and the error and object checks below report against
  // the reset values.
  pump_until([] { return env.invoked; }, 5000, "the environment");
  expect_hr(env.error, want_error, "environment error code");
  expect((env.object != nullptr) == SUCCEEDED(want_error), "environment object delivered on success only");
  return env.object;
}

// Creates a controller on `container`, directly or through a ControllerOptions object. It checks
// that the handler comes only from the queue and has `want_error`. Returns the controller with the
// caller's reference, or null.
void* make_controller(void* env, bool with_options, HRESULT want_error) {
  static Created ctl;
  ctl = {};
  void* h = recording_handler<"ICoreWebView2CreateCoreWebView2ControllerCompletedHandler">(ctl);
  if (with_options) {
    void* env10 = query(env, "ICoreWebView2Environment10");
    void* opts = nullptr;
    // The options object is made, set and read back through `checked`, so each call must reach the
    // right slot with the logged arguments.
    checked<"ICoreWebView2Environment10", "CreateCoreWebView2ControllerOptions">(env10, Json::array(), &opts);
    checked<"ICoreWebView2ControllerOptions", "put_IsInPrivateModeEnabled">(opts, Json::array({false}), FALSE);
    BOOL in_private = TRUE;
    checked<"ICoreWebView2ControllerOptions", "get_IsInPrivateModeEnabled">(opts, Json::array(), &in_private);
    expect(!in_private, "in-private mode reads back off");
    // The parent window appears in the log as its numeric handle value.
    Json args = Json::array({reinterpret_cast<std::uintptr_t>(container), "object", "object"});
    // The options and the interface pointer are released right after the call; the runtime keeps
    // whatever references it needs.
    checked<"ICoreWebView2Environment10", "CreateCoreWebView2ControllerWithOptions">(env10, args, container, opts, h);
    release(opts);
    release(env10);
  } else {
    Json args = Json::array({reinterpret_cast<std::uintptr_t>(container), "object"});
    checked<"ICoreWebView2Environment", "CreateCoreWebView2Controller">(env, args, container, h);
  }
  expect(!ctl.invoked, "the controller handler is not invoked inside the call");
  pump_until([] { return ctl.invoked; }, 5000, "the controller");
  expect_hr(ctl.error, want_error, "controller error code");
  return ctl.object;
}

// ---- the full run --------------------------------------------------------------------------------

std::map<std::string, int> events;
// The address of every NavigationStarting in order; later handlers compare against the last one.
std::vector<std::wstring> navigations;

// Replaces the file with the text without its terminator. A file that cannot be opened is not
// reported, and the mode then waits in vain for its script.
void write_file(const std::wstring& path, const char* text) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(f, text, static_cast<DWORD>(strlen(text)), &written, nullptr);
  CloseHandle(f);
}

// The fake plays these steps after the first navigation, one JSON object per line; the line
// starting with # is a comment. Tracing them gives full's counts: Navigate plus two navigate steps
// is three NavigationStarting. The blocked one is cancelled, so two ContentLoading and three
// NavigationCompleted. There is one new window and two messages. Of three resources, only the two
// ipc.localhost ones pass the filters; the second is answered through a deferral. Then a lost
// focus, a wait, a mark and a close request.
void write_script(const std::wstring& path) {
  const char* script =
      "# played after the first navigation\n"
      "{\"navigate\": \"https://other.example/page\"}\n"
      "{\"navigate\": \"https://blocked.example/\"}\n"
      "{\"newWindow\": \"https://popup.example/\"}\n"
      "{\"webMessage\": \"{\\\"cmd\\\":\\\"x\\\"}\", \"source\": \"https://shop.test/\"}\n"
      "{\"webMessageJson\": {\"a\": 1}}\n"
      "{\"resource\": {\"method\": \"POST\", \"uri\": \"http://ipc.localhost/plugin%3Awindow%7Cstart_dragging\", "
      "\"headers\": {\"Content-Type\": \"application/json\", \"Origin\": \"https://shop.test\"}, \"body\": \"{\\\"a\\\":1}\"}}\n"
      "{\"resource\": {\"method\": \"GET\", \"uri\": \"https://cdn.example/x.png\"}}\n"
      "{\"delay\": 20, \"resource\": {\"method\": \"POST\", \"uri\": \"http://ipc.localhost/deferred\", \"bodyBase64\": \"/wA=\"}}\n"
      "{\"focus\": \"lost\"}\n"
      "{\"wait\": 30}\n"
      "{\"mark\": \"before-close\"}\n"
      "{\"closeRequest\": true}\n";
  write_file(path, script);
}

// The environment used to create responses, set before any request can arrive; on_resource and
// top_proc cannot reach it otherwise.
void* environment_for_responses = nullptr;

// A request answered later. It keeps a reference to the arguments and to the deferral until
// top_proc has answered.
struct Later {  // a request answered from a later message
  void* args;
  void* deferral;
};

// Handles the two requests that pass the ipc.localhost filter. It reads URI, method, body and
// headers, expects the FETCH context on each, and answers the dragging command at once. The
// deferred request is answered from a later message; any other URI is a failure, since no filter
// should let it through.
HRESULT on_resource(void*, void* args) {
  ++events["WebResourceRequested"];
  void* request = nullptr;
  call<"ICoreWebView2WebResourceRequestedEventArgs", "get_Request">(args, &request);
  wchar_t* s = nullptr;
  call<"ICoreWebView2WebResourceRequest", "get_Uri">(request, &s);
  std::wstring uri = take(s);
  call<"ICoreWebView2WebResourceRequest", "get_Method">(request, &s);
  std::wstring method = take(s);
  IStream* body = nullptr;
  call<"ICoreWebView2WebResourceRequest", "get_Content">(request, &body);
  std::string bytes;
  if (body) {
    char buf[256];
    ULONG got = 0;
    while (SUCCEEDED(body->Read(buf, sizeof buf, &got)) && got > 0) bytes.append(buf, got);
    body->Release();
  }
  void* headers = nullptr;
  call<"ICoreWebView2WebResourceRequest", "get_Headers">(request, &headers);
  int context = -1;
  call<"ICoreWebView2WebResourceRequestedEventArgs", "get_ResourceContext">(args, &context);
  expect(context == 8, "resource context FETCH");
  if (uri == L"http://ipc.localhost/plugin%3Awindow%7Cstart_dragging") {
    expect(method == L"POST", "request method");
    expect(bytes == "{\"a\":1}", "request body through get_Content");
    wchar_t* v = nullptr;
    expect_hr(call<"ICoreWebView2HttpRequestHeaders", "GetHeader">(headers, L"origin", &v), S_OK, "GetHeader");
    // The header was sent as "Origin"; asking for "origin" must find it, since header names ignore
    // case.
    expect(take(v) == L"https://shop.test", "header looked up without regard to case");
    BOOL has = TRUE;
    call<"ICoreWebView2HttpRequestHeaders", "Contains">(headers, L"X-Missing", &has);
    expect(!has, "Contains of a missing header");
    void* it = nullptr;
    call<"ICoreWebView2HttpRequestHeaders", "GetIterator">(headers, &it);
    std::vector<std::wstring> names;
    BOOL more = FALSE;
    // The iterator protocol: HasCurrentHeader first, then GetCurrentHeader and MoveNext until
    // MoveNext reports none left. The names must come in the order the script listed them.
    for (call<"ICoreWebView2HttpHeadersCollectionIterator", "get_HasCurrentHeader">(it, &more); more;
         call<"ICoreWebView2HttpHeadersCollectionIterator", "MoveNext">(it, &more)) {
      wchar_t *n = nullptr, *val = nullptr;
      call<"ICoreWebView2HttpHeadersCollectionIterator", "GetCurrentHeader">(it, &n, &val);
      names.push_back(take(n));
      take(val);
    }
    expect(names == std::vector<std::wstring>{L"Content-Type", L"Origin"}, "iterated request headers in order");
    release(it);
    // A 6-byte stream holding the JSON array ["ok"]; SHCreateMemStream copies the bytes, so the
    // literal need not outlive it.
    IStream* stream = SHCreateMemStream(reinterpret_cast<const BYTE*>("[\"ok\"]"), 6);
    void* response = nullptr;
    // The response headers are one string, CRLF between headers; one more header is appended
    // through the response's header object.
    call<"ICoreWebView2Environment", "CreateWebResourceResponse">(
        environment_for_responses, stream, 200, L"OK",
        L"Content-Type: application/json\r\nAccess-Control-Allow-Origin: *", &response);
    stream->Release();
    void* rh = nullptr;
    call<"ICoreWebView2WebResourceResponse", "get_Headers">(response, &rh);
    call<"ICoreWebView2HttpResponseHeaders", "AppendHeader">(rh, L"X-Extra", L"1");
    release(rh);
    expect_hr(call<"ICoreWebView2WebResourceRequestedEventArgs", "put_Response">(args, response), S_OK, "put_Response");
    release(response);
  } else if (uri == L"http://ipc.localhost/deferred") {
    expect(bytes == std::string("\xFF\0", 2), "binary request body");
    void* deferral = nullptr;
    call<"ICoreWebView2WebResourceRequestedEventArgs", "GetDeferral">(args, &deferral);
    // The args must outlive this handler, so a reference is taken here; top_proc releases it
    // together with the deferral.
    add_ref(args);
    // Answer later, from another message, as a program answering asynchronously would.
    auto* later = new Later{args, deferral};
    // Posted to the top window, so the answer comes from a later message after this handler has
    // returned.
    PostMessageW(top, WM_APP + 7, 0, reinterpret_cast<LPARAM>(later));
  } else {
    fail("a request that matched no filter reached the handler");
  }
  release(headers);
  release(request);
  return S_OK;
}

// Answers a deferred request from its own message. It creates a 500 response, sets it, completes
// the deferral (which must succeed once), then releases the references taken in on_resource. All
// other messages go to DefWindowProcW.
LRESULT CALLBACK top_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_APP + 7) {
    auto* later = reinterpret_cast<Later*>(lp);
    IStream* stream = SHCreateMemStream(reinterpret_cast<const BYTE*>("\x01\x02\xFF"), 3);
    void* response = nullptr;
    call<"ICoreWebView2Environment", "CreateWebResourceResponse">(environment_for_responses, stream, 500, L"Late",
                                                                  L"Content-Type: application/octet-stream", &response);
    stream->Release();
    call<"ICoreWebView2WebResourceRequestedEventArgs", "put_Response">(later->args, response);
    release(response);
    expect_hr(call<"ICoreWebView2Deferral", "Complete">(later->deferral), S_OK, "deferral Complete");
    release(later->deferral);
    release(later->args);
    delete later;
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// Subscribes through `checked`, which expects the handler logged as the only argument ("object");
// a zero token is reported as a failure.
template <Name Iface, Name Method>
void subscribe(void* obj, void* h) {
  EventRegistrationToken token{};
  checked<Iface, Method>(obj, Json::array({"object"}), h, &token);
  expect(token.value != 0, std::string(Method.view()) + " gave a token");
}

// BrowserProcessExited as the program's handler saw it.
struct Exit {
  int kind;
  UINT32 pid;
  ULONGLONG at;
};
std::vector<Exit> exits;
// Both kinds of handler append here, so a mode can check the order in which the two events came.
std::vector<std::string> happened;  // "failed" (ProcessFailed) and "exited" (BrowserProcessExited), in order
UINT32 browser_pid = 0;
// Taken right after the Close that should lead to the browser's exit, so the exit's delay can be
// measured from it.
ULONGLONG closed_at = 0;

// Records kind, process id and time for each exit. The modes expect kind 0 after a normal close
// and kind 1 after a crash.
void* exit_handler() {
  return handler<"ICoreWebView2BrowserProcessExitedEventHandler">(
      std::function<HRESULT(void*, void*)>([](void* sender, void* args) {
        expect(sender != nullptr, "BrowserProcessExited names its environment");
        int kind = -1;
        UINT32 pid = 0;
        expect_hr(call<"ICoreWebView2BrowserProcessExitedEventArgs", "get_BrowserProcessExitKind">(args, &kind), S_OK,
                  "get_BrowserProcessExitKind");
        expect_hr(call<"ICoreWebView2BrowserProcessExitedEventArgs", "get_BrowserProcessId">(args, &pid), S_OK,
                  "get_BrowserProcessId");
        exits.push_back({kind, pid, GetTickCount64()});
        happened.push_back("exited");
        return S_OK;
      }));
}

// The full run: options, environment, controller, settings, profile and every event handler,
// driven by the script written first. It ends with the close request, the browser's exit and the
// release of everything. With bad options it stops after checking how the runtime dealt with them.
void full(bool bad_options) {
  wchar_t script_path[MAX_PATH];
  GetTempPathW(MAX_PATH, script_path);
  std::wstring script = std::wstring(script_path) + L"fake-selftest-script.jsonl";
  write_script(script);
  // The script path is set in this process's environment before the runtime is loaded and the
  // environment made.
  SetEnvironmentVariableW(L"FAKE_WEBVIEW2_SCRIPT", script.c_str());
  if (!load_runtime()) return;
  // From here top_proc answers the deferred request's WM_APP + 7 on the top window.
  SetWindowLongPtrW(top, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(top_proc));

  Options* options = make_options(bad_options);
  void* env = make_environment(options, S_OK);
  if (!env) return;
  // Checks the runtime's "options" line: every value the getters give, all eight interfaces
  // answered, and problems listed exactly when the options misbehave.
  for (auto& l : seen) {
    if (l.value("call", "") != "options") continue;
    const Json& a = l["args"];
    expect(a["AdditionalBrowserArguments"] == utf8(options->arguments), "browser arguments read exactly: " + a["AdditionalBrowserArguments"].dump());
    expect(a["Language"] == "de-DE", "language read");
    expect(a["ReleaseChannels"] == 0x1F && a["ScrollBarStyle"] == 0 && a["AreBrowserExtensionsEnabled"] == false &&
               a["EnableTrackingPrevention"] == true && a["CustomSchemeRegistrations"] == Json::array(),
           "every options interface read: " + a.dump());
    for (const char* i : kOptionInterfaces) expect(a["interfaces"][i] == true, std::string("options interface ") + i);
    expect(l["problems"].empty() == !bad_options, "options problems: " + l["problems"].dump());
  }
  // Each successful opt_qi added one to the count; back at 1, the runtime has released every
  // options interface it took.
  expect(options->refs == 1, "the runtime released every options interface it queried");
  if (bad_options) return;  // the rest is the full run's

  environment_for_responses = env;
  void* controller = make_controller(env, true, S_OK);
  if (!controller) return;
  // The runtime's child window is found by its class name inside the parent.
  HWND child = FindWindowExW(container, nullptr, L"FakeWebView2Child", nullptr);
  expect(child != nullptr, "the runtime's child window inside the parent");
  expect(child && IsWindowVisible(child), "the child window is visible");
  // RevokeDragDrop succeeds only for a window with a registered drop target, so S_OK proves the
  // runtime registered one. It also removes that target.
  expect(child && RevokeDragDrop(child) == S_OK, "the runtime registered a drop target on its window");

  void* webview = nullptr;
  checked<"ICoreWebView2Controller", "get_CoreWebView2">(controller, Json::array(), &webview);
  checked<"ICoreWebView2", "get_BrowserProcessId">(webview, Json::array(), &browser_pid);
  expect(browser_pid != 0, "the web view names its browser process");
  void* env5 = query(env, "ICoreWebView2Environment5");
  // Subscribed before anything closes, since BrowserProcessExited follows the last Close at the
  // end of the run.
  subscribe<"ICoreWebView2Environment5", "add_BrowserProcessExited">(env5, exit_handler());
  release(env5);
  // Expected to run after MoveFocus below; the run later waits up to 3 s for it.
  subscribe<"ICoreWebView2Controller", "add_GotFocus">(controller, handler<"ICoreWebView2FocusChangedEventHandler">(
      std::function<HRESULT(void*, void*)>([](void*, void* args) {
        ++events["GotFocus"];
        expect(args == nullptr, "focus events carry no arguments");
        return S_OK;
      })));
  subscribe<"ICoreWebView2Controller", "add_LostFocus">(controller, handler<"ICoreWebView2FocusChangedEventHandler">(
      std::function<HRESULT(void*, void*)>([](void*, void*) {
        ++events["LostFocus"];
        return S_OK;
      })));
  checked<"ICoreWebView2Controller", "put_IsVisible">(controller, Json::array({true}), TRUE);
  RECT bounds{0, 0, 300, 200};
  checked<"ICoreWebView2Controller", "put_Bounds">(
      controller, Json::array({{{"left", 0}, {"top", 0}, {"right", 300}, {"bottom", 200}}}), bounds);
  RECT back{};
  checked<"ICoreWebView2Controller", "get_Bounds">(controller, Json::array(), &back);
  expect(EqualRect(&back, &bounds), "bounds read back");
  RECT cr{};
  GetClientRect(child, &cr);
  // The child window's client area must take the bounds' size, 300 by 200.
  expect(cr.right == 300 && cr.bottom == 200, "the child window follows the bounds");
  checked<"ICoreWebView2Controller", "MoveFocus">(controller, Json::array({0}), 0);
  checked<"ICoreWebView2Controller", "NotifyParentWindowPositionChanged">(controller, Json::array());
  void* controller4 = query(controller, "ICoreWebView2Controller4");
  checked<"ICoreWebView2Controller4", "put_AllowExternalDrop">(controller4, Json::array({false}), FALSE);
  BOOL drop = TRUE;
  checked<"ICoreWebView2Controller4", "get_AllowExternalDrop">(controller4, Json::array(), &drop);
  expect(!drop, "AllowExternalDrop reads back off");
  release(controller4);

  void* settings = nullptr;
  checked<"ICoreWebView2", "get_Settings">(webview, Json::array(), &settings);
  checked<"ICoreWebView2Settings", "put_IsStatusBarEnabled">(settings, Json::array({false}), FALSE);
  checked<"ICoreWebView2Settings", "put_AreDefaultContextMenusEnabled">(settings, Json::array({true}), TRUE);
  checked<"ICoreWebView2Settings", "put_IsZoomControlEnabled">(settings, Json::array({false}), FALSE);
  checked<"ICoreWebView2Settings", "put_AreDevToolsEnabled">(settings, Json::array({false}), FALSE);
  checked<"ICoreWebView2Settings", "put_IsScriptEnabled">(settings, Json::array({true}), TRUE);
  BOOL status = TRUE;
  checked<"ICoreWebView2Settings", "get_IsStatusBarEnabled">(settings, Json::array(), &status);
  expect(!status, "IsStatusBarEnabled reads back off");
  BOOL messages = FALSE;
  checked<"ICoreWebView2Settings", "get_IsWebMessageEnabled">(settings, Json::array(), &messages);
  expect(messages, "IsWebMessageEnabled defaults on");
  void* s4 = query(settings, "ICoreWebView2Settings4");
  checked<"ICoreWebView2Settings4", "put_IsGeneralAutofillEnabled">(s4, Json::array({true}), TRUE);
  void* s5 = query(settings, "ICoreWebView2Settings5");
  checked<"ICoreWebView2Settings5", "put_IsPinchZoomEnabled">(s5, Json::array({false}), FALSE);
  void* s6 = query(settings, "ICoreWebView2Settings6");
  checked<"ICoreWebView2Settings6", "put_IsSwipeNavigationEnabled">(s6, Json::array({false}), FALSE);
  void* s9 = query(settings, "ICoreWebView2Settings9");
  checked<"ICoreWebView2Settings9", "put_IsNonClientRegionSupportEnabled">(s9, Json::array({true}), TRUE);
  wchar_t* ua = nullptr;
  // The web view's user agent by default carries the runtime's version. It is read through the
  // Settings9 pointer, since the later settings interfaces extend the earlier ones.
  checked<"ICoreWebView2Settings2", "get_UserAgent">(s9, Json::array(), &ua);
  expect(take(ua).find(L"Edg/140.0.3415.0") != std::wstring::npos, "default user agent");
  // Releases the four extra settings interfaces; `settings` itself stays until the end of the run.
  for (void* p : {s4, s5, s6, s9}) release(p);

  void* webview13 = query(webview, "ICoreWebView2_13");
  void* profile = nullptr;
  checked<"ICoreWebView2_13", "get_Profile">(webview13, Json::array(), &profile);
  checked<"ICoreWebView2Profile", "put_PreferredColorScheme">(profile, Json::array({2}), 2);
  int scheme = 0;
  checked<"ICoreWebView2Profile", "get_PreferredColorScheme">(profile, Json::array(), &scheme);
  expect(scheme == 2, "preferred colour scheme reads back");
  release(profile);
  release(webview13);

  // Records each address and cancels the blocked one, so that navigation completes unsuccessfully
  // and never loads content.
  subscribe<"ICoreWebView2", "add_NavigationStarting">(webview, handler<"ICoreWebView2NavigationStartingEventHandler">(
      std::function<HRESULT(void*, void*)>([](void*, void* args) {
        wchar_t* uri = nullptr;
        call<"ICoreWebView2NavigationStartingEventArgs", "get_Uri">(args, &uri);
        navigations.push_back(take(uri));
        if (navigations.back() == L"https://blocked.example/")
          call<"ICoreWebView2NavigationStartingEventArgs", "put_Cancel">(args, TRUE);
        ++events["NavigationStarting"];
        return S_OK;
      })));
  subscribe<"ICoreWebView2", "add_ContentLoading">(webview, handler<"ICoreWebView2ContentLoadingEventHandler">(
      std::function<HRESULT(void*, void*)>([](void* sender, void*) {
        wchar_t* src = nullptr;
        call<"ICoreWebView2", "get_Source">(sender, &src);
        expect(take(src) == navigations.back(), "Source is the new address when content loads");
        ++events["ContentLoading"];
        return S_OK;
      })));
  subscribe<"ICoreWebView2", "add_NavigationCompleted">(webview, handler<"ICoreWebView2NavigationCompletedEventHandler">(
      std::function<HRESULT(void*, void*)>([](void*, void* args) {
        BOOL ok = FALSE;
        call<"ICoreWebView2NavigationCompletedEventArgs", "get_IsSuccess">(args, &ok);
        // Every navigation but the cancelled one must complete successfully.
        expect(ok == (navigations.back() != L"https://blocked.example/"), "navigation success");
        ++events["NavigationCompleted"];
        return S_OK;
      })));
  subscribe<"ICoreWebView2", "add_NewWindowRequested">(webview, handler<"ICoreWebView2NewWindowRequestedEventHandler">(
      std::function<HRESULT(void*, void*)>([](void*, void* args) {
        call<"ICoreWebView2NewWindowRequestedEventArgs", "put_Handled">(args, TRUE);
        ++events["NewWindowRequested"];
        return S_OK;
      })));
  // The script sends a string message first and a JSON message second. The post-increment makes
  // the first run see 0. A string must read both as a string and as its JSON encoding; a JSON
  // message must not read as a string.
  subscribe<"ICoreWebView2", "add_WebMessageReceived">(webview, handler<"ICoreWebView2WebMessageReceivedEventHandler">(
      std::function<HRESULT(void*, void*)>([](void*, void* args) {
        wchar_t* text = nullptr;
        HRESULT hr = call<"ICoreWebView2WebMessageReceivedEventArgs", "TryGetWebMessageAsString">(args, &text);
        wchar_t* json = nullptr;
        call<"ICoreWebView2WebMessageReceivedEventArgs", "get_WebMessageAsJson">(args, &json);
        wchar_t* source = nullptr;
        call<"ICoreWebView2WebMessageReceivedEventArgs", "get_Source">(args, &source);
        if (events["WebMessageReceived"]++ == 0) {
          expect(hr == S_OK && take(text) == L"{\"cmd\":\"x\"}", "a string message through TryGetWebMessageAsString");
          expect(take(json) == L"\"{\\\"cmd\\\":\\\"x\\\"}\"", "a string message as JSON");
          expect(take(source) == L"https://shop.test/", "message source");
        } else {
          expect(FAILED(hr), "TryGetWebMessageAsString refuses a JSON message");
          expect(take(json) == L"{\"a\":1}", "a JSON message as JSON");
          take(source);
        }
        return S_OK;
      })));
  subscribe<"ICoreWebView2", "add_WebResourceRequested">(webview, handler<"ICoreWebView2WebResourceRequestedEventHandler">(
      std::function<HRESULT(void*, void*)>(on_resource)));
  // Static, so the capture-less handler below can reach the controller.
  static void* closing = controller;
  // Closes the controller first and only then destroys its parent window; the opposite order is
  // what parent_first reports as an error.
  subscribe<"ICoreWebView2", "add_WindowCloseRequested">(webview, handler<"ICoreWebView2WindowCloseRequestedEventHandler">(
      std::function<HRESULT(void*, void*)>([](void*, void*) {
        ++events["WindowCloseRequested"];
        // The controller goes before its parent window, as the runtime needs.
        expect_hr(call<"ICoreWebView2Controller", "Close">(closing), S_OK, "Close");
        closed_at = GetTickCount64();
        DestroyWindow(container);
        return S_OK;
      })));

  // Static for the same reason; the completion handler stores the id it receives.
  static std::wstring script_id;
  checked<"ICoreWebView2", "AddScriptToExecuteOnDocumentCreated">(
      webview, Json::array({"window.__x = 1;", "object"}), L"window.__x = 1;",
      handler<"ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler">(
          std::function<HRESULT(HRESULT, const wchar_t*)>([](HRESULT hr, const wchar_t* id) {
            script_id = id ? id : L"";
            ++events["AddScriptCompleted"];
            // Returns the error code it received, so a failed addition shows as the handler's own
            // result.
            return hr;
          })));
  void* webview22 = query(webview, "ICoreWebView2_22");
  // The filter for every ipc.localhost request, with all source-kind bits set, logged as an
  // unsigned number.
  checked<"ICoreWebView2_22", "AddWebResourceRequestedFilterWithRequestSourceKinds">(
      webview22, Json::array({"http://ipc.localhost/*", 0, 0xFFFFFFFFu}), L"http://ipc.localhost/*", 0, 0xFFFFFFFFu);
  release(webview22);
  // A second filter, for a host that no script step requests, so it must never fire.
  checked<"ICoreWebView2", "AddWebResourceRequestedFilter">(webview, Json::array({"http://other.localhost/*", 0}),
                                                            L"http://other.localhost/*", 0);
  static std::wstring script_result;
  checked<"ICoreWebView2", "ExecuteScript">(
      webview, Json::array({"document.title", "object"}), L"document.title",
      handler<"ICoreWebView2ExecuteScriptCompletedHandler">(
          std::function<HRESULT(HRESULT, const wchar_t*)>([](HRESULT, const wchar_t* r) {
            script_result = r ? r : L"";
            return S_OK;
          })));
  // Starts the first navigation; the script's steps follow it. Its events must come from the queue
  // after Navigate returns.
  checked<"ICoreWebView2", "Navigate">(webview, Json::array({"https://shop.test/"}), L"https://shop.test/");
  expect(events["NavigationStarting"] == 0, "NavigationStarting does not run inside Navigate");
  // The run waits in turn for the script's end, the deferred response's log line and GotFocus.
  pump_until([] { return seen_event("scriptDone"); }, 20000, "the script to finish");
  pump_until(
      [] {
        for (auto& l : seen)
          if (l.value("event", "") == "WebResourceRequested" && l.value("deferred", false)) return true;
        return false;
      },
      5000, "the deferred response");
  pump_until([] { return events["GotFocus"] > 0; }, 3000, "GotFocus after MoveFocus");
  // The first script added in a session gets the id "fake-script-1".
  expect(script_id == L"fake-script-1", "AddScriptToExecuteOnDocumentCreated delivered an id");
  expect(script_result == L"null", "ExecuteScript delivered its result");
  // The counts follow the script: three navigations start, the cancelled one loads nothing, and
  // all three complete.
  expect(events["NavigationStarting"] == 3 && events["ContentLoading"] == 2 && events["NavigationCompleted"] == 3,
         "navigation events (starting, loading, completed): " + std::to_string(events["NavigationStarting"]) + " " +
             std::to_string(events["ContentLoading"]) + " " + std::to_string(events["NavigationCompleted"]));
  expect(events["NewWindowRequested"] == 1 && events["WebMessageReceived"] == 2 && events["LostFocus"] >= 1 &&
             events["WindowCloseRequested"] == 1,
         "new window, messages, focus and close request delivered");
  // The close request handler destroyed the container after closing the controller.
  expect(!IsWindow(container), "the close request handler destroyed the container");

  expect(seen_event("controllerClosed") && seen_event("childWindowDestroyed"), "Close destroyed the runtime's window");
  // Closing the last controller ends the browser process, and the handler must report its normal
  // exit with the web view's process id.
  pump_until([] { return exits.size() == 1; }, 5000, "BrowserProcessExited after the last Close");
  if (exits.size() == 1) {
    expect(exits[0].kind == 0, "the browser process ended normally");
    expect(exits[0].pid == browser_pid, "the exited browser process is the web view's");
  }

  using CanUnload = HRESULT(STDAPICALLTYPE*)();
  // The runtime must answer S_FALSE to DllCanUnloadNow: it stays loaded even with everything
  // released.
  auto can_unload = reinterpret_cast<CanUnload>(reinterpret_cast<void*>(GetProcAddress(runtime, "DllCanUnloadNow")));
  expect(can_unload && can_unload() == S_FALSE, "the runtime stays loaded");

  release(settings);
  release(webview);
  release(controller);
  release(env);
  // The creation references go last; if the runtime released all of its own, every handler is now
  // deleted.
  for (void* h : owned_handlers) release(h);
  expect(handlers_alive == 0, "the runtime released every handler (" + std::to_string(handlers_alive) + " left)");
}

// ---- failure modes -------------------------------------------------------------------------------

void environment_error() {
  // The export succeeds and the error comes through the handler. FAKE_WEBVIEW2_ENVIRONMENT_ERROR
  // is read with base 0, so "0x80070005" and a decimal value both parse; without it E_FAIL is
  // expected.
  if (!load_runtime()) return;
  HRESULT want = E_FAIL;
  wchar_t buf[32];
  if (GetEnvironmentVariableW(L"FAKE_WEBVIEW2_ENVIRONMENT_ERROR", buf, 32)) want = static_cast<HRESULT>(wcstoul(buf, nullptr, 0));
  make_environment(make_options(false), want);
}

// The controller's creation is expected to fail with E_FAIL through its handler, with no
// controller and no child window left behind.
void controller_error() {
  if (!load_runtime()) return;
  void* env = make_environment(make_options(false), S_OK);
  if (!env) return;
  void* c = make_controller(env, false, E_FAIL);
  expect(c == nullptr, "no controller on error");
  expect(FindWindowExW(container, nullptr, L"FakeWebView2Child", nullptr) == nullptr, "no child window on error");
  release(env);
}

// The export itself answers file-not-found; make_environment then checks that no handler arrives.
void export_error() {
  if (!load_runtime()) return;
  make_environment(make_options(false), S_OK, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

// Runs with FAKE_WEBVIEW2_LACK=Environment10,Controller4,Settings5..Settings9,WebView2_13,WebView2_22.
void lack() {
  // Each lacked interface must be refused by QueryInterface while the one just below it is still
  // offered.
  if (!load_runtime()) return;
  void* env = make_environment(make_options(false), S_OK);
  if (!env) return;
  query(env, "ICoreWebView2Environment10", E_NOINTERFACE);
  void* env9 = query(env, "ICoreWebView2Environment9");
  release(env9);
  void* controller = make_controller(env, false, S_OK);
  if (!controller) return;
  query(controller, "ICoreWebView2Controller4", E_NOINTERFACE);
  release(query(controller, "ICoreWebView2Controller3"));
  void* webview = nullptr;
  call<"ICoreWebView2Controller", "get_CoreWebView2">(controller, &webview);
  query(webview, "ICoreWebView2_13", E_NOINTERFACE);
  query(webview, "ICoreWebView2_22", E_NOINTERFACE);
  release(query(webview, "ICoreWebView2_12"));
  void* settings = nullptr;
  call<"ICoreWebView2", "get_Settings">(webview, &settings);
  release(query(settings, "ICoreWebView2Settings4"));
  for (const char* s : {"ICoreWebView2Settings5", "ICoreWebView2Settings6", "ICoreWebView2Settings7",
                        "ICoreWebView2Settings8", "ICoreWebView2Settings9"})
    query(settings, s, E_NOINTERFACE);
  // A program that skips QueryInterface and calls past what the runtime offers is caught.
  drain();
  // Calls a Settings9 slot on a settings object that refused Settings9. The runtime must answer
  // E_NOINTERFACE and log the call with an error.
  expect_hr(call<"ICoreWebView2Settings9", "put_IsNonClientRegionSupportEnabled">(settings, TRUE), E_NOINTERFACE,
            "a method of a lacked interface");
  bool logged = false;
  for (auto& l : drain()) logged = logged || l.contains("error");
  expect(logged, "the call of a lacked method is logged as an error");
  release(settings);
  release(webview);
  release(controller);
  release(env);
}

// Misuse the runtime the way a faulty program could; each must be logged, none may crash.
void misuse() {
  // Three deliberate misuses follow: an extra Release, a call on the released object, and a call
  // from another thread. Each must come back as one error line; the main function does not count
  // these errors as failures in this mode.
  if (!load_runtime()) return;
  void* env = make_environment(make_options(false), S_OK);
  if (!env) return;
  void* env10 = query(env, "ICoreWebView2Environment10");
  void* options = nullptr;
  call<"ICoreWebView2Environment10", "CreateCoreWebView2ControllerOptions">(env10, &options);
  release(options);
  // Drains first, so only the misuses' lines are counted below.
  drain();
  release(options);  // one Release too many
  call<"ICoreWebView2ControllerOptions", "put_IsInPrivateModeEnabled">(options, FALSE);  // use after release
  // The capture-less lambda is the thread procedure; it returns the call's HRESULT as the thread's
  // exit code.
  HANDLE t = CreateThread(
      nullptr, 0,
      [](void* e) -> DWORD {
        void* o = nullptr;
        return static_cast<DWORD>(call<"ICoreWebView2Environment10", "CreateCoreWebView2ControllerOptions">(e, &o));
      },
      env10, 0, nullptr);
  // Waits up to 5 s; the exit code read next is the call's result.
  WaitForSingleObject(t, 5000);
  DWORD code = 0;
  GetExitCodeThread(t, &code);
  CloseHandle(t);
  // A call from a thread other than the environment's must answer RPC_E_WRONG_THREAD.
  expect_hr(static_cast<HRESULT>(code), RPC_E_WRONG_THREAD, "a call from another thread");
  int errors = 0;
  for (auto& l : drain()) errors += l.contains("error");
  expect(errors == 3, "three misuses logged as errors, got " + std::to_string(errors));
  release(env10);
  release(env);
}

// Error lines (no "call") logged since `from` (an index into `seen`), by their text.
std::vector<std::string> errors_since(size_t from) {
  drain();
  std::vector<std::string> out;
  for (size_t i = from; i < seen.size(); ++i)
    if (seen[i].contains("error") && !seen[i].contains("call")) out.push_back(seen[i]["error"].get<std::string>());
  return out;
}

// The three objects of a basic session; each stays null if it could not be made.
struct Session {
  void* env = nullptr;
  void* controller = nullptr;
  void* webview = nullptr;
};

// Loads the runtime and makes an environment, a controller and its web view. It stops at the first
// failure and returns what it has; callers check the member they need.
Session open_session() {
  Session s;
  if (!load_runtime()) return s;
  s.env = make_environment(make_options(false), S_OK);
  if (!s.env) return s;
  s.controller = make_controller(s.env, false, S_OK);
  if (s.controller) call<"ICoreWebView2Controller", "get_CoreWebView2">(s.controller, &s.webview);
  return s;
}

// Releases the session and every handler created so far, then expects none alive. The list is
// cleared so later releases cannot repeat these.
void close_session(Session& s) {
  release(s.webview);
  release(s.controller);
  release(s.env);
  for (void* h : owned_handlers) release(h);
  owned_handlers.clear();
  expect(handlers_alive == 0, "the runtime released every handler (" + std::to_string(handlers_alive) + " left)");
}

// Calls on the controller and the web view after Close are refused and reported; the parent
// window destroyed after Close is not.
void after_close() {
  Session s = open_session();
  if (!s.webview) return;
  expect_hr(call<"ICoreWebView2Controller", "Close">(s.controller), S_OK, "Close");
  drain();
  // The lines after this mark belong to the two calls made after Close.
  size_t mark = seen.size();
  // After Close, controller and web view calls answer HRESULT_FROM_WIN32(ERROR_INVALID_STATE),
  // printed as 0x8007139F.
  expect_hr(call<"ICoreWebView2Controller", "put_IsVisible">(s.controller, TRUE), HRESULT_FROM_WIN32(ERROR_INVALID_STATE),
            "a controller call after Close");
  wchar_t* source = nullptr;
  expect_hr(call<"ICoreWebView2", "get_Source">(s.webview, &source), HRESULT_FROM_WIN32(ERROR_INVALID_STATE),
            "a web view call after Close");
  CoTaskMemFree(source);
  drain();
  std::vector<std::string> refused;
  // Each call line after the mark must say "refused": "closed", in call order.
  for (size_t i = mark; i < seen.size(); ++i)
    if (seen[i].contains("call")) refused.push_back(seen[i].value("refused", ""));
  expect(refused == std::vector<std::string>{"closed", "closed"}, "calls after Close are logged as refused");
  expect(errors_since(mark) == std::vector<std::string>{"a call after Close", "a call after Close"},
         "each call after Close is reported as an error");
  mark = seen.size();
  // Destroying the parent after Close is the proper order, so no error may follow.
  DestroyWindow(container);
  pump_for(100);
  expect(errors_since(mark).empty(), "the parent window destroyed after Close is no error");
  close_session(s);
}

// The parent window destroyed while the controller is open is reported; Close still works.
void parent_first() {
  Session s = open_session();
  if (!s.controller) return;
  drain();
  size_t mark = seen.size();
  DestroyWindow(container);
  pump_for(100);
  expect(errors_since(mark) == std::vector<std::string>{"the controller's parent window was destroyed before Close"},
         "the parent window destroyed before Close is reported");
  mark = seen.size();
  expect_hr(call<"ICoreWebView2Controller", "Close">(s.controller), S_OK, "Close after the parent window went");
  expect(errors_since(mark).empty(), "Close itself is no error then");
  close_session(s);
}

// Deferrals completed twice or released without Complete are reported; a request that ends with
// no response is marked unanswered, and is no error.
void deferrals() {
  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  std::wstring path = std::wstring(tmp) + L"fake-selftest-deferrals.jsonl";
  const char* script =
      "{\"resource\": {\"uri\": \"http://ipc.localhost/twice\"}}\n"
      "{\"resource\": {\"uri\": \"http://ipc.localhost/dropped\"}}\n"
      "{\"resource\": {\"uri\": \"http://ipc.localhost/unanswered\"}}\n";
  write_file(path, script);
  SetEnvironmentVariableW(L"FAKE_WEBVIEW2_SCRIPT", path.c_str());
  Session s = open_session();
  if (!s.webview) return;
  environment_for_responses = s.env;
  // The filter and the subscription come before Navigate, since the script's requests follow the
  // first navigation.
  call<"ICoreWebView2", "AddWebResourceRequestedFilter">(s.webview, L"http://ipc.localhost/*", 0);
  EventRegistrationToken token{};
  call<"ICoreWebView2", "add_WebResourceRequested">(
      s.webview,
      handler<"ICoreWebView2WebResourceRequestedEventHandler">(std::function<HRESULT(void*, void*)>([](void*, void* args) {
        void* request = nullptr;
        call<"ICoreWebView2WebResourceRequestedEventArgs", "get_Request">(args, &request);
        wchar_t* uri = nullptr;
        call<"ICoreWebView2WebResourceRequest", "get_Uri">(request, &uri);
        std::wstring u = take(uri);
        release(request);
        // The unanswered request takes no deferral and sets no response.
        if (u.ends_with(L"/unanswered")) return S_OK;
        void* deferral = nullptr;
        call<"ICoreWebView2WebResourceRequestedEventArgs", "GetDeferral">(args, &deferral);
        if (u.ends_with(L"/twice")) {
          void* response = nullptr;
          // A 204 response with no body stream and no headers.
          call<"ICoreWebView2Environment", "CreateWebResourceResponse">(environment_for_responses, nullptr, 204,
                                                                        L"No Content", L"", &response);
          call<"ICoreWebView2WebResourceRequestedEventArgs", "put_Response">(args, response);
          release(response);
          expect_hr(call<"ICoreWebView2Deferral", "Complete">(deferral), S_OK, "deferral Complete");
          expect_hr(call<"ICoreWebView2Deferral", "Complete">(deferral), HRESULT_FROM_WIN32(ERROR_INVALID_STATE),
                    "a second Complete is refused");
        }
        // For /twice this releases a completed deferral; for /dropped it releases one that was
        // never completed, which is the reported misuse.
        release(deferral);  // for /dropped: without Complete
        return S_OK;
      })),
      &token);
  call<"ICoreWebView2", "Navigate">(s.webview, L"https://shop.test/");
  pump_until([] { return seen_event("scriptDone"); }, 10000, "the script to finish");
  expect(errors_since(0) == std::vector<std::string>{"a deferral was completed twice",
                                                     "a deferral was released without Complete"},
         "misused deferrals are reported");
  expect_hr(call<"ICoreWebView2Controller", "Close">(s.controller), S_OK, "Close");
  close_session(s);
}

// The parent window destroyed while the controller is being created: the creation ends with
// E_ABORT, and the handler runs inside that DestroyWindow, as documented.
void creation_aborted() {
  if (!load_runtime()) return;
  void* env = make_environment(make_options(false), S_OK);
  if (!env) return;
  // Statics, so the capture-less handler below can record into them.
  static int invoked = 0;
  static HRESULT error = S_OK;
  static void* controller = nullptr;
  void* h = handler<"ICoreWebView2CreateCoreWebView2ControllerCompletedHandler">(
      std::function<HRESULT(HRESULT, void*)>([](HRESULT e, void* obj) {
        ++invoked;
        error = e;
        controller = obj;
        return S_OK;
      }));
  expect_hr(call<"ICoreWebView2Environment", "CreateCoreWebView2Controller">(env, container, h), S_OK,
            "CreateCoreWebView2Controller");
  // The runtime's window must already be in the parent when the call returns; destroying the
  // parent destroys it too.
  expect(FindWindowExW(container, nullptr, L"FakeWebView2Child", nullptr) != nullptr,
         "the runtime's window is in the parent before the call returns");
  // Raised by hand, so Handler::invoke accepts the call documented to come inside DestroyWindow.
  in_dispatch = true;  // the one handler documented to run inside a call of the program's
  DestroyWindow(container);
  in_dispatch = false;
  expect(invoked == 1, "the completion handler ran before DestroyWindow returned");
  expect_hr(error, E_ABORT, "the creation was aborted");
  expect(controller == nullptr, "no controller after an aborted creation");
  // Nothing may follow from the queue: the aborted creation completes exactly once.
  pump_for(200);
  expect(invoked == 1, "the aborted creation completes once");
  release(env);
  for (void* o : owned_handlers) release(o);
  owned_handlers.clear();
  expect(handlers_alive == 0, "the runtime released the handler");
}

// BrowserProcessExited after the last controller closes, FAKE_WEBVIEW2_BROWSER_EXIT_DELAY
// milliseconds later or never; a new controller binds a new browser process, whose exit reaches
// the same handler (here through the controller's final Release instead of Close).
void browser_exit() {
  wchar_t buf[32] = L"";
  GetEnvironmentVariableW(L"FAKE_WEBVIEW2_BROWSER_EXIT_DELAY", buf, 32);
  bool never = std::wstring(buf) == L"never";
  // Parsed in base 10.
  ULONGLONG delay = buf[0] && !never ? wcstoul(buf, nullptr, 10) : 50;
  Session s = open_session();
  if (!s.webview) return;
  call<"ICoreWebView2", "get_BrowserProcessId">(s.webview, &browser_pid);
  void* env5 = query(s.env, "ICoreWebView2Environment5");
  EventRegistrationToken token{};
  call<"ICoreWebView2Environment5", "add_BrowserProcessExited">(env5, exit_handler(), &token);
  expect_hr(call<"ICoreWebView2Controller", "Close">(s.controller), S_OK, "Close");
  closed_at = GetTickCount64();
  if (never) {
    pump_for(static_cast<DWORD>(600));
    expect(exits.empty(), "the browser process never exits");
    release(env5);
    close_session(s);
    return;
  }
  // The wait allows the delay plus 5 s.
  pump_until([] { return !exits.empty(); }, static_cast<DWORD>(delay + 5000), "BrowserProcessExited");
  if (exits.empty()) return;
  // Allows 20 ms of timer slack. With a delay of 50, an exit 35 ms after Close passes (35 + 20 ≥
  // 50), and one after 25 ms fails.
  expect(exits[0].at - closed_at + 20 >= delay, "BrowserProcessExited not before the delay: " +
                                                   std::to_string(exits[0].at - closed_at) + " ms");
  expect(exits[0].kind == 0 && exits[0].pid == browser_pid, "normal exit of the web view's browser process");

  // A new controller on the same environment after the exit must bind a new browser process with
  // its own id.
  void* second = make_controller(s.env, false, S_OK);
  if (!second) return;
  void* webview = nullptr;
  call<"ICoreWebView2Controller", "get_CoreWebView2">(second, &webview);
  UINT32 pid = 0;
  call<"ICoreWebView2", "get_BrowserProcessId">(webview, &pid);
  expect(pid != 0 && pid != browser_pid, "a new browser process for the new controller");
  release(webview);
  // No Close here: the last Release must close the controller and lead to the second exit.
  release(second);  // the final Release closes it
  pump_until([] { return exits.size() == 2; }, static_cast<DWORD>(delay + 5000), "the second BrowserProcessExited");
  if (exits.size() == 2) expect(exits[1].pid == pid, "the handler hears the new browser process's exit");
  call<"ICoreWebView2Environment5", "remove_BrowserProcessExited">(env5, token);
  release(env5);
  close_session(s);
}

// The program lets go of the environment before the browser process exits: the event cannot be
// raised, and is logged as not delivered.
void environment_released() {
  Session s = open_session();
  if (!s.controller) return;
  void* env5 = query(s.env, "ICoreWebView2Environment5");
  EventRegistrationToken token{};
  call<"ICoreWebView2Environment5", "add_BrowserProcessExited">(env5, exit_handler(), &token);
  release(env5);
  // std::exchange nulls s.env, so close_session does not release the environment a second time.
  release(std::exchange(s.env, nullptr));
  expect_hr(call<"ICoreWebView2Controller", "Close">(s.controller), S_OK, "Close");
  pump_until([] { return seen_event("BrowserProcessExited"); }, 5000, "the browser process to exit");
  expect(exits.empty(), "no environment left to raise BrowserProcessExited");
  close_session(s);
}

// ---- process failures, runtime updates, creations made again ------------------------------------

// What each case's script plays after the first navigation.
struct RecoveryCase {
  const char* name;
  const char* script;
};
// One script per recovery case, played after the first navigation. kind 0 is a browser process
// failure, which the fake raises on every live web view together with BrowserProcessExited, by
// default ProcessFailed first. "order": "exitedFirst" swaps them. kind 1 is a renderer exit that
// leaves an error page; two kind 2 steps are two unresponsive reports. The update step sets a new
// version. failNextCreate fails the next environment once and the next two controllers; 2147500037
// is E_FAIL (0x80004005) in decimal.
const RecoveryCase kRecoveryCases[] = {
    {"browser-failed-first",
     "{\"processFailed\": {\"kind\": 0, \"reason\": 3, \"exitCode\": -1073741819}}\n"
     "{\"awaitWebView\": 2}\n{\"webMessage\": \"to the new page\"}\n"},
    {"browser-exited-first",
     "{\"processFailed\": {\"kind\": 0, \"reason\": 3, \"exitCode\": 5, \"order\": \"exitedFirst\"}}\n"
     "{\"awaitWebView\": 2}\n{\"webMessage\": \"to the new page\"}\n"},
    {"renderer", "{\"processFailed\": {\"kind\": 1, \"reason\": 3, \"exitCode\": 9}}\n"},
    {"unresponsive", "{\"processFailed\": {\"kind\": 2, \"reason\": 1}}\n{\"processFailed\": {\"kind\": 2, \"reason\": 1}}\n"},
    {"update", "{\"newBrowserVersion\": \"141.0.3500.7\"}\n"},
    {"fail-create",
     "{\"failNextCreate\": {\"what\": \"environment\", \"hr\": \"0x80070005\", \"count\": 1}}\n"
     "{\"failNextCreate\": {\"what\": \"controller\", \"hr\": 2147500037, \"count\": 2}}\n"},
};

// ProcessFailed as the program's handler saw it, with everything ICoreWebView2ProcessFailedEventArgs2 tells.
struct Failure {
  void* sender;
  int kind, reason, exit_code;
  std::string description;
  HRESULT frames;
};
std::vector<Failure> failures_seen;
// The sender of each WebMessageReceived, to check which web view the script's steps reached.
std::vector<void*> messages_to;  // the web view each WebMessageReceived came from
int versions_seen = 0;

// Reads kind through the first args interface, and reason, exit code and description through
// ICoreWebView2ProcessFailedEventArgs2. The fake's description for kind 1 is "renderer".
void* failure_handler() {
  return handler<"ICoreWebView2ProcessFailedEventHandler">(std::function<HRESULT(void*, void*)>([](void* sender, void* args) {
    Failure f{sender, -1, -1, 0, "", S_OK};
    call<"ICoreWebView2ProcessFailedEventArgs", "get_ProcessFailedKind">(args, &f.kind);
    void* args2 = query(args, "ICoreWebView2ProcessFailedEventArgs2");
    call<"ICoreWebView2ProcessFailedEventArgs2", "get_Reason">(args2, &f.reason);
    call<"ICoreWebView2ProcessFailedEventArgs2", "get_ExitCode">(args2, &f.exit_code);
    wchar_t* text = nullptr;
    call<"ICoreWebView2ProcessFailedEventArgs2", "get_ProcessDescription">(args2, &text);
    f.description = utf8(take(text));
    void* frames = nullptr;
    // Only the result is kept; the collection, if any, is released at once.
    f.frames = call<"ICoreWebView2ProcessFailedEventArgs2", "get_FrameInfosForFailedProcess">(args2, &frames);
    release(frames);
    release(args2);
    failures_seen.push_back(f);
    happened.push_back("failed");
    return S_OK;
  }));
}

void* message_handler() {
  return handler<"ICoreWebView2WebMessageReceivedEventHandler">(std::function<HRESULT(void*, void*)>([](void* sender, void*) {
    messages_to.push_back(sender);
    return S_OK;
  }));
}

void* version_handler() {
  return handler<"ICoreWebView2NewBrowserVersionAvailableEventHandler">(std::function<HRESULT(void*, void*)>([](void*, void*) {
    ++versions_seen;
    return S_OK;
  }));
}

// Answers the version, or the failure code in hex, so a refused call can be compared with hex of
// the expected error.
std::string version_of(void* env) {
  wchar_t* v = nullptr;
  HRESULT hr = call<"ICoreWebView2Environment", "get_BrowserVersionString">(env, &v);
  return SUCCEEDED(hr) ? utf8(take(v)) : hex(hr);
}

// Counts every NavigationCompleted in the whole history, so waits compare a count taken before a
// navigation with one taken after.
int completed_navigations() {
  drain();
  int n = 0;
  for (const auto& l : seen) n += l.value("event", "") == "NavigationCompleted";
  return n;
}

// After the browser process failed: every call but letting go answers ERROR_INVALID_STATE, with
// no error line; a new environment, controller and web view work, and the script's next page
// steps reach the new web view.
void browser_crash(Session& s, void* env5, EventRegistrationToken failed_token, EventRegistrationToken exit_token,
                   bool exited_first) {
  pump_until([] { return happened.size() >= 2; }, 5000, "ProcessFailed and BrowserProcessExited");
  // 50 ms more, so an extra event would show in `happened`.
  pump_for(50);
  auto want = exited_first ? std::vector<std::string>{"exited", "failed"} : std::vector<std::string>{"failed", "exited"};
  expect(happened == want, "the order of ProcessFailed and BrowserProcessExited");
  expect(!exits.empty() && exits[0].kind == 1 && exits[0].pid == browser_pid, "a FAILED exit of the web view's browser process");
  expect(!failures_seen.empty() && failures_seen[0].kind == 0 && failures_seen[0].sender == s.webview,
         "ProcessFailed kind 0 on the web view");
  drain();
  size_t mark = seen.size();
  const HRESULT invalid = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  // put_IsVisible, get_Source and get_BrowserVersionString must be refused; the remove calls and
  // Close must be allowed.
  expect_hr(call<"ICoreWebView2Controller", "put_IsVisible">(s.controller, TRUE), invalid, "a controller call after the crash");
  wchar_t* source = nullptr;
  expect_hr(call<"ICoreWebView2", "get_Source">(s.webview, &source), invalid, "a web view call after the crash");
  CoTaskMemFree(source);
  expect(version_of(s.env) == hex(invalid), "an environment call after the crash");
  expect_hr(call<"ICoreWebView2", "remove_ProcessFailed">(s.webview, failed_token), S_OK, "remove_ProcessFailed after the crash");
  expect_hr(call<"ICoreWebView2Environment5", "remove_BrowserProcessExited">(env5, exit_token), S_OK,
            "remove_BrowserProcessExited after the crash");
  expect_hr(call<"ICoreWebView2Controller", "Close">(s.controller), S_OK, "Close after the crash");
  drain();
  std::vector<std::string> refused;
  for (size_t i = mark; i < seen.size(); ++i)
    if (seen[i].contains("call")) refused.push_back(seen[i].value("refused", ""));
  // Six call lines in call order: the three refused ones say "crashed", and the three allowed ones
  // carry no "refused".
  expect(refused == std::vector<std::string>{"crashed", "crashed", "crashed", "", "", ""},
         "calls after the crash refused quietly, letting go allowed");
  expect(errors_since(mark).empty(), "no error line for calls after a crash");

  void* env = make_environment(make_options(false), S_OK);
  void* controller = env ? make_controller(env, false, S_OK) : nullptr;
  void* webview = nullptr;
  if (controller) call<"ICoreWebView2Controller", "get_CoreWebView2">(controller, &webview);
  if (!webview) return;
  UINT32 pid = 0;
  call<"ICoreWebView2", "get_BrowserProcessId">(webview, &pid);
  expect(pid != 0 && pid != browser_pid, "the new environment's own browser process");
  EventRegistrationToken token{};
  call<"ICoreWebView2", "add_WebMessageReceived">(webview, message_handler(), &token);
  call<"ICoreWebView2", "Navigate">(webview, L"https://shop.test/again");
  pump_until([] { return !messages_to.empty(); }, 5000, "the script's message after the new web view");
  // The script's message step after the crash must reach the newest web view.
  expect(messages_to.size() == 1 && messages_to[0] == webview, "the script's page steps act on the newest web view");
  call<"ICoreWebView2Controller", "Close">(controller);
  pump_until([] { return seen_event("scriptDone"); }, 5000, "the script's end");
  pump_for(300);
  // The fake's teardown after a crash raises the generation of the browser, which cancels any exit
  // still pending; the old pid's BrowserProcessExited must appear exactly once.
  int exits_of_old = 0;
  for (const auto& l : seen)
    exits_of_old += l.value("event", "") == "BrowserProcessExited" && l.value("pid", 0u) == browser_pid;
  expect(exits_of_old == 1, "the crashed browser process exits once: " + std::to_string(exits_of_old));
  for (void* o : {webview, controller, env}) release(o);
}

// Writes the case's script, opens a session with ProcessFailed, BrowserProcessExited,
// NewBrowserVersionAvailable and message handlers, navigates, and checks what the case should
// cause.
void recovery(const std::string& name) {
  const RecoveryCase* c = nullptr;
  for (const auto& r : kRecoveryCases)
    if (name == r.name) c = &r;
  // fail returns void, so its call can be returned from this void function.
  if (!c) return fail("unknown recovery case " + name);
  wchar_t dir[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  std::wstring path = std::wstring(dir) + L"fake-selftest-recovery.jsonl";
  write_file(path, c->script);
  SetEnvironmentVariableW(L"FAKE_WEBVIEW2_SCRIPT", path.c_str());

  Session s = open_session();
  if (!s.webview) return;
  call<"ICoreWebView2", "get_BrowserProcessId">(s.webview, &browser_pid);
  EventRegistrationToken failed_token{}, exit_token{}, version_token{}, message_token{};
  checked<"ICoreWebView2", "add_ProcessFailed">(s.webview, Json::array({"object"}), failure_handler(), &failed_token);
  void* env5 = query(s.env, "ICoreWebView2Environment5");
  call<"ICoreWebView2Environment5", "add_BrowserProcessExited">(env5, exit_handler(), &exit_token);
  checked<"ICoreWebView2Environment", "add_NewBrowserVersionAvailable">(s.env, Json::array({"object"}), version_handler(),
                                                                         &version_token);
  call<"ICoreWebView2", "add_WebMessageReceived">(s.webview, message_handler(), &message_token);
  call<"ICoreWebView2", "Navigate">(s.webview, L"https://shop.test/");

  // True once the case has closed the controller itself, so it is not closed again at the end.
  bool closed = false;
  if (name.starts_with("browser-")) {
    browser_crash(s, env5, failed_token, exit_token, name == "browser-exited-first");
  } else if (name == "renderer") {
    pump_until([] { return seen_event("errorPage"); }, 5000, "the error page");
    expect(failures_seen.size() == 1 && failures_seen[0].kind == 1 && failures_seen[0].reason == 3 &&
               failures_seen[0].exit_code == 9 && failures_seen[0].description == "renderer",
           "ProcessFailed's arguments for a renderer exit");
    // FrameInfosForFailedProcess is accepted either as not implemented or as a collection.
    expect(failures_seen.size() == 1 && (failures_seen[0].frames == E_NOTIMPL || failures_seen[0].frames == S_OK),
           "FrameInfosForFailedProcess answers E_NOTIMPL or a collection");
    // The history's count before Reload; the wait below ends at the first NavigationCompleted
    // after it.
    int before = completed_navigations();
    expect_hr(checked<"ICoreWebView2", "Reload">(s.webview, Json::array()), S_OK, "Reload");
    pump_until([before] { return completed_navigations() > before; }, 5000, "the navigation of Reload");
    std::string reloaded;
    // Keeps the last completed navigation's address, which must be the address loaded before the
    // failure.
    for (const auto& l : seen)
      if (l.value("event", "") == "NavigationCompleted") reloaded = l.value("uri", "");
    expect(reloaded == "https://shop.test/", "Reload loads the last address again: " + reloaded);
  } else if (name == "unresponsive") {
    pump_until([] { return failures_seen.size() == 2; }, 5000, "two reports of an unresponsive renderer");
    for (const auto& f : failures_seen) expect(f.kind == 2 && f.reason == 1, "kind 2, reason UNRESPONSIVE");
    // Unresponsive reports do not mark the web view crashed, so its calls still work.
    expect_hr(call<"ICoreWebView2Controller", "put_IsVisible">(s.controller, TRUE), S_OK, "the web view still works");
  } else if (name == "update") {
    pump_until([] { return versions_seen == 1; }, 5000, "NewBrowserVersionAvailable");
    // The update changes what new environments get, not the running one's version.
    expect(version_of(s.env) == "140.0.3415.0", "a running environment keeps its version");
    // While the browser process runs, a new environment of its folder joins it and its version;
    // "To ensure the new version is used, your application must wait for the BrowserProcessExited event".
    void* joined = make_environment(make_options(false), S_OK);
    // Made while the old process still runs, the environment joins that process and takes its
    // version; the new version comes only after the old process has exited.
    expect(joined && version_of(joined) == "140.0.3415.0", "an environment made while the old process runs joins it");
    release(joined);
    call<"ICoreWebView2Controller", "Close">(s.controller);
    closed = true;
    pump_until([] { return !exits.empty(); }, 5000, "the old browser process to exit");
    void* env = make_environment(make_options(false), S_OK);
    expect(env && version_of(env) == "141.0.3500.7", "a new environment has the new version");
    release(env);
    using Query = HRESULT(STDAPICALLTYPE*)(const wchar_t*, wchar_t**);
    // The version query export answers the newest version once the update step has run.
    auto available = reinterpret_cast<Query>(reinterpret_cast<void*>(GetProcAddress(runtime, "GetAvailableCoreWebView2BrowserVersionString")));
    wchar_t* v = nullptr;
    expect(available && SUCCEEDED(available(nullptr, &v)) && utf8(take(v)) == "141.0.3500.7",
           "the version query answers the new version");
  } else if (name == "fail-create") {
    pump_until([] { return seen_event("scriptDone"); }, 5000, "the script");
    // The first environment after the steps fails with the script's 0x80070005, which is
    // HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED); the one after it succeeds. Then two controllers
    // fail and the third succeeds.
    expect(make_environment(make_options(false), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)) == nullptr, "an environment made to fail");
    void* env = make_environment(make_options(false), S_OK);
    if (!env) return;
    for (HRESULT want : {E_FAIL, E_FAIL, S_OK})
      if (void* ctl = make_controller(env, false, want)) release(ctl);
    release(env);
  }
  // The crash cases removed their handler and closed the controller already in browser_crash.
  if (!name.starts_with("browser-")) {
    call<"ICoreWebView2Environment5", "remove_BrowserProcessExited">(env5, exit_token);
    if (!closed) call<"ICoreWebView2Controller", "Close">(s.controller);
  }
  release(env5);
  close_session(s);
}

// Runs with FAKE_WEBVIEW2_OWN_TIME=1. The program's time, in its handler and between its calls, is
// not the runtime's own: the test reads the stamps of the lines.
void own_time() {
  if (!load_runtime()) return;
  static void* env = nullptr;
  void* h = handler<"ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler">(
      std::function<HRESULT(HRESULT, void*)>([](HRESULT, void* obj) {
        Sleep(300);
        if (obj) release(query(obj, "ICoreWebView2Environment5"));   // the runtime's again, within
        Sleep(300);
        env = obj;
        if (obj) add_ref(obj);
        return S_OK;
      }));
  std::wstring folder = user_data_folder();
  ++calls_active;
  // No options object this time: the export takes null.
  expect_hr(create_environment(true, 0, folder.c_str(), nullptr, h), S_OK, "the creation export");
  --calls_active;
  pump_until([] { return env != nullptr; }, 5000, "the environment");
  Sleep(300);
  if (env) release(query(env, "ICoreWebView2Environment5"));
  release(std::exchange(env, nullptr));
}

// ---- the runtime's harsher answers ----------------------------------------------------------------

void use_script(const wchar_t* name, const char* text) {
  wchar_t dir[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  std::wstring path = std::wstring(dir) + name;
  write_file(path, text);
  SetEnvironmentVariableW(L"FAKE_WEBVIEW2_SCRIPT", path.c_str());
}

// Event lines with this name from index `from` on.
std::vector<Json> lines_of(const std::string& event, size_t from = 0) {
  drain();
  std::vector<Json> out;
  for (size_t i = from; i < seen.size(); ++i)
    if (seen[i].value("event", "") == event) out.push_back(seen[i]);
  return out;
}

// The log's call lines of one method since `from`.
std::vector<Json> calls_of(const std::string& name, size_t from = 0) {
  drain();
  std::vector<Json> out;
  for (size_t i = from; i < seen.size(); ++i)
    if (seen[i].value("call", "") == name) out.push_back(seen[i]);
  return out;
}

// MoveFocus while the top-level window is minimised or disabled answers E_INVALIDARG, and the
// log line tells the program's answer.
struct FocusCase {
  const char* name;
  void (*before)();
  void (*after)();
  HRESULT want;
};
// The capture-less lambdas turn into the function pointers. Each case restores the window, and the
// last case checks that a restored, enabled window answers S_OK again.
const FocusCase kFocusCases[] = {
    {"normal", nullptr, nullptr, S_OK},
    {"minimised", [] { ShowWindow(top, SW_MINIMIZE); }, [] { ShowWindow(top, SW_RESTORE); },
     HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER)},
    {"disabled by a modal dialog", [] { EnableWindow(top, FALSE); }, [] { EnableWindow(top, TRUE); },
     HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER)},
    {"restored and enabled again", nullptr, nullptr, S_OK},
};

// For each case: prepare the window, call MoveFocus, then check the one call line. A failure's
// line carries "hr" in hex, for example "0x80070057" for the minimised case; a success carries no
// "hr".
void focus() {
  Session s = open_session();
  if (!s.controller) return;
  for (const auto& c : kFocusCases) {
    if (c.before) c.before();
    drain();
    size_t mark = seen.size();
    expect_hr(call<"ICoreWebView2Controller", "MoveFocus">(s.controller, 0), c.want, std::string("MoveFocus, ") + c.name);
    auto lines = calls_of("ICoreWebView2Controller.MoveFocus", mark);
    bool logged = lines.size() == 1 && (FAILED(c.want) ? lines[0].value("hr", "") == hex(c.want) : !lines[0].contains("hr"));
    expect(logged, std::string("MoveFocus's line tells the answer, ") + c.name);
    if (c.after) c.after();
  }
  call<"ICoreWebView2Controller", "Close">(s.controller);
  close_session(s);
}

// A document script runs only in documents created after its completion handler was delivered.
int scripts_completed = 0;
// The ids from each completion, in order; the waited case removes the first.
std::vector<std::wstring> script_ids;

// A completion handler that expects S_OK, then records the id and counts the completion.
void* script_handler() {
  return handler<"ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler">(
      std::function<HRESULT(HRESULT, const wchar_t*)>([](HRESULT hr, const wchar_t* id) {
        expect_hr(hr, S_OK, "the document script's completion");
        script_ids.push_back(id ? id : L"");
        ++scripts_completed;
        return S_OK;
      }));
}

// The documentScripts of each ContentLoading since `from`.
std::vector<int> scripts_per_document(size_t from = 0) {
  std::vector<int> out;
  for (const auto& l : lines_of("ContentLoading", from)) out.push_back(l.value("documentScripts", -1));
  return out;
}

// Starts a navigation and waits up to 5 s for one more NavigationCompleted than before.
void navigate_and_wait(void* webview, const wchar_t* uri) {
  int before = completed_navigations();
  call<"ICoreWebView2", "Navigate">(webview, uri);
  pump_until([before] { return completed_navigations() > before; }, 5000, "a navigation");
}

// Adds two document scripts. "at-once" navigates before their completions arrive: the first
// document gets none and the next gets both, {0, 2}. "waited" navigates only after both
// completions, then removes the first script, which gives {2, 1}.
void document_scripts(const std::string& name) {
  Session s = open_session();
  if (!s.webview) return;
  call<"ICoreWebView2", "AddScriptToExecuteOnDocumentCreated">(s.webview, L"window.a = 1;", script_handler());
  call<"ICoreWebView2", "AddScriptToExecuteOnDocumentCreated">(s.webview, L"window.b = 2;", script_handler());
  if (name == "at-once") {
    // Navigates without waiting: the first document is made before the scripts are ready.
    navigate_and_wait(s.webview, L"https://shop.test/");
    pump_until([] { return scripts_completed == 2; }, 5000, "the scripts' completions");
    drain();
    // Positions are stored as index + 1, so 0 stays "not found" and the order comparison needs
    // both found.
    size_t loading = 0, completed = 0;
    for (size_t i = 0; i < seen.size(); ++i) {
      if (seen[i].value("event", "") == "ContentLoading" && !loading) loading = i + 1;
      if (seen[i].value("event", "") == "AddScriptToExecuteOnDocumentCreatedCompleted" && !completed) completed = i + 1;
    }
    expect(loading && completed && loading < completed, "the first document was made before the scripts completed");
    navigate_and_wait(s.webview, L"https://shop.test/next");
    expect(scripts_per_document() == std::vector<int>{0, 2}, "scripts live only after their completion");
  } else if (name == "waited") {
    pump_until([] { return scripts_completed == 2; }, 5000, "the scripts' completions");
    navigate_and_wait(s.webview, L"https://shop.test/");
    expect_hr(call<"ICoreWebView2", "RemoveScriptToExecuteOnDocumentCreated">(s.webview, script_ids[0].c_str()), S_OK,
              "RemoveScriptToExecuteOnDocumentCreated");
    navigate_and_wait(s.webview, L"https://shop.test/next");
    expect(scripts_per_document() == std::vector<int>{2, 1}, "a program that waited has its scripts in the first document");
  } else {
    fail("unknown document-scripts case " + name);
  }
  // Both completions are logged in order with their ids, a zero error code and one handler each.
  auto completions = lines_of("AddScriptToExecuteOnDocumentCreatedCompleted");
  expect(completions.size() == 2 && completions[0]["id"] == "fake-script-1" && completions[1]["id"] == "fake-script-2" &&
             completions[0]["errorCode"] == "0x00000000" && completions[0]["handlers"] == 1,
         "the completions' event lines");
  call<"ICoreWebView2Controller", "Close">(s.controller);
  close_session(s);
}

// The hang step: ProcessFailed (unresponsive) every `every` ms on the newest web view, whose
// navigations stop after NavigationStarting, until it is closed; another web view is not hung.
void hang() {
  use_script(L"fake-selftest-hang.jsonl", "{\"hang\": {\"every\": 100}}\n{\"mark\": \"hung\"}\n");
  Session s = open_session();
  if (!s.webview) return;
  EventRegistrationToken token{};
  call<"ICoreWebView2", "add_ProcessFailed">(s.webview, failure_handler(), &token);
  call<"ICoreWebView2", "Navigate">(s.webview, L"https://shop.test/");
  pump_until([] { return seen_event("scriptDone"); }, 5000, "the hang step");
  pump_until([] { return failures_seen.size() >= 2; }, 5000, "repeated reports of the hang");
  for (const auto& f : failures_seen)
    expect(f.kind == 2 && f.reason == 1 && f.sender == s.webview, "ProcessFailed: unresponsive renderer on the hung web view");
  drain();
  size_t mark = seen.size();
  // Both calls are accepted. Within 400 ms both navigations log NavigationStarting and
  // navigationHung, but nothing after them, and the 100 ms reports go on.
  expect_hr(call<"ICoreWebView2", "Reload">(s.webview), S_OK, "Reload of the hung web view");
  expect_hr(call<"ICoreWebView2", "Navigate">(s.webview, L"https://shop.test/other"), S_OK, "Navigate of the hung web view");
  pump_for(400);
  expect(lines_of("NavigationStarting", mark).size() == 2 && lines_of("navigationHung", mark).size() == 2,
         "the hung web view's navigations start");
  expect(lines_of("SourceChanged", mark).empty() && lines_of("ContentLoading", mark).empty() &&
             lines_of("NavigationCompleted", mark).empty(),
         "the hung web view's navigations never load");
  expect(lines_of("ProcessFailed", mark).size() >= 2, "the reports go on after Reload");
  call<"ICoreWebView2Controller", "Close">(s.controller);
  // The fake's next timer tick sees the closed web view, logs hangStopped and schedules no more.
  pump_until([] { return seen_event("hangStopped"); }, 5000, "the hang's timer to stop");
  drain();
  mark = seen.size();
  void* second = make_controller(s.env, false, S_OK);
  void* webview = nullptr;
  if (second) call<"ICoreWebView2Controller", "get_CoreWebView2">(second, &webview);
  if (webview) navigate_and_wait(webview, L"https://shop.test/again");
  pump_for(300);
  expect(lines_of("ProcessFailed", mark).empty(), "no report after the hung web view was closed, none for another");
  expect(lines_of("NavigationCompleted", mark).size() == 1, "another web view is not hung");
  if (second) call<"ICoreWebView2Controller", "Close">(second);
  release(webview);
  release(second);
  close_session(s);
}

// Same-document navigations raise SourceChanged (not a new document) and HistoryChanged only;
// a navigation raises NavigationStarting, SourceChanged, ContentLoading, HistoryChanged,
// NavigationCompleted.
void same_document_navigations() {
  use_script(L"fake-selftest-same-document.jsonl",
             "{\"sameDocument\": \"https://shop.test/#cart\"}\n{\"sameDocument\": \"https://shop.test/cart\"}\n");
  Session s = open_session();
  if (!s.webview) return;
  // Statics, reachable from the capture-less handlers. `changes` holds IsNewDocument and Source
  // read inside SourceChanged.
  static std::vector<std::pair<bool, std::wstring>> changes;  // IsNewDocument, Source at that time
  static int history = 0;
  EventRegistrationToken token{};
  checked<"ICoreWebView2", "add_SourceChanged">(
      s.webview, Json::array({"object"}),
      handler<"ICoreWebView2SourceChangedEventHandler">(std::function<HRESULT(void*, void*)>([](void* sender, void* args) {
        BOOL is_new = FALSE;
        expect_hr(call<"ICoreWebView2SourceChangedEventArgs", "get_IsNewDocument">(args, &is_new), S_OK,
                  "get_IsNewDocument");
        wchar_t* source = nullptr;
        call<"ICoreWebView2", "get_Source">(sender, &source);
        // Source is read inside the handler, so the check below proves it already holds the new
        // address.
        changes.emplace_back(is_new != FALSE, take(source));
        return S_OK;
      })),
      &token);
  checked<"ICoreWebView2", "add_HistoryChanged">(
      s.webview, Json::array({"object"}),
      handler<"ICoreWebView2HistoryChangedEventHandler">(std::function<HRESULT(void*, void*)>([](void*, void* args) {
        expect(args == nullptr, "HistoryChanged carries no arguments");
        ++history;
        return S_OK;
      })),
      &token);
  call<"ICoreWebView2", "Navigate">(s.webview, L"https://shop.test/");
  pump_until([] { return seen_event("scriptDone"); }, 5000, "the same-document steps");
  std::vector<std::string> order;
  for (const auto& l : seen) {
    std::string e = l.value("event", "");
    if (e == "NavigationStarting" || e == "SourceChanged" || e == "ContentLoading" || e == "HistoryChanged" ||
        e == "NavigationCompleted")
      order.push_back(e + (e == "SourceChanged" ? (l.value("isNewDocument", false) ? "(new)" : "(same)") : ""));
  }
  expect(order == std::vector<std::string>{"NavigationStarting", "SourceChanged(new)", "ContentLoading", "HistoryChanged",
                                           "NavigationCompleted", "SourceChanged(same)", "HistoryChanged",
                                           "SourceChanged(same)", "HistoryChanged"},
         "the order of the navigation events");
  expect(changes == std::vector<std::pair<bool, std::wstring>>{{true, L"https://shop.test/"},
                                                               {false, L"https://shop.test/#cart"},
                                                               {false, L"https://shop.test/cart"}},
         "SourceChanged's IsNewDocument, with Source already the new address");
  expect(history == 3, "HistoryChanged for the document and each same-document navigation");
  wchar_t* source = nullptr;
  call<"ICoreWebView2", "get_Source">(s.webview, &source);
  expect(take(source) == L"https://shop.test/cart", "Source is the last same-document address");
  call<"ICoreWebView2Controller", "Close">(s.controller);
  close_session(s);
}

// A page's cross-origin fetch POST with custom headers: the preflight first, answered by the
// handler as each case says, and the POST only when that answer passes Chromium's check.
struct FetchCase {
  const char* name;
  const char* options;  // more members of the step's "fetch" object
  int status;
  const wchar_t* allow_origin;   // null: no such header
  const wchar_t* allow_headers;  // null: no such header
  bool posted;                   // the preflight passed and the POST reached the handler
  bool post_body = true;         // the POST's get_Content gives a stream
  bool origin_sent = true;
};
// Only a 2xx answer that allows the page's origin (or *) and both requested headers (or *) lets
// the POST through. "header-not-allowed" allows only content-type while x-cart-key is also
// requested; "other-origin" names another origin, "status" answers 403, "no-allow-origin" omits
// the header. The last two rows change the page's fetch through extra step options.
const FetchCase kFetchCases[] = {
    {"allowed", "", 204, L"https://shop.torvanel.com", L"Content-Type, X-Cart-Key", true},
    {"wildcards", "", 200, L"*", L"*", true},
    {"other-origin", "", 200, L"https://other.example", L"*", false},
    {"header-not-allowed", "", 200, L"https://shop.torvanel.com", L"content-type", false},
    {"status", "", 403, L"https://shop.torvanel.com", L"*", false},
    {"no-allow-origin", "", 200, nullptr, L"*", false},
    {"no-body-stream", ", \"bodyStream\": false", 200, L"*", L"*", true, false},
    {"no-origin", ", \"sendOrigin\": false", 200, L"https://shop.torvanel.com", L"*", true, true, false},
};
const FetchCase* fetch_case = nullptr;
int preflights = 0, posts = 0;

// A request header by name; nullopt when GetHeader fails, as for a header that is not there.
std::optional<std::wstring> request_header(void* request, const wchar_t* name) {
  void* headers = nullptr;
  call<"ICoreWebView2WebResourceRequest", "get_Headers">(request, &headers);
  wchar_t* v = nullptr;
  HRESULT hr = call<"ICoreWebView2HttpRequestHeaders", "GetHeader">(headers, name, &v);
  release(headers);
  if (FAILED(hr)) return std::nullopt;
  return take(v);
}

// Answers both requests of one fetch. The preflight gets the case's status and allow headers; the
// POST gets a JSON body and a wildcard origin. Each request's Origin header must match what the
// case sends.
HRESULT on_fetch_request(void*, void* args) {
  const FetchCase& c = *fetch_case;
  void* request = nullptr;
  call<"ICoreWebView2WebResourceRequestedEventArgs", "get_Request">(args, &request);
  wchar_t* m = nullptr;
  call<"ICoreWebView2WebResourceRequest", "get_Method">(request, &m);
  std::wstring method = take(m);
  // Non-null at first, so `body == nullptr` afterwards proves that get_Content itself cleared it
  // for the preflight.
  IStream* body = reinterpret_cast<IStream*>(1);
  HRESULT content = call<"ICoreWebView2WebResourceRequest", "get_Content">(request, &body);
  std::optional<std::wstring> origin = request_header(request, L"Origin");
  expect(origin.has_value() == c.origin_sent && (!origin || *origin == L"https://shop.torvanel.com"),
         std::string(c.name) + ": the Origin header of the " + utf8(method));
  std::wstring answer;
  int status = 200;
  if (method == L"OPTIONS") {
    ++preflights;
    expect(request_header(request, L"Access-Control-Request-Method") == std::optional<std::wstring>(L"POST"),
           "the preflight names the method");
    expect(request_header(request, L"Access-Control-Request-Headers") ==
               std::optional<std::wstring>(L"content-type,x-cart-key"),
           "the preflight names the non-safelisted headers, lower-cased, sorted");
    expect(content == S_OK && body == nullptr, "a preflight has no body");
    status = c.status;
    // Only the headers the case gives, each ending in CRLF.
    if (c.allow_origin) answer += std::wstring(L"Access-Control-Allow-Origin: ") + c.allow_origin + L"\r\n";
    if (c.allow_headers) answer += std::wstring(L"Access-Control-Allow-Headers: ") + c.allow_headers + L"\r\n";
  } else {
    ++posts;
    expect(method == L"POST", "the request after the preflight is the POST");
    expect(content == S_OK && (body != nullptr) == c.post_body, std::string(c.name) + ": the POST's body stream");
    expect(request_header(request, L"X-Cart-Key") == std::optional<std::wstring>(L"k"), "the page's own header");
    answer = L"Access-Control-Allow-Origin: *\r\nContent-Type: application/json";
  }
  if (body) body->Release();
  release(request);
  // The POST's response has the 2-byte body "{}", and the preflight's an empty stream.
  IStream* stream = SHCreateMemStream(reinterpret_cast<const BYTE*>("{}"), method == L"POST" ? 2 : 0);
  void* response = nullptr;
  call<"ICoreWebView2Environment", "CreateWebResourceResponse">(environment_for_responses, stream, status, L"",
                                                                answer.c_str(), &response);
  stream->Release();
  call<"ICoreWebView2WebResourceRequestedEventArgs", "put_Response">(args, response);
  release(response);
  return S_OK;
}

// Builds the fetch step from the case: the case's options are appended inside the "fetch" object,
// so "no-origin" adds `, "sendOrigin": false` before the closing braces.
void fetch(const std::string& name) {
  for (const auto& c : kFetchCases)
    if (name == c.name) fetch_case = &c;
  if (!fetch_case) return fail("unknown fetch case " + name);
  std::string step = "{\"fetch\": {\"uri\": \"http://ipc.localhost/cmd\", \"headers\": {\"Content-Type\": "
                     "\"application/json\", \"X-Cart-Key\": \"k\", \"Accept\": \"*/*\"}, \"body\": \"{\\\"a\\\":1}\"" +
                     std::string(fetch_case->options) + "}}\n";
  use_script(L"fake-selftest-fetch.jsonl", step.c_str());
  Session s = open_session();
  if (!s.webview) return;
  environment_for_responses = s.env;
  call<"ICoreWebView2", "AddWebResourceRequestedFilter">(s.webview, L"http://ipc.localhost/*", 0);
  EventRegistrationToken token{};
  call<"ICoreWebView2", "add_WebResourceRequested">(
      s.webview, handler<"ICoreWebView2WebResourceRequestedEventHandler">(std::function<HRESULT(void*, void*)>(on_fetch_request)),
      &token);
  call<"ICoreWebView2", "Navigate">(s.webview, L"https://shop.torvanel.com/");
  pump_until([] { return seen_event("scriptDone"); }, 5000, "the fetch");
  // Exactly one preflight reaches the handler, and one POST exactly when the case passes.
  expect(preflights == 1 && posts == (fetch_case->posted ? 1 : 0), name + ": the requests that reached the handler");
  auto report = lines_of("fetch");
  // The fake logs one "fetch" line whose "passed" must match the case.
  expect(report.size() == 1 && report[0]["passed"] == fetch_case->posted, name + ": the fetch's report");
  call<"ICoreWebView2Controller", "Close">(s.controller);
  close_session(s);
}

// An installed runtime: NewBrowserVersionAvailable; with the running-instance check, an
// environment of the same folder joins the running browser process (its id and version), one with
// other options fails, and one made after that process exited gets the newest version.
void running_instance() {
  use_script(L"fake-selftest-instances.jsonl", "{\"newBrowserVersion\": \"141.0.3500.7\"}\n");
  if (!load_runtime()) return;
  Options* options = make_options(false);
  void* first = make_environment(options, S_OK);
  if (!first) return;
  EventRegistrationToken token{};
  call<"ICoreWebView2Environment", "add_NewBrowserVersionAvailable">(first, version_handler(), &token);
  void* env5 = query(first, "ICoreWebView2Environment5");
  // The token variable is reused for both subscriptions; neither is removed.
  call<"ICoreWebView2Environment5", "add_BrowserProcessExited">(env5, exit_handler(), &token);
  void* controller = make_controller(first, false, S_OK);
  if (!controller) return;
  void* webview = nullptr;
  call<"ICoreWebView2Controller", "get_CoreWebView2">(controller, &webview);
  call<"ICoreWebView2", "get_BrowserProcessId">(webview, &browser_pid);
  navigate_and_wait(webview, L"https://shop.test/");
  pump_until([] { return versions_seen == 1; }, 5000, "NewBrowserVersionAvailable of an installed runtime");

  void* joined = make_environment(options, S_OK);
  expect(joined && version_of(joined) == "140.0.3415.0", "the joined environment reports the running version");
  void* second = joined ? make_controller(joined, false, S_OK) : nullptr;
  void* webview2 = nullptr;
  if (second) call<"ICoreWebView2Controller", "get_CoreWebView2">(second, &webview2);
  UINT32 pid = 0;
  if (webview2) call<"ICoreWebView2", "get_BrowserProcessId">(webview2, &pid);
  expect(pid == browser_pid, "the joined environment's web view runs in the same browser process");

  Options* other = make_options(false);
  other->language = L"fr-FR";
  expect(make_environment(other, HRESULT_FROM_WIN32(ERROR_INVALID_STATE)) == nullptr,
         "other options for a running browser process's folder fail");

  call<"ICoreWebView2Controller", "Close">(controller);
  if (second) call<"ICoreWebView2Controller", "Close">(second);
  // The shared process exits after both controllers close; an environment made 100 ms later starts
  // with the newest version.
  pump_until([] { return exits.size() >= 1; }, 5000, "the shared browser process to exit");
  pump_for(100);
  void* later = make_environment(options, S_OK);
  expect(later && version_of(later) == "141.0.3500.7", "an environment made after the exit gets the newest version");
  // Null entries are skipped by release, so a partly failed run can use the same cleanup.
  for (void* o : {webview2, second, joined, webview, controller, env5, first, later}) release(o);
  for (void* h : owned_handlers) release(h);
  owned_handlers.clear();
}

// A fixed-version runtime raises no NewBrowserVersionAvailable and keeps its own version.
void fixed_update() {
  use_script(L"fake-selftest-fixed.jsonl", "{\"newBrowserVersion\": \"141.0.3500.7\"}\n");
  if (!load_runtime()) return;
  void* env = make_environment(make_options(false), S_OK, S_OK, true, 1);
  if (!env) return;
  EventRegistrationToken token{};
  call<"ICoreWebView2Environment", "add_NewBrowserVersionAvailable">(env, version_handler(), &token);
  void* controller = make_controller(env, false, S_OK);
  void* webview = nullptr;
  if (controller) call<"ICoreWebView2Controller", "get_CoreWebView2">(controller, &webview);
  if (!webview) return;
  call<"ICoreWebView2", "Navigate">(webview, L"https://shop.test/");
  pump_until([] { return seen_event("scriptDone"); }, 5000, "the update step");
  pump_for(100);
  expect(versions_seen == 0, "no NewBrowserVersionAvailable for a fixed-version runtime");
  call<"ICoreWebView2Controller", "Close">(controller);
  void* again = make_environment(make_options(false), S_OK, S_OK, false, 1);
  expect(again && version_of(again) == "140.0.3415.0", "a fixed-version folder keeps its version");
  for (void* o : {again, webview, controller, env}) release(o);
  for (void* h : owned_handlers) release(h);
  owned_handlers.clear();
}


// ---- a harsher creation ---------------------------------------------------------------------------

unsigned env_number(const wchar_t* name) {
  wchar_t buf[32] = L"";
  GetEnvironmentVariableW(name, buf, 32);
  return static_cast<unsigned>(wcstoul(buf, nullptr, 10));
}

// Keeps the session's browser process id and registers the handlers that record its failure and
// exit (in `happened`); returns the environment's ICoreWebView2Environment5, to be released.
void* watch_browser_process(Session& s) {
  call<"ICoreWebView2", "get_BrowserProcessId">(s.webview, &browser_pid);
  EventRegistrationToken token{};
  void* env5 = query(s.env, "ICoreWebView2Environment5");
  call<"ICoreWebView2Environment5", "add_BrowserProcessExited">(env5, exit_handler(), &token);
  call<"ICoreWebView2", "add_ProcessFailed">(s.webview, failure_handler(), &token);
  return env5;
}

// FAKE_WEBVIEW2_SCRIPT_DELAY: the completion of a document script comes that much later, from the
// queue like every completion.
void script_delay() {
  const ULONGLONG delay = env_number(L"FAKE_WEBVIEW2_SCRIPT_DELAY");
  Session s = open_session();
  if (!s.webview) return;
  ULONGLONG added = GetTickCount64();
  call<"ICoreWebView2", "AddScriptToExecuteOnDocumentCreated">(s.webview, L"window.a = 1;", script_handler());
  pump_until([] { return scripts_completed == 1; }, static_cast<DWORD>(delay + 5000), "the delayed completion");
  ULONGLONG waited = GetTickCount64() - added;
  expect(waited + 20 >= delay, "the completion came after the delay: " + std::to_string(waited) + " ms");
  call<"ICoreWebView2Controller", "Close">(s.controller);
  close_session(s);
}

// FAKE_WEBVIEW2_CRASH_AT_SCRIPT=2: the second web view's browser process fails right after its
// first document script was added; that script's completion never comes, and the web view refuses
// calls as after any crash. The first web view's script completes as usual.
void crash_at_script() {
  const bool exited_first = [] {
    wchar_t buf[32] = L"";
    GetEnvironmentVariableW(L"FAKE_WEBVIEW2_CRASH_ORDER", buf, 32);
    return std::wstring(buf) == L"exitedFirst";
  }();
  Session s = open_session();
  if (!s.webview) return;
  void* env5 = watch_browser_process(s);
  call<"ICoreWebView2", "AddScriptToExecuteOnDocumentCreated">(s.webview, L"window.a = 1;", script_handler());
  pump_until([] { return scripts_completed == 1; }, 5000, "the first web view's script");

  void* controller = make_controller(s.env, false, S_OK);
  void* webview = nullptr;
  if (controller) call<"ICoreWebView2Controller", "get_CoreWebView2">(controller, &webview);
  if (!webview) return;
  expect_hr(call<"ICoreWebView2", "AddScriptToExecuteOnDocumentCreated">(webview, L"window.b = 2;", script_handler()), S_OK,
            "the second web view's first script is accepted");
  // The crash comes from the queue: the rest of this turn still reaches a working web view.
  EventRegistrationToken token{};
  // The crash is posted to the queue, so this call in the same turn still reaches a working web
  // view.
  expect_hr(call<"ICoreWebView2", "add_ProcessFailed">(webview, failure_handler(), &token), S_OK,
            "a call right after the script, before the crash");
  expect(happened.empty(), "no handler inside AddScriptToExecuteOnDocumentCreated");
  // Three events: the fake raises ProcessFailed on each live web view in one message and
  // BrowserProcessExited in another, in the order asked for.
  pump_until([] { return happened.size() == 3; }, 5000, "ProcessFailed on both web views and BrowserProcessExited");
  pump_for(300);
  auto want = exited_first ? std::vector<std::string>{"exited", "failed", "failed"}
                           : std::vector<std::string>{"failed", "failed", "exited"};
  expect(happened == want, "the crash's events in the order asked for");
  expect(exits.size() == 1 && exits[0].kind == 1 && exits[0].pid == browser_pid, "a FAILED exit of the browser process");
  for (const auto& f : failures_seen) expect(f.kind == 0, "ProcessFailed of kind BROWSER_PROCESS_EXITED");
  expect(scripts_completed == 1, "the crashed web view's script completion never comes");
  wchar_t* source = nullptr;
  expect_hr(call<"ICoreWebView2", "get_Source">(webview, &source), HRESULT_FROM_WIN32(ERROR_INVALID_STATE),
            "a call on the crashed web view");
  CoTaskMemFree(source);
  call<"ICoreWebView2Controller", "Close">(controller);
  call<"ICoreWebView2Controller", "Close">(s.controller);
  release(webview);
  release(controller);
  release(env5);
  close_session(s);
}

// ---- a shopper's PC ---------------------------------------------------------------------------------

// Key messages reaching the runtime's window, as the program's handler sees them and answers.
struct KeyCase {
  const char* name;
  UINT msg;
  UINT key;
  LPARAM lparam;
  bool handle;  // the program's handler sets Handled
  int kind;     // COREWEBVIEW2_KEY_EVENT_KIND
};
// Each case's lParam is checked by on_key against the physical key status bit by bit, so a new
// case needs only the message, key, lParam and kind.
const KeyCase kKeyCases[] = {
    {"F5 down", WM_KEYDOWN, VK_F5, 0x003F0001, false, 0},
    {"A up", WM_KEYUP, 'A', static_cast<LPARAM>(0xC01E0001u), false, 1},
    {"Alt+F4 not handled", WM_SYSKEYDOWN, VK_F4, 0x203E0001, false, 2},
    {"Alt+F4 handled", WM_SYSKEYDOWN, VK_F4, 0x203E0001, true, 2},
    {"Alt+Space not handled", WM_SYSKEYDOWN, VK_SPACE, 0x20390001, false, 2},
    {"Alt up", WM_SYSKEYUP, VK_MENU, static_cast<LPARAM>(0xC0380001u), false, 3},
};
const KeyCase* key_case = nullptr;
// COREWEBVIEW2_PHYSICAL_KEY_STATUS, declared here as a program declares it.
struct KeyStatus {
  UINT32 RepeatCount, ScanCode;
  BOOL IsExtendedKey, IsMenuKeyDown, WasKeyDown, IsKeyReleased;
};
int keys_seen = 0;

// Checks kind, key and lParam against the case, and splits lParam as Windows key messages do. Bits
// 0-15 are the repeat count and 16-23 the scan code. Bits 29, 30 and 31 give menu key down, was
// down and released. It sets Handled when the case asks, and reads it back.
HRESULT on_key(void* sender, void* args) {
  const KeyCase& c = *key_case;
  ++keys_seen;
  int kind = -1, lparam = 0;
  UINT key = 0;
  call<"ICoreWebView2AcceleratorKeyPressedEventArgs", "get_KeyEventKind">(args, &kind);
  call<"ICoreWebView2AcceleratorKeyPressedEventArgs", "get_VirtualKey">(args, &key);
  call<"ICoreWebView2AcceleratorKeyPressedEventArgs", "get_KeyEventLParam">(args, &lparam);
  KeyStatus status{};
  call<"ICoreWebView2AcceleratorKeyPressedEventArgs", "get_PhysicalKeyStatus">(args, &status);
  const auto bits = static_cast<std::uint32_t>(c.lparam);
  expect(sender != nullptr && kind == c.kind && key == c.key && lparam == static_cast<int>(bits),
         std::string(c.name) + ": kind, key and lParam");
  expect(status.RepeatCount == (bits & 0xFFFF) && status.ScanCode == ((bits >> 16) & 0xFF) &&
             (status.IsMenuKeyDown != FALSE) == (((bits >> 29) & 1) != 0) &&
             (status.WasKeyDown != FALSE) == (((bits >> 30) & 1) != 0) &&
             (status.IsKeyReleased != FALSE) == (((bits >> 31) & 1) != 0),
         std::string(c.name) + ": the physical key status is the lParam's");
  if (c.handle) call<"ICoreWebView2AcceleratorKeyPressedEventArgs", "put_Handled">(args, TRUE);
  // Starts at the opposite of the expected value, so a get_Handled that writes nothing fails the
  // check.
  BOOL handled = !c.handle;
  call<"ICoreWebView2AcceleratorKeyPressedEventArgs", "get_Handled">(args, &handled);
  expect((handled != FALSE) == c.handle, std::string(c.name) + ": Handled reads back");
  return S_OK;
}

// Whatever the handler answers, no key goes on to DefWindowProc: an Alt+F4 that did would close
// this program's top-level window.
void keys() {
  Session s = open_session();
  if (!s.webview) return;
  call<"ICoreWebView2Controller", "put_Bounds">(s.controller, RECT{0, 0, 400, 300});
  HWND child = FindWindowExW(container, nullptr, L"FakeWebView2Child", nullptr);
  expect(child != nullptr, "the runtime's window is found by its class");
  EventRegistrationToken token{};
  checked<"ICoreWebView2Controller", "add_AcceleratorKeyPressed">(
      s.controller, Json::array({"object"}),
      handler<"ICoreWebView2AcceleratorKeyPressedEventHandler">(std::function<HRESULT(void*, void*)>(on_key)), &token);
  for (const auto& c : kKeyCases) {
    key_case = &c;
    int before = keys_seen;
    PostMessageW(child, c.msg, c.key, c.lparam);
    pump_until([before] { return keys_seen > before; }, 5000, std::string("AcceleratorKeyPressed, ") + c.name);
    pump_for(150);
    expect(IsWindow(top) && IsWindowVisible(top), std::string(c.name) + ": the top-level window is still there");
  }
  // remove_AcceleratorKeyPressed logs the token's numeric value as its one argument.
  checked<"ICoreWebView2Controller", "remove_AcceleratorKeyPressed">(s.controller, Json::array({token.value}), token);
  drain();
  size_t mark = seen.size();
  PostMessageW(child, WM_SYSKEYDOWN, VK_F4, 0x203E0001);
  // With no handler, the runtime still logs AcceleratorKeyPressed, which marks the key's arrival.
  pump_until([mark] { return !lines_of("AcceleratorKeyPressed", mark).empty(); }, 5000, "a key with no handler");
  pump_for(150);
  expect(IsWindow(top), "a key with no handler goes no further either");
  call<"ICoreWebView2Controller", "Close">(s.controller);
  close_session(s);
}

// Minimised: IsVisible hides and shows the runtime's window; ICoreWebView2_19 keeps its memory
// target level, or is not offered at all (`lacking`).
void minimised(const std::string& name) {
  Session s = open_session();
  if (!s.webview) return;
  call<"ICoreWebView2Controller", "put_Bounds">(s.controller, RECT{0, 0, 400, 300});
  HWND child = FindWindowExW(container, nullptr, L"FakeWebView2Child", nullptr);
  for (BOOL visible : {FALSE, TRUE}) {
    checked<"ICoreWebView2Controller", "put_IsVisible">(s.controller, Json::array({visible != FALSE}), visible);
    // Starts opposite to the value set, so an unwritten read fails.
    BOOL read = !visible;
    call<"ICoreWebView2Controller", "get_IsVisible">(s.controller, &read);
    expect(read == visible && (IsWindowVisible(child) != FALSE) == (visible != FALSE),
           std::string("IsVisible ") + (visible ? "shows" : "hides") + " the runtime's window");
  }
  if (name == "lacking") {
    expect(query(s.webview, "ICoreWebView2_19", E_NOINTERFACE) == nullptr, "an older runtime has no ICoreWebView2_19");
  } else {
    void* wv19 = query(s.webview, "ICoreWebView2_19");
    if (wv19) {
      int level = -1;
      checked<"ICoreWebView2_19", "get_MemoryUsageTargetLevel">(wv19, Json::array(), &level);
      expect(level == 0, "the level starts NORMAL");
      expect_hr(checked<"ICoreWebView2_19", "put_MemoryUsageTargetLevel">(wv19, Json::array({1}), 1), S_OK, "LOW");
      call<"ICoreWebView2_19", "get_MemoryUsageTargetLevel">(wv19, &level);
      expect(level == 1, "the level reads back LOW");
      expect_hr(call<"ICoreWebView2_19", "put_MemoryUsageTargetLevel">(wv19, 2), E_INVALIDARG, "a level that is none");
      release(wv19);
    }
  }
  call<"ICoreWebView2Controller", "Close">(s.controller);
  close_session(s);
}

// The session's end: the runtime's hidden top-level window hears WM_QUERYENDSESSION (sent here, or
// by `wineboot --end-session` from the test once the page has loaded), ends the browser process
// as a crash, and consents. Sent here, the session then goes on, and a new environment works;
// from wineboot, Wine ends this process once it answered WM_ENDSESSION, wherever it was.
void session_end(const std::string& how) {
  Session s = open_session();
  if (!s.webview) return;
  void* env5 = watch_browser_process(s);
  HWND window = FindWindowW(L"FakeWebView2Session", nullptr);
  expect(window != nullptr && !IsWindowVisible(window) && GetParent(window) == nullptr,
         "the runtime's session window is a hidden top-level window");
  if (how == "sent") {
    // The handlers must not run inside SendMessage: the answer TRUE comes first, the events later
    // from the queue.
    LRESULT answer = SendMessageW(window, WM_QUERYENDSESSION, 0, 0);
    expect(answer == TRUE, "the runtime consents to the session's end");
    expect(happened.empty(), "no handler inside WM_QUERYENDSESSION");
  } else {
    navigate_and_wait(s.webview, L"https://shop.test/");  // the test's cue to end the session
  }
  pump_until([] { return happened.size() == 2; }, 30000, "ProcessFailed and BrowserProcessExited");
  expect(happened == std::vector<std::string>{"failed", "exited"}, "the browser process ends as a crash");
  expect(exits.size() == 1 && exits[0].kind == 1 && exits[0].pid == browser_pid, "a FAILED exit of the browser process");
  if (how == "sent") SendMessageW(window, WM_ENDSESSION, FALSE, 0);
  else pump_until([] { return seen_event("endSession"); }, 30000, "WM_ENDSESSION after the question");
  call<"ICoreWebView2Controller", "Close">(s.controller);
  void* env = make_environment(make_options(false), S_OK);
  void* controller = env ? make_controller(env, false, S_OK) : nullptr;
  UINT32 pid = 0;
  void* webview = nullptr;
  if (controller) call<"ICoreWebView2Controller", "get_CoreWebView2">(controller, &webview);
  if (webview) call<"ICoreWebView2", "get_BrowserProcessId">(webview, &pid);
  expect(pid != 0 && pid != browser_pid, "a new environment after the session went on has a browser process of its own");
  if (controller) call<"ICoreWebView2Controller", "Close">(controller);
  for (void* o : {webview, controller, env, env5}) release(o);
  close_session(s);
}

// Navigations made to fail (FAKE_WEBVIEW2_FAIL_NAVIGATIONS from the launch, or the failNavigations
// step): whoever starts them, each is reported as the runtime reports a network failure, with the
// error page committed at the attempted address; the next one loads.
struct Outcome {
  std::wstring source;  // Source when NavigationCompleted was raised
  bool success;
  int status;
};
std::vector<Outcome> outcomes;

// Records success, WebErrorStatus and the web view's Source at the moment of completion.
HRESULT on_completed(void* sender, void* args) {
  BOOL success = FALSE;
  int status = -1;
  call<"ICoreWebView2NavigationCompletedEventArgs", "get_IsSuccess">(args, &success);
  call<"ICoreWebView2NavigationCompletedEventArgs", "get_WebErrorStatus">(args, &status);
  wchar_t* source = nullptr;
  call<"ICoreWebView2", "get_Source">(sender, &source);
  outcomes.push_back({take(source), success != FALSE, status});
  return S_OK;
}

void fail_navigations(const std::string& name) {
  int status = 12;  // CANNOT_CONNECT
  if (name == "step") {
    status = 7;  // TIMEOUT
    use_script(L"fake-selftest-fail-navigations.jsonl",
               "{\"failNavigations\": {\"count\": 2, \"status\": 7}}\n{\"navigate\": \"https://shop.test/page\"}\n");
  } else if (name != "option") {
    return fail("unknown fail-navigations case " + name);
  }
  Session s = open_session();
  if (!s.webview) return;
  EventRegistrationToken token{};
  call<"ICoreWebView2", "add_NavigationCompleted">(
      s.webview, handler<"ICoreWebView2NavigationCompletedEventHandler">(std::function<HRESULT(void*, void*)>(on_completed)),
      &token);
  if (name == "option") {
    navigate_and_wait(s.webview, L"https://shop.test/");  // the launch's first navigation
  } else {
    call<"ICoreWebView2", "Navigate">(s.webview, L"https://shop.test/");
    pump_until([] { return seen_event("scriptDone"); }, 5000, "the page's own navigation");
  }
  int before = completed_navigations();
  call<"ICoreWebView2", "Reload">(s.webview);
  pump_until([before] { return completed_navigations() > before; }, 5000, "the reload");
  navigate_and_wait(s.webview, L"https://shop.test/again");
  std::vector<Outcome> want;
  if (name == "option")
    want = {{L"https://shop.test/", false, status}, {L"https://shop.test/", false, status},
            {L"https://shop.test/again", true, 0}};
  else
    want = {{L"https://shop.test/", true, 0}, {L"https://shop.test/page", false, status},
            {L"https://shop.test/page", false, status}, {L"https://shop.test/again", true, 0}};
  bool same = outcomes.size() == want.size();
  for (size_t i = 0; same && i < want.size(); ++i)
    same = outcomes[i].source == want[i].source && outcomes[i].success == want[i].success && outcomes[i].status == want[i].status;
  expect(same, name + ": each navigation's outcome, with Source the attempted address");
  // Each ContentLoading carries isErrorPage. It must be true for the failures, which are every
  // load except /again and, in "step", the first navigation (id 1).
  for (const auto& l : lines_of("ContentLoading"))
    expect(l.value("isErrorPage", false) == (l.value("uri", "") != "https://shop.test/again" &&
                                             !(name == "step" && l.value("navigationId", 0) == 1)),
           "the error page is committed for each failure: " + l.dump());
  call<"ICoreWebView2Controller", "Close">(s.controller);
  close_session(s);
}

}  // namespace

// Chooses a mode, sets up the log reader, an STA and the windows, and runs it. Afterwards any
// error line in the log counts as a failure, except in the modes that provoke errors on purpose.
// Exit 0 means no failures, 1 means failures, and 2 means a setup problem.
int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "full";
  // Ends at once with the status given, writing nothing: what Wine sometimes does to a start, for
  // the harness's test of its retry.
  if (mode == "exit") return argc > 2 ? atoi(argv[2]) : 0;
  wchar_t buf[1024];
  DWORD n = GetEnvironmentVariableW(L"FAKE_WEBVIEW2_LOG", buf, 1024);
  // A zero means the variable is missing, and 1024 or more means it did not fit the buffer.
  if (n == 0 || n >= 1024) {
    fprintf(stderr, "FAKE_WEBVIEW2_LOG is not set\n");
    return 2;
  }
  log_path.assign(buf, n);
  // An STA: the export logs the apartment, and make_environment expects "STA".
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  create_windows();
  const std::map<std::string, std::function<void()>> modes = {
      {"full", [] { full(false); }},
      {"bad-options", [] { full(true); }},
      {"environment-error", environment_error},
      {"controller-error", controller_error},
      {"export-error", export_error},
      {"lack", lack},
      {"misuse", misuse},
      {"after-close", after_close},
      {"parent-first", parent_first},
      {"deferrals", deferrals},
      {"browser-exit", browser_exit},
      {"creation-aborted", creation_aborted},
      {"environment-released", environment_released},
      {"own-time", own_time},
      {"recovery", [&] { recovery(argc > 2 ? argv[2] : ""); }},
      {"focus", focus},
      {"document-scripts", [&] { document_scripts(argc > 2 ? argv[2] : ""); }},
      {"hang", hang},
      {"same-document", same_document_navigations},
      {"fetch", [&] { fetch(argc > 2 ? argv[2] : ""); }},
      {"running-instance", running_instance},
      {"fixed-update", fixed_update},
      {"script-delay", script_delay},
      {"crash-at-script", crash_at_script},
      {"keys", keys},
      {"minimised", [&] { minimised(argc > 2 ? argv[2] : ""); }},
      {"session-end", [&] { session_end(argc > 2 ? argv[2] : "sent"); }},
      {"fail-navigations", [&] { fail_navigations(argc > 2 ? argv[2] : ""); }},
  };
  // An unknown mode is a setup problem, reported before anything runs.
  auto run = modes.find(mode);
  if (run == modes.end()) {
    fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
  }
  run->second();
  drain();
  // These modes check the errors they provoke themselves.
  bool expects_errors = mode == "misuse" || mode == "lack" || mode == "after-close" || mode == "parent-first" ||
                        mode == "deferrals";
  // The whole history, so errors logged during any part of the run count.
  for (auto& l : seen)
    if (l.contains("error") && !expects_errors)
      fail("the fake logged an error: " + l.dump());
  fprintf(stderr, "%s: %d failure(s)\n", mode.c_str(), failures);
  return failures == 0 ? 0 : 1;
}
