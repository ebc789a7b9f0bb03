#include "host/page/recovery.hpp"

#include <string_view>

namespace cart::host {
namespace {

constexpr std::array<std::string_view, 10> kKindNames = {
    "browser process exited", "render process exited", "render process unresponsive",
    "frame render process exited", "utility process exited", "sandbox helper process exited",
    "GPU process exited", "PPAPI plugin process exited", "PPAPI broker process exited",
    "unknown process exited"};
constexpr std::array<std::string_view, 7> kReasonNames = {
    "unexpected", "unresponsive", "terminated", "crashed", "launch failed", "out of memory", "profile deleted"};

template <std::size_t N>
std::string named(int value, const std::array<std::string_view, N>& names) {
  std::string text = std::to_string(value);
  if (value >= 0 && static_cast<std::size_t>(value) < N) text += " (" + std::string(names[value]) + ")";
  return text;
}

}  // namespace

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
  return "kind " + named(kind, kKindNames) + ", reason " + named(reason, kReasonNames) + ", exit code " +
         std::to_string(exit_code);
}

}  // namespace cart::host
