/*
 * Loads system DLLs by file name on first use and fills one table of function pointers per DLL,
 * keeping both for the rest of the process. Each accessor passes load_once the file name and a
 * lambda that looks up that table's entries in the loaded module. Later calls return the same
 * table without loading anything again.
 */
#include "host/system_dll.hpp"

namespace cart::host {
namespace {

// A table and the module that keeps its functions valid, built together on first use.
template <class Table>
struct Loaded {
  SystemModule module;
  Table table;
};

template <class Table, class Fill>
const Table& load_once(const wchar_t* file_name, Fill fill) {
  // Each caller's lambda has its own type, which makes a separate instantiation and so a separate
  // static for each table. The language guarantees that its first initialisation runs once, even
  // with concurrent callers. The module is stored beside the table so that the DLL the pointers
  // point into stays loaded.
  static const Loaded<Table> loaded = [&] {
    Loaded<Table> l{SystemModule(file_name), Table{}};
    fill(l.module, l.table);
    return l;
  }();
  return loaded.table;
}

}  // namespace

const Bcrypt& bcrypt() {
  return load_once<Bcrypt>(L"bcrypt.dll", [](const SystemModule& m, Bcrypt& t) {
    m.get(t.gen_random, "BCryptGenRandom");
  });
}

const Dwmapi& dwmapi() {
  return load_once<Dwmapi>(L"dwmapi.dll", [](const SystemModule& m, Dwmapi& t) {
    m.get(t.set_window_attribute, "DwmSetWindowAttribute");
  });
}

const Uxtheme& uxtheme() {
  return load_once<Uxtheme>(L"uxtheme.dll", [](const SystemModule& m, Uxtheme& t) {
    // This entry is looked up by ordinal, not by name.
    m.get(t.should_apps_use_dark_mode, MAKEINTRESOURCEA(132));
  });
}

const Version& version() {
  return load_once<Version>(L"version.dll", [](const SystemModule& m, Version& t) {
    m.get(t.get_file_version_info_size, "GetFileVersionInfoSizeW");
    m.get(t.get_file_version_info, "GetFileVersionInfoW");
    m.get(t.ver_query_value, "VerQueryValueW");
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

const Ntdll& ntdll() {
  return load_once<Ntdll>(L"ntdll.dll", [](const SystemModule& m, Ntdll& t) {
    m.get(t.rtl_get_version, "RtlGetVersion");
  });
}

}  // namespace cart::host
