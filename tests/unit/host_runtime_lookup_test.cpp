// The loader's decisions over a system given as tables: which override wins, how a registry value
// reads, where the runtime is found and what is said when it is not.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "common/utf.hpp"
#include "host/webview2/runtime_lookup.hpp"

namespace cart::host {
namespace {

RegistryValue sz(std::u16string_view text) {
  RegistryValue value{1, {}};
  for (char16_t c : text) value.bytes.insert(value.bytes.end(), {std::uint8_t(c & 0xFF), std::uint8_t(c >> 8)});
  value.bytes.insert(value.bytes.end(), {0, 0});
  return value;
}

struct TableSystem : LoaderSystem {
  std::map<std::u16string, std::u16string> variables;
  std::map<std::tuple<RegistryRoot, std::u16string, std::u16string, bool>, RegistryValue> values;
  std::u16string exe = u"C:\\Users\\me\\Downloads\\CartTorvanel.exe";
  std::map<std::u16string, std::u16string> files;   // path -> product version ("" for none)

  std::optional<std::u16string> environment(std::u16string_view name) override {
    auto it = variables.find(std::u16string(name));
    return it == variables.end() ? std::nullopt : std::optional(it->second);
  }
  std::optional<RegistryValue> registry(RegistryRoot root, std::u16string_view key, std::u16string_view name,
                                        bool wow64_32) override {
    auto it = values.find({root, std::u16string(key), std::u16string(name), wow64_32});
    return it == values.end() ? std::nullopt : std::optional(it->second);
  }
  std::u16string executable_path() override { return exe; }
  bool is_file(std::u16string_view path) override { return files.contains(std::u16string(path)); }
  std::optional<std::u16string> product_version(std::u16string_view file) override {
    auto it = files.find(std::u16string(file));
    if (it == files.end() || it->second.empty()) return std::nullopt;
    return it->second;
  }
};

const std::u16string kPolicy = u"Software\\Policies\\Microsoft\\Edge\\WebView2\\BrowserExecutableFolder";
const std::u16string kStableState =
    u"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
const std::u16string kCanaryState =
    u"Software\\Microsoft\\EdgeUpdate\\ClientState\\{65C35B14-6C1D-4122-AC46-7148CC9D6497}";
const std::u16string kDll = u"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";

TEST(RuntimeLookup, RegistryValuesAsText) {
  struct Case { RegistryValue value; std::optional<std::u16string> text; };
  const Case cases[] = {
      {sz(u"C:\\fixed"), u"C:\\fixed"},
      {{2, sz(u"%x%").bytes}, u"%x%"},
      {{1, {'a', 0, 'b', 0, 0, 0, 0, 0}}, u"ab"},   // every ending NUL goes
      {{1, {'a', 0, 'b'}}, u"a"},                   // an odd last byte is no unit
      {{1, {0, 0}}, std::nullopt},
      {{1, {'a'}}, std::nullopt},
      {{4, {1, 0, 0, 0}}, u"1"},
      {{4, {0xFF, 0xFF, 0xFF, 0xFF}}, u"4294967295"},
      {{4, {2}}, u"2"},
      {{4, {1, 0, 0, 0, 0}}, std::nullopt},
      {{3, {'a', 0}}, std::nullopt},   // REG_BINARY
  };
  for (const Case& c : cases) EXPECT_EQ(registry_text(c.value), c.text) << c.value.type;
}

TEST(RuntimeLookup, OverridesInTheirOrder) {
  const auto root = RegistryRoot::LocalMachine;
  const auto user = RegistryRoot::CurrentUser;
  struct Case {
    const char* label;
    std::map<std::u16string, std::u16string> variables;
    std::map<std::tuple<RegistryRoot, std::u16string, std::u16string, bool>, RegistryValue> values;
    std::optional<std::u16string> found;
  };
  const Case cases[] = {
      {"none", {}, {}, std::nullopt},
      {"the variable", {{u"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", u"env"}},
       {{{root, kPolicy, u"CartTorvanel.exe", false}, sz(u"policy")}}, u"env"},
      {"an empty variable counts as unset", {{u"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", u""}},
       {{{user, kPolicy, u"*", false}, sz(u"user any")}}, u"user any"},
      {"machine before user", {},
       {{{user, kPolicy, u"CartTorvanel.exe", false}, sz(u"user")}, {{root, kPolicy, u"*", false}, sz(u"machine any")}},
       u"machine any"},
      {"this executable before any", {},
       {{{root, kPolicy, u"*", false}, sz(u"any")}, {{root, kPolicy, u"CartTorvanel.exe", false}, sz(u"exe")}}, u"exe"},
      {"an empty value is none", {}, {{{root, kPolicy, u"CartTorvanel.exe", false}, sz(u"")}}, std::nullopt},
      {"the 32-bit view is not the policies'", {}, {{{root, kPolicy, u"*", true}, sz(u"wow")}}, std::nullopt},
  };
  for (const Case& c : cases) {
    TableSystem system;
    system.variables = c.variables;
    system.values = c.values;
    EXPECT_EQ(loader_override(system, u"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", u"BrowserExecutableFolder"), c.found)
        << c.label;
  }
}

TEST(RuntimeLookup, WhereTheRuntimeIsFoundAndWhatIsSaidWhenItIsNot) {
  using P = RuntimeFound::Problem;
  struct Case {
    const char* label;
    void (*setup)(TableSystem&);
    OptionsPreference options;
    P problem;
    std::string text;
    std::u16string dll, version;
    int type;
  };
  const std::u16string stable = u"C:\\EdgeWebView\\131.0.2903.146";
  const Case cases[] = {
      {"nothing installed", [](TableSystem&) {}, {}, P::NoRuntime, "could not find an installed WebView2 runtime",
       u"", u"", kRuntimeEvergreen},
      {"a fixed folder", [](TableSystem& s) {
         s.variables[u"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"] = u"D:\\fixed";
         s.files[u"D:\\fixed" + kDll] = u"120.0.1.2";
       }, {}, P::None, "", u"D:\\fixed" + kDll, u"120.0.1.2", kRuntimeFixedVersion},
      {"a relative folder lies beside the executable", [](TableSystem& s) {
         s.variables[u"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"] = u"rt\\";
         s.files[u"C:\\Users\\me\\Downloads\\rt\\" + kDll.substr(1)] = u"1.2";
       }, {}, P::None, "", u"C:\\Users\\me\\Downloads\\rt\\" + kDll.substr(1), u"1.2", kRuntimeFixedVersion},
      {"an Edge browser folder", [](TableSystem& s) {
         s.variables[u"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"] = u"C:\\Program Files\\Microsoft\\Edge\\Application";
       }, {}, P::EdgeBrowserFolder,
       "the browser folder C:\\Program Files\\Microsoft\\Edge\\Application is a Microsoft Edge installation, "
       "not a WebView2 runtime", u"", u"", kRuntimeEvergreen},
      {"a fixed folder without the DLL", [](TableSystem& s) {
         s.variables[u"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"] = u"D:\\f\u00E9";
       }, {}, P::NoRuntime, "no WebView2 runtime in the browser folder D:\\f\xC3\xA9", u"", u"", kRuntimeEvergreen},
      {"a fixed DLL without a version", [](TableSystem& s) {
         s.variables[u"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"] = u"D:\\v";
         s.files[u"D:\\v" + kDll] = u"";
       }, {}, P::NoRuntime, "the WebView2 runtime in D:\\v has no product version", u"", u"", kRuntimeEvergreen},
      {"the stable runtime, its version from its folder", [](TableSystem& s) {
         s.values[{RegistryRoot::CurrentUser, kStableState, u"EBWebView", true}] = sz(u"C:\\EdgeWebView\\131.0.2903.146\\\\");
         s.files[u"C:\\EdgeWebView\\131.0.2903.146" + kDll] = u"";
       }, {}, P::None, "", stable + kDll, u"131.0.2903.146", kRuntimeEvergreen},
      {"too old a runtime is passed over", [](TableSystem& s) {
         s.values[{RegistryRoot::LocalMachine, kStableState, u"EBWebView", true}] = sz(u"C:\\old\\86.0.615.9");
         s.files[u"C:\\old\\86.0.615.9" + kDll] = u"";
       }, {}, P::NoRuntime, "could not find an installed WebView2 runtime", u"", u"", kRuntimeEvergreen},
      {"the least stable first, as the options ask", [](TableSystem& s) {
         s.values[{RegistryRoot::LocalMachine, kStableState, u"EBWebView", true}] = sz(u"C:\\s\\131.0.1.1");
         s.values[{RegistryRoot::LocalMachine, kCanaryState, u"EBWebView", true}] = sz(u"C:\\c\\133.0.1.1");
         s.files[u"C:\\s\\131.0.1.1" + kDll] = s.files[u"C:\\c\\133.0.1.1" + kDll] = u"";
       }, {true, std::nullopt}, P::None, "", u"C:\\c\\133.0.1.1" + kDll, u"133.0.1.1 canary", kRuntimeEvergreen},
      {"a variable overrides the options", [](TableSystem& s) {
         s.variables[u"WEBVIEW2_CHANNEL_SEARCH_KIND"] = u"0";
         s.values[{RegistryRoot::LocalMachine, kStableState, u"EBWebView", true}] = sz(u"C:\\s\\131.0.1.1");
         s.values[{RegistryRoot::LocalMachine, kCanaryState, u"EBWebView", true}] = sz(u"C:\\c\\133.0.1.1");
         s.files[u"C:\\s\\131.0.1.1" + kDll] = s.files[u"C:\\c\\133.0.1.1" + kDll] = u"";
       }, {true, std::nullopt}, P::None, "", u"C:\\s\\131.0.1.1" + kDll, u"131.0.1.1", kRuntimeEvergreen},
      {"the channels the options allow", [](TableSystem& s) {
         s.values[{RegistryRoot::LocalMachine, kStableState, u"EBWebView", true}] = sz(u"C:\\s\\131.0.1.1");
         s.files[u"C:\\s\\131.0.1.1" + kDll] = u"";
       }, {std::nullopt, 0x8u}, P::NoRuntime, "could not find an installed WebView2 runtime", u"", u"",
       kRuntimeEvergreen},
  };
  for (const Case& c : cases) {
    TableSystem system;
    c.setup(system);
    const RuntimeFound found = find_runtime(system, c.options);
    EXPECT_EQ(found.problem, c.problem) << c.label;
    EXPECT_EQ(found.text, c.text) << c.label;
    if (c.problem != P::None) continue;
    EXPECT_EQ(utf16_to_utf8(found.client_dll), utf16_to_utf8(c.dll)) << c.label;
    EXPECT_EQ(utf16_to_utf8(found.version), utf16_to_utf8(c.version)) << c.label;
    EXPECT_EQ(found.runtime_type, c.type) << c.label;
  }
}

TEST(RuntimeLookup, UserDataFolder) {
  TableSystem system;
  EXPECT_EQ(user_data_folder(system, u"C:\\data"), u"C:\\data");
  EXPECT_EQ(user_data_folder(system, u""), system.exe + u".WebView2");
  system.variables[u"WEBVIEW2_USER_DATA_FOLDER"] = u"E:\\forced";
  EXPECT_EQ(user_data_folder(system, u"C:\\data"), u"E:\\forced");
}

}  // namespace
}  // namespace cart::host
