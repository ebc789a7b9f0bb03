#pragma once
// The context thread: the application context is created on a thread of its own and handed back.
#include <windows.h>

#include <memory>

#include "context/context.hpp"

namespace cart::app {

inline constexpr SIZE_T kContextThreadStack = 8 * 1024 * 1024;

// Runs `create` on a thread of its own with an 8 MiB stack reservation, waits for it, and hands the
// context back, made in place on the heap (it is never moved: the process keeps this one). When the thread cannot be started this raises a fatal error; when creation fails
// (the thread has written its report) it writes one more line and ends the process with 101.
std::unique_ptr<context::Context> create_context_on_its_thread(context::Context (*create)(),
                                              SIZE_T stack_reservation = kContextThreadStack);

}  // namespace cart::app
