// Thread names on Windows live in a slot of the system's thread-local storage: the compiler's own
// thread_local goes through the POSIX thread layer, which would bring its whole thread
// implementation into the executable for one string per thread.
#include <windows.h>

#include "common/fatal.hpp"

namespace cart {
namespace {

// Allocated while the process starts, on its one thread.
const DWORD g_slot = TlsAlloc();

}  // namespace

void set_thread_name(std::string name) {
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
