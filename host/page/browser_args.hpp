#pragma once
// The command-line arguments the web view's browser process is started with. Portable.
#include <string>

#include "context/context.hpp"

namespace cart::host {

// The window's own argument text when it has one, unchanged; otherwise the shell's defaults: the
// disabled Edge features, then the autoplay policy (when autoplay is on), then the proxy server
// (when one is configured).
std::string browser_arguments(const context::WindowDefinition& window, bool autoplay = true);

}  // namespace cart::host
