#pragma once
// Fatal errors: the failing thread writes one report to standard error (thread name, source
// location, message; the first report of the process adds a hint on getting a backtrace) and
// unwinds with FatalError. The entry and the run loop turn that into exit code 101.
#include <exception>
#include <source_location>
#include <string>
#include <string_view>

namespace cart {

// An error that carries its message. The program's own failures use it rather than
// std::runtime_error, whose reference-counted message string would bring a second complete
// string implementation into the executable.
struct Error : std::exception {
  explicit Error(std::string m) : message(std::move(m)) {}
  const char* what() const noexcept override { return message.c_str(); }
  std::string message;
};

struct FatalError : Error {
  using Error::Error;
};

[[noreturn]] void fatal(std::string message,
                        std::source_location where = std::source_location::current());

// The name that reports carry for the calling thread ("main" on the main thread), and the name
// set for it ("<unnamed>" until then).
void set_thread_name(std::string name);
std::string thread_name();

// Where standard-error lines go. The default writes to the C runtime's stderr; the Windows entry
// installs a sink that writes to the process's standard error handle, if it has one.
using ErrorSink = void (*)(std::string_view line);
void set_error_sink(ErrorSink sink);
void write_error_line(std::string_view line);   // appends the newline

// Warnings go to the logging facility, which the program routes nowhere; tests may listen.
using WarningSink = void (*)(std::string_view text);
void set_warning_sink(WarningSink sink);
void warn(std::string_view text);

}  // namespace cart
