// Standard-error lines and warnings, handed to whichever sink is set.
#include "common/error_output.hpp"

#include <atomic>
#include <cstdio>
#include <string>

namespace cart {
namespace {

// Writes the line in one call and flushes at once, so nothing is left waiting in the buffer if the
// process ends straight after.
void stdio_sink(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Both sinks are atomic function pointers, so one can be swapped while other threads write; with
// no warning sink set, warnings are dropped.
std::atomic<ErrorSink> g_sink{stdio_sink};
std::atomic<WarningSink> g_warning_sink{nullptr};

}  // namespace

void set_error_sink(ErrorSink sink) { g_sink.store(sink ? sink : stdio_sink); }

void write_error_line(std::string_view line) {
  std::string text(line);
  text += '\n';
  g_sink.load()(text);
}

void set_warning_sink(WarningSink sink) { g_warning_sink.store(sink); }

void warn(std::string_view text) {
  if (auto sink = g_warning_sink.load()) sink(text);
}

}  // namespace cart
