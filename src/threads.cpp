#include "src/threads.hpp"

#include "common/fatal.hpp"
#include "common/utf.hpp"

namespace cart::app {

void name_current_thread(const char* name) {
  set_thread_name(name);
  // SetThreadDescription exists from Windows 10 1607 on and is missing from mingw's headers.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
    if (auto fn = reinterpret_cast<SetDescription>(
            reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")))) {
      fn(GetCurrentThread(), widen(name).c_str());
    }
  }
}

}  // namespace cart::app
