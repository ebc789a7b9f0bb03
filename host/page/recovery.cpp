#include "host/page/recovery.hpp"

#include <algorithm>
#include <utility>

#include "common/error_output.hpp"
#include "host/errors.hpp"

namespace cart::host {

Recovery RecoveryPolicy::on_failure(int kind) {
  switch (static_cast<FailedProcess>(kind)) {
    case FailedProcess::Browser:
    case FailedProcess::Renderer:
      forget_hang();
      return kind == 0 ? Recovery::Recreate : Recovery::Reload;
    case FailedProcess::RendererUnresponsive:
      if (reloaded_hung_) {
        forget_hang();
        return Recovery::Recreate;
      }
      if (++unresponsive_reports_ < kUnresponsiveReports) return Recovery::None;
      unresponsive_reports_ = 0;
      reloaded_hung_ = true;
      return Recovery::Reload;
    default:
      return Recovery::None;
  }
}

bool RecoveryPolicy::spend(std::uint64_t now_ms) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < spent_count_; ++i)
    if (now_ms - spent_[i] < kBudgetWindowMs) spent_[kept++] = spent_[i];
  spent_count_ = kept;
  if (spent_count_ == spent_.size()) return false;
  spent_[spent_count_++] = now_ms;
  return true;
}

std::uint32_t RecoveryPolicy::retry_delay_ms(int failures) {
  if (failures <= 1) return 1'000;
  if (failures == 2) return 2'000;
  return 4'000;
}

std::string describe_failure(int kind, int reason, int exit_code) {
  return "kind " + std::to_string(kind) + ", reason " + std::to_string(reason) + ", exit code " +
         std::to_string(exit_code);
}

// ---- PageRecovery -------------------------------------------------------------------------------

PageRecovery::PageRecovery(RecoveryWindow& window, PageMaker& maker, Later& later, std::string home_address)
    : window_(window), maker_(maker), later_(later), home_(std::move(home_address)) {}

PageRecovery::~PageRecovery() { cancel_timers(); }

void PageRecovery::launch() {
  state_ = State::Launching;
  make(home_);
}

// The one way a page comes into the window, at launch and after a failure. Whatever it reports
// comes later, from the runtime's events; a creation that cannot even start fails here.
void PageRecovery::make(const std::string& address) {
  try {
    page_ = maker_.make_page(address, *this);
  } catch (const SetupError& e) {
    creation_failed(e.what());
  }
}

void PageRecovery::page_ready() {
  if (state_ != State::Launching && state_ != State::Making) return;
  if (state_ == State::Making) {
    policy_.on_new_page();
    counted_ = true;
    failed_creations_ = 0;
  }
  state_ = State::Shown;
  // What came while the page was made is taken up now.
  if (pending_ != Recovery::None) later_.post([this] { act(); });
  if (update_waiting_ && window_.minimised()) later_.post([this] { switch_runtime(); });
}

void PageRecovery::page_not_made(const std::string& why) {
  // Reported from inside the failed page's own event: it is let go of once that has returned.
  later_.post([this, why] { creation_failed(why); });
}

void PageRecovery::creation_failed(const std::string& why) {
  if (state_ != State::Launching && state_ != State::Making) return;
  if (page_) retire(std::move(page_));
  if (state_ == State::Launching) {
    // At launch a page that cannot be made is the window's failure, not the recovery's.
    launch_error_ = why;
    state_ = State::Ended;
    return;
  }
  // A creation that fails is retried after 1 s, 2 s, then 4 s, within the budget, which the
  // retries of an update's switch count against too.
  warn("failed to recreate the web view: " + why);
  counted_ = true;
  state_ = State::Retrying;
  retry_ = later_.after(RecoveryPolicy::retry_delay_ms(++failed_creations_), [this] {
    retry_ = Later::kNoTimer;
    if (state_ == State::Retrying) reopen();
  });
}

void PageRecovery::process_failed(const ProcessFailure& failure) {
  if (state_ == State::Ended) return;
  if (session_ending_) {
    if (static_cast<FailedProcess>(failure.kind) == FailedProcess::Browser) lost_in_session_end_ = true;
    return;
  }
  const Recovery recovery = policy_.on_failure(failure.kind);
  if (recovery == Recovery::None) return;
  failure_ = failure;
  // While the shopper is asked, every further failure is folded into that one question.
  if (state_ == State::Asking) return;
  if (recovery == Recovery::Recreate || pending_ == Recovery::None) pending_ = recovery;
  later_.post([this] { act(); });
}

void PageRecovery::browser_exited() {
  later_.post([this] {
    std::erase_if(retired_, [](const auto& page) { return !page->browser_process_running(); });
    if (state_ == State::WaitingForBrowser && !browser_process_running()) {
      later_.cancel(std::exchange(browser_wait_, Later::kNoTimer));
      reopen();
    }
  });
}

