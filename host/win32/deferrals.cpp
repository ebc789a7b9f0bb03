/*
 * Carries deferred work on a window's own messages. Posted work and timer work live in two maps
 * keyed by ids from one counter. post and after store a task under a fresh id, carried by a posted
 * message or a timer. handle finds the task by wParam, removes it, then runs it. Detaching the
 * window clears both maps.
 */
#include "host/win32/deferrals.hpp"

#include <utility>

namespace cart::host {
namespace {
constexpr UINT kRunPosted = WM_APP + 1;
}  // namespace

void Deferrals::attach(HWND window) {
  window_ = window;
  if (!window_) {
    posted_.clear();
    timers_.clear();
  }
}

void Deferrals::post(Task task) {
  if (!window_) return;
  const Timer id = ++last_;
  posted_.emplace(id, std::move(task));
  // When the queue refuses the message, the task is removed again, so no entry waits forever.
  if (!::PostMessageW(window_, kRunPosted, static_cast<WPARAM>(id), 0)) posted_.erase(id);
}

Later::Timer Deferrals::after(std::uint32_t delay_ms, Task task) {
  if (!window_) return kNoTimer;
  const Timer id = ++last_;
  // The id doubles as the timer id, and the task is stored only once SetTimer succeeds.
  if (!::SetTimer(window_, static_cast<UINT_PTR>(id), delay_ms, nullptr)) return kNoTimer;
  timers_.emplace(id, std::move(task));
  return id;
}

void Deferrals::cancel(Timer timer) {
  // kNoTimer, or a timer that has already run or been cancelled, needs no KillTimer.
  if (timer == kNoTimer || !timers_.erase(timer)) return;
  if (window_) ::KillTimer(window_, static_cast<UINT_PTR>(timer));
}

bool Deferrals::handle(UINT msg, WPARAM wp) {
  std::map<Timer, Task>* work = msg == kRunPosted ? &posted_ : msg == WM_TIMER ? &timers_ : nullptr;
  if (!work) return false;
  const auto it = work->find(static_cast<Timer>(wp));
  // A posted id that is not found is still this window's own message and is swallowed, while an
  // unknown WM_TIMER is left to the window.
  if (it == work->end()) return msg == kRunPosted;   // cancelled, or a timer not ours
  if (msg == WM_TIMER) ::KillTimer(window_, wp);       // one-shot
  // Taken out first: the work may defer more, or cancel.
  Task task = std::move(it->second);
  work->erase(it);
  task();
  return true;
}

}  // namespace cart::host
