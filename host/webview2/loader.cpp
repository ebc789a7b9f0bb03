/*
 * Finds a WebView2 runtime and starts an environment from its client DLL directly, following the
 * loader's documented overrides from environment variables and the WebView2 policy keys.
 * find_runtime is the core. A browser-folder override selects a fixed-version runtime; otherwise
 * channel preferences from the options and overrides decide which EdgeUpdate registrations are
 * tried, machine before user. Each search yields a Runtime whose status carries an HRESULT and a
 * message, and the public functions return that status as soon as it is not ok.
 * create_environment_with_options also resolves the user data folder, loads the DLL by full path
 * and calls its internal creation export with the caller's options and handler.
 */
#include "host/webview2/loader.hpp"

#include <cstdint>
#include <optional>
#include <vector>

#include "common/utf.hpp"
#include "host/win32/com.hpp"
#include "common/win/handles.hpp"
#include "host/webview2/runtime_search.hpp"
#include "host/shell.hpp"
#include "common/win/system_dll.hpp"

namespace cart::host {
namespace {

// Documented export of the runtime's EmbeddedBrowserWebView.dll.
using CreateInternalFn = HRESULT(STDAPICALLTYPE*)(
    bool checkRunningInstance, int runtimeType, PCWSTR userDataFolder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// The export's runtimeType argument: installed runtimes pass the first code, a browser-folder
// override passes the second.
constexpr int kRuntimeEvergreen = 0;
constexpr int kRuntimeFixedVersion = 1;
// Every "nothing found" outcome reports ERROR_FILE_NOT_FOUND as an HRESULT, distinct from the
// Edge-folder refusal's ERROR_NOT_SUPPORTED.
constexpr HRESULT kNoRuntime = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// GetModuleFileNameW returns the full buffer size when it truncates, so the loop doubles until the
// result is strictly shorter: a 300-character path fails at 260, then fits in 520. A path of ""
// means Windows gave none.
std::wstring module_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::wstring folder_of(const std::wstring& path) {
  // Either separator counts; with none, the folder is empty and the file name is the whole path.
  auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring file_name_of(const std::wstring& path) {
  auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

bool is_file(const std::wstring& path) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Only a drive letter ("C:...") or a leading slash or backslash, which covers UNC paths, counts as
// absolute; "rt" and ".\\rt" are relative.
bool is_relative(const std::wstring& path) {
  if (path.size() >= 2 && path[1] == L':') return false;
  if (!path.empty() && (path[0] == L'\\' || path[0] == L'/')) return false;
  return true;
}

std::optional<std::wstring> environment_variable(const wchar_t* name) {
  // A first call with no buffer returns the size including the terminator, or 0 when the variable
  // is missing. The second call returns the length without the terminator, which the resize keeps.
  // A variable set to an empty value also ends as nullopt, so it never overrides.
  DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring value(n, L'\0');
  n = ::GetEnvironmentVariableW(name, value.data(), n);
  value.resize(n);
  if (value.empty()) return std::nullopt;
  return value;
}

// Reads a string or DWORD value, and view can select KEY_WOW64_32KEY. unique_hkey closes the key
// on every return. A missing key or value, any other type, or a string that is empty after
// trailing nulls are dropped all give nullopt.
std::optional<std::wstring> registry_string(HKEY root, const std::wstring& key, const wchar_t* value,
                                            REGSAM view = 0) {
  HKEY raw = nullptr;
  if (::RegOpenKeyExW(root, key.c_str(), 0, KEY_READ | view, &raw) != ERROR_SUCCESS) return std::nullopt;
  const unique_hkey owned(raw);
  HKEY opened = owned.get();
  std::optional<std::wstring> result;
  DWORD type = 0, bytes = 0;
  if (::RegQueryValueExW(opened, value, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && bytes >= sizeof(wchar_t)) {
    std::wstring text(bytes / sizeof(wchar_t), L'\0');
    if (::RegQueryValueExW(opened, value, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &bytes) ==
        ERROR_SUCCESS) {
      // Stored strings may or may not include their terminator, so the size from the second call
      // is used and every trailing null is stripped.
      text.resize(bytes / sizeof(wchar_t));
      while (!text.empty() && text.back() == L'\0') text.pop_back();
      if (!text.empty()) result = std::move(text);
    }
  } else if (type == REG_DWORD) {
    DWORD number = 0;
    bytes = sizeof number;
    if (::RegQueryValueExW(opened, value, nullptr, &type, reinterpret_cast<BYTE*>(&number), &bytes) ==
        ERROR_SUCCESS) {
      // std::to_wstring would format through the C runtime's wide printf.
      const std::string digits = std::to_string(number);
      // DWORD values become decimal text, so a policy stored as the number 1 matches L"1" in
      // channel_preferences; the digits are ASCII, so widening each char is exact.
      result = std::wstring(digits.begin(), digits.end());
    }
  }
  return result;
}

// One of the loader's documented overrides: the WEBVIEW2_<NAME> variable, then the policy value
// <Name> (machine, then user) under the executable's name or "*".
std::optional<std::wstring> loader_override(const wchar_t* variable, const wchar_t* policy) {
  // The environment variable beats any policy. Policy lookup then tries HKLM under the
  // executable's file name, HKLM "*", HKCU under the name, then HKCU "*", and returns the first
  // value found. If module_path failed, the name is empty and only "*" is tried.
  if (auto value = environment_variable(variable)) return value;
  const std::wstring key = std::wstring(L"Software\\Policies\\Microsoft\\Edge\\WebView2\\") + policy;
  const std::wstring exe_name = file_name_of(module_path());
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    for (const std::wstring& name : {exe_name, std::wstring(L"*")}) {
      if (name.empty()) continue;
      if (auto value = registry_string(root, key, name.c_str())) return value;
    }
  }
  return std::nullopt;
}

// The file's version resource through a plain data-file mapping: no code runs, and it costs a
// tenth of GetFileVersionInfo's image mapping, which also maps the file twice (size, then data).
std::optional<std::wstring> read_product_version(const std::wstring& file) {
  const HMODULE module = ::LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) return std::nullopt;
  std::optional<std::wstring> version;
  if (HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(VS_VERSION_INFO), RT_VERSION)) {
    const HGLOBAL loaded = ::LoadResource(module, found);
    const auto* bytes = static_cast<const std::uint8_t*>(loaded ? ::LockResource(loaded) : nullptr);
    if (bytes) {
      // product_version_in parses the raw version resource bytes, and its narrow text is widened
      // char by char.
      if (auto text = product_version_in({bytes, ::SizeofResource(module, found)}))
        version.emplace(text->begin(), text->end());
    }
  }
  ::FreeLibrary(module);
  return version;
}

// The availability query and the creation that follows it ask about the same client DLL, and
// reading a version resource maps the whole file: the answer found is kept for the process.
std::optional<std::wstring> product_version(const std::wstring& file) {
  // Only a non-empty version is stored, so a failed read is repeated on the next call, and a
  // different file replaces the cached one only once it yields a version.
  static std::wstring known_file;
  static std::wstring known_version;
  if (!known_version.empty() && file == known_file) return known_version;
  auto version = read_product_version(file);
  if (version && !version->empty()) {
    known_file = file;
    known_version = *version;
  }
  return version;
}

// What the search found: a runtime's client DLL.
struct Runtime {
  // A default-constructed status means success; searches set it only on failure, so callers check
  // it before using the other fields.
  LoaderStatus status;
  std::wstring client_dll;
  int runtime_type = kRuntimeEvergreen;
  std::wstring version;
};

LoaderStatus failure(HRESULT hr, std::string text) { return {hr, std::move(text)}; }

std::wstring client_dll_in(const std::wstring& folder) {
  std::wstring dll = folder;
  // A backslash is added only when missing, so "C:\\rt" and "C:\\rt\\" both give
  // C:\\rt\\EBWebView\\x64\\EmbeddedBrowserWebView.dll; the x64 subfolder is always used.
  if (!dll.empty() && dll.back() != L'\\' && dll.back() != L'/') dll += L'\\';
  return dll + L"EBWebView\\x64\\EmbeddedBrowserWebView.dll";
}

Runtime fixed_version_runtime(std::wstring folder) {
  Runtime runtime;
  runtime.runtime_type = kRuntimeFixedVersion;
  // A relative override is resolved against the executable's folder: "rt" with the program at
  // C:\\app\\app.exe becomes C:\\app\\rt.
  if (is_relative(folder)) folder = folder_of(module_path()) + L"\\" + folder;
  // This is a case-sensitive substring match anywhere in the path, and it refuses the folder
  // before any file is checked.
  if (folder.find(L"\\Edge\\Application") != std::wstring::npos) {
    runtime.status = failure(HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED),
                             "the browser folder " + narrow(folder) +
                                 " is a Microsoft Edge installation, not a WebView2 runtime");
    return runtime;
  }
  runtime.client_dll = client_dll_in(folder);
  if (!is_file(runtime.client_dll)) {
    runtime.status = failure(kNoRuntime, "no WebView2 runtime in the browser folder " + narrow(folder));
    return runtime;
  }
  auto version = product_version(runtime.client_dll);
  if (!version) {
    runtime.status = failure(kNoRuntime, "the WebView2 runtime in " + narrow(folder) + " has no product version");
    return runtime;
  }
  runtime.version = *version;
  return runtime;
}

std::optional<Runtime> installed_runtime(const RuntimeChannelInfo& channel, HKEY root) {
  const std::wstring key = L"Software\\Microsoft\\EdgeUpdate\\ClientState\\" + widen(channel.client_guid);
  // The 32-bit registry view is read. The value is the runtime's install folder, whose last
  // component is its version.
  auto folder = registry_string(root, key, L"EBWebView", KEY_WOW64_32KEY);
  if (!folder) return std::nullopt;
  while (!folder->empty() && (folder->back() == L'\\' || folder->back() == L'/')) folder->pop_back();
  const std::string version = narrow(file_name_of(*folder));
  // A folder name that does not parse as a version, or is older than kMinimumRuntimeVersion, makes
  // this registration count as absent, and the search moves on.
  auto order = compare_versions(version, kMinimumRuntimeVersion);
  if (!order || *order < 0) return std::nullopt;
  Runtime runtime;
  runtime.client_dll = client_dll_in(*folder);
  if (!is_file(runtime.client_dll)) return std::nullopt;
  runtime.runtime_type = kRuntimeEvergreen;
  // The reported version is the folder's text plus the channel's version_suffix; an installed
  // runtime's DLL version resource is not read.
  runtime.version = widen(version + std::string(channel.version_suffix));
  return runtime;
}

// Channel preferences of the options (ICoreWebView2EnvironmentOptions7), then the overrides.
void channel_preferences(ICoreWebView2EnvironmentOptions* options, bool& least_stable_first, unsigned& mask) {
  least_stable_first = false;
  mask = kAllReleaseChannels;
  if (options) {
    ComPtr<ICoreWebView2EnvironmentOptions7> options7;
    if (SUCCEEDED(options->QueryInterface(IID_PPV_ARGS(&options7)))) {
      COREWEBVIEW2_CHANNEL_SEARCH_KIND kind{};
      if (SUCCEEDED(options7->get_ChannelSearchKind(&kind))) {
        least_stable_first = kind == COREWEBVIEW2_CHANNEL_SEARCH_KIND_LEAST_STABLE;
      }
      COREWEBVIEW2_RELEASE_CHANNELS channels{};
      // A mask sharing no bit with kAllReleaseChannels is ignored and the default kept; otherwise
      // bits outside it are dropped.
      if (SUCCEEDED(options7->get_ReleaseChannels(&channels)) && (channels & kAllReleaseChannels)) {
        mask = static_cast<unsigned>(channels) & kAllReleaseChannels;
      }
    }
  }
  // Overrides are applied after the options, so they win. The search-kind override outranks the
  // release-channel-preference one, which is read only when the first is absent. In both, only the
  // exact text "1" selects least stable first.
  if (auto kind = loader_override(L"WEBVIEW2_CHANNEL_SEARCH_KIND", L"ChannelSearchKind")) {
    least_stable_first = *kind == L"1";
  } else if (auto preference =
                 loader_override(L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", L"ReleaseChannelPreference")) {
    least_stable_first = *preference == L"1";
  }
  if (auto channels = loader_override(L"WEBVIEW2_RELEASE_CHANNELS", L"ReleaseChannels")) {
    // A release-channels override replaces the mask outright with whatever parse_release_channels
    // makes of its text.
    mask = parse_release_channels(narrow(*channels));
  }
}

Runtime find_runtime(ICoreWebView2EnvironmentOptions* options) {
  Runtime runtime;
  // A browser-folder override ends the search: its fixed-version runtime is used or its failure
  // returned, and installed runtimes are not considered.
  if (auto folder = loader_override(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"BrowserExecutableFolder")) {
    return fixed_version_runtime(*folder);
  }
  bool least_stable_first = false;
  unsigned mask = kAllReleaseChannels;
  channel_preferences(options, least_stable_first, mask);
  // Channels are tried in the order channel_search_order gives, machine registration before user,
  // and the first usable one wins.
  for (const auto& channel : channel_search_order(least_stable_first, mask)) {
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      if (auto found = installed_runtime(channel, root)) return *found;
    }
  }
  runtime.status = failure(kNoRuntime, "could not find an installed WebView2 runtime");
  return runtime;
}

// status is written only on failure; on success it stays as the caller left it.
HMODULE load_client_dll(const std::wstring& path, LoaderStatus& status) {
  // By its full path; the DLLs it needs resolve from its own folder, then System32, never from
  // the executable's folder.
  HMODULE dll =
      ::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!dll) {
    const DWORD error = ::GetLastError();
    status = failure(HRESULT_FROM_WIN32(error),
                     "failed to load the WebView2 runtime " + narrow(path) + ": " + os_error_text(error));
  }
  return dll;
}

}  // namespace

