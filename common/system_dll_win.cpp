// The system DLLs used at run time: each loaded once, from System32 by full path, with its table
// of functions.
#include "common/system_dll_win.hpp"

namespace cart {
namespace {

// A table and the module that keeps its functions valid, built together on first use.
template <class Table>
struct Loaded {
  // Declared before the table, so it is built first and destroyed last, after the pointers it
  // keeps valid.
  SystemModule module;
  Table table;
};

template <class Table, class Fill>
const Table& load_once(const wchar_t* file_name, Fill fill) {
  // One static per Table type, so each DLL is loaded and its table filled once, on the first call;
  // C++ makes that initialisation thread-safe, and the static keeps the module, and with it every
  // pointer in the table, loaded until the process exits.
  static const Loaded<Table> loaded = [&] {
    // If the load fails the module holds null and every get() leaves its pointer null, so callers
    // test each pointer rather than the load.
    Loaded<Table> l{SystemModule(file_name), Table{}};
    fill(l.module, l.table);
    return l;
  }();
  return loaded.table;
}

}  // namespace

const Advapi32& advapi32() {
  return load_once<Advapi32>(L"advapi32.dll", [](const SystemModule& m, Advapi32& t) {
    m.get(t.gen_random, "SystemFunction036");
  });
}

const Comctl32& comctl32() {
  return load_once<Comctl32>(L"comctl32.dll", [](const SystemModule& m, Comctl32& t) {
    m.get(t.task_dialog_indirect, "TaskDialogIndirect");
  });
}

const Dwmapi& dwmapi() {
  return load_once<Dwmapi>(L"dwmapi.dll", [](const SystemModule& m, Dwmapi& t) {
    m.get(t.set_window_attribute, "DwmSetWindowAttribute");
  });
}

const Uxtheme& uxtheme() {
  return load_once<Uxtheme>(L"uxtheme.dll", [](const SystemModule& m, Uxtheme& t) {
    // Read by ordinal rather than by name; MAKEINTRESOURCEA turns the number into the pointer form
    // GetProcAddress expects.
    m.get(t.should_apps_use_dark_mode, MAKEINTRESOURCEA(132));
  });
}

const Shcore& shcore() {
  return load_once<Shcore>(L"shcore.dll", [](const SystemModule& m, Shcore& t) {
    m.get(t.set_process_dpi_awareness, "SetProcessDpiAwareness");
  });
}

const User32& user32() {
  return load_once<User32>(L"user32.dll", [](const SystemModule& m, User32& t) {
    m.get(t.set_process_dpi_awareness_context, "SetProcessDpiAwarenessContext");
    m.get(t.set_process_dpi_aware, "SetProcessDPIAware");
    m.get(t.get_dpi_for_window, "GetDpiForWindow");
    m.get(t.adjust_window_rect_ex_for_dpi, "AdjustWindowRectExForDpi");
  });
}

const Kernel32& kernel32() {
  return load_once<Kernel32>(L"kernel32.dll", [](const SystemModule& m, Kernel32& t) {
    m.get(t.set_thread_description, "SetThreadDescription");
  });
}

const Ntdll& ntdll() {
  return load_once<Ntdll>(L"ntdll.dll", [](const SystemModule& m, Ntdll& t) {
    m.get(t.rtl_get_version, "RtlGetVersion");
  });
}

}  // namespace cart
