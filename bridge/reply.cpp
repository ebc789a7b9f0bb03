// Everything sent back to a page, built: reply values and refusals, the ipc scheme's responses
// with their CORS headers and reason phrases, the message channel's scripts, and the escaping
// that keeps page text inert in JSON and in script.
#include "bridge/reply.hpp"

#include <algorithm>
#include <iterator>

#include "bridge/json_reader.hpp"
#include "common/utf.hpp"

namespace cart::bridge {
namespace {

// One way of adding a header, so that the vector's growth is instantiated once.
void add(Headers& headers, std::string_view name, std::string_view value) {
  headers.emplace_back(std::string(name), std::string(value));
}

void add_cors_headers(Headers& headers) {
  add(headers, "Access-Control-Allow-Origin", "*");
  add(headers, "Access-Control-Expose-Headers", kReplyHeader);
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

}  // namespace

std::string clip_echo(std::string_view text) {
  if (text.size() <= kMaxEchoedText) return std::string(text);
  constexpr std::string_view kEllipsis = "\xE2\x80\xA6";   // U+2026
  std::size_t cut = kMaxEchoedText - kEllipsis.size();
  // Back to the first byte of a UTF-8 sequence (at most three continuation bytes).
  for (int i = 0; i < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++i)
    --cut;
  return std::string(text.substr(0, cut)) + std::string(kEllipsis);
}

Reply error_reply(std::string_view text) {
  return {false, {Body::Kind::Json, json_string(text, false)}};
}

Reply command_refusal(std::string_view command_key, Refusal why) {
  const std::string_view rest = why == Refusal::NotAllowed ? " not allowed by ACL" : " not found";
  return error_reply("Command " + clip_echo(command_key) + std::string(rest));
}

HttpResponse to_http_response(const Reply& reply) {
  HttpResponse response;
  response.status = 200;
  add_cors_headers(response.headers);
  add(response.headers, kReplyHeader, reply.ok ? "ok" : "error");
  add(response.headers, "Content-Type",
      reply.value.kind == Body::Kind::Json ? "application/json" : "application/octet-stream");
  response.body = reply.value.bytes;
  return response;
}

HttpResponse text_response(int status, std::string_view text) {
  HttpResponse response;
  response.status = status;
  add_cors_headers(response.headers);
  add(response.headers, "Content-Type", "text/plain");
  response.body = std::string(text);
  return response;
}

HttpResponse preflight_response() {
  HttpResponse preflight;
  add_cors_headers(preflight.headers);
  add(preflight.headers, "Access-Control-Allow-Headers", "*");
  return preflight;
}

HttpResponse unreadable_response() { return HttpResponse{403, {}, {}}; }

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

std::string header_lines(const Headers& headers) {
  std::string lines;
  for (const auto& [name, value] : headers) lines.append(name).append(": ").append(value).append("\r\n");
  return lines;
}

std::string callback_script(std::uint32_t id, const Reply& reply) {
  std::string script = "window." + std::string(kBridgeObject) + ".runCallback(" + std::to_string(id) + ", ";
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

std::string string_literal(std::string_view text) { return json_string(text, true); }

}  // namespace cart::bridge
