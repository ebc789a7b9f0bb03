#pragma once
// The WebView2 ABI as a table of facts (webview2_facts.inc), with compile-time lookups and
// consistency checks. The fake runtime builds every vtable from this table by method name, and
// its self-test calls through raw slot numbers taken from it, so a slot error on the program's
// side shows up as a wrongly named call in the fake's log instead of agreeing with itself.
//
// Windows-free on purpose: it only knows names, slots, IIDs and parameter lists.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace fake {

// A name as a template argument (interface and method names of the facts table).
template <std::size_t N>
struct Name {
  char s[N]{};
  constexpr Name(const char (&v)[N]) {
    for (std::size_t i = 0; i < N; ++i) s[i] = v[i];
  }
  constexpr std::string_view view() const { return {s, N - 1}; }
};

}  // namespace fake

namespace fake::facts {

struct InterfaceFact {
  std::string_view name;
  std::string_view iid;     // registry form without braces
  std::string_view parent;  // "IUnknown" or another interface of the table
  int own;                  // own methods
  int first;                // slot of the first own method
};

struct MethodFact {
  std::string_view iface;  // the interface that declares the method
  int slot;                // absolute vtable slot, IUnknown's three counted
  std::string_view name;
  std::string_view params;  // IDL parameter list, "out " marking out-parameters
};

#include "webview2_facts.inc"

inline constexpr int kInterfaceCount = static_cast<int>(std::size(kInterfaces));
inline constexpr int kMethodCount = static_cast<int>(std::size(kMethods));

// A failed lookup during constant evaluation stops the build at the offending name.
inline void not_in_facts(const char*) {}

constexpr int interface_index(std::string_view name) {
  for (int i = 0; i < kInterfaceCount; ++i)
    if (kInterfaces[i].name == name) return i;
  return -1;
}

constexpr const InterfaceFact& interface_fact(std::string_view name) {
  int i = interface_index(name);
  if (i < 0) not_in_facts("unknown interface");
  return kInterfaces[i];
}

constexpr int vtable_size(std::string_view iface) {
  const auto& f = interface_fact(iface);
  return f.first + f.own;
}

// True when `iface` is `ancestor` or derives from it (IUnknown is everyone's ancestor).
constexpr bool derives_from(std::string_view iface, std::string_view ancestor) {
  for (std::string_view cur = iface;;) {
    if (cur == ancestor) return true;
    if (cur == "IUnknown") return false;
    int i = interface_index(cur);
    if (i < 0) return false;
    cur = kInterfaces[i].parent;
  }
}

// Index into kMethods of `method` as declared by `iface` itself.
constexpr int method_index(std::string_view iface, std::string_view method) {
  for (int i = 0; i < kMethodCount; ++i)
    if (kMethods[i].iface == iface && kMethods[i].name == method) return i;
  not_in_facts("unknown method");
  return -1;
}

constexpr int slot(std::string_view iface, std::string_view method) {
  return kMethods[method_index(iface, method)].slot;
}

// Index into kMethods of the method that occupies `slot` in the vtable of `top`.
constexpr int method_at(std::string_view top, int slot) {
  for (std::string_view cur = top; cur != "IUnknown";) {
    const auto& f = interface_fact(cur);
    if (slot >= f.first && slot < f.first + f.own) {
      for (int i = 0; i < kMethodCount; ++i)
        if (kMethods[i].iface == cur && kMethods[i].slot == slot) return i;
      return -1;
    }
    cur = f.parent;
  }
  return -1;
}

// ---- parameter lists --------------------------------------------------------------------------

constexpr int param_count(std::string_view params) {
  if (params.empty()) return 0;
  int n = 1;
  for (char c : params)
    if (c == ',') ++n;
  return n;
}

constexpr std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The n-th parameter's declaration, e.g. "out BOOL* isVisible".
constexpr std::string_view param(std::string_view params, int n) {
  for (int i = 0; i < n; ++i) params.remove_prefix(params.find(',') + 1);
  auto end = params.find(',');
  return trim(end == std::string_view::npos ? params : params.substr(0, end));
}

constexpr bool is_out(std::string_view decl) { return decl.starts_with("out "); }

// The parameter's type without "out " and without its name: "BOOL*", "LPCWSTR", "RECT".
constexpr std::string_view param_type(std::string_view decl) {
  if (is_out(decl)) decl.remove_prefix(4);
  auto space = decl.rfind(' ');
  return space == std::string_view::npos ? decl : decl.substr(0, space);
}

// ---- IIDs ---------------------------------------------------------------------------------------

struct Guid {
  std::uint32_t data1;
  std::uint16_t data2, data3;
  std::uint8_t data4[8];
};

constexpr int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

constexpr bool well_formed_iid(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : hex_digit(s[i]) < 0) return false;
  }
  return true;
}

