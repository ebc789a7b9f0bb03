#include "host/page/recovery.hpp"

namespace cart::host {

Recovery RecoveryPolicy::on_failure(int kind) {
  switch (static_cast<FailedProcess>(kind)) {
    case FailedProcess::Browser:
      unresponsive_reports_ = 0;
      return Recovery::Recreate;
    case FailedProcess::Renderer:
      unresponsive_reports_ = 0;
      return Recovery::Reload;
    case FailedProcess::RendererUnresponsive:
      if (++unresponsive_reports_ < kUnresponsiveReports) return Recovery::None;
      unresponsive_reports_ = 0;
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

}  // namespace cart::host
