#pragma once
// How long a browser process of the runtime gets to report its exit (so that cookies and storage
// are on disk and the data folder is free) before the program goes on without it: before a new
// page, and at exit. Another copy of the program may share the process, which then stays. Portable.
#include <cstdint>

namespace cart::host {

inline constexpr std::uint32_t kBrowserExitWaitMs = 5'000;

}  // namespace cart::host
