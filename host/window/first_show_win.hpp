#pragma once
// The store window's first showing: as its definition says, or as its starter asked. Windows only.
#include <windows.h>

namespace cart::host {

// Shows `window` for the first time, maximised when `maximized`, unless its starter asked for a
// minimised show state (a shortcut set to "Run: Minimized", Task Scheduler, a startup entry); then
// it comes back from the taskbar as the definition asks. Takes the foreground and the keyboard when
// `focus`, unless the starter asked for a window that stays in the background (minimised, or shown
// without being activated: a scheduler, a script); returns whether it took them.
bool show_first(HWND window, bool maximized, bool focus);

}  // namespace cart::host
