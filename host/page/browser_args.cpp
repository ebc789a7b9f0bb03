#include "host/page/browser_args.hpp"

namespace cart::host {

std::string browser_arguments(const context::WindowDefinition& window, bool autoplay) {
  if (window.additionalBrowserArgs) return *window.additionalBrowserArgs;
  // Edge's own pop-up UI, PDF pop-ups and SmartScreen are not part of a shop window.
  std::string args = "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";
  if (autoplay) args += " --autoplay-policy=no-user-gesture-required";
  if (window.proxyUrl) {
    const url::Url& proxy = *window.proxyUrl;
    args += " --proxy-server=" + std::string(proxy.scheme()) + "://" + proxy.host();
  }
  return args;
}

}  // namespace cart::host
