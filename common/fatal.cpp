#include "common/fatal.hpp"

#include <atomic>
#include <cstdio>

#include "common/error_output.hpp"
#include "common/thread_name.hpp"

namespace cart {
namespace {

void stdio_sink(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::atomic<ErrorSink> g_sink{stdio_sink};
std::atomic<bool> g_hint_given{false};

}  // namespace

namespace {
std::atomic<WarningSink> g_warning_sink{nullptr};
}
void set_warning_sink(WarningSink sink) { g_warning_sink.store(sink); }
void warn(std::string_view text) {
  if (auto sink = g_warning_sink.load()) sink(text);
}

void set_error_sink(ErrorSink sink) { g_sink.store(sink ? sink : stdio_sink); }

void write_error_line(std::string_view line) {
  std::string text(line);
  text += '\n';
  g_sink.load()(text);
}

void fatal(std::string message, std::source_location where) {
  std::string report = "thread '" + thread_name() + "' failed at " + where.file_name() + ":" +
                       std::to_string(where.line()) + ":\n" + message;
  if (!g_hint_given.exchange(true)) {
    report += "\nnote: run the program under a debugger with a breakpoint on cart::fatal for a backtrace";
  }
  write_error_line(report);
  throw FatalError(std::move(message));
}

}  // namespace cart
