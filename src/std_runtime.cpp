// The pieces of the static C++ runtime that the program supplies itself, because the library's
// own bring in far more than they do (each measured on the stripped executable, 2026-12-14). Both are replacements
// the library documents; everything else (the guards of function-local statics, the per-thread
// record of the exceptions being handled) is the library's own, which the win32 thread model
// builds on the system's primitives without a POSIX thread layer.
//
// - The library's error throwers (std::__throw_length_error and its siblings, which containers
//   and strings call on a broken precondition) construct std::logic_error and friends, whose
//   messages live in the old reference-counted string; that drags in a second, complete
//   std::string implementation and std::random_device (50.5 KiB). Here each one throws an
//   exception with the same what() text. Nothing in the program catches the standard types by
//   name: a broken precondition ends, as before, in the entry's report and exit code 101.
// - The default terminate handler demangles the type of the escaping exception (a demangler and
//   a printf: 69 KiB). Ours writes what() without the demangled type name, then aborts
//   as the library's does. It runs only on a bug: every exception is caught before it can
//   leave a thread or cross a callback.
// If the library's own copy of either is ever needed, the link fails with a duplicate definition
// instead of silently carrying both.
#include <cstdarg>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <typeinfo>

#include "error_output.hpp"   // beside it: the test programs that build this file alone have no include path

namespace {

// What a violated library precondition throws: an exception that carries the library's text.
class LibraryError : public std::exception {
public:
  explicit LibraryError(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

private:
  std::string message_;
};

[[noreturn]] void throw_library_error(const char* message) { throw LibraryError(message ? message : ""); }

void write_stderr(const char* text) { cart::app::write_to_standard_error(text); }

}  // namespace

namespace std {

void __throw_bad_exception() { throw bad_exception(); }
void __throw_bad_alloc() { throw bad_alloc(); }
void __throw_bad_array_new_length() { throw bad_array_new_length(); }
void __throw_bad_cast() { throw bad_cast(); }
void __throw_bad_typeid() { throw bad_typeid(); }
void __throw_logic_error(const char* s) { throw_library_error(s); }
void __throw_domain_error(const char* s) { throw_library_error(s); }
void __throw_invalid_argument(const char* s) { throw_library_error(s); }
void __throw_length_error(const char* s) { throw_library_error(s); }
void __throw_out_of_range(const char* s) { throw_library_error(s); }
void __throw_runtime_error(const char* s) { throw_library_error(s); }
void __throw_range_error(const char* s) { throw_library_error(s); }
void __throw_overflow_error(const char* s) { throw_library_error(s); }
void __throw_underflow_error(const char* s) { throw_library_error(s); }

// The library formats these messages with %s, %zu and %lu only (its own formatter knows no more).
void __throw_out_of_range_fmt(const char* format, ...) {
  std::string message;
  va_list args;
  va_start(args, format);
  for (const char* p = format; p && *p; ++p) {
    if (*p != '%') {
      message += *p;
      continue;
    }
    ++p;
    if (*p == 's') {
      const char* s = va_arg(args, const char*);
      message += s ? s : "";
    } else if (*p == 'z' && p[1] == 'u') {
      ++p;
      message += std::to_string(va_arg(args, std::size_t));
    } else if (*p == 'l' && p[1] == 'u') {
      ++p;
      message += std::to_string(va_arg(args, unsigned long));
    } else if (*p == '%') {
      message += '%';
    } else {
      if (!*p) break;
      message += '%';
      message += *p;
    }
  }
  va_end(args);
  throw LibraryError(std::move(message));
}

}  // namespace std

namespace __gnu_cxx {

void __verbose_terminate_handler() {
  static bool terminating = false;
  if (terminating) {
    write_stderr("terminate called recursively\n");
    std::abort();
  }
  terminating = true;
  if (std::exception_ptr current = std::current_exception()) {
    write_stderr("terminate called after throwing an exception");
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      write_stderr("\n  what():  ");
      write_stderr(e.what());
    } catch (...) {
    }
    write_stderr("\n");
  } else {
    write_stderr("terminate called without an active exception\n");
  }
  std::abort();
}

}  // namespace __gnu_cxx
