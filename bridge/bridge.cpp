#include "bridge/bridge.hpp"

#include <nlohmann/json.hpp>

#include "bridge/access.hpp"
#include "bridge/dispatch.hpp"
#include "bridge/request.hpp"
#include "common/fatal.hpp"

namespace cart::embedded {
extern const std::string_view bridge_js;
}

namespace cart::bridge {
namespace {

using json = nlohmann::json;

void add_cors_headers(Headers& headers) {
  headers.emplace_back("Access-Control-Allow-Origin", "*");
  headers.emplace_back("Access-Control-Expose-Headers", std::string(kReplyHeader));
}

std::string raw_as_json_array(std::string_view bytes) {
  json array = json::array();
  for (char c : bytes) array.push_back(static_cast<unsigned char>(c));
  return array.dump();
}

}  // namespace

Reply error_reply(std::string_view text) {
  return {false, {Body::Kind::Json, json(std::string(text)).dump(-1, ' ', false,
                                                                 json::error_handler_t::replace)}};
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
    return error_reply("Command " + request.cmd + " not allowed by ACL");
  }
  if (channel_fetch) {
    const std::string* id = find_header(request.headers, kChannelIdHeader);
    if (!id || !parse_u32(*id)) return error_reply("missing channel id header");
    // No channel ever holds data in this program.
    return error_reply("data not found");
  }
  // The application has no commands, and no command group of this build runs a command.
  return error_reply("Command " + request.cmd + " not found");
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
  out.reserve(json_text.size());
  for (std::size_t i = 0; i < json_text.size(); ++i) {
    const char c = json_text[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '\xE2' && i + 2 < json_text.size() && json_text[i + 1] == '\x80' &&
               (json_text[i + 2] == '\xA8' || json_text[i + 2] == '\xA9')) {
      out += json_text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string string_literal(std::string_view text) {
  return script_safe(json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace));
}

std::string callback_script(const InvokeRequest& request, const Reply& reply) {
  const std::uint32_t id = reply.ok ? request.callback : request.error;
  const std::string value = reply.value.kind == Body::Kind::Json
                                ? script_safe(reply.value.bytes)
                                : raw_as_json_array(reply.value.bytes);
  return "window." + std::string(kBridgeObject) + ".runCallback(" + std::to_string(id) + ", " +
         value + ")";
}

std::string console_error_script(std::string_view text) {
  return "console.error(" + string_literal(text) + ")";
}

Bridge::Bridge(const context::Context& context, std::string launch_key)
    : context_(context), key_(std::move(launch_key)) {}

std::optional<HttpResponse> Bridge::handle_scheme_request(const HttpRequest& request,
                                                          std::string_view webview_label,
                                                          bool webview_alive) const {
  if (request.method == "OPTIONS") {
    HttpResponse preflight;
    add_cors_headers(preflight.headers);
    preflight.headers.emplace_back("Access-Control-Allow-Headers", "*");
    return preflight;
  }
  if (request.method != "POST") return text_response(405, "only POST and OPTIONS are allowed");
  if (!webview_alive) return text_response(500, "failed to acquire webview reference");

  ParseResult parsed = parse_scheme_request(request);
  if (auto* error = std::get_if<ParseError>(&parsed)) return text_response(500, error->text);
  auto reply = decide(context_, key_, std::get<InvokeRequest>(parsed), webview_label);
  if (!reply) return std::nullopt;
  return to_http_response(*reply);
}

std::optional<std::string> Bridge::handle_message(std::string_view text, std::string_view page_url,
                                                  std::string_view webview_label,
                                                  bool webview_alive) const {
  if (!webview_alive) return std::nullopt;
  ParseResult parsed = parse_message(text, page_url);
  if (auto* error = std::get_if<ParseError>(&parsed)) return console_error_script(error->text);
  const auto& request = std::get<InvokeRequest>(parsed);
  auto reply = decide(context_, key_, request, webview_label);
  if (!reply) return std::nullopt;
  return callback_script(request, *reply);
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
