#include "host/webview2/runtime_lookup.hpp"

#include "common/utf.hpp"
#include "host/webview2/runtime_search.hpp"

namespace cart::host {
namespace {

constexpr std::uint32_t kRegSz = 1, kRegExpandSz = 2, kRegDword = 4;

std::u16string ascii(std::string_view text) { return std::u16string(text.begin(), text.end()); }
std::string utf8(std::u16string_view text) { return utf16_to_utf8(text); }

std::u16string folder_of(std::u16string_view path) {
  const auto slash = path.find_last_of(u"\\/");
  return slash == std::u16string_view::npos ? std::u16string() : std::u16string(path.substr(0, slash));
}

std::u16string file_name_of(std::u16string_view path) {
  const auto slash = path.find_last_of(u"\\/");
  return std::u16string(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
}

bool is_relative(std::u16string_view path) {
  if (path.size() >= 2 && path[1] == u':') return false;
  if (!path.empty() && (path[0] == u'\\' || path[0] == u'/')) return false;
  return true;
}

std::u16string client_dll_in(std::u16string folder) {
  if (!folder.empty() && folder.back() != u'\\' && folder.back() != u'/') folder += u'\\';
  return folder + u"EBWebView\\x64\\EmbeddedBrowserWebView.dll";
}

std::optional<std::u16string> registry_string(LoaderSystem& system, RegistryRoot root, std::u16string_view key,
                                              std::u16string_view name, bool wow64_32 = false) {
  const auto value = system.registry(root, key, name, wow64_32);
  return value ? registry_text(*value) : std::nullopt;
}

RuntimeFound problem(RuntimeFound::Problem kind, std::string text) {
  RuntimeFound found;
  found.problem = kind;
  found.text = std::move(text);
  return found;
}

RuntimeFound fixed_version_runtime(LoaderSystem& system, std::u16string folder) {
  if (is_relative(folder)) folder = folder_of(system.executable_path()) + u"\\" + folder;
  if (folder.find(u"\\Edge\\Application") != std::u16string::npos)
    return problem(RuntimeFound::Problem::EdgeBrowserFolder,
                   "the browser folder " + utf8(folder) + " is a Microsoft Edge installation, not a WebView2 runtime");
  RuntimeFound found;
  found.runtime_type = kRuntimeFixedVersion;
  found.client_dll = client_dll_in(folder);
  if (!system.is_file(found.client_dll))
    return problem(RuntimeFound::Problem::NoRuntime, "no WebView2 runtime in the browser folder " + utf8(folder));
  auto version = system.product_version(found.client_dll);
  if (!version)
    return problem(RuntimeFound::Problem::NoRuntime,
                   "the WebView2 runtime in " + utf8(folder) + " has no product version");
  found.version = std::move(*version);
  return found;
}

std::optional<RuntimeFound> installed_runtime(LoaderSystem& system, const RuntimeChannelInfo& channel,
                                              RegistryRoot root) {
  const std::u16string key = u"Software\\Microsoft\\EdgeUpdate\\ClientState\\" + ascii(channel.client_guid);
  auto folder = registry_string(system, root, key, u"EBWebView", true);
  if (!folder) return std::nullopt;
  while (!folder->empty() && (folder->back() == u'\\' || folder->back() == u'/')) folder->pop_back();
  const std::string version = utf8(file_name_of(*folder));
  const auto order = compare_versions(version, kMinimumRuntimeVersion);
  if (!order || *order < 0) return std::nullopt;
  RuntimeFound found;
  found.client_dll = client_dll_in(*folder);
  if (!system.is_file(found.client_dll)) return std::nullopt;
  found.runtime_type = kRuntimeEvergreen;
  found.version = utf8_to_utf16(version + std::string(channel.version_suffix));
  return found;
}

}  // namespace

std::optional<std::u16string> registry_text(const RegistryValue& value) {
  const auto& b = value.bytes;
  if ((value.type == kRegSz || value.type == kRegExpandSz) && b.size() >= 2) {
    std::u16string text;
    for (std::size_t i = 0; i + 1 < b.size(); i += 2) text += static_cast<char16_t>(b[i] | b[i + 1] << 8);
    while (!text.empty() && text.back() == u'\0') text.pop_back();
    if (text.empty()) return std::nullopt;
    return text;
  }
  if (value.type == kRegDword && b.size() <= 4) {
    // A shorter value reads as its bytes with zeros after them, as RegQueryValueEx fills a DWORD.
    std::uint32_t number = 0;
    for (std::size_t i = 0; i < b.size(); ++i) number |= static_cast<std::uint32_t>(b[i]) << (8 * i);
    return ascii(std::to_string(number));
  }
  return std::nullopt;
}

std::optional<std::u16string> loader_override(LoaderSystem& system, std::u16string_view variable,
                                              std::u16string_view policy) {
  if (auto value = system.environment(variable); value && !value->empty()) return value;
  const std::u16string key = u"Software\\Policies\\Microsoft\\Edge\\WebView2\\" + std::u16string(policy);
  const std::u16string exe_name = file_name_of(system.executable_path());
  for (RegistryRoot root : {RegistryRoot::LocalMachine, RegistryRoot::CurrentUser}) {
    for (const std::u16string& name : {exe_name, std::u16string(u"*")}) {
      if (name.empty()) continue;
      if (auto value = registry_string(system, root, key, name)) return value;
    }
  }
  return std::nullopt;
}

ChannelPreference channel_preference(LoaderSystem& system, const OptionsPreference& options) {
  ChannelPreference preference;
  preference.least_stable_first = options.least_stable_first.value_or(false);
  if (options.mask && (*options.mask & kAllReleaseChannels)) preference.mask = *options.mask & kAllReleaseChannels;
  if (auto kind = loader_override(system, u"WEBVIEW2_CHANNEL_SEARCH_KIND", u"ChannelSearchKind")) {
    preference.least_stable_first = *kind == u"1";
  } else if (auto order = loader_override(system, u"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", u"ReleaseChannelPreference")) {
    preference.least_stable_first = *order == u"1";
  }
  if (auto channels = loader_override(system, u"WEBVIEW2_RELEASE_CHANNELS", u"ReleaseChannels"))
    preference.mask = parse_release_channels(utf8(*channels));
  return preference;
}

RuntimeFound find_runtime(LoaderSystem& system, const OptionsPreference& options) {
  if (auto folder = loader_override(system, u"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", u"BrowserExecutableFolder"))
    return fixed_version_runtime(system, std::move(*folder));
  const ChannelPreference preference = channel_preference(system, options);
  for (const auto& channel : channel_search_order(preference.least_stable_first, preference.mask)) {
    for (RegistryRoot root : {RegistryRoot::LocalMachine, RegistryRoot::CurrentUser}) {
      if (auto found = installed_runtime(system, channel, root)) return std::move(*found);
    }
  }
  return problem(RuntimeFound::Problem::NoRuntime, "could not find an installed WebView2 runtime");
}

std::u16string user_data_folder(LoaderSystem& system, std::u16string_view given) {
  if (auto forced = loader_override(system, u"WEBVIEW2_USER_DATA_FOLDER", u"UserDataFolder")) return *forced;
  if (!given.empty()) return std::u16string(given);
  return system.executable_path() + u".WebView2";   // the loader's own default
}

}  // namespace cart::host
