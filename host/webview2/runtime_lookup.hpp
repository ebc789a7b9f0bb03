#pragma once
// The loader's decisions over what it reads from the system, with the system behind a reader:
// which override wins (a WEBVIEW2_ variable, then the policy value for this executable or for
// any, machine before user), how a registry value becomes text, which folder holds the runtime
// and what is wrong with one that does not. Portable; host/webview2/loader_win.cpp reads Windows.
// Paths and registry texts stay wide (UTF-16 units, as Windows gives them), so that no path is
// altered and the Windows side passes them on as they are.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cart::host {

enum class RegistryRoot { LocalMachine, CurrentUser };

// A registry value as Windows stores it.
struct RegistryValue {
  std::uint32_t type = 0;   // REG_SZ 1, REG_EXPAND_SZ 2, REG_DWORD 4
  std::string bytes;
};

// The text of a value: a string without its ending NULs, or a DWORD in decimal. Nothing for an
// empty string, a DWORD of more than four bytes, or a value of another type.
std::optional<std::wstring> registry_text(const RegistryValue& value);

// What the loader reads from the system.
class LoaderSystem {
public:
  virtual ~LoaderSystem() = default;
  // The variable's value; nothing when it is unset.
  virtual std::optional<std::wstring> environment(std::wstring_view name) = 0;
  // The value under HKLM or HKCU\<key>; `wow64_32` reads the 32-bit view. Nothing when absent.
  virtual std::optional<RegistryValue> registry(RegistryRoot root, std::wstring_view key,
                                                std::wstring_view value, bool wow64_32) = 0;
  virtual std::wstring executable_path() = 0;
  virtual bool is_file(std::wstring_view path) = 0;
  // The ProductVersion of the file's version resource; nothing when it has none.
  virtual std::optional<std::wstring> product_version(std::wstring_view file) = 0;
};

// One of the loader's documented overrides: the WEBVIEW2_<NAME> variable when set and not empty,
// then the policy value <Name> (machine, then user) under the executable's file name, or under "*"
// where `any_app` (a policy for every app cannot choose a data folder).
std::optional<std::wstring> loader_override(LoaderSystem& system, std::wstring_view variable,
                                              std::wstring_view policy, bool any_app = true);

// The browser arguments the program gives, with the override's appended after them, as
// Microsoft's loader does.
std::wstring browser_arguments_with_override(LoaderSystem& system, std::wstring_view own);

// What the environment options say of the channel search (nothing where they are silent).
struct OptionsPreference {
  std::optional<bool> least_stable_first;
  std::optional<unsigned> mask;
};

inline constexpr int kRuntimeEvergreen = 0;
inline constexpr int kRuntimeFixedVersion = 1;

// What the search found: a runtime's client DLL, or why there is none.
struct RuntimeFound {
  enum class Problem { None, NoRuntime, EdgeBrowserFolder } problem = Problem::None;
  std::string text;   // what went wrong, for people (UTF-8); empty when found
  std::wstring client_dll;
  int runtime_type = kRuntimeEvergreen;
  std::wstring version;
};

// The browser-folder override first, else the installed runtimes in the order the options ask
// for, overridden by the loader's variables and policies.
RuntimeFound find_runtime(LoaderSystem& system, const OptionsPreference& options);
// Where the runtime keeps its data: the override, else the folder the program gave, else the
// loader's own default beside the executable.
std::wstring user_data_folder(LoaderSystem& system, std::wstring_view given);

}  // namespace cart::host
