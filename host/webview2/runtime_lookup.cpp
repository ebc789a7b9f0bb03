/*
 * Turns what a LoaderSystem reports into the loader's choices: the runtime's client DLL and
 * version, the user data folder and the extra browser arguments. Each choice asks loader_override
 * first, which takes a non-empty WEBVIEW2_ variable, else a policy value (turned into text by
 * registry_text) from the machine root, then the user root. find_runtime lets a browser-folder
 * override win outright as a fixed-version runtime. Otherwise it walks the channels from
 * channel_search_order and takes the first EdgeUpdate registration whose folder is named by a
 * version no older than kMinimumRuntimeVersion and holds the client DLL.
 */
#include "host/webview2/runtime_lookup.hpp"

#include "common/utf.hpp"
#include "host/webview2/runtime_search.hpp"

namespace cart::host {
namespace {

// Windows' numbers for the only three registry types registry_text reads; a value of any other
// type gives no text.
constexpr std::uint32_t kRegSz = 1, kRegExpandSz = 2, kRegDword = 4;

// Widens char by char, so it is meant for ASCII text: the callers pass channel GUIDs, checked
// version digits and decimal numbers.
std::wstring ascii(std::string_view text) { return std::wstring(text.begin(), text.end()); }
// Wide text holds UTF-16 units, as Windows gives them (one per wchar_t wherever it is built).
template <class Char>
std::string utf8_of(std::basic_string_view<Char> text) {
  // With a 16-bit wchar_t (Windows) the units are read in place; with a 32-bit one (a portable
  // build) each unit is narrowed to char16_t by copying.
  if constexpr (sizeof(Char) == sizeof(char16_t))
    return utf16_to_utf8({reinterpret_cast<const char16_t*>(text.data()), text.size()});
  else
    return utf16_to_utf8(std::u16string(text.begin(), text.end()));
}
std::string utf8(std::wstring_view text) { return utf8_of(text); }

// Example: "C:\\app\\cart.exe" gives "C:\\app"; a bare file name gives an empty folder.
std::wstring folder_of(std::wstring_view path) {
  const auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring_view::npos ? std::wstring() : std::wstring(path.substr(0, slash));
}

// Example: "C:\\app\\cart.exe" gives "cart.exe"; a path with no separator is returned whole.
std::wstring file_name_of(std::wstring_view path) {
  const auto slash = path.find_last_of(L"\\/");
  return std::wstring(slash == std::wstring_view::npos ? path : path.substr(slash + 1));
}

// A drive letter ("C:\\rt", and also "C:rt") or a leading separator (which includes
// "\\\\server\\share") counts as absolute; "rt" or ".\\rt" is relative and fixed_version_runtime
// resolves it against the executable's folder.
bool is_relative(std::wstring_view path) {
  if (path.size() >= 2 && path[1] == L':') return false;
  if (!path.empty() && (path[0] == L'\\' || path[0] == L'/')) return false;
  return true;
}

// Example: "D:\\wv2" and "D:\\wv2\\" both give
// "D:\\wv2\\EBWebView\\x64\\EmbeddedBrowserWebView.dll"; an empty folder gives that path relative.
std::wstring client_dll_in(std::wstring folder) {
  if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  return folder + L"EBWebView\\x64\\EmbeddedBrowserWebView.dll";
}

// An absent value and one registry_text cannot read both give nothing, so callers treat them alike
// and move on.
std::optional<std::wstring> registry_string(LoaderSystem& system, RegistryRoot root, std::wstring_view key,
                                              std::wstring_view name, bool wow64_32 = false) {
  const auto value = system.registry(root, key, name, wow64_32);
  return value ? registry_text(*value) : std::nullopt;
}

// A failed result keeps client_dll and version empty and runtime_type at its evergreen default;
// only problem and text say what happened.
RuntimeFound problem(RuntimeFound::Problem kind, std::string text) {
  RuntimeFound found;
  found.problem = kind;
  found.text = std::move(text);
  return found;
}

RuntimeFound fixed_version_runtime(LoaderSystem& system, std::wstring folder) {
  if (is_relative(folder)) folder = folder_of(system.executable_path()) + L"\\" + folder;
  // The test is case-sensitive and matches that backslash spelling only.
  if (folder.find(L"\\Edge\\Application") != std::wstring::npos)
    return problem(RuntimeFound::Problem::EdgeBrowserFolder,
                   "the browser folder " + utf8(folder) + " is a Microsoft Edge installation, not a WebView2 runtime");
  RuntimeFound found;
  found.runtime_type = kRuntimeFixedVersion;
  found.client_dll = client_dll_in(folder);
  if (!system.is_file(found.client_dll))
    return problem(RuntimeFound::Problem::NoRuntime, "no WebView2 runtime in the browser folder " + utf8(folder));
  // A fixed-version runtime's version comes from the DLL's own version resource, not from its
  // folder name.
  auto version = system.product_version(found.client_dll);
  if (!version)
    return problem(RuntimeFound::Problem::NoRuntime,
                   "the WebView2 runtime in " + utf8(folder) + " has no product version");
  found.version = std::move(*version);
  return found;
}

std::optional<RuntimeFound> installed_runtime(LoaderSystem& system, const RuntimeChannelInfo& channel,
                                              RegistryRoot root) {
  const std::wstring key = L"Software\\Microsoft\\EdgeUpdate\\ClientState\\" + ascii(channel.client_guid);
  // Read from the 32-bit registry view under both roots; trailing separators are then dropped so
  // the folder's last part is its version, e.g. "X:\\rt\\131.0.2903.146\\" gives "131.0.2903.146".
  auto folder = registry_string(system, root, key, L"EBWebView", true);
  if (!folder) return std::nullopt;
  while (!folder->empty() && (folder->back() == L'\\' || folder->back() == L'/')) folder->pop_back();
  const std::string version = utf8(file_name_of(*folder));
  const auto order = compare_versions(version, kMinimumRuntimeVersion);
  // A folder name that is not a dotted version, or one older than the minimum, skips only this
  // channel and root; the search goes on.
  if (!order || *order < 0) return std::nullopt;
  RuntimeFound found;
  found.client_dll = client_dll_in(*folder);
  if (!system.is_file(found.client_dll)) return std::nullopt;
  found.runtime_type = kRuntimeEvergreen;
  // Example: "131.0.2903.146" on the beta channel becomes "131.0.2903.146 beta"; stable adds
  // nothing.
  found.version = ascii(version + std::string(channel.version_suffix));   // digits and dots passed the check
  return found;
}

}  // namespace

std::optional<std::wstring> registry_text(const RegistryValue& value) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(value.bytes.data());
  const std::size_t size = value.bytes.size();
  if ((value.type == kRegSz || value.type == kRegExpandSz) && size >= 2) {
    std::wstring text;
    // Bytes pair up little-endian into UTF-16 units; an odd last byte is dropped. Trailing NULs
    // are then stripped, so a value of only NULs counts as empty.
    for (std::size_t i = 0; i + 1 < size; i += 2) text += static_cast<wchar_t>(b[i] | b[i + 1] << 8);
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    if (text.empty()) return std::nullopt;
    return text;
  }
  if (value.type == kRegDword && size <= 4) {
    // A shorter value reads as its bytes with zeros after them, as RegQueryValueEx fills a DWORD.
    std::uint32_t number = 0;
    // Example: the bytes 2C 01 give 300, the text "300".
    for (std::size_t i = 0; i < size; ++i) number |= static_cast<std::uint32_t>(b[i]) << (8 * i);
    return ascii(std::to_string(number));
  }
  return std::nullopt;
}

