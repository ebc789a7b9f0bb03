#pragma once
// Decoding both transports into one bridge request. Parsing never builds a tree of the page's
// JSON: bodies and payloads are only validated, so what a page sends costs the host no more
// memory than its own size.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "bridge/protocol.hpp"
#include "bridge/reply.hpp"
#include "common/url.hpp"

namespace cart::bridge {

// What a command key names, as far as the access decision asks: "plugin:<group>|<command>" (or
// "plugin:<group>" alone) a command of a group, the channel fetch (kChannelFetch, exactly) the one
// command exempt from the access check, anything else an application command.
enum class CommandKind { Application, Group, ChannelFetch };
CommandKind command_kind(std::string_view key);

// What the access decision reads of a request, parsed, and no more: the body and the other
// headers are checked where they lie and never copied, since no command of this program reads
// them.
struct InvokeRequest {
  std::string cmd;   // the command key as sent, for the refusal's text
  CommandKind kind = CommandKind::Application;
  std::uint32_t callback = 0;
  std::uint32_t error = 0;
  std::string invoke_key;
  std::optional<url::Url> url;               // nothing when the page's address does not parse
  std::optional<std::uint32_t> channel_id;   // the channel-id header, when it is a number
};

struct ParseError {
  std::string text;
};

using ParseResult = std::variant<InvokeRequest, ParseError>;

// The POST request of the custom-scheme transport; the first failing step decides the text.
ParseResult parse_scheme_request(const HttpRequest& request);

// One text of the message channel, posted by the page at `page_url`.
ParseResult parse_message(std::string_view text, std::string_view page_url);

// Header lookup by case-insensitive name; the first match wins.
const std::string* find_header(const Headers& headers, std::string_view name);

// Tab or 0x20..0x7E only: what a header value must be to count as text.
bool is_visible_ascii(std::string_view value);

// An unsigned 32-bit decimal number; a leading '+' is allowed, nothing else.
std::optional<std::uint32_t> parse_u32(std::string_view text);

// The type/subtype of a media type, lower case, or nothing when the text is not a media type.
std::optional<std::string> media_type_essence(std::string_view text);

// The reader's error text when `text` is not one JSON value, nothing when it is.
std::optional<std::string> json_syntax_error(std::string_view text);

}  // namespace cart::bridge
