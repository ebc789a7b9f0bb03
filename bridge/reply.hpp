#pragma once
// Everything the bridge and the host send back to a page: reply values and their texts, the
// responses of the ipc scheme with their reason phrases, the scripts of the message channel, and
// the escaping that keeps page text inert in JSON and in script. The bridge's flow calls down into
// this file; it knows nothing of requests, access rules or the context.
//
// Every reply is bounded whatever the page sent: the only page text a reply repeats is cut to
// kMaxEchoedText bytes first (clip_echo), so a reply never exceeds kMaxReplySize.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/protocol.hpp"

namespace cart::bridge {

// A reply's value: JSON text, or raw bytes (sent as application/octet-stream).
struct Body {
  enum class Kind { Json, Raw } kind = Kind::Json;
  std::string bytes;
};

struct Reply {
  bool ok = false;
  Body value;
};

// The most of the page's own text that goes back to it, in bytes: a command key, or a parser's
// error text that quotes what the page sent. A page can send a lot.
inline constexpr std::size_t kMaxEchoedText = 200;
// `text` cut to kMaxEchoedText bytes on a UTF-8 boundary, ending in "…" when it was cut.
std::string clip_echo(std::string_view text);

// The most any reply takes, in bytes: a fixed part, and the echo with every byte escaped
// ("\u003c" is the longest escape, six bytes for one).
inline constexpr std::size_t kMaxReplySize = 1024 + 6 * kMaxEchoedText;

// An error reply whose value is the JSON string `text`.
Reply error_reply(std::string_view text);
// The access decision's refusals, which name the command the page sent (cut as every echo is).
enum class Refusal { NotAllowed, NotFound };
Reply command_refusal(std::string_view command_key, Refusal why);
inline constexpr std::string_view kMissingChannelId = "missing channel id header";
inline constexpr std::string_view kNoChannelData = "data not found";

// --- The ipc scheme -------------------------------------------------------------------------

// The plain-text replies of the scheme (405, and the 500s: the bridge's and the host's own).
inline constexpr std::string_view kOnlyPostAndOptions = "only POST and OPTIONS are allowed";
inline constexpr std::string_view kWebviewGone = "failed to acquire webview reference";
inline constexpr std::string_view kUnreadableRequest = "failed to read the request";
inline constexpr std::string_view kUnreadableAddress = "failed to read the request address";
inline constexpr std::string_view kUnreadableMethod = "failed to read the request method";
inline constexpr std::string_view kUnreadableHeaders = "failed to read the request headers";
inline constexpr std::string_view kUnreadableBody = "failed to read the request body";
inline constexpr std::string_view kBodyTooLarge = "request body too large";

// 200 with the reply-status header and the value's content type.
HttpResponse to_http_response(const Reply& reply);
// A plain-text reply with the CORS headers.
HttpResponse text_response(int status, std::string_view text);
// The answer to a CORS preflight: 200, empty, any header allowed.
HttpResponse preflight_response();
// The answer to a request with a wrong key. Answered, so nothing goes on to the network, yet
// nothing the page can read: 403 without CORS headers and without a body.
HttpResponse unreadable_response();

// The reason phrase that goes with a status ("" for one this program does not send).
const char* reason_phrase(int status);
// "<name>: <value>\r\n" for each header, in order.
std::string header_lines(const Headers& headers);

// --- The message channel --------------------------------------------------------------------

// What the page's console shows for a message-channel text above the cap.
inline constexpr std::string_view kMessageTooLarge = "message too large";
// The script that hands the reply to the page's callback `id`.
std::string callback_script(std::uint32_t id, const Reply& reply);
// The script that reports a malformed message in the page's console.
std::string console_error_script(std::string_view text);

// --- Escaping -------------------------------------------------------------------------------

// `text` as a JSON string literal that is safe in script; invalid UTF-8 becomes U+FFFD.
std::string string_literal(std::string_view text);

}  // namespace cart::bridge
