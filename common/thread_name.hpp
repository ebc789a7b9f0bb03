#pragma once
// The name a thread gives itself: fatal reports carry it ("main" on the main thread,
// "<unnamed>" until a thread names itself), and on Windows debuggers show it too.
#include <string>

namespace cart {

void set_thread_name(std::string name);
std::string thread_name();

}  // namespace cart
