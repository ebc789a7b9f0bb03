#include "host/webview2/failure_win.hpp"

#include "common/error_output.hpp"
#include "common/os_error.hpp"

namespace cart::host {
namespace {
std::string called_at(CallSite site) {
  return "called at " + std::string(site.file) + ":" + std::to_string(site.line);
}
}  // namespace

bool warn_failed(HRESULT hr, std::string_view what, CallSite site) {
  warn("failed to " + std::string(what) + ": " + hresult_text(hr) + " (" + called_at(site) + ")");
  return false;
}

SetupError webview_creation_failure(const std::string& what) {
  return SetupError("runtime error: failed to create webview: " + what);
}

SetupError webview2_failure(HRESULT hr, CallSite site) {
  // The site on a line of its own: the first line stays the runtime's text alone.
  return webview_creation_failure("WebView2 error: " + hresult_text(hr) + "\n" + called_at(site));
}

}  // namespace cart::host
