#include "src/launch.hpp"

#include <windows.h>

#include <array>
#include <optional>
#include <string>

#include "bridge/bridge.hpp"
#include "bridge/launch_key.hpp"
#include "common/fatal.hpp"
#include "common/system_dll_win.hpp"
#include "context/context.hpp"
#include "context/default_icon.hpp"
#include "host/shell.hpp"
#include "host/window/main_window_win.hpp"
#include "host/webview2/loader_win.hpp"
#include "host/window/dpi_win.hpp"
#include "src/context_thread.hpp"
#include "src/missing_runtime_dialog.hpp"
#include "src/run_loop.hpp"

namespace cart::app {
namespace {

// The bridge's per-launch key, from the system's random source.
std::string draw_launch_key() {
  std::array<std::uint8_t, 16> bytes{};
  auto gen_random = advapi32().gen_random;
  if (!gen_random) {
    fatal("failed to draw the bridge's per-launch key from the system's random source (no RtlGenRandom in "
          "advapi32.dll)");
  }
  if (!gen_random(bytes.data(), static_cast<ULONG>(bytes.size()))) {
    fatal("failed to draw the bridge's per-launch key from the system's random source (RtlGenRandom failed)");
  }
  return bridge::make_launch_key(bytes);
}

// Everything the process's windows and pages share, with one owner: the context, the bridge that
// owns the per-launch key, and the loop. It lives in launch()'s frame, which the loop never
// returns to: the process ends inside it.
struct Application {
  Application(std::unique_ptr<context::Context> made, std::string launch_key)
      : owned_context(std::move(made)),
        context(*owned_context),
        bridge(context, std::move(launch_key)),
        shell{context, bridge, loop} {}

  std::unique_ptr<context::Context> owned_context;
  const context::Context& context;
  bridge::Bridge bridge;
  RunLoop loop;
  host::Shell shell;
  bool runtime_available = false;
};

void setup(Application& app) {
  for (const auto& definition : app.context.windows) {
    if (!definition.create) continue;
    try {
      if (!app.runtime_available) {
        show_missing_runtime_dialog();
        throw host::SetupError("runtime error: Could not find the webview runtime, make sure it is installed");
      }
      if (auto window = host::create_main_window(app.shell, definition)) app.loop.add_window(std::move(window));
    } catch (const host::SetupError& e) {
      fatal(std::string("Failed to setup app: ") + e.what());
    }
  }
}

}  // namespace

void launch() {
  std::string key = draw_launch_key();
  std::unique_ptr<context::Context> context =
      create_context_on_its_thread([] { return context::create(context::load_default_window_icon); });

  std::optional<Application> app;
  try {
    // Before the first window, the loop's own included.
    host::make_process_dpi_aware();
    app.emplace(std::move(context), std::move(key));
    // The context names no fixed runtime folder, so the loader's own discovery applies and the
    // environment is left as the starter set it.
    app->runtime_available = host::webview2_runtime_available();
  } catch (const FatalError&) {
    throw;
  } catch (const std::exception& e) {
    fatal(std::string("Failed to launch CartTorvanel: ") + e.what());
  }
  // After an update restart Windows reopens the programs that asked it to: the store comes back
  // where it was left. Never after a crash or a hang: the program's own recovery answers those.
  RegisterApplicationRestart(nullptr, RESTART_NO_CRASH | RESTART_NO_HANG);
  app->loop.run([&app] { setup(*app); });
}

}  // namespace cart::app