std::optional<std::wstring> loader_override(LoaderSystem& system, std::wstring_view variable,
                                              std::wstring_view policy, bool any_app) {
  // An empty variable counts as unset and falls through to the policies.
  if (auto value = system.environment(variable); value && !value->empty()) return value;
  const std::wstring key = L"Software\\Policies\\Microsoft\\Edge\\WebView2\\" + std::wstring(policy);
  const std::wstring exe_name = file_name_of(system.executable_path());
  // The root loop is outside the name loop, so the order is machine/exe, machine/"*", user/exe,
  // user/"*": a machine-wide "*" beats a user's value for this executable.
  for (RegistryRoot root : {RegistryRoot::LocalMachine, RegistryRoot::CurrentUser}) {
    for (const std::wstring& name : {exe_name, std::wstring(L"*")}) {
      if (name.empty() || (name == L"*" && !any_app)) continue;
      if (auto value = registry_string(system, root, key, name)) return value;
    }
  }
  return std::nullopt;
}

RuntimeFound find_runtime(LoaderSystem& system, const OptionsPreference& options) {
  if (auto folder = loader_override(system, L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"BrowserExecutableFolder"))
    return fixed_version_runtime(system, std::move(*folder));
  bool least_stable_first = options.least_stable_first.value_or(false);
  // Only the four public channel bits of the options are kept; a mask with none of them (zero, or
  // only the internal bit) means every public channel.
  unsigned mask = options.mask && (*options.mask & kAllReleaseChannels) ? *options.mask & kAllReleaseChannels
                                                                         : kAllReleaseChannels;
  // ChannelSearchKind is asked first and ReleaseChannelPreference only when it is unset; any text
  // but "1" means most stable first.
  if (auto kind = loader_override(system, L"WEBVIEW2_CHANNEL_SEARCH_KIND", L"ChannelSearchKind")) {
    least_stable_first = *kind == L"1";
  } else if (auto order = loader_override(system, L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", L"ReleaseChannelPreference")) {
    least_stable_first = *order == L"1";
  }
  // The override replaces the options' mask entirely; parse_release_channels sets a bit for each
  // entry, so it never yields an empty mask.
  if (auto channels = loader_override(system, L"WEBVIEW2_RELEASE_CHANNELS", L"ReleaseChannels"))
    mask = parse_release_channels(utf8(*channels));
  for (const auto& channel : channel_search_order(least_stable_first, mask)) {
    // Channel is the outer loop, so a stable runtime under the user root beats a beta one under
    // the machine root.
    for (RegistryRoot root : {RegistryRoot::LocalMachine, RegistryRoot::CurrentUser}) {
      if (auto found = installed_runtime(system, channel, root)) return std::move(*found);
    }
  }
  return problem(RuntimeFound::Problem::NoRuntime, "could not find an installed WebView2 runtime");
}

std::wstring user_data_folder(LoaderSystem& system, std::wstring_view given) {
  // No "*" policy here: any_app is false, so only a policy naming this executable or the variable
  // can force the folder.
  if (auto forced = loader_override(system, L"WEBVIEW2_USER_DATA_FOLDER", L"UserDataFolder", false)) return *forced;
  if (!given.empty()) return std::wstring(given);
  // Example: "C:\\app\\cart.exe" gives "C:\\app\\cart.exe.WebView2".
  return system.executable_path() + L".WebView2";   // the loader's own default
}

std::wstring browser_arguments_with_override(LoaderSystem& system, std::wstring_view own) {
  std::wstring arguments(own);
  if (auto more = loader_override(system, L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"AdditionalBrowserArguments")) {
    // One space separates the program's arguments from the override's; with no own arguments the
    // override stands alone.
    if (!arguments.empty()) arguments += L' ';
    arguments += *more;
  }
  return arguments;
}

}  // namespace cart::host
