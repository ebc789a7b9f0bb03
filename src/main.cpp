// CartTorvanel: the store "TORVANEL — Vesk Apparel" in a window of its own.
#include <windows.h>

#include "common/fatal.hpp"
#include "src/error_output.hpp"
#include "src/launch.hpp"
#include "common/thread_name.hpp"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Before anything can load a DLL: any DLL loaded by name comes from System32, never from the
  // executable's folder (Downloads, say) or the current one, where anybody's file may sit.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  // The command line and the environment are not read: every setting is compiled in.
  cart::app::install_error_output();
  cart::set_thread_name("main");
  try {
    cart::app::launch();
  } catch (const cart::FatalError&) {
    // The report has been written where the error was raised.
  } catch (const std::exception& e) {
    try { cart::fatal(e.what()); } catch (const cart::FatalError&) {}
  } catch (...) {
    try { cart::fatal("unknown error"); } catch (const cart::FatalError&) {}
  }
  ExitProcess(101);
}
