/*
 * Locates a WebView2 runtime and creates an environment from its client DLL, delegating the search
 * to find_runtime and host::user_data_folder over a LoaderSystem interface. WindowsSystem
 * implements that interface with the real environment, registry, executable path, file checks and
 * a cached version-resource read. Each public function builds one WindowsSystem per call.
 * create_environment_with_options searches with the options' channel preference, resolves the data
 * folder, rewrites the options' browser arguments with any override, then loads the DLL and calls
 * its creation export. Every failure returns a LoaderStatus built from an HRESULT alone.
 */
#include "host/webview2/loader_win.hpp"

#include <cstdint>
#include <optional>
#include <vector>

#include "host/win32/com_win.hpp"
#include "common/handles_win.hpp"
#include "host/webview2/runtime_lookup.hpp"
#include "host/webview2/runtime_search.hpp"
#include "common/system_dll_win.hpp"

namespace cart::host {
namespace {

// Documented export of the runtime's EmbeddedBrowserWebView.dll.
using CreateInternalFn = HRESULT(STDAPICALLTYPE*)(
    bool checkRunningInstance, int runtimeType, PCWSTR userDataFolder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

constexpr HRESULT kNoRuntime = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// GetModuleFileNameW returns the full buffer size when it truncates, so the buffer doubles until
// the path fits; the result is "" when Windows gives none.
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
      if (auto text = product_version_in({bytes, ::SizeofResource(module, found)}))
        version.emplace(text->begin(), text->end());
    }
  }
  ::FreeLibrary(module);
  return version;
}

// What the loader reads from Windows.
class WindowsSystem : public LoaderSystem {
public:
  // A missing variable gives nullopt, but one set to an empty string gives an empty value: the
  // first call returns 1 for the terminator, the second returns 0.
  std::optional<std::wstring> environment(std::wstring_view name) override {
    const std::wstring variable(name);
    DWORD n = ::GetEnvironmentVariableW(variable.c_str(), nullptr, 0);
    if (n == 0) return std::nullopt;
    std::wstring value(n, L'\0');
    n = ::GetEnvironmentVariableW(variable.c_str(), value.data(), n);
    value.resize(n);
    return value;
  }

