#pragma once
// The two ways a window's creation ends early. Portable.
#include "common/error.hpp"

namespace cart::host {

// A window or web view could not be created. `what()` is the description that follows
// "Failed to setup app: " (for example "runtime error: failed to create webview: WebView2 error: ...").
struct SetupError : Error {
  using Error::Error;
};

// The shopper closed the window before its web view existed: an orderly end, not a failure.
struct ClosedWhileStarting {};

}  // namespace cart::host