LoaderStatus get_available_browser_version(std::wstring& version) {
  // With nullptr options, only the overrides shape the channel search.
  Runtime runtime = find_runtime(nullptr);
  if (!runtime.status.ok()) return runtime.status;
  version = runtime.version;
  return {};
}

LoaderStatus create_environment_with_options(
    const std::wstring& user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  Runtime runtime = find_runtime(options);
  if (!runtime.status.ok()) return runtime.status;

  std::wstring data_folder = user_data_folder;
  // A user-data-folder override replaces the caller's folder even when one was given.
  if (auto forced = loader_override(L"WEBVIEW2_USER_DATA_FOLDER", L"UserDataFolder")) data_folder = *forced;
  // For example, C:\\app\\app.exe gives C:\\app\\app.exe.WebView2.
  if (data_folder.empty()) data_folder = module_path() + L".WebView2";   // the loader's own default

  LoaderStatus status;
  HMODULE dll = load_client_dll(runtime.client_dll, status);   // kept loaded for the process
  if (!dll) return status;
  auto create = export_of<CreateInternalFn>(dll, "CreateWebViewEnvironmentWithOptionsInternal");
  if (!create) {
    return failure(HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND),
                   "the WebView2 runtime " + narrow(runtime.client_dll) + " has no environment creation export");
  }
  // checkRunningInstance is passed as true. Options and handler go to the runtime as given, and
  // only the immediate HRESULT is checked here.
  HRESULT hr = create(true, runtime.runtime_type, data_folder.c_str(), options, handler);
  if (FAILED(hr)) return failure(hr, hresult_text(hr));
  return {};
}

bool webview2_runtime_available() {
  std::wstring version;
  // An empty version string also reads as unavailable, even when the search succeeded.
  return get_available_browser_version(version).ok() && !version.empty();
}

}  // namespace cart::host
