#pragma once
// Work for later on the program's own thread: "run this after the event being handled" and "run
// this once after N ms". Whoever defers through it never nests a message loop and never encodes
// its work in message or timer ids. Portable: the window's side is host/win32/deferrals_win, a
// test's side a queue of its own.
#include <cstdint>
#include <functional>

namespace cart {

class Later {
public:
  using Task = std::function<void()>;
  using Timer = std::uint64_t;   // 0 is no timer
  static constexpr Timer kNoTimer = 0;

  // Runs `task` once the event being handled has been handled. Dropped when its window is gone.
  virtual void post(Task task) = 0;
  // Runs `task` once, after `delay_ms`.
  virtual Timer after(std::uint32_t delay_ms, Task task) = 0;
  // Forgets a timer that has not run; a timer that ran or was cancelled already is no error.
  virtual void cancel(Timer timer) = 0;
  // A millisecond clock for budgets and bounds.
  virtual std::uint64_t now_ms() const = 0;

protected:
  ~Later() = default;
};

}  // namespace cart
