#pragma once
#include <windows.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/handles_win.hpp"
#include "host/window/main_window_win.hpp"

namespace cart::app {

// The main thread's event loop: GetMessageW, dispatch, and the exit decision. It owns the window
// table and the hidden window that receives the loop's own messages and the session's end.
class RunLoop final : public host::ShellEvents {
public:
  RunLoop();
  ~RunLoop() override;
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  // Runs `setup` while the first message is dispatched, then loops until the process ends.
  [[noreturn]] void run(std::function<void()> setup);

  void add_window(std::unique_ptr<host::MainWindow> window);

  LRESULT on_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

  void window_destroyed(void* window) override;
  void park(std::exception_ptr error) override;
  bool ending() const override { return parked_ || exit_code_; }

private:
  [[noreturn]] void end(int code);
  void wait_for_browser_processes();

  unique_window loop_window_;
  std::function<void()> setup_;
  std::vector<std::unique_ptr<host::MainWindow>> windows_;
  // Destroyed windows keep their web view's environment until the process ends, so that the
  // runtime can still report its browser process's exit.
  std::vector<std::unique_ptr<host::MainWindow>> closed_;
  std::optional<int> exit_code_;
  std::exception_ptr parked_;
};

}  // namespace cart::app
