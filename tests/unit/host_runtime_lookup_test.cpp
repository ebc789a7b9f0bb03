// The loader's decisions over a system given as tables: which override wins, how a registry value
// reads, where the runtime is found and what is said when it is not.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "host/webview2/runtime_lookup.hpp"

namespace cart::host {
namespace {

// Builds a REG_SZ value (type 1) the way the registry stores one: each character becomes its low
// byte then its high byte, and two NUL bytes end it, so sz(L"ab") holds the bytes a, 0, b, 0, 0,
// 0.
RegistryValue sz(std::wstring_view text) {
  RegistryValue value{1, {}};
  for (wchar_t c : text) value.bytes.append({char(c & 0xFF), char(c >> 8)});
  value.bytes.append(2, '\0');
  return value;
}

// Answers every loader query from plain maps, by exact key only. A missing entry gives nullopt or
// false, so each case sets up only the values it needs.
struct TableSystem : LoaderSystem {
  std::map<std::wstring, std::wstring> variables;
  // The key includes the 32-bit-view flag, so a value stored for one view is never found by a
  // query for the other.
  std::map<std::tuple<RegistryRoot, std::wstring, std::wstring, bool>, RegistryValue> values;
  std::wstring exe = L"C:\\Users\\me\\Downloads\\CartTorvanel.exe";
  // A path mapped to "" exists for is_file but has no product version, which lets cases model a
  // DLL whose version must come from elsewhere.
  std::map<std::wstring, std::wstring> files;   // path -> product version ("" for none)

