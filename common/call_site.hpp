#pragma once
// Where a call stands in the source: its file, named as the build names it (source-relative, so
// that no file names the builder's folder), and its line. Portable.
#include <source_location>

namespace cart {

// A defaulted CallSite is the caller's: std::source_location::current() in the constructor's
// default argument names the call that left the CallSite out. Read at compile time, so neither the
// calling function's name nor a location record is kept in the executable (for the host's
// HRESULT checks, 3.5 KiB against a std::source_location parameter).
struct CallSite {
  const char* file;
  unsigned line;
  consteval CallSite(std::source_location where = std::source_location::current())
      : file(where.file_name()), line(where.line()) {}
};

}  // namespace cart
