// The pieces of the static C++ runtime that the program supplies itself, because the library's
// own bring in far more than they do (each measured with the link map):
//
// - The library's error throwers (std::__throw_length_error and its siblings, which containers
//   and strings call on a broken precondition) construct std::logic_error and friends, whose
//   messages live in the old reference-counted string; that drags in a second, complete
//   std::string implementation and std::random_device (about 45 KiB). Here each one throws an
//   exception with the same what() text. Nothing in the program catches the standard types by
//   name: a broken precondition ends, as before, in the entry's report and exit code 101.
//   The library documents replacing these functions.
// - The default terminate handler demangles the type of the escaping exception (a 45 KiB
//   demangler and a printf). Ours writes what() without the demangled type name, then aborts
//   as the library's does. It runs only on a bug: every exception is caught before it can
//   leave a thread or cross a callback.
// - The guards of function-local statics: the library's are built on the POSIX thread layer,
//   which brings its whole thread implementation (about 25 KiB). Ours keep the same contract
//   (one thread initializes, the others wait; an initializer that throws lets the next one try)
//   with a slim reader/writer lock and a condition variable of the system.
// - The per-thread record of the exceptions being handled (__cxa_get_globals): the library keeps
//   it in a compiler thread_local, which goes through the same POSIX thread layer. Ours is a
//   zeroed block in a fiber-local storage slot of the system, freed when its thread ends.
// If the library's own copy of any of these is ever needed, the link fails with a duplicate
// definition instead of silently carrying both.
#include <windows.h>

#include <cstdarg>
#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <new>
#include <string>
#include <typeinfo>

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

void write_stderr(const char* text) {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(err, text, static_cast<DWORD>(std::char_traits<char>::length(text)), &written, nullptr);
}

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

// The guard is 64 bits; the compiler's inline fast path reads its first byte (with acquire
// ordering) and calls here only while that byte is zero. The second byte marks an initialization
// in progress.
namespace {

SRWLOCK g_guard_lock = SRWLOCK_INIT;
CONDITION_VARIABLE g_guard_done = CONDITION_VARIABLE_INIT;

unsigned char* guard_bytes(__cxxabiv1::__guard* guard) { return reinterpret_cast<unsigned char*>(guard); }

}  // namespace

namespace __cxxabiv1 {

extern "C" int __cxa_guard_acquire(__guard* guard) {
  unsigned char* g = guard_bytes(guard);
  if (__atomic_load_n(&g[0], __ATOMIC_ACQUIRE)) return 0;
  AcquireSRWLockExclusive(&g_guard_lock);
  for (;;) {
    if (g[0]) {
      ReleaseSRWLockExclusive(&g_guard_lock);
      return 0;
    }
    if (!g[1]) {
      g[1] = 1;
      ReleaseSRWLockExclusive(&g_guard_lock);
      return 1;   // the caller initializes, then releases (or aborts)
    }
    SleepConditionVariableSRW(&g_guard_done, &g_guard_lock, INFINITE, 0);
  }
}

extern "C" void __cxa_guard_release(__guard* guard) noexcept {
  unsigned char* g = guard_bytes(guard);
  AcquireSRWLockExclusive(&g_guard_lock);
  __atomic_store_n(&g[0], 1, __ATOMIC_RELEASE);
  g[1] = 0;
  ReleaseSRWLockExclusive(&g_guard_lock);
  WakeAllConditionVariable(&g_guard_done);
}

extern "C" void __cxa_guard_abort(__guard* guard) noexcept {
  unsigned char* g = guard_bytes(guard);
  AcquireSRWLockExclusive(&g_guard_lock);
  g[1] = 0;
  ReleaseSRWLockExclusive(&g_guard_lock);
  WakeAllConditionVariable(&g_guard_done);
}

}  // namespace __cxxabiv1

namespace {

// Larger than the library's record (the innermost caught exception and a count), which it
// expects zeroed on a thread's first use.
struct EhGlobalsBlock {
  void* words[4];
};

void WINAPI free_eh_globals(void* block) { HeapFree(GetProcessHeap(), 0, block); }

// Taken on first use, which can come while static objects are still being constructed.
DWORD eh_globals_slot() {
  static constinit DWORD slot = FLS_OUT_OF_INDEXES;
  DWORD current = __atomic_load_n(&slot, __ATOMIC_ACQUIRE);
  if (current != FLS_OUT_OF_INDEXES) return current;
  const DWORD mine = FlsAlloc(free_eh_globals);
  if (mine == FLS_OUT_OF_INDEXES) std::abort();
  DWORD expected = FLS_OUT_OF_INDEXES;
  if (__atomic_compare_exchange_n(&slot, &expected, mine, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) return mine;
  FlsFree(mine);
  return expected;
}

}  // namespace

namespace __cxxabiv1 {

extern "C" __cxa_eh_globals* __cxa_get_globals() noexcept {
  const DWORD slot = eh_globals_slot();
  void* block = FlsGetValue(slot);
  if (!block) {
    block = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(EhGlobalsBlock));
    if (!block || !FlsSetValue(slot, block)) std::abort();
  }
  return static_cast<__cxa_eh_globals*>(block);
}

// The library calls this one only after the other on the same thread; it never returns null
// even if that ever changes.
extern "C" __cxa_eh_globals* __cxa_get_globals_fast() noexcept { return __cxa_get_globals(); }

}  // namespace __cxxabiv1
