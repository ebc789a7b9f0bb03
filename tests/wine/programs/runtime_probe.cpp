// The static C++ runtime linked as the executable links it (the program's own error throwers and
// terminate handler from src/std_runtime.cpp, the library's own static guards and exception
// records), each piece exercised by one mode:
//   precondition  a library precondition fails (std::string::substr past the end): prints what()
//   statics       eight threads reach one function-local static whose initializer is slow and
//                 throws the first time: prints how often it ran and what every thread saw
//   threads       an exception is being handled on the main thread while another thread throws,
//                 catches and rethrows its own: prints what each thread had in hand afterwards
//   terminate     an exception escapes a noexcept function: the terminate handler's report
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::atomic<int> g_runs{0};

int slow_value() {
  const int run = ++g_runs;
  Sleep(50);
  if (run == 1) throw std::exception();   // the first initializer fails; the next one retries
  return 42;
}

int the_static() {
  static const int value = slow_value();
  return value;
}

DWORD WINAPI read_static(void* out) {
  try {
    *static_cast<int*>(out) = the_static();
  } catch (const std::exception&) {
    *static_cast<int*>(out) = -1;
  }
  return 0;
}

DWORD WINAPI throw_on_thread(void* out) {
  try {
    try {
      throw std::string("thread");
    } catch (const std::string&) {
      throw;
    }
  } catch (const std::string& s) {
    *static_cast<std::string*>(out) = s + (std::current_exception() ? " in hand" : " lost");
  }
  return 0;
}

void (*volatile g_thrower)() = [] { throw std::runtime_error("escaped"); };
void escape() noexcept { g_thrower(); }

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "";
  if (std::strcmp(mode, "precondition") == 0) {
    try {
      std::string text = "abc";
      std::printf("%s\n", text.substr(5).c_str());
    } catch (const std::exception& e) {
      std::printf("caught: %s\n", e.what());
    }
  } else if (std::strcmp(mode, "statics") == 0) {
    std::vector<int> seen(8, 0);
    std::vector<HANDLE> threads;
    for (int& slot : seen) threads.push_back(CreateThread(nullptr, 0, read_static, &slot, 0, nullptr));
    WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, INFINITE);
    for (HANDLE h : threads) CloseHandle(h);
    int failed = 0, good = 0;
    for (int v : seen) {
      if (v == 42) ++good;
      if (v == -1) ++failed;
    }
    std::printf("runs %d, threads with the value %d, threads that saw the failure %d\n", g_runs.load(), good,
                failed);
  } else if (std::strcmp(mode, "threads") == 0) {
    try {
      throw std::runtime_error("main");
    } catch (const std::exception& outer) {
      std::string other;
      HANDLE t = CreateThread(nullptr, 0, throw_on_thread, &other, 0, nullptr);
      WaitForSingleObject(t, INFINITE);
      CloseHandle(t);
      std::string mine = "lost";
      try {
        throw;
      } catch (const std::exception& again) {
        mine = again.what();
      }
      std::printf("main: %s, other: %s, uncaught %d\n", mine.c_str(), other.c_str(), std::uncaught_exceptions());
    }
  } else if (std::strcmp(mode, "terminate") == 0) {
    escape();
  } else {
    return 2;
  }
  std::fflush(stdout);
  return 0;
}
