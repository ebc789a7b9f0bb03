#pragma once
// What the bridge's two transports carry: the names shared with the page-side script
// (bridge/bridge.js), the size cap, and the HTTP-like request and response of the ipc scheme.
// The bottom of the bridge: every other bridge file may include it, it includes none of them.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

}  // namespace cart::bridge
