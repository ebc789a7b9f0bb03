#pragma once
// What the host does when one of the runtime's processes fails, as pure decisions so that tests
// call them directly: which failures it answers and how, the budget that stops a crash loop, and
// the delays between failed recreations. Portable: no Windows code.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace cart::host {

// ProcessFailed's kinds, with the SDK's numbers.
enum class FailedProcess : int {
  Browser = 0,                // the browser process: every web view of the environment is closed
  Renderer = 1,               // the main frame's renderer: its content is replaced by an error page
  RendererUnresponsive = 2,   // reported again every few seconds while the renderer hangs
  FrameRenderer = 3,          // a subframe's renderer; the runtime and the others recover by themselves
};

enum class Recovery { None, Reload, Recreate };

class RecoveryPolicy {
public:
  // At most this many recoveries (reloads and recreations, failed ones included) in any window of
  // kBudgetWindowMs; past it the shopper is asked.
  static constexpr int kBudget = 3;
  static constexpr std::uint64_t kBudgetWindowMs = 60'000;
  // A hung renderer is reloaded when it has been reported this many times in a row with no
  // navigation completing in between (the runtime reports it about every 15 s).
  static constexpr int kUnresponsiveReports = 2;
  // How long the old browser process gets to report its exit before a new one is started.
  static constexpr std::uint32_t kBrowserExitWaitMs = 5'000;

  // What to do about one report of `kind` (an SDK number; unknown kinds need nothing).
  Recovery on_failure(int kind);
  // A navigation completed: the renderer answers again.
  void on_navigation_completed() { unresponsive_reports_ = 0; }

  // Takes one recovery from the budget at `now_ms`; false, and nothing taken, when the budget is
  // spent.
  bool spend(std::uint64_t now_ms);
  // The shopper asked to try again: a fresh budget.
  void reset() { spent_count_ = 0; }

  // The delay before the next attempt after `failures` failed recreations in a row: 1 s, 2 s, then
  // 4 s.
  static std::uint32_t retry_delay_ms(int failures);

private:
  std::array<std::uint64_t, kBudget> spent_{};   // oldest first
  std::size_t spent_count_ = 0;
  int unresponsive_reports_ = 0;
};

// "kind 0, reason 3, exit code -1" (the SDK's numbers): the failure as the recovery's fatal report
// names it.
std::string describe_failure(int kind, int reason, int exit_code);

}  // namespace cart::host
