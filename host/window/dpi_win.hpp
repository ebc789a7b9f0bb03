#pragma once
// DPI on Windows: a window's DPI, the outer size of a client area at a DPI, and the process's
// awareness, asked in the order dpi.hpp gives. Windows only.
#include <windows.h>

#include "host/window/dpi.hpp"

namespace cart::host {

// The DPI of `window` (GetDpiForWindow from Windows 10 1607 on, else the screen's).
UINT window_dpi(HWND window);
// The outer size of a window of `style`/`ex_style` whose client area is the given logical size
// at `dpi`.
SIZE outer_window_size(double width_logical, double height_logical, UINT dpi, DWORD style, DWORD ex_style);

// Process DPI awareness, first that the system offers: per-monitor v2, per-monitor v1
// (SetProcessDpiAwarenessContext), SetProcessDpiAwareness(per monitor), SetProcessDPIAware.
void make_process_dpi_aware();

}  // namespace cart::host
