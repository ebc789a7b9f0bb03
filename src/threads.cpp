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

std::string os_error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n && buffer) {
    text = narrow(std::wstring_view(buffer, n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  }
  if (buffer) LocalFree(buffer);
  return "(os error " + std::to_string(code) + ")" + (text.empty() ? "" : " " + text);
}

}  // namespace cart::app
