#pragma once
// The page-to-host command bridge, as the host sees it: where a request of either transport goes.
// It walks down from here: decoded (request), decided (access), answered (reply).
// Portable; the WebView2 wiring in host/ calls this.
#include <optional>
#include <string>
#include <string_view>

#include "bridge/protocol.hpp"
#include "context/context.hpp"

namespace cart::bridge {

class Bridge {
public:
  // `launch_key` is the 20-character per-launch key.
  explicit Bridge(std::string launch_key);
  // The form the launch builds it with; the bridge reads nothing of the context.
  Bridge(const context::Context&, std::string launch_key) : Bridge(std::move(launch_key)) {}

  // One request on the ipc scheme; every request gets the returned response. A request left
  // unanswered would go on to the network, and ipc.localhost is this machine's loopback, so a wrong
  // key gets a response the page cannot read: 403 without CORS headers and without a body.
  // `page_open` is false once the page that issued it has closed: the runtime may still deliver
  // its requests, and a POST then gets the 500 that says the web view is gone.
  HttpResponse handle_scheme_request(const HttpRequest& request, bool page_open) const;

  // One text from the message channel, posted by the page at `page_url`, at most kMaxRequestSize
  // bytes (the host refuses a longer one before converting it: host/page/message_exchange.cpp).
  // Returns the script to evaluate in the page (a runCallback call, or console.error for a
  // malformed text), or nothing.
  std::optional<std::string> handle_message(std::string_view text, std::string_view page_url) const;

  // The page-side script with the per-launch key embedded.
  std::string page_script() const;

private:
  std::string key_;
};

}  // namespace cart::bridge
