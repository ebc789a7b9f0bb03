#pragma once
// The page-to-host command bridge, as the host sees it: where a request of either transport goes.
// It walks down from here: decoded (request), decided (access), answered (reply).
// Portable; the WebView2 wiring in host/ calls this.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/protocol.hpp"
#include "context/context.hpp"

namespace cart::bridge {

class Bridge {
public:
  // `launch_key` is the 20-character per-launch key.
  Bridge(const context::Context& context, std::string launch_key);

  // One request on the ipc scheme; every request gets the returned response. A request left
  // unanswered would go on to the network, and ipc.localhost is this machine's loopback, so a wrong
  // key gets a response the page cannot read: 403 without CORS headers and without a body.
  // `webview_open` is false once the issuing web view has been closed.
  HttpResponse handle_scheme_request(const HttpRequest& request, std::string_view webview_label,
                                     bool webview_open) const;

  // One text from the message channel, posted by the page at `page_url`. Returns the script to
  // evaluate in the page (a runCallback call, or console.error for a malformed text), or nothing.
  std::optional<std::string> handle_message(std::string_view text, std::string_view page_url,
                                            std::string_view webview_label,
                                            bool webview_open) const;

  // The message channel's first step, taken before the host converts the posted text from UTF-16
  // or reads it: for a text of `utf8_size` bytes above kMaxRequestSize, the script to evaluate
  // instead of handling it (console.error with kMessageTooLarge); nothing for a text within the
  // cap. The host can tell the size without converting: n UTF-16 units are at least n bytes, and
  // WideCharToMultiByte with no output buffer counts the rest. handle_message checks it again.
  static std::optional<std::string> refuse_oversized_message(std::size_t utf8_size);

  // The page-side script with the per-launch key embedded.
  std::string page_script() const;

private:
  const context::Context& context_;
  std::string key_;
};

}  // namespace cart::bridge
