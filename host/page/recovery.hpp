#pragma once
// What the host does when one of the runtime's processes fails or a newer runtime arrives: the
// pure decisions (which failures it answers and how, the budget that stops a crash loop, the
// delays between failed recreations), and PageRecovery, the one owner of a window's page through
// its recoveries, with an explicit state. Portable: the window, the page and the clock are behind
// small interfaces, so that tests drive every sequence directly.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace cart::host {

// How long a browser process gets to report its exit (so that cookies and storage are on disk and
// the data folder is free) before the program goes on without it: before a new page, and at exit.
inline constexpr std::uint32_t kBrowserExitWaitMs = 5'000;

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
  // navigation completing in between (the runtime reports it about every 15 s). Nothing promises
  // that a reload ends a hang: one more report before a navigation completes recreates the page.
  static constexpr int kUnresponsiveReports = 2;

  // What to do about one report of `kind` (an SDK number; unknown kinds need nothing).
  Recovery on_failure(int kind);
  // A navigation completed: the renderer answers again.
  void on_navigation_completed() { forget_hang(); }
  // A new page: its renderer is a new one.
  void on_new_page() { forget_hang(); }

  // Takes one recovery from the budget at `now_ms`; false, and nothing taken, when the budget is
  // spent.
  bool spend(std::uint64_t now_ms);
  // The shopper asked to try again: a fresh budget.
  void reset() { spent_count_ = 0; }

  // The delay before the next attempt after `failures` failed recreations in a row: 1 s, 2 s, then
  // 4 s.
  static std::uint32_t retry_delay_ms(int failures);

private:
  void forget_hang() {
    unresponsive_reports_ = 0;
    reloaded_hung_ = false;
  }

  std::array<std::uint64_t, kBudget> spent_{};   // oldest first
  std::size_t spent_count_ = 0;
  int unresponsive_reports_ = 0;
  bool reloaded_hung_ = false;   // the hung page was reloaded and no navigation has completed since
};

// "kind 0, reason 3, exit code -1" (the SDK's numbers): the failure as the recovery's fatal report
// names it.
std::string describe_failure(int kind, int reason, int exit_code);

// A process of the runtime that failed, as ProcessFailed reports it (the SDK's numbers).
struct ProcessFailure {
  int kind = 0;
  int reason = 0;
  int exit_code = 0;
};

// What the recovery needs of a page.
class RecoverablePage {
public:
  virtual ~RecoverablePage() = default;
  // Closes the page for good; its environment stays until its browser process has exited.
  virtual void close() = 0;
  virtual void reload() = 0;
  // Its browser process has not reported its exit yet.
  virtual bool browser_process_running() const = 0;
  // Where the shopper is: the last document that finished loading, followed through its
  // same-document navigations; "" before any.
  virtual const std::string& current_address() const = 0;
};

// Work the recovery defers until the runtime's event has been handled, or for a while.
enum class RecoveryStep {
  Act,               // carry out what the failures reported so far ask for
  BrowserExited,     // a page's browser process reported its exit
  BrowserWaitOver,   // the old browser process had its time
  Retry,             // the next attempt after a failed creation
  Switch,            // a newer runtime waits, and the window is minimised
};

// What the recovery needs of the window it keeps a page in.
class RecoveryWindow {
public:
  // A new page at `address`, set up exactly as at launch. On failure: nothing, and `error` says
  // why; an empty `error` means the window was closed meanwhile.
  virtual std::unique_ptr<RecoverablePage> open_page(const std::string& address, std::string& error) = 0;
  // Runs `step` after the current event has been handled (`delay_ms` 0) or after `delay_ms`; a
  // step deferred again replaces its earlier time.
  virtual void defer(RecoveryStep step, std::uint32_t delay_ms) = 0;
  virtual void cancel(RecoveryStep step) = 0;
  virtual bool minimised() const = 0;
  // Past the budget: the shopper's answer, true to try again. The window's messages go on while
  // it is asked, so anything may happen meanwhile, the window's end included.
  virtual bool ask_to_try_again() = 0;
  // The shopper chose to close: ends the process as a fatal error does. Does not return.
  virtual void fail(const std::string& message) = 0;
  virtual std::uint64_t now_ms() const = 0;

protected:
  ~RecoveryWindow() = default;
};

// A window's page from its first showing to the window's end: answers the runtime's failures and
// updates by reloading it, or by closing it and opening a new one where the shopper was, within
// the budget; past the budget it asks, once at a time.
class PageRecovery {
public:
  enum class State {
    Shown,               // a page is shown (or has just died and a recreation is deferred)
    WaitingForBrowser,   // the old page is closed; its browser process has its time to exit
    Retrying,            // a creation failed; the next attempt is deferred
    Asking,              // past the budget: the shopper is asked
    Ended,               // the window's end, or the page asked to close it: no page any more
  };

  PageRecovery(RecoveryWindow& window, std::string home_address);
  ~PageRecovery();

  // The first page, opened by the window at launch.
  void adopt(std::unique_ptr<RecoverablePage> page);
  RecoverablePage* page() const { return page_.get(); }
  State state() const { return state_; }

  // From the page's event handlers: noted, and the work deferred.
  void process_failed(const ProcessFailure& failure);
  void navigation_completed() { policy_.on_navigation_completed(); }
  void browser_exited() { window_.defer(RecoveryStep::BrowserExited, 0); }
  void new_browser_version_available();
  // From the window.
  void minimised();
  void run(RecoveryStep step);
  // The window's end, or the page's own request to close it: the page is closed and nothing is
  // opened any more. Idempotent.
  void end();
  bool browser_process_running() const;

private:
  void act();
  void replace();
  void reopen();
  void give_up();
  void retire(std::unique_ptr<RecoverablePage> page);

  RecoveryWindow& window_;
  const std::string home_;
  State state_ = State::Shown;
  std::unique_ptr<RecoverablePage> page_;
  // Closed or dead pages whose browser process has not exited yet: their environment must live
  // until it reports that, and the next page waits for it.
  std::vector<std::unique_ptr<RecoverablePage>> retired_;
  RecoveryPolicy policy_;
  Recovery pending_ = Recovery::None;   // what the failures reported so far ask for
  ProcessFailure failure_;               // the last one acted on, for the report
  std::string resume_address_;           // where a new page goes
  int failed_creations_ = 0;
  bool counted_ = true;           // the replacement counts against the budget (an update's does not)
  bool update_waiting_ = false;   // a newer runtime waits for the next minimise
};

}  // namespace cart::host
