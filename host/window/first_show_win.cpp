#include "host/window/first_show_win.hpp"

namespace cart::host {
namespace {

// What Windows does to a process's first ShowWindow when its starter asked for a show state, done
// here so that it is the same wherever the program runs.
int first_show_command(bool maximized) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  ::GetStartupInfoW(&startup);
  const int own = maximized ? SW_SHOWMAXIMIZED : SW_SHOW;
  if (!(startup.dwFlags & STARTF_USESHOWWINDOW)) return own;
  switch (startup.wShowWindow) {
    case SW_SHOWMINIMIZED:
      return SW_SHOWMINIMIZED;
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
    case SW_FORCEMINIMIZE:
      return SW_SHOWMINNOACTIVE;
    case SW_SHOWMAXIMIZED:
      return SW_SHOWMAXIMIZED;
    case SW_SHOWNOACTIVATE:
    case SW_SHOWNA:
      // Shown where it was asked, without taking the foreground from what the shopper is doing.
      return startup.wShowWindow;
    default:   // a hidden or normal start shows the window as the program would
      return own;
  }
}

bool is_minimising(int command) { return command == SW_SHOWMINIMIZED || command == SW_SHOWMINNOACTIVE; }

// A minimised window takes no keyboard (the runtime refuses to move it into a minimised window):
// it gets it when the shopper restores the window.
bool takes_the_keyboard(int command) {
  return !is_minimising(command) && command != SW_SHOWNOACTIVATE && command != SW_SHOWNA;
}

}  // namespace

bool show_first(HWND window, bool maximized, bool focus) {
  const int show = first_show_command(maximized);
  if (is_minimising(show) && maximized) {
    // Restored from the taskbar, it comes back maximised as the definition asks.
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    ::GetWindowPlacement(window, &placement);
    placement.flags |= WPF_RESTORETOMAXIMIZED;
    placement.showCmd = static_cast<UINT>(show);
    ::SetWindowPlacement(window, &placement);
  } else {
    ::ShowWindow(window, show);
  }
  if (!focus || !takes_the_keyboard(show)) return false;
  ::SetForegroundWindow(window);
  ::SetFocus(window);
  return true;
}

}  // namespace cart::host
