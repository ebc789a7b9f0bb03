#pragma once
// Where the program's lines for people go: standard-error lines (fatal reports) and warnings.
#include <string_view>

namespace cart {

// The default writes to the C runtime's stderr; the Windows entry installs a sink that writes to
// the process's standard error handle, if it has one.
using ErrorSink = void (*)(std::string_view line);
void set_error_sink(ErrorSink sink);
void write_error_line(std::string_view line);   // appends the newline

// Warnings go to the logging facility, which the program routes nowhere; tests may listen.
using WarningSink = void (*)(std::string_view text);
void set_warning_sink(WarningSink sink);
void warn(std::string_view text);

}  // namespace cart
