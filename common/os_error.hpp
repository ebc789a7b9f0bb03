#pragma once
// The system's own texts for its error codes. Declared without <windows.h> so that portable
// code may name them; defined in os_error_win.cpp, which only the Windows build compiles.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/call_site.hpp"

namespace cart {

// "(os error N) <system text>", N being a Win32 error code (GetLastError and the like).
std::string os_error_text(std::uint32_t code);

// What every failed Win32 call says, as `check` does for an HRESULT: "failed to <what> (os error N)
// <system text> (called at <file>:<line>)", N being the calling thread's last error, read first.
std::string failed_call_text(std::string_view what, CallSite site = {});

// The system's text for an HRESULT, trimmed; "HRESULT 0x........" when the system has none.
std::string hresult_text(std::int32_t hr);

}  // namespace cart
