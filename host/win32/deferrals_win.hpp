#pragma once
// The host's one way to defer work: "run this after the message being handled" and "run this once
// after N ms", carried by a window's own messages (a posted message, a one-shot timer), so that it
// goes on in modal loops (a dialog, a window being moved) and ends with the window. Windows only.
#include <windows.h>

#include <vector>

#include "common/later.hpp"

namespace cart::host {

class Deferrals final : public Later {
public:
  Deferrals() = default;
  Deferrals(const Deferrals&) = delete;
  Deferrals& operator=(const Deferrals&) = delete;

  // The window whose procedure hands its messages to handle(); until then, and once it is gone
  // (nullptr), work is dropped.
  void attach(HWND window);

  void post(Task task) override;
  Timer after(std::uint32_t delay_ms, Task task) override;
  void cancel(Timer timer) override;
  std::uint64_t now_ms() const override { return ::GetTickCount64(); }

  // Runs the work a message of its own carries; false for every other message.
  bool handle(UINT msg, WPARAM wp);

private:
  struct Waiting {
    Timer id;
    bool timer;   // a one-shot timer's work, else posted work
    Task task;
  };

  HWND window_ = nullptr;
  Timer last_ = kNoTimer;
  std::vector<Waiting> waiting_;   // a few at most
};

}  // namespace cart::host
