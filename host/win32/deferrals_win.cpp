#include "host/win32/deferrals_win.hpp"

#include <algorithm>
#include <utility>

namespace cart::host {
namespace {
// Carries deferred work on a window's own messages, keeping every waiting task in one vector that
// is searched linearly. Each entry is tagged as timer work or posted work. post and after give it
// a fresh id from one counter; handle matches both the tag and the id, removes the entry, then
// runs its task. Detaching the window empties the vector.
constexpr UINT kRunPosted = WM_APP + 1;
}  // namespace

void Deferrals::attach(HWND window) {
  window_ = window;
  if (!window_) waiting_.clear();
}

void Deferrals::post(Task task) {
  if (!window_) return;
  const Timer id = ++last_;
  waiting_.push_back({id, false, std::move(task)});
  // pop_back removes exactly the entry pushed just above.
  if (!::PostMessageW(window_, kRunPosted, static_cast<WPARAM>(id), 0)) waiting_.pop_back();
}

Later::Timer Deferrals::after(std::uint32_t delay_ms, Task task) {
  if (!window_) return kNoTimer;
  const Timer id = ++last_;
  if (!::SetTimer(window_, static_cast<UINT_PTR>(id), delay_ms, nullptr)) return kNoTimer;
  waiting_.push_back({id, true, std::move(task)});
  return id;
}

void Deferrals::cancel(Timer timer) {
  const auto it = std::find_if(waiting_.begin(), waiting_.end(),
                               [timer](const Waiting& w) { return w.timer && w.id == timer; });
  if (it == waiting_.end()) return;
  waiting_.erase(it);
  if (window_) ::KillTimer(window_, static_cast<UINT_PTR>(timer));
}

bool Deferrals::handle(UINT msg, WPARAM wp) {
  if (msg != kRunPosted && msg != WM_TIMER) return false;
  const bool timer = msg == WM_TIMER;
  const auto it = std::find_if(waiting_.begin(), waiting_.end(), [&](const Waiting& w) {
    // Matching on the kind as well keeps a WM_TIMER from running a posted entry that has the same
    // id.
    return w.timer == timer && w.id == static_cast<Timer>(wp);
  });
  if (it == waiting_.end()) return !timer;   // cancelled, or a timer not ours
  // Killing the timer before the task runs keeps it from firing a second time.
  if (timer) ::KillTimer(window_, wp);        // one-shot
  // Taken out first: the work may defer more, or cancel.
  Task task = std::move(it->task);
  // The task is erased before it runs because it may push onto waiting_, which would invalidate
  // `it`.
  waiting_.erase(it);
  task();
  return true;
}

}  // namespace cart::host
