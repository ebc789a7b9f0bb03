#pragma once
// Fatal errors: the failing thread writes one report to standard error (thread name, source
// location, message; the first report of the process adds a hint on getting a backtrace) and
// unwinds with FatalError. The entry and the run loop turn that into exit code 101.
#include <string>

#include "common/call_site.hpp"
#include "common/error.hpp"

namespace cart {

// `where` left out names the call of fatal() itself, as the build names its file
// ("src/launch.cpp:67").
[[noreturn]] void fatal(std::string message, CallSite where = {});

}  // namespace cart
