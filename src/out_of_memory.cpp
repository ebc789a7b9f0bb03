// Exhausted memory is not an error the program can report its usual way: there may be no memory
// left to build a message or to unwind. So every allocation that fails writes one fixed line,
// formatted on the stack, and ends the process through the system's fail-fast path.
#include <cstdint>
#include <cstdlib>
#include <malloc.h>
#include <new>
#include <string_view>

#include "error_output.hpp"   // beside it: the test programs that build this file alone have no include path

namespace {

[[noreturn]] void out_of_memory(std::size_t size) noexcept {
  char line[64];
  char digits[24];
  int n = 0;
  std::uint64_t v = size;
  do { digits[n++] = static_cast<char>('0' + v % 10); v /= 10; } while (v != 0);
  int len = 0;
  for (const char* p = "memory allocation of "; *p; ++p) line[len++] = *p;
  while (n > 0) line[len++] = digits[--n];
  for (const char* p = " bytes failed\n"; *p; ++p) line[len++] = *p;
  cart::app::write_to_standard_error(std::string_view(line, static_cast<std::size_t>(len)));
  // What the __fastfail intrinsic compiles to (mingw's headers leave it out): int 0x29 with the
  // code in ecx, here FAST_FAIL_FATAL_APP_EXIT. No handler, no unwinding.
  asm volatile("int $0x29" : : "c"(7) : "memory");
  __builtin_unreachable();
}

void* allocate(std::size_t size) noexcept {
  void* p = std::malloc(size ? size : 1);
  if (!p) out_of_memory(size);
  return p;
}

void* allocate_aligned(std::size_t size, std::align_val_t align) noexcept {
  void* p = _aligned_malloc(size ? size : 1, static_cast<std::size_t>(align));
  if (!p) out_of_memory(size);
  return p;
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate_aligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocate_aligned(size, a); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate_aligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate_aligned(size, a); }

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { _aligned_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { _aligned_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { _aligned_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { _aligned_free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { _aligned_free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { _aligned_free(p); }
