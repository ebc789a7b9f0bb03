#pragma once
// Completion handlers and events reach the program the way the real runtime delivers them: as
// messages of the UI thread's queue, run when the program's own message loop dispatches them.
#include <windows.h>

#include <functional>

namespace fake {

// Creates the message-only window on the calling thread (the thread that created the
// environment), once; that thread is the runtime's UI thread from then on.
bool dispatcher_start();
DWORD ui_thread();
// Runs `task` from the UI thread's queue, after `delay_ms` when given.
void post(std::function<void()> task, unsigned delay_ms = 0);

}  // namespace fake