void PageRecovery::new_browser_version_available() {
  update_waiting_ = true;
  if (window_.minimised()) later_.post([this] { switch_runtime(); });
}

void PageRecovery::minimised() {
  if (update_waiting_) later_.post([this] { switch_runtime(); });
}

// A newer runtime is switched to when the shopper minimises the window, a moment that loses
// nothing they are doing; it does not count against the budget.
void PageRecovery::switch_runtime() {
  if (!update_waiting_ || state_ != State::Shown || !page_) return;
  update_waiting_ = false;
  counted_ = false;
  replace();
}

void PageRecovery::session_ending() { session_ending_ = true; }

void PageRecovery::session_resumed() {
  if (!std::exchange(session_ending_, false) || !std::exchange(lost_in_session_end_, false)) return;
  // Not the shopper's crash: it takes nothing from the budget.
  later_.post([this] {
    if (state_ != State::Shown && state_ != State::Retrying) return;
    later_.cancel(std::exchange(retry_, Later::kNoTimer));
    counted_ = false;
    pending_ = Recovery::None;
    replace();
  });
}

void PageRecovery::act() {
  // Failures of a page being made wait until it is shown.
  if (state_ == State::Launching || state_ == State::Making) return;
  if (session_ending_) {
    // Reported just before Windows' question reached this window: the runtime went with it too.
    if (pending_ == Recovery::Recreate) lost_in_session_end_ = true;
    pending_ = Recovery::None;
    return;
  }
  const Recovery recovery = std::exchange(pending_, Recovery::None);
  if (recovery == Recovery::None || state_ != State::Shown || !page_) return;
  if (recovery == Recovery::Reload) {
    if (!policy_.spend(later_.now_ms())) return give_up();
    page_->reload();
    return;
  }
  counted_ = true;
  replace();
}

void PageRecovery::retire(std::unique_ptr<RecoverablePage> page) {
  page->close();
  if (page->browser_process_running()) retired_.push_back(std::move(page));
}

// The page goes (closed, or dead with its browser process), and a new one is made once the old
// browser process has exited or has had its time.
void PageRecovery::replace() {
  if (page_) {
    if (!page_->current_address().empty()) resume_address_ = page_->current_address();
    retire(std::move(page_));
  }
  if (browser_process_running()) {
    state_ = State::WaitingForBrowser;
    later_.cancel(browser_wait_);
    browser_wait_ = later_.after(kBrowserExitWaitMs, [this] {
      browser_wait_ = Later::kNoTimer;
      if (state_ == State::WaitingForBrowser) reopen();
    });
  } else {
    reopen();
  }
}

void PageRecovery::reopen() {
  if (state_ == State::Ended) return;
  if (session_ending_) {
    // The runtime is going away with the session: the page is made again if the session goes on.
    lost_in_session_end_ = true;
    state_ = State::Retrying;
    return;
  }
  if (counted_ && !policy_.spend(later_.now_ms())) return give_up();
  // With every old browser process gone, the new environment starts one of its own, on the newest
  // runtime: a waiting update is then done. One that outlived its time is joined instead. An
  // update announced while the page is made waits for the next minimise.
  if (!browser_process_running()) update_waiting_ = false;
  state_ = State::Making;
  make(resume_address_.empty() ? home_ : resume_address_);
}

// Past the budget the program stops trying, and the shopper decides, once: the failures that come
// while they are asked are folded into the same question.
void PageRecovery::give_up() {
  state_ = State::Asking;
  pending_ = Recovery::None;
  cancel_timers();
  const bool again = window_.ask_to_try_again();
  if (state_ == State::Ended) return;   // the window was closed under the question: a normal end
  if (!again) {
    state_ = State::Ended;
    window_.fail("Failed to recover the web view: " +
                 describe_failure(failure_.kind, failure_.reason, failure_.exit_code));
    return;
  }
  policy_.reset();
  failed_creations_ = 0;
  counted_ = true;
  state_ = State::Shown;
  replace();
}

void PageRecovery::cancel_timers() {
  later_.cancel(std::exchange(retry_, Later::kNoTimer));
  later_.cancel(std::exchange(browser_wait_, Later::kNoTimer));
}

void PageRecovery::end() {
  state_ = State::Ended;
  pending_ = Recovery::None;
  cancel_timers();
  if (page_) page_->close();
}

bool PageRecovery::browser_process_running() const {
  if (page_ && page_->browser_process_running()) return true;
  return std::any_of(retired_.begin(), retired_.end(),
                     [](const auto& page) { return page->browser_process_running(); });
}

}  // namespace cart::host
