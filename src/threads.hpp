#pragma once
#include <windows.h>

#include <string>

namespace cart::app {
// Names the calling thread for reports and, where the system offers it, for debuggers.
void name_current_thread(const char* name);
}
