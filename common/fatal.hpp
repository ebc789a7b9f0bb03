#pragma once
// Fatal errors: the failing thread writes one report to standard error (thread name, source
// location, message; the first report of the process adds a hint on getting a backtrace) and
// unwinds with FatalError. The entry and the run loop turn that into exit code 101.
#include <source_location>
#include <string>

#include "common/error.hpp"

namespace cart {

[[noreturn]] void fatal(std::string message,
                        std::source_location where = std::source_location::current());

}  // namespace cart
