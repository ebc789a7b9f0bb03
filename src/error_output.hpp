#pragma once
// The process's standard error: the one writer of every line the program leaves for people (the
// routed standard-error lines, the out-of-memory line, the terminate handler's), and the sink that
// routes common/error_output.hpp's lines to it. Windows only.
#include <windows.h>

#include <string_view>

namespace cart::app {

// Writes `text` as it is to the process's standard error handle; a windowed program normally has
// none, and then the text is dropped. Allocates nothing, so that the out-of-memory line and the
// terminate handler may use it. Inline, so that the test programs that link one of its users
// alone need nothing more.
inline void write_to_standard_error(std::string_view text) noexcept {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// Routes standard-error lines (common/error_output.hpp) to write_to_standard_error.
void install_error_output();

}  // namespace cart::app
