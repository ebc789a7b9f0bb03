#pragma once
// The access decision and dispatch for a decoded request, and the replies of both transports.
#include <optional>
#include <string>
#include <string_view>

#include "bridge/bridge.hpp"
#include "bridge/request.hpp"
#include "context/context.hpp"

namespace cart::bridge {

struct Reply {
  bool ok = false;
  Body value;   // Json: JSON text; Raw: bytes
};

// An error reply whose value is the JSON string `text`.
Reply error_reply(std::string_view text);

// Nothing when the request's key is not the per-launch key: such a request gets no reply at all,
// and one line on standard error that names neither key.
std::optional<Reply> decide(const context::Context& context, std::string_view launch_key,
                            const InvokeRequest& request, std::string_view webview_label);

// Custom scheme: 200 with the reply-status header and the value's content type.
HttpResponse to_http_response(const Reply& reply);
// A plain-text reply (405, 500) of the custom scheme.
HttpResponse text_response(int status, std::string_view text);

// Message channel: the script that hands the reply to the page's callback.
std::string callback_script(const InvokeRequest& request, const Reply& reply);
// Message channel: the script that reports a malformed message in the page's console.
std::string console_error_script(std::string_view text);

// The most of a parser's error text that goes back to the page, in bytes: such a text can quote
// what the page sent, and a page can send a lot.
inline constexpr std::size_t kMaxEchoedText = 200;
// `text` cut to kMaxEchoedText bytes on a UTF-8 boundary, ending in "…" when it was cut.
std::string clip_echo(std::string_view text);

// JSON text made safe to embed in script: U+2028, U+2029 and '<' are escaped (they only occur
// inside JSON strings, where the escapes mean the same).
std::string script_safe(std::string_view json_text);
// `text` as a JSON string literal that is safe in script; invalid UTF-8 becomes U+FFFD.
std::string string_literal(std::string_view text);

}  // namespace cart::bridge
