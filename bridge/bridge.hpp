#pragma once
// The page-to-host command bridge, as the host sees it: both transports decoded into one request,
// the access decision, and the replies. Portable; the WebView2 wiring in host/ calls this.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/context.hpp"

namespace cart::bridge {

// Names shared with the page-side script (bridge/bridge.js).
inline constexpr std::string_view kScheme = "ipc";
inline constexpr std::string_view kKeyHeader = "Torvanel-Invoke-Key";
inline constexpr std::string_view kCallbackHeader = "Torvanel-Callback";
inline constexpr std::string_view kErrorHeader = "Torvanel-Error";
inline constexpr std::string_view kReplyHeader = "Torvanel-Reply";
inline constexpr std::string_view kChannelIdHeader = "Torvanel-Channel-Id";
inline constexpr std::string_view kKeyMember = "invokeKey";
inline constexpr std::string_view kChannelFetch = "plugin:torvanel-channel|fetch";
// Page globals: the shell flag, the bridge object, its pattern member, and the member through
// which a payload object serializes itself.
inline constexpr std::string_view kShellFlag = "isTorvanel";
inline constexpr std::string_view kBridgeObject = "__TORVANEL__";
inline constexpr std::string_view kPatternMember = "bridgePattern";
inline constexpr std::string_view kSerializeHook = "__torvanelIpc__";
// The string literal in bridge.js that page_script() replaces with the per-launch key.
inline constexpr std::string_view kKeyPlaceholder = "\"__TORVANEL_INVOKE_KEY__\"";

// The most one request may carry, in UTF-8 bytes: the body of an ipc request, or one text on the
// message channel. A page can post any amount; above this the host reads nothing of it.
inline constexpr std::size_t kMaxRequestSize = 64u << 20;
// What the page's console shows for a message-channel text above the cap.
inline constexpr std::string_view kMessageTooLarge = "message too large";

using Headers = std::vector<std::pair<std::string, std::string>>;   // names as received

struct HttpRequest {
  std::string method;   // "POST", "OPTIONS", ...
  std::string url;      // "ipc://localhost/<percent-encoded command key>"
  Headers headers;
  std::string body;     // raw bytes
};

struct HttpResponse {
  int status = 200;
  Headers headers;
  std::string body;
};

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

// The reason phrase that goes with a reply's status ("" for one this program does not send).
const char* reason_phrase(int status);

}  // namespace cart::bridge
