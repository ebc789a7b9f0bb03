#include "src/error_output.hpp"

#include <windows.h>

#include <string_view>

#include "common/error_output.hpp"
#include "common/fatal.hpp"

namespace cart::app {
namespace {

void write_to_stderr(std::string_view text) {
  // A windowed program normally has no standard error; then the report is simply dropped.
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

void install_error_output() { set_error_sink(write_to_stderr); }

}  // namespace cart::app
