#pragma once
// What every window and page of the process shares, for the life of the process: the context,
// the bridge (which owns the per-launch key), and the run loop's side. Windows-free.
#include "bridge/bridge.hpp"
#include "context/context.hpp"
#include "host/exception_boundary.hpp"

namespace cart::host {

struct Shell {
  const context::Context& context;
  const bridge::Bridge& bridge;
  ShellEvents& events;
};

}  // namespace cart::host
