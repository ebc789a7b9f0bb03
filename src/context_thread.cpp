// Creating the application context on its own thread with an 8 MiB stack, and what its failure
// ends in.
#include "src/context_thread.hpp"

#include <memory>

#include "common/error_output.hpp"
#include "common/fatal.hpp"
#include "common/os_error.hpp"
#include "common/handles_win.hpp"
#include "common/thread_name.hpp"

namespace cart::app {
namespace {

struct ContextSlot {
  context::Context (*create)();
  std::unique_ptr<context::Context> context;
};

DWORD WINAPI context_thread(void* param) {
  auto* slot = static_cast<ContextSlot*>(param);
  set_thread_name("app-context-creator");
  try {
    slot->context.reset(new context::Context(slot->create()));
  } catch (const FatalError&) {
    // The report is written; the empty slot tells the main thread.
  } catch (const std::exception& e) {
    try { fatal(e.what()); } catch (const FatalError&) {}
  }
  return 0;
}

}  // namespace

std::unique_ptr<context::Context> create_context_on_its_thread(context::Context (*create)(),
                                              SIZE_T stack_reservation) {
  ContextSlot slot{create, nullptr};
  const unique_handle thread(CreateThread(nullptr, stack_reservation, context_thread, &slot,
                                                STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (!thread) fatal("unable to create thread with 8MiB stack: " + os_error_text(GetLastError()));
  WaitForSingleObject(thread.get(), INFINITE);
  if (!slot.context) {
    write_error_line("the generated application context failed during its creation");
    ExitProcess(101);
  }
  return std::move(slot.context);
}

}  // namespace cart::app
