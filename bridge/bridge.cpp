#include "bridge/bridge.hpp"

#include <algorithm>
#include <iterator>

#include "bridge/access.hpp"
#include "bridge/dispatch.hpp"
#include "bridge/json_reader.hpp"
#include "bridge/request.hpp"
#include "common/error_output.hpp"
#include "common/fatal.hpp"
#include "common/utf.hpp"

namespace cart::embedded {
extern const std::string_view bridge_js;
}

namespace cart::bridge {
namespace {

void add_cors_headers(Headers& headers) {
  headers.emplace_back("Access-Control-Allow-Origin", "*");
  headers.emplace_back("Access-Control-Expose-Headers", std::string(kReplyHeader));
}

void append_raw_as_json_array(std::string& out, std::string_view bytes) {
  out += '[';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(static_cast<unsigned char>(bytes[i]));
  }
  out += ']';
}

// What stands in a JSON string for the text at `at`: an escape and the bytes it replaces, or an
// empty escape for a byte that stands for itself. With `json` the escapes that JSON needs; with
// `script` those that keep it safe inside a script ('<' for "</script>", and U+2028 and U+2029,
// which end a line in older script engines).
struct Escape {
  std::string_view text;
  std::size_t consumed = 1;
};
Escape escape_at(std::string_view text, std::size_t at, bool json, bool script, char (&buffer)[8]) {
  const auto c = static_cast<unsigned char>(text[at]);
  if (json) {
    switch (c) {
      case '"': return {"\\\""};
      case '\\': return {"\\\\"};
      case '\b': return {"\\b"};
      case '\f': return {"\\f"};
      case '\n': return {"\\n"};
      case '\r': return {"\\r"};
      case '\t': return {"\\t"};
      default:
        if (c < 0x20) {
          static constexpr char kHex[] = "0123456789abcdef";
          const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF], '\0'};
          std::copy(std::begin(escaped), std::end(escaped), buffer);
          return {buffer};
        }
    }
  }
  if (script) {
    if (c == '<') return {"\\u003c"};
    if (c == 0xE2 && text.substr(at + 1, 2) == "\x80\xA8") return {"\\u2028", 3};
    if (c == 0xE2 && text.substr(at + 1, 2) == "\x80\xA9") return {"\\u2029", 3};
  }
  return {};
}

// Appends `text` with its escapes, measured first so that a long text takes one allocation
// (with room for `then` bytes more).
void append_escaped(std::string& out, std::string_view text, bool json, bool script,
                    std::size_t then = 0) {
  char buffer[8];
  std::size_t size = 0;
  for (std::size_t i = 0; i < text.size();) {
    const Escape e = escape_at(text, i, json, script, buffer);
    size += e.text.empty() ? 1 : e.text.size();
    i += e.consumed;
  }
  out.reserve(out.size() + size + then);
  for (std::size_t i = 0; i < text.size();) {
    const Escape e = escape_at(text, i, json, script, buffer);
    if (e.text.empty())
      out += text[i];
    else
      out += e.text;
    i += e.consumed;
  }
}

// `text` as a JSON string literal; bytes that are not UTF-8 become U+FFFD.
std::string json_string(std::string_view text, bool script) {
  std::string sanitized;
  if (!json_reader::is_utf8(text)) text = sanitized = utf8_sanitize(text);
  std::string out = "\"";
  append_escaped(out, text, true, script, 1);
  out += '"';
  return out;
}

// "Command <key><rest>", in one allocation: the key is the page's and can be long.
std::string command_text(std::string_view key, std::string_view rest) {
  std::string text;
  text.reserve(8 + key.size() + rest.size());
  text.append("Command ").append(key).append(rest);
  return text;
}

}  // namespace

Reply error_reply(std::string_view text) {
  return {false, {Body::Kind::Json, json_string(text, false)}};
}

std::optional<Reply> decide(const context::Context& context, std::string_view launch_key,
                            const InvokeRequest& request, std::string_view webview_label) {
  if (!keys_equal(launch_key, request.invoke_key)) {
    // Neither key goes into the log: the expected one is the secret, the other is page text.
    write_error_line("dropped a bridge request with an invalid invoke key");
    return std::nullopt;
  }

  const url::Url* request_url = request.url ? &*request.url : nullptr;
  const Locality locality = locality_of(request_url, context, webview_label);
  const CommandKey key = parse_command_key(request.cmd);
  const bool channel_fetch = request.cmd == kChannelFetch;
  // A web view and its window share one label in this shell.
  const bool granted = is_granted(context.access_rules, request.cmd, locality, request_url,
                                  webview_label, webview_label);

  if ((key.is_group || locality == Locality::Remote || context.access_rules.has_app_manifest) &&
      !channel_fetch && !granted) {
    return error_reply(command_text(request.cmd, " not allowed by ACL"));
  }
  if (channel_fetch) {
    const std::string* id = find_header(request.headers, kChannelIdHeader);
    if (!id || !parse_u32(*id)) return error_reply("missing channel id header");
    // No channel ever holds data in this program.
    return error_reply("data not found");
  }
  // The application has no commands, and no command group of this build runs a command.
  return error_reply(command_text(request.cmd, " not found"));
}

