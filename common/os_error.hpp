#pragma once
// The system's own texts for its error codes. Declared without <windows.h> so that portable
// code may name them; defined in win/os_error.cpp, which only the Windows build compiles.
#include <cstdint>
#include <string>

namespace cart {

// "(os error N) <system text>", N being a Win32 error code (GetLastError and the like).
std::string os_error_text(std::uint32_t code);

// The system's text for an HRESULT, trimmed; "HRESULT 0x........" when the system has none.
std::string hresult_text(std::int32_t hr);

}  // namespace cart
