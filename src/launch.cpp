#include "src/launch.hpp"

#include <windows.h>

#include <array>
#include <optional>
#include <string>

#include "bridge/launch_key.hpp"
#include "common/fatal.hpp"
#include "context/context.hpp"
#include "context/default_icon.hpp"
#include "host/shell.hpp"
#include "host/win32/system_dll.hpp"
#include "src/context_thread.hpp"
#include "src/missing_runtime_dialog.hpp"
#include "src/run_loop.hpp"
#include "src/threads.hpp"

namespace cart::app {
namespace {

// The builder's one piece of state the program can observe: the bridge's per-launch key.
std::string draw_launch_key() {
  std::array<std::uint8_t, 16> bytes{};
  auto gen_random = host::advapi32().gen_random;
  if (!gen_random) {
    fatal("failed to draw the bridge's per-launch key from the system's random source (no RtlGenRandom in "
          "advapi32.dll)");
  }
  if (!gen_random(bytes.data(), static_cast<ULONG>(bytes.size()))) {
    fatal("failed to draw the bridge's per-launch key from the system's random source (RtlGenRandom failed)");
  }
  return bridge::make_launch_key(bytes);
}

struct Application {
  context::Context context;
  std::string launch_key;
  bool runtime_available = false;
};

Application build(context::Context context, std::string launch_key) {
  Application app{std::move(context), std::move(launch_key)};
  // The context names no fixed runtime folder, so the loader's own discovery applies and the
  // environment is left as the starter set it.
  host::make_process_dpi_aware();
  app.runtime_available = host::webview2_runtime_available();
  return app;
}

void setup(const Application& app, RunLoop& loop) {
  for (const auto& definition : app.context.windows) {
    if (!definition.create) continue;
    try {
      if (!app.runtime_available) {
        show_missing_runtime_dialog();
        throw host::SetupError("runtime error: Could not find the webview runtime, make sure it is installed");
      }
      if (auto window = host::create_main_window(app.context, definition, app.launch_key, loop))
        loop.add_window(std::move(window));
    } catch (const host::SetupError& e) {
      fatal(std::string("Failed to setup app: ") + e.what());
    }
  }
}

}  // namespace

void launch() {
  std::string key = draw_launch_key();
  context::Context context =
      create_context_on_its_thread([] { return context::create(context::load_default_window_icon); });

  // Lives until the process ends inside the loop.
  static std::optional<Application> app;
  try {
    app.emplace(build(std::move(context), std::move(key)));
  } catch (const FatalError&) {
    throw;
  } catch (const std::exception& e) {
    fatal(std::string("Failed to launch CartTorvanel: ") + e.what());
  }

  static RunLoop loop;
  loop.run([](RunLoop& l) { setup(*app, l); });
}

}  // namespace cart::app
