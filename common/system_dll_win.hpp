#pragma once
// Windows DLLs the program uses at run time rather than through its import table. The executable
// may be started from a folder such as Downloads where anything can sit beside it, so it imports
// only DLLs Windows always takes from the system; every other one is loaded from System32 by
// name, once, and its functions are read into one small typed table per DLL. A function the
// running Windows lacks is a null pointer in its table. Windows only.
#include <windows.h>
#include <commctrl.h>
#include <dwmapi.h>
#include <shellscalingapi.h>

#include <utility>

namespace cart {

// An export of a loaded module as the function type it has; nullptr when either is missing.
template <class Fn>
Fn export_of(HMODULE module, const char* name_or_ordinal) noexcept {
  return module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name_or_ordinal))) : nullptr;
}

// One DLL loaded from System32 only (never through the search path), released with the object.
class SystemModule {
public:
  explicit SystemModule(const wchar_t* file_name) noexcept
      : module_(::LoadLibraryExW(file_name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {}
  SystemModule(SystemModule&& other) noexcept : module_(std::exchange(other.module_, nullptr)) {}
  SystemModule(const SystemModule&) = delete;
  SystemModule& operator=(const SystemModule&) = delete;
  SystemModule& operator=(SystemModule&&) = delete;
  ~SystemModule() {
    if (module_) ::FreeLibrary(module_);
  }

  // The export as the function type it has; nullptr when the DLL or the export is missing.
  template <class Fn>
  void get(Fn& out, const char* name_or_ordinal) const noexcept {
    out = export_of<Fn>(module_, name_or_ordinal);
  }

private:
  HMODULE module_;
};

// Each table is loaded on its first use and kept for the life of the process.

// advapi32 is imported, but RtlGenRandom, the random source the CRT's rand_s draws from, is read
// here: Windows forwards it to cryptbase.dll, a name that a static import would look up before
// the program has kept the executable's folder out of the DLL search.
struct Advapi32 {
  BOOLEAN(WINAPI* gen_random)(PVOID buffer, ULONG length) = nullptr;   // exported as SystemFunction036
};
const Advapi32& advapi32();

// Version 6, through the manifest's activation context, which redirects the name before any
// search. Only the missing-runtime dialog needs it, so a normal start never loads it.
struct Comctl32 {
  decltype(&::TaskDialogIndirect) task_dialog_indirect = nullptr;
};
const Comctl32& comctl32();

struct Dwmapi {
  decltype(&::DwmSetWindowAttribute) set_window_attribute = nullptr;
};
const Dwmapi& dwmapi();

struct Uxtheme {
  // Exported only by ordinal (132), and only by the builds with dark mode.
  bool(WINAPI* should_apps_use_dark_mode)() = nullptr;
};
const Uxtheme& uxtheme();

struct Shcore {
  decltype(&::SetProcessDpiAwareness) set_process_dpi_awareness = nullptr;
};
const Shcore& shcore();

// user32 is imported; these are the exports that exist only from some Windows release on.
struct User32 {
  decltype(&::SetProcessDpiAwarenessContext) set_process_dpi_awareness_context = nullptr;
  decltype(&::SetProcessDPIAware) set_process_dpi_aware = nullptr;
  decltype(&::GetDpiForWindow) get_dpi_for_window = nullptr;
  decltype(&::AdjustWindowRectExForDpi) adjust_window_rect_ex_for_dpi = nullptr;
};
const User32& user32();

// kernel32 is imported; SetThreadDescription exists only from Windows 10 1607 on.
struct Kernel32 {
  HRESULT(WINAPI* set_thread_description)(HANDLE thread, PCWSTR description) = nullptr;
};
const Kernel32& kernel32();

// RtlGetVersion, which no compatibility shim lies to (ntdll is in every process).
struct Ntdll {
  LONG(WINAPI* rtl_get_version)(OSVERSIONINFOW*) = nullptr;
};
const Ntdll& ntdll();

}  // namespace cart