HttpResponse to_http_response(const Reply& reply) {
  HttpResponse response;
  response.status = 200;
  add_cors_headers(response.headers);
  response.headers.emplace_back(std::string(kReplyHeader), reply.ok ? "ok" : "error");
  response.headers.emplace_back("Content-Type", reply.value.kind == Body::Kind::Json
                                                    ? "application/json"
                                                    : "application/octet-stream");
  response.body = reply.value.bytes;
  return response;
}

HttpResponse text_response(int status, std::string_view text) {
  HttpResponse response;
  response.status = status;
  add_cors_headers(response.headers);
  response.headers.emplace_back("Content-Type", "text/plain");
  response.body = std::string(text);
  return response;
}

std::string script_safe(std::string_view json_text) {
  std::string out;
  append_escaped(out, json_text, false, true);
  return out;
}

std::string string_literal(std::string_view text) { return json_string(text, true); }

std::string clip_echo(std::string_view text) {
  if (text.size() <= kMaxEchoedText) return std::string(text);
  constexpr std::string_view kEllipsis = "\xE2\x80\xA6";   // U+2026
  std::size_t cut = kMaxEchoedText - kEllipsis.size();
  // Back to the first byte of a UTF-8 sequence (at most three continuation bytes).
  for (int i = 0; i < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++i)
    --cut;
  return std::string(text.substr(0, cut)) + std::string(kEllipsis);
}

std::string callback_script(const InvokeRequest& request, const Reply& reply) {
  const std::uint32_t id = reply.ok ? request.callback : request.error;
  std::string script = "window." + std::string(kBridgeObject) + ".runCallback(" +
                       std::to_string(id) + ", ";
  if (reply.value.kind == Body::Kind::Json)
    append_escaped(script, reply.value.bytes, false, true, 1);
  else
    append_raw_as_json_array(script, reply.value.bytes);
  script += ')';
  return script;
}

std::string console_error_script(std::string_view text) {
  return "console.error(" + string_literal(text) + ")";
}

Bridge::Bridge(const context::Context& context, std::string launch_key)
    : context_(context), key_(std::move(launch_key)) {}

HttpResponse Bridge::handle_scheme_request(const HttpRequest& request, std::string_view webview_label,
                                           bool webview_open) const {
  if (request.method == "OPTIONS") {
    HttpResponse preflight;
    add_cors_headers(preflight.headers);
    preflight.headers.emplace_back("Access-Control-Allow-Headers", "*");
    return preflight;
  }
  if (request.method != "POST") return text_response(405, "only POST and OPTIONS are allowed");
  if (!webview_open) return text_response(500, "failed to acquire webview reference");

  ParseResult parsed = parse_scheme_request(request);
  if (auto* error = std::get_if<ParseError>(&parsed))
    return text_response(500, clip_echo(error->text));
  auto reply = decide(context_, key_, std::get<InvokeRequest>(parsed), webview_label);
  if (!reply) return HttpResponse{403, {}, {}};   // a wrong key: nothing the page can read
  return to_http_response(*reply);
}

std::optional<std::string> Bridge::handle_message(std::string_view text, std::string_view page_url,
                                                  std::string_view webview_label,
                                                  bool webview_open) const {
  if (!webview_open) return std::nullopt;
  if (auto refusal = refuse_oversized_message(text.size())) return refusal;
  ParseResult parsed = parse_message(text, page_url);
  if (auto* error = std::get_if<ParseError>(&parsed))
    return console_error_script(clip_echo(error->text));
  const auto& request = std::get<InvokeRequest>(parsed);
  auto reply = decide(context_, key_, request, webview_label);
  if (!reply) return std::nullopt;
  return callback_script(request, *reply);
}

std::optional<std::string> Bridge::refuse_oversized_message(std::size_t utf8_size) {
  if (utf8_size <= kMaxRequestSize) return std::nullopt;
  return console_error_script(kMessageTooLarge);
}

std::string Bridge::page_script() const {
  std::string script(embedded::bridge_js);
  const std::string literal = string_literal(key_);
  for (auto at = script.find(kKeyPlaceholder); at != std::string::npos;
       at = script.find(kKeyPlaceholder, at + literal.size())) {
    script.replace(at, kKeyPlaceholder.size(), literal);
  }
  return script;
}

const char* reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    default: return "";
  }
}

}  // namespace cart::bridge
