#pragma once
// The one exception boundary of the host's callbacks: window procedures, the methods of COM and OLE
// objects, the run loop's own messages. No exception may cross into Win32 or COM, whose callers
// know nothing of C++ unwinding; it is parked in the run loop (ShellEvents::park), which rethrows
// it on the main thread once the message being dispatched has returned. Windows-free.
#include <exception>
#include <type_traits>
#include <utility>

namespace cart::host {

// The run loop's side of the host: where a window reports its end and where an exception that
// escaped a callback goes.
struct ShellEvents {
  virtual ~ShellEvents() = default;
  // The window has been destroyed (after WM_DESTROY); the loop drops it from its window table.
  // The handle is only a key: this header is Windows-free.
  virtual void window_destroyed(void* window) = 0;
  // An exception escaped an event handler: it is parked and rethrown on the main thread once the
  // message being dispatched has been dispatched.
  virtual void park(std::exception_ptr error) = 0;
  // An exception is parked or the exit is decided: a wait of the launch's ends.
  virtual bool ending() const = 0;
};

namespace detail {
// `park` is where the exception goes: a ShellEvents pointer, or a callable taking the
// exception_ptr (a test program's own). A null one drops it.
template <class Park>
void park_current_exception(Park& park) noexcept {
  if (!park) return;
  if constexpr (std::is_invocable_v<Park&, std::exception_ptr>)
    park(std::current_exception());
  else
    park->park(std::current_exception());
}
}  // namespace detail

// Runs `body` and answers what it returns; when it throws, parks the exception and answers
// `failed` instead (E_FAIL to a COM caller, for one).
template <class Park, class Fn>
std::invoke_result_t<Fn&> run_or_park(Park&& park, std::type_identity_t<std::invoke_result_t<Fn&>> failed,
                                      Fn&& body) noexcept {
  try {
    return body();
  } catch (...) {
    detail::park_current_exception(park);
    return failed;
  }
}

// The same for a callback that answers nothing, or the same whatever happened.
template <class Park, class Fn>
void run_or_park(Park&& park, Fn&& body) noexcept {
  try {
    body();
  } catch (...) {
    detail::park_current_exception(park);
  }
}

}  // namespace cart::host