constexpr std::uint64_t hex_value(std::string_view s) {
  std::uint64_t v = 0;
  for (char c : s) v = v * 16 + static_cast<std::uint64_t>(hex_digit(c));
  return v;
}

constexpr Guid parse_iid(std::string_view s) {
  Guid g{};
  g.data1 = static_cast<std::uint32_t>(hex_value(s.substr(0, 8)));
  g.data2 = static_cast<std::uint16_t>(hex_value(s.substr(9, 4)));
  g.data3 = static_cast<std::uint16_t>(hex_value(s.substr(14, 4)));
  g.data4[0] = static_cast<std::uint8_t>(hex_value(s.substr(19, 2)));
  g.data4[1] = static_cast<std::uint8_t>(hex_value(s.substr(21, 2)));
  for (int i = 0; i < 6; ++i)
    g.data4[2 + i] = static_cast<std::uint8_t>(hex_value(s.substr(24 + 2 * i, 2)));
  return g;
}

constexpr Guid iid(std::string_view iface) { return parse_iid(interface_fact(iface).iid); }

// ---- the table checks itself --------------------------------------------------------------------
// The summary (own count, first slot, parent) and the per-method slots were written down
// separately; they must describe the same layout.

constexpr bool consistent() {
  for (int i = 0; i < kInterfaceCount; ++i) {
    const auto& f = kInterfaces[i];
    if (!well_formed_iid(f.iid)) return false;
    for (int j = 0; j < i; ++j)
      if (kInterfaces[j].name == f.name || kInterfaces[j].iid == f.iid) return false;
    int expected_first = 3;
    if (f.parent != "IUnknown") {
      int p = interface_index(f.parent);
      if (p < 0) return false;
      expected_first = kInterfaces[p].first + kInterfaces[p].own;
    }
    if (f.first != expected_first) return false;
    // Own methods: exactly the slots first..first+own-1, each once, in declaration order.
    int next = f.first;
    for (int m = 0; m < kMethodCount; ++m) {
      if (kMethods[m].iface != f.name) continue;
      if (kMethods[m].slot != next) return false;
      ++next;
    }
    if (next != f.first + f.own) return false;
  }
  for (int m = 0; m < kMethodCount; ++m) {
    if (interface_index(kMethods[m].iface) < 0) return false;
    // Within one inheritance chain a method name is unique, so lookups by name are unambiguous.
    for (int n = 0; n < m; ++n)
      if (kMethods[n].name == kMethods[m].name &&
          (derives_from(kMethods[n].iface, kMethods[m].iface) ||
           derives_from(kMethods[m].iface, kMethods[n].iface)))
        return false;
  }
  return true;
}

static_assert(consistent(), "the facts table contradicts itself");

// Spot checks against the slots most often gotten wrong (placeholders miscounted, accessors that
// are not get-then-put).
static_assert(slot("ICoreWebView2", "add_WebResourceRequested") == 55);
static_assert(slot("ICoreWebView2", "add_WindowCloseRequested") == 59);
static_assert(slot("ICoreWebView2_13", "get_Profile") == 105);
static_assert(slot("ICoreWebView2_22", "AddWebResourceRequestedFilterWithRequestSourceKinds") == 123);
static_assert(slot("ICoreWebView2Controller", "get_CoreWebView2") == 25);
static_assert(slot("ICoreWebView2Controller4", "put_AllowExternalDrop") == 37);
static_assert(slot("ICoreWebView2Settings9", "put_IsNonClientRegionSupportEnabled") == 38);
static_assert(slot("ICoreWebView2NewWindowRequestedEventArgs", "put_Handled") == 6);
static_assert(slot("ICoreWebView2Environment10", "CreateCoreWebView2ControllerWithOptions") == 21);
static_assert(slot("ICoreWebView2Environment5", "add_BrowserProcessExited") == 12);
static_assert(slot("ICoreWebView2BrowserProcessExitedEventArgs", "get_BrowserProcessId") == 4);
static_assert(slot("ICoreWebView2Controller", "add_AcceleratorKeyPressed") == 19);
static_assert(slot("ICoreWebView2Controller", "remove_AcceleratorKeyPressed") == 20);
static_assert(slot("ICoreWebView2_19", "put_MemoryUsageTargetLevel") == 120);
static_assert(vtable_size("ICoreWebView2_22") == 125);
static_assert(vtable_size("ICoreWebView2EnvironmentOptions8") == 5);

}  // namespace fake::facts
