// Links the executable's allocation failure path and asks for more memory than exists.
#include <cstdio>
#include <new>

int main() {
  volatile std::size_t size = ~std::size_t{0} / 2;   // more than any address space
  char* p = new char[size];
  std::printf("allocation unexpectedly succeeded %p\n", static_cast<void*>(p));
  return 0;
}
