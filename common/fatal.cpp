// The fatal report and the unwinding that follows it.
#include "common/fatal.hpp"

#include <atomic>

#include "common/error_output.hpp"
#include "common/thread_name.hpp"

namespace cart {
namespace {

std::atomic<bool> g_hint_given{false};

}  // namespace

// The report is built whole and written in one call; the message is moved into the FatalError only
// after the report has copied it.
void fatal(std::string message, CallSite where) {
  std::string report = "thread '" + thread_name() + "' failed at " + where.file + ":" +
                       std::to_string(where.line) + ":\n" + message;
  // exchange gives the hint to the first report of the process only, even when several threads
  // fail together.
  if (!g_hint_given.exchange(true)) {
    report += "\nnote: run the program under a debugger with a breakpoint on cart::fatal for a backtrace";
  }
  write_error_line(report);
  throw FatalError(std::move(message));
}

}  // namespace cart
