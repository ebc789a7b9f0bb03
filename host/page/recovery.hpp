#pragma once
// A window's page through its whole life: its creation (one at a time, never inside another), and
// what happens when one of the runtime's processes fails or a newer runtime arrives. The pure
// decisions (which failures it answers and how, the budget that stops a crash loop, the delays
// between failed creations), and PageRecovery, the page's one owner, with an explicit state.
// Portable: the window, the page and the clock are behind small interfaces, so that tests drive
// every sequence directly.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/later.hpp"
#include "host/webview2/browser_exit.hpp"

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
  // Closes the page for good, also while it is being made; its environment stays until its
  // browser process has exited.
  virtual void close() = 0;
  virtual void reload() = 0;
  // Its browser process has not reported its exit yet.
  virtual bool browser_process_running() const = 0;
  // Where the shopper is: the last document that finished loading, followed through its
  // same-document navigations; "" before any.
  virtual const std::string& current_address() const = 0;
};

// What a page reports to its owner. These run inside the runtime's event handlers: the owner takes
// note and defers the work; nothing here may run a message loop or show a dialog.
class PageEvents {
public:
  // The page's creation ended: it is shown and on its way to its address.
  virtual void page_ready() = 0;
  // The page's creation failed (the runtime refused a step, or its browser process ended
  // meanwhile): the page is closed. Reported once, and never after page_ready.
  virtual void page_not_made(const std::string& why) = 0;
  virtual void process_failed(const ProcessFailure& failure) = 0;
  virtual void navigation_completed() = 0;
  virtual void browser_exited() = 0;
  virtual void new_browser_version_available() = 0;
  // The page asked to close its window: the web view has gone, and no page comes back.
  virtual void close_requested() = 0;

protected:
  ~PageEvents() = default;
};

// Where pages come from.
class PageMaker {
public:
  // Starts making a page at `address`, set up exactly as at launch; it reports page_ready or
  // page_not_made to `events`, later, once. Throws SetupError when it cannot even start.
  virtual std::unique_ptr<RecoverablePage> make_page(const std::string& address, PageEvents& events) = 0;

protected:
  ~PageMaker() = default;
};

// What the recovery needs of the window it keeps a page in.
class RecoveryWindow {
public:
  virtual bool minimised() const = 0;
  // Past the budget: the shopper's answer, true to try again. The window's messages go on while
  // it is asked, so anything may happen meanwhile, the window's end included.
  virtual bool ask_to_try_again() = 0;
  // The shopper chose to close: ends the process as a fatal error does. Does not return.
  virtual void fail(const std::string& message) = 0;

protected:
  ~RecoveryWindow() = default;
};

// A window's page from its first creation to the window's end: makes it, answers the runtime's
// failures and updates by reloading it, or by closing it and making a new one where the shopper
// was, within the budget; past the budget it asks, once at a time. One page is made at a time:
// what arrives meanwhile waits for its end.
class PageRecovery final : private PageEvents {
public:
  enum class State {
    Launching,           // the first page is being made
    Shown,               // a page is shown (or has just died and its replacement is deferred)
    WaitingForBrowser,   // the old page is closed; its browser process has its time to exit
    Making,              // a new page is being made
    Retrying,            // a creation failed; the next attempt is deferred
    Asking,              // past the budget: the shopper is asked
    Ended,               // the window's end, the page asked to close it, or the first page failed
  };

  PageRecovery(RecoveryWindow& window, PageMaker& maker, Later& later, std::string home_address);
  ~PageRecovery();

  // Starts making the first page. When it fails, the state is Ended and launch_error() says why.
  void launch();
  const std::string& launch_error() const { return launch_error_; }
  // The page shown, or the one being made.
  RecoverablePage* page() const { return page_.get(); }
  State state() const { return state_; }
  PageEvents& events() { return *this; }

  // From the window.
  void minimised();
  // Windows asked whether the session may end: the runtime's processes end now, even when the
  // session then goes on. Until Windows says, failures start nothing and ask nothing.
  void session_ending();
  // The session goes on after all: a page lost meanwhile is made again, once, where it was.
  void session_resumed();
  // The window's end: the page is closed, also one being made, and nothing is made any more.
  // Idempotent.
  void end();
  bool browser_process_running() const;

private:
  void page_ready() override;
  void page_not_made(const std::string& why) override;
  void process_failed(const ProcessFailure& failure) override;
  void navigation_completed() override { policy_.on_navigation_completed(); }
  void browser_exited() override;
  void new_browser_version_available() override;
  void close_requested() override { end(); }

  void make(const std::string& address);
  void creation_failed(const std::string& why);
  void act();
  void switch_runtime();
  void replace();
  void reopen();
  void give_up();
  void retire(std::unique_ptr<RecoverablePage> page);
  void cancel_timers();

  RecoveryWindow& window_;
  PageMaker& maker_;
  Later& later_;
  const std::string home_;
  State state_ = State::Launching;
  std::unique_ptr<RecoverablePage> page_;
  // Closed or dead pages whose browser process has not exited yet: their environment must live
  // until it reports that, and the next page waits for it.
  std::vector<std::unique_ptr<RecoverablePage>> retired_;
  RecoveryPolicy policy_;
  Recovery pending_ = Recovery::None;   // what the failures reported so far ask for
  ProcessFailure failure_;               // the last one acted on, for the report
  std::string resume_address_;           // where a new page goes
  std::string launch_error_;
  Later::Timer browser_wait_ = Later::kNoTimer;
  Later::Timer retry_ = Later::kNoTimer;
  int failed_creations_ = 0;
  bool counted_ = true;           // the replacement counts against the budget (an update's does not)
  bool update_waiting_ = false;   // a newer runtime waits for the next minimise
  bool session_ending_ = false;   // between Windows' question and its answer
  bool lost_in_session_end_ = false;
};

}  // namespace cart::host