  // The raw bytes and type are returned as stored, and interpreting them is left to the caller.
  // The first query sizes the buffer; the second fills it and may report fewer bytes, hence the
  // second resize.
  std::optional<RegistryValue> registry(RegistryRoot root, std::wstring_view key, std::wstring_view name,
                                        bool wow64_32) override {
    HKEY raw = nullptr;
    if (::RegOpenKeyExW(root == RegistryRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER,
                        std::wstring(key).c_str(), 0, KEY_READ | (wow64_32 ? KEY_WOW64_32KEY : 0), &raw) != ERROR_SUCCESS)
      return std::nullopt;
    const unique_hkey owned(raw);
    const std::wstring value_name(name);
    RegistryValue value;
    DWORD type = 0, bytes = 0;
    if (::RegQueryValueExW(owned.get(), value_name.c_str(), nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS)
      return std::nullopt;
    value.bytes.resize(bytes);
    if (::RegQueryValueExW(owned.get(), value_name.c_str(), nullptr, &type,
                           reinterpret_cast<BYTE*>(value.bytes.data()), &bytes) != ERROR_SUCCESS)
      return std::nullopt;
    value.bytes.resize(bytes);
    value.type = type;
    return value;
  }

  std::wstring executable_path() override { return module_path(); }

  bool is_file(std::wstring_view path) override {
    DWORD attributes = ::GetFileAttributesW(std::wstring(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  }

  // The availability query and the creation that follows it ask about the same client DLL, and
  // reading a version resource maps the whole file: the answer found is kept for the process.
  std::optional<std::wstring> product_version(std::wstring_view file) override {
    // The static cache is shared by every WindowsSystem instance. Only a non-empty version is
    // stored, so a failed read is retried on the next call.
    static std::wstring known_file;
    static std::wstring known_version;
    if (!known_version.empty() && file == known_file) return known_version;
    auto version = read_product_version(std::wstring(file));
    if (version && !version->empty()) {
      known_file = file;
      known_version = *version;
    }
    return version;
  }
};

// no runtime maps to ERROR_FILE_NOT_FOUND and an Edge browser folder to ERROR_NOT_SUPPORTED, both
// as HRESULTs; a value outside the enum falls through to E_UNEXPECTED.
LoaderStatus status_of(const RuntimeFound& found) {
  switch (found.problem) {
    case RuntimeFound::Problem::None: return {};
    case RuntimeFound::Problem::NoRuntime: return {kNoRuntime};
    case RuntimeFound::Problem::EdgeBrowserFolder: return {HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED)};
  }
  return {E_UNEXPECTED};
}

// The channel search the options ask for (ICoreWebView2EnvironmentOptions7).
OptionsPreference options_preference(ICoreWebView2EnvironmentOptions* options) {
  // Without options or ICoreWebView2EnvironmentOptions7, the preference keeps its defaults. A
  // failing getter leaves its field unchanged, and the channel mask is passed on exactly as read.
  OptionsPreference preference;
  if (options) {
    ComPtr<ICoreWebView2EnvironmentOptions7> options7;
    if (SUCCEEDED(options->QueryInterface(IID_PPV_ARGS(&options7)))) {
      COREWEBVIEW2_CHANNEL_SEARCH_KIND kind{};
      if (SUCCEEDED(options7->get_ChannelSearchKind(&kind)))
        preference.least_stable_first = kind == COREWEBVIEW2_CHANNEL_SEARCH_KIND_LEAST_STABLE;
      COREWEBVIEW2_RELEASE_CHANNELS channels{};
      if (SUCCEEDED(options7->get_ReleaseChannels(&channels))) preference.mask = static_cast<unsigned>(channels);
    }
  }
  return preference;
}

// By its full path; the DLLs it needs resolve from its own folder, then System32, never from the
// executable's folder.
HMODULE load_client_dll(const std::wstring& path) {
  // Returns nullptr on failure, leaving the reason in GetLastError for the caller.
  return ::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace

LoaderStatus get_available_browser_version(std::wstring& version) {
  WindowsSystem system;
  // With an empty preference, only the overrides inside find_runtime shape the search.
  const RuntimeFound runtime = find_runtime(system, {});
  if (runtime.problem != RuntimeFound::Problem::None) return status_of(runtime);
  version = runtime.version;
  return {};
}

LoaderStatus create_environment_with_options(
    const std::wstring& user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  WindowsSystem system;
  const RuntimeFound runtime = find_runtime(system, options_preference(options));
  if (runtime.problem != RuntimeFound::Problem::None) return status_of(runtime);
  const std::wstring data_folder = host::user_data_folder(system, user_data_folder);
  if (options) {
    LPWSTR own = nullptr;
    // CoTaskMemString owns the returned buffer, so it is freed on every path, and an unset value
    // arrives as nullptr and is treated as "". The merged arguments are written back into the
    // caller's options object before the runtime reads it, and the put's result is not checked.
    const HRESULT read = options->get_AdditionalBrowserArguments(&own);
    const CoTaskMemString owned(own);
    if (SUCCEEDED(read)) {
      const std::wstring arguments = browser_arguments_with_override(system, own ? std::wstring_view(own) : L"");
      options->put_AdditionalBrowserArguments(arguments.c_str());
    }
  }

  HMODULE dll = load_client_dll(runtime.client_dll);   // kept loaded for the process
  if (!dll) {
    // GetLastError is read straight after the failed load, before any other call can overwrite it.
    const DWORD error = ::GetLastError();
    return {HRESULT_FROM_WIN32(error)};
  }
  auto create = export_of<CreateInternalFn>(dll, "CreateWebViewEnvironmentWithOptionsInternal");
  if (!create) return {HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)};
  // The status holds the export's HRESULT unchanged, success included.
  return {create(true, runtime.runtime_type, data_folder.c_str(), options, handler)};
}

bool webview2_runtime_available() {
  std::wstring version;
  return get_available_browser_version(version).ok() && !version.empty();
}

}  // namespace cart::host
