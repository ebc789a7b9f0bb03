#include "host/page/recovery.hpp"

#include <algorithm>
#include <utility>

#include "common/error_output.hpp"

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

PageRecovery::PageRecovery(RecoveryWindow& window, std::string home_address)
    : window_(window), home_(std::move(home_address)) {}

PageRecovery::~PageRecovery() = default;

void PageRecovery::adopt(std::unique_ptr<RecoverablePage> page) {
  page_ = std::move(page);
  state_ = State::Shown;
}

void PageRecovery::process_failed(const ProcessFailure& failure) {
  if (state_ == State::Ended) return;
  const Recovery recovery = policy_.on_failure(failure.kind);
  if (recovery == Recovery::None) return;
  failure_ = failure;
  // While the shopper is asked, every further failure is folded into that one question.
  if (state_ == State::Asking) return;
  if (recovery == Recovery::Recreate || pending_ == Recovery::None) pending_ = recovery;
  window_.defer(RecoveryStep::Act, 0);
}

void PageRecovery::new_browser_version_available() {
  update_waiting_ = true;
  if (window_.minimised()) window_.defer(RecoveryStep::Switch, 0);
}

void PageRecovery::minimised() {
  if (update_waiting_) window_.defer(RecoveryStep::Switch, 0);
}

void PageRecovery::run(RecoveryStep step) {
  switch (step) {
    case RecoveryStep::Act:
      act();
      return;
    case RecoveryStep::BrowserExited:
      std::erase_if(retired_, [](const auto& page) { return !page->browser_process_running(); });
      if (state_ == State::WaitingForBrowser && !browser_process_running()) {
        window_.cancel(RecoveryStep::BrowserWaitOver);
        reopen();
      }
      return;
    case RecoveryStep::BrowserWaitOver:
      if (state_ == State::WaitingForBrowser) reopen();
      return;
    case RecoveryStep::Retry:
      if (state_ == State::Retrying) reopen();
      return;
    case RecoveryStep::Switch:
      // A newer runtime is switched to when the shopper minimises the window, a moment that loses
      // nothing they are doing; it does not count against the budget.
      if (!update_waiting_ || state_ != State::Shown || !page_) return;
      update_waiting_ = false;
      counted_ = false;
      replace();
      return;
  }
}

void PageRecovery::act() {
  const Recovery recovery = std::exchange(pending_, Recovery::None);
  if (recovery == Recovery::None || state_ != State::Shown || !page_) return;
  if (recovery == Recovery::Reload) {
    if (!policy_.spend(window_.now_ms())) return give_up();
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

// The page goes (closed, or dead with its browser process), and a new one opens once the old
// browser process has exited or has had its time.
void PageRecovery::replace() {
  if (page_) {
    if (!page_->current_address().empty()) resume_address_ = page_->current_address();
    retire(std::move(page_));
  }
  if (browser_process_running()) {
    state_ = State::WaitingForBrowser;
    window_.defer(RecoveryStep::BrowserWaitOver, kBrowserExitWaitMs);
  } else {
    reopen();
  }
}

void PageRecovery::reopen() {
  if (state_ == State::Ended) return;
  // With every old browser process gone, the new environment starts one of its own, on the newest
  // runtime: a waiting update is then done. One that outlived its time is joined instead.
  const bool fresh_browser = !browser_process_running();
  if (counted_ && !policy_.spend(window_.now_ms())) return give_up();
  std::string error;
  std::unique_ptr<RecoverablePage> page = window_.open_page(resume_address_.empty() ? home_ : resume_address_, error);
  if (state_ == State::Ended) {   // the window closed meanwhile
    if (page) retire(std::move(page));
    return;
  }
  if (!page) {
    if (error.empty()) return end();
    // A creation that fails is retried after 1 s, 2 s, then 4 s, within the budget, which the
    // retries of an update's switch count against too.
    warn("failed to recreate the web view: " + error);
    counted_ = true;
    state_ = State::Retrying;
    window_.defer(RecoveryStep::Retry, RecoveryPolicy::retry_delay_ms(++failed_creations_));
    return;
  }
  page_ = std::move(page);
  state_ = State::Shown;
  policy_.on_new_page();
  counted_ = true;
  failed_creations_ = 0;
  if (fresh_browser) update_waiting_ = false;
}

// Past the budget the program stops trying, and the shopper decides, once: the failures that come
// while they are asked are folded into the same question.
void PageRecovery::give_up() {
  state_ = State::Asking;
  pending_ = Recovery::None;
  window_.cancel(RecoveryStep::Retry);
  window_.cancel(RecoveryStep::BrowserWaitOver);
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

void PageRecovery::end() {
  state_ = State::Ended;
  pending_ = Recovery::None;
  window_.cancel(RecoveryStep::Retry);
  window_.cancel(RecoveryStep::BrowserWaitOver);
  if (page_) page_->close();
}

bool PageRecovery::browser_process_running() const {
  if (page_ && page_->browser_process_running()) return true;
  return std::any_of(retired_.begin(), retired_.end(),
                     [](const auto& page) { return page->browser_process_running(); });
}

}  // namespace cart::host
