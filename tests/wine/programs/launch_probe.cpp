// Drives the executable's own context-thread code into the failures a shopper's machine could
// produce but the compiled-in constants never do, and ends the way the entry does (101).
#include <windows.h>

#include <cstring>

#include "common/fatal.hpp"
#include "src/context_thread.hpp"
#include "src/error_output.hpp"
#include "common/thread_name.hpp"

int main(int argc, char** argv) {
  cart::app::install_error_output();
  cart::set_thread_name("main");
  const char* which = argc > 1 ? argv[1] : "";
  try {
    if (std::strcmp(which, "context-fails") == 0) {
      cart::app::create_context_on_its_thread(
          []() -> cart::context::Context { cart::fatal("the version \"x\" is not a semantic version"); });
    } else if (std::strcmp(which, "no-thread") == 0) {
      // No address space can hold this reservation, so the thread cannot be started.
      cart::app::create_context_on_its_thread([] { return cart::context::create(); }, SIZE_T{1} << 62);
    } else {
      cart::app::create_context_on_its_thread([] { return cart::context::create(); });
      return 0;
    }
  } catch (const cart::FatalError&) {
  }
  ExitProcess(101);
}