  // A variable set to the empty string is still returned here; treating it as unset is the
  // loader's job, as the override cases check.
  std::optional<std::wstring> environment(std::wstring_view name) override {
    auto it = variables.find(std::wstring(name));
    return it == variables.end() ? std::nullopt : std::optional(it->second);
  }
  std::optional<RegistryValue> registry(RegistryRoot root, std::wstring_view key, std::wstring_view name,
                                        bool wow64_32) override {
    auto it = values.find({root, std::wstring(key), std::wstring(name), wow64_32});
    return it == values.end() ? std::nullopt : std::optional(it->second);
  }
  std::wstring executable_path() override { return exe; }
  bool is_file(std::wstring_view path) override { return files.contains(std::wstring(path)); }
  std::optional<std::wstring> product_version(std::wstring_view file) override {
    auto it = files.find(std::wstring(file));
    // A missing file and a file with an empty version both give nullopt.
    if (it == files.end() || it->second.empty()) return std::nullopt;
    return it->second;
  }
};

// Value names under this key are either the executable's file name or "*" for every application.
const std::wstring kPolicy = L"Software\\Policies\\Microsoft\\Edge\\WebView2\\BrowserExecutableFolder";
const std::wstring kStableState =
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
const std::wstring kCanaryState =
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{65C35B14-6C1D-4122-AC46-7148CC9D6497}";
// Starts with a backslash so that folder + kDll joins directly; substr(1) drops it for a folder
// that already ends in one.
const std::wstring kDll = L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";

// Types 1 and 2 decode as little-endian 16-bit units with all trailing NULs removed, and type 2
// stays unexpanded. Type 4 must be at most four bytes and reads as an unsigned little-endian
// decimal. Anything else, a text that is only NULs, or a lone byte gives nullopt.
TEST(RuntimeLookup, RegistryValuesAsText) {
  struct Case { RegistryValue value; std::optional<std::wstring> text; };
  const Case cases[] = {
      {sz(L"C:\\fixed"), L"C:\\fixed"},
      {{2, sz(L"%x%").bytes}, L"%x%"},
      {{1, std::string("a\0b\0\0\0\0\0", 8)}, L"ab"},   // every ending NUL goes
      {{1, std::string("a\0b", 3)}, L"a"},                   // an odd last byte is no unit
      {{1, std::string("\0\0", 2)}, std::nullopt},
      {{1, "a"}, std::nullopt},
      {{4, std::string("\1\0\0\0", 4)}, L"1"},
      {{4, "\xFF\xFF\xFF\xFF"}, L"4294967295"},
      {{4, "\2"}, L"2"},
      {{4, std::string("\1\0\0\0\0", 5)}, std::nullopt},
      {{3, std::string("a\0", 2)}, std::nullopt},   // REG_BINARY
  };
  // Failures are labelled by type alone, so cases of the same type share a label.
  for (const Case& c : cases) EXPECT_EQ(registry_text(c.value), c.text) << c.value.type;
}

// The order checked: a non-empty variable first, then the machine root before the user root, and
// within a root this executable's name before "*". The 32-bit registry view is never consulted for
// policies.
TEST(RuntimeLookup, OverridesInTheirOrder) {
  const auto root = RegistryRoot::LocalMachine;
  const auto user = RegistryRoot::CurrentUser;
  struct Case {
    const char* label;
    std::map<std::wstring, std::wstring> variables;
    std::map<std::tuple<RegistryRoot, std::wstring, std::wstring, bool>, RegistryValue> values;
    std::optional<std::wstring> found;
  };
  const Case cases[] = {
      {"none", {}, {}, std::nullopt},
      {"the variable", {{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"env"}},
       {{{root, kPolicy, L"CartTorvanel.exe", false}, sz(L"policy")}}, L"env"},
      {"an empty variable counts as unset", {{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L""}},
       {{{user, kPolicy, L"*", false}, sz(L"user any")}}, L"user any"},
      {"machine before user", {},
       {{{user, kPolicy, L"CartTorvanel.exe", false}, sz(L"user")}, {{root, kPolicy, L"*", false}, sz(L"machine any")}},
       L"machine any"},
      {"this executable before any", {},
       {{{root, kPolicy, L"*", false}, sz(L"any")}, {{root, kPolicy, L"CartTorvanel.exe", false}, sz(L"exe")}}, L"exe"},
      {"an empty value is none", {}, {{{root, kPolicy, L"CartTorvanel.exe", false}, sz(L"")}}, std::nullopt},
      {"the 32-bit view is not the policies'", {}, {{{root, kPolicy, L"*", true}, sz(L"wow")}}, std::nullopt},
  };
  // Each case starts from a fresh system holding only its own variables and values.
  for (const Case& c : cases) {
    TableSystem system;
    system.variables = c.variables;
    system.values = c.values;
    // The root decides before the name does: in "machine before user" a machine "*" value beats a
    // user value naming this executable.
    EXPECT_EQ(loader_override(system, L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"BrowserExecutableFolder"), c.found)
        << c.label;
  }
}

// Each case fills a fresh system and checks the problem and its message. Only a found runtime has
// its DLL path, version and type compared.
TEST(RuntimeLookup, WhereTheRuntimeIsFoundAndWhatIsSaidWhenItIsNot) {
  using P = RuntimeFound::Problem;
  struct Case {
    const char* label;
    void (*setup)(TableSystem&);
    OptionsPreference options;
    P problem;
    std::string text;
    std::wstring dll, version;
    int type;
  };
  const std::wstring stable = L"C:\\EdgeWebView\\131.0.2903.146";
  const Case cases[] = {
      {"nothing installed", [](TableSystem&) {}, {}, P::NoRuntime, "could not find an installed WebView2 runtime",
       L"", L"", kRuntimeEvergreen},
      {"a fixed folder", [](TableSystem& s) {
         // A folder given by the variable yields the fixed-version runtime type, with the version
         // read from the DLL.
         s.variables[L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"] = L"D:\\fixed";
         s.files[L"D:\\fixed" + kDll] = L"120.0.1.2";
       }, {}, P::None, "", L"D:\\fixed" + kDll, L"120.0.1.2", kRuntimeFixedVersion},
      {"a relative folder lies beside the executable", [](TableSystem& s) {
         // A relative folder is joined to the executable's directory, C:\Users\me\Downloads\, so
         // the DLL is looked for under rt there.
         s.variables[L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"] = L"rt\\";
         s.files[L"C:\\Users\\me\\Downloads\\rt\\" + kDll.substr(1)] = L"1.2";
       }, {}, P::None, "", L"C:\\Users\\me\\Downloads\\rt\\" + kDll.substr(1), L"1.2", kRuntimeFixedVersion},
      {"an Edge browser folder", [](TableSystem& s) {
         s.variables[L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"] = L"C:\\Program Files\\Microsoft\\Edge\\Application";
       }, {}, P::EdgeBrowserFolder,
       "the browser folder C:\\Program Files\\Microsoft\\Edge\\Application is a Microsoft Edge installation, "
       "not a WebView2 runtime", L"", L"", kRuntimeEvergreen},
      {"a fixed folder without the DLL", [](TableSystem& s) {
         // The message carries the folder as UTF-8: the é written here as one wide character
         // appears as two bytes in the expected text.
         s.variables[L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"] = L"D:\\f\u00E9";
       }, {}, P::NoRuntime, "no WebView2 runtime in the browser folder D:\\f\xC3\xA9", L"", L"", kRuntimeEvergreen},
      {"a fixed DLL without a version", [](TableSystem& s) {
         s.variables[L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"] = L"D:\\v";
         // Unlike a registry-found runtime, a fixed folder whose DLL has no product version is
         // refused, not versioned from its folder name.
         s.files[L"D:\\v" + kDll] = L"";
       }, {}, P::NoRuntime, "the WebView2 runtime in D:\\v has no product version", L"", L"", kRuntimeEvergreen},
      {"the stable runtime, its version from its folder", [](TableSystem& s) {
         // The stored folder ends in two backslashes, and the expected DLL path shows they are
         // dropped before kDll is added. With no product version, the version comes from the
         // folder's last component.
         s.values[{RegistryRoot::CurrentUser, kStableState, L"EBWebView", true}] = sz(L"C:\\EdgeWebView\\131.0.2903.146\\\\");
         s.files[L"C:\\EdgeWebView\\131.0.2903.146" + kDll] = L"";
       }, {}, P::None, "", stable + kDll, L"131.0.2903.146", kRuntimeEvergreen},
      {"too old a runtime is passed over", [](TableSystem& s) {
         s.values[{RegistryRoot::LocalMachine, kStableState, L"EBWebView", true}] = sz(L"C:\\old\\86.0.615.9");
         s.files[L"C:\\old\\86.0.615.9" + kDll] = L"";
       }, {}, P::NoRuntime, "could not find an installed WebView2 runtime", L"", L"", kRuntimeEvergreen},
      {"the least stable first, as the options ask", [](TableSystem& s) {
         s.values[{RegistryRoot::LocalMachine, kStableState, L"EBWebView", true}] = sz(L"C:\\s\\131.0.1.1");
         // With the first options field set, the canary key is searched before the stable one, and
         // the reported version gains a " canary" suffix.
         s.values[{RegistryRoot::LocalMachine, kCanaryState, L"EBWebView", true}] = sz(L"C:\\c\\133.0.1.1");
         s.files[L"C:\\s\\131.0.1.1" + kDll] = s.files[L"C:\\c\\133.0.1.1" + kDll] = L"";
       }, {true, std::nullopt}, P::None, "", L"C:\\c\\133.0.1.1" + kDll, L"133.0.1.1 canary", kRuntimeEvergreen},
      {"a variable overrides the options", [](TableSystem& s) {
         // WEBVIEW2_CHANNEL_SEARCH_KIND set to "0" outranks the options, so the stable runtime at
         // 131 is found instead of the canary.
         s.variables[L"WEBVIEW2_CHANNEL_SEARCH_KIND"] = L"0";
         s.values[{RegistryRoot::LocalMachine, kStableState, L"EBWebView", true}] = sz(L"C:\\s\\131.0.1.1");
         s.values[{RegistryRoot::LocalMachine, kCanaryState, L"EBWebView", true}] = sz(L"C:\\c\\133.0.1.1");
         s.files[L"C:\\s\\131.0.1.1" + kDll] = s.files[L"C:\\c\\133.0.1.1" + kDll] = L"";
       }, {true, std::nullopt}, P::None, "", L"C:\\s\\131.0.1.1" + kDll, L"131.0.1.1", kRuntimeEvergreen},
      {"the channels the options allow", [](TableSystem& s) {
         s.values[{RegistryRoot::LocalMachine, kStableState, L"EBWebView", true}] = sz(L"C:\\s\\131.0.1.1");
         // Only stable is installed, and under the channel mask given it is not searched, so the
         // result is NoRuntime.
         s.files[L"C:\\s\\131.0.1.1" + kDll] = L"";
       }, {std::nullopt, 0x8u}, P::NoRuntime, "could not find an installed WebView2 runtime", L"", L"",
       kRuntimeEvergreen},
  };
  for (const Case& c : cases) {
    TableSystem system;
    c.setup(system);
    const RuntimeFound found = find_runtime(system, c.options);
    EXPECT_EQ(found.problem, c.problem) << c.label;
    EXPECT_EQ(found.text, c.text) << c.label;
    // For a case that expects a problem, its DLL, version and type fields are not compared.
    if (c.problem != P::None) continue;
    EXPECT_TRUE(found.client_dll == c.dll) << c.label;
    EXPECT_TRUE(found.version == c.version) << c.label;
    EXPECT_EQ(found.runtime_type, c.type) << c.label;
  }
}

// With no override, a non-empty folder given by the program is used, and an empty one becomes the
// executable's path plus ".WebView2".
TEST(RuntimeLookup, UserDataFolder) {
  TableSystem system;
  EXPECT_EQ(user_data_folder(system, L"C:\\data"), L"C:\\data");
  EXPECT_EQ(user_data_folder(system, L""), system.exe + L".WebView2");
  // A policy for every app cannot choose a data folder; one for this executable can.
  const std::wstring policy = L"Software\\Policies\\Microsoft\\Edge\\WebView2\\UserDataFolder";
  system.values[{RegistryRoot::LocalMachine, policy, L"*", false}] = sz(L"F:\\everyone");
  // Unlike the browser-folder lookup, a "*" policy is ignored here, so the given folder stays.
  EXPECT_EQ(user_data_folder(system, L"C:\\data"), L"C:\\data");
  system.values[{RegistryRoot::CurrentUser, policy, L"CartTorvanel.exe", false}] = sz(L"G:\\mine");
  // A policy naming this executable, even under the user root, replaces the folder the program
  // gave.
  EXPECT_EQ(user_data_folder(system, L"C:\\data"), L"G:\\mine");
  system.variables[L"WEBVIEW2_USER_DATA_FOLDER"] = L"E:\\forced";
  // The variable outranks every policy.
  EXPECT_EQ(user_data_folder(system, L"C:\\data"), L"E:\\forced");
}

// The override is added after the program's own arguments, separated by one space, and the
// program's own arguments are never replaced. A "*" policy counts here, and an empty variable
// falls through to it.
TEST(RuntimeLookup, AdditionalBrowserArgumentsAreAppendedToTheProgramsOwn) {
  const std::wstring policy = L"Software\\Policies\\Microsoft\\Edge\\WebView2\\AdditionalBrowserArguments";
  const std::wstring own = L"--disable-features=msSmartScreenProtection";
  struct Case {
    const char* label;
    std::optional<std::wstring> variable;
    std::optional<std::wstring> any_app_policy;
    std::wstring given;
    std::wstring expected;
  };
  const Case cases[] = {
      {"nothing to add", std::nullopt, std::nullopt, own, own},
      {"the variable", L"--lang=de", std::nullopt, own, own + L" --lang=de"},
      {"an empty variable is unset", L"", L"--lang=fr", own, own + L" --lang=fr"},
      {"a policy for every app applies", std::nullopt, L"--lang=fr", own, own + L" --lang=fr"},
      {"the variable before the policy", L"--lang=de", L"--lang=fr", own, own + L" --lang=de"},
      {"no arguments of the program's own", L"--lang=de", std::nullopt, L"", L"--lang=de"},
  };
  for (const Case& c : cases) {
    TableSystem system;
    if (c.variable) system.variables[L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"] = *c.variable;
    if (c.any_app_policy) system.values[{RegistryRoot::CurrentUser, policy, L"*", false}] = sz(*c.any_app_policy);
    // With no arguments of the program's own, the override stands alone and no leading space is
    // added.
    EXPECT_TRUE(browser_arguments_with_override(system, c.given) == c.expected) << c.label;
  }
}

}  // namespace
}  // namespace cart::host
