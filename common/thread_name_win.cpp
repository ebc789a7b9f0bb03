// Thread names on Windows live in a slot of the system's thread-local storage: the compiler's own
// thread_local would bring the C++ runtime's emulated TLS into the executable for one string per
// thread. Debuggers get the same name as the thread's description.
#include <windows.h>

#include "common/thread_name.hpp"
#include "common/utf.hpp"
#include "common/system_dll_win.hpp"

namespace cart {
namespace {

// Allocated while the process starts, on its one thread.
const DWORD g_slot = TlsAlloc();

}  // namespace

void set_thread_name(std::string name) {
  // SetThreadDescription exists from Windows 10 1607 on.
  if (auto describe = kernel32().set_thread_description) describe(GetCurrentThread(), widen(name).c_str());
  if (g_slot == TLS_OUT_OF_INDEXES) return;
  // Each thread names itself once; a thread that renames itself frees the name it had.
  delete static_cast<std::string*>(TlsGetValue(g_slot));
  TlsSetValue(g_slot, new std::string(std::move(name)));
}

std::string thread_name() {
  const auto* name = g_slot == TLS_OUT_OF_INDEXES ? nullptr : static_cast<std::string*>(TlsGetValue(g_slot));
  return name ? *name : "<unnamed>";
}

}  // namespace cart
