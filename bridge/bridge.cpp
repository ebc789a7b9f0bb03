// The bridge's two entries, one per transport: each request is decoded, decided and answered in
// that order, and only the ipc scheme answers for a page that has closed.
#include "bridge/bridge.hpp"

#include "bridge/access.hpp"
#include "bridge/reply.hpp"
#include "bridge/request.hpp"

namespace cart::embedded {
extern const std::string_view bridge_js;
}

namespace cart::bridge {

Bridge::Bridge(std::string launch_key) : key_(std::move(launch_key)) {}

// Checks run cheapest first: an OPTIONS preflight and a method other than POST are answered before
// the page's state or the body is looked at, so both get the same answer after the page has
// closed.
HttpResponse Bridge::handle_scheme_request(const HttpRequest& request, bool page_open) const {
  if (request.method == "OPTIONS") return preflight_response();
  if (request.method != "POST") return text_response(405, kOnlyPostAndOptions);
  if (!page_open) return text_response(500, kWebviewGone);

  ParseResult parsed = parse_scheme_request(request);
  if (auto* error = std::get_if<ParseError>(&parsed))
    return text_response(500, clip_echo(error->text));
  auto reply = decide(key_, std::get<InvokeRequest>(parsed));
  // No reply from decide means a wrong key; such a request still gets unreadable_response, never
  // nothing.
  if (!reply) return unreadable_response();
  return to_http_response(*reply);
}

std::optional<std::string> Bridge::handle_message(std::string_view text, std::string_view page_url) const {
  ParseResult parsed = parse_message(text, page_url);
  if (auto* error = std::get_if<ParseError>(&parsed))
    return console_error_script(clip_echo(error->text));
  const auto& request = std::get<InvokeRequest>(parsed);
  auto reply = decide(key_, request);
  if (!reply) return std::nullopt;
  // An ok reply goes to the page's success callback id, any other to its error id; a wrong key
  // gets no script.
  return callback_script(reply->ok ? request.callback : request.error, *reply);
}

std::string Bridge::page_script() const {
  std::string script(embedded::bridge_js);
  const std::string literal = string_literal(key_);
  // The search resumes past the inserted literal, so a literal that contained the placeholder is
  // never matched again and cannot loop forever.
  for (auto at = script.find(kKeyPlaceholder); at != std::string::npos;
       at = script.find(kKeyPlaceholder, at + literal.size())) {
    script.replace(at, kKeyPlaceholder.size(), literal);
  }
  return script;
}

}  // namespace cart::bridge
