// One request of the shell's custom schemes, read part by part from the runtime's request: which
// scheme it is for, what the page is told when a part cannot be read, and the body's cap.
#include "host/page/scheme_exchange.hpp"

#include <algorithm>

#include "bridge/reply.hpp"
#include "common/utf.hpp"
#include "host/page/content_scheme.hpp"

namespace cart::host {
namespace {

bridge::HttpResponse host_failure(std::string_view what) { return bridge::text_response(500, what); }

bridge::HttpResponse answer_bridge_request(const bridge::Bridge& bridge, SchemeRequestReader& reader,
                                           std::string uri, bool page_open) {
  bridge::HttpRequest http;
  http.url = to_scheme_form(uri, bridge::kScheme);
  auto method = reader.method();
  if (!method) return host_failure(bridge::kUnreadableMethod);
  http.method = std::move(*method);
  auto headers = reader.headers();
  if (!headers) return host_failure(bridge::kUnreadableHeaders);
  http.headers = std::move(*headers);
  if (!reader.open_body()) return host_failure(bridge::kUnreadableBody);
  switch (read_body(reader, http.body)) {
    case BodyRead::Ok: break;
    case BodyRead::Failed: return host_failure(bridge::kUnreadableBody);
    case BodyRead::TooLarge: return host_failure(bridge::kBodyTooLarge);
  }
  return bridge.handle_scheme_request(http, page_open);
}

}  // namespace

BodyRead read_body(SchemeRequestReader& reader, std::string& body) {
  char chunk[16384];
  for (;;) {
    const auto read = reader.read_body(chunk, sizeof chunk);
    if (!read) return BodyRead::Failed;
    const std::size_t got = std::min(read->got, sizeof chunk);
    if (body.size() + got > bridge::kMaxRequestSize) return BodyRead::TooLarge;
    body.append(chunk, got);
    if (read->last || got == 0) return BodyRead::Ok;
  }
}

bridge::HttpResponse answer_scheme_request(const context::Context& context, const bridge::Bridge& bridge,
                                           SchemeRequestReader& reader, bool page_open) {
  if (!reader.has_request()) return host_failure(bridge::kUnreadableRequest);
  auto uri = reader.uri();
  if (!uri) return host_failure(bridge::kUnreadableAddress);
  // The scheme's handler sees the address in the scheme's own form (name://localhost/...).
  if (uri->starts_with(http_base(kContentScheme)))
    return answer_content_request(context, to_scheme_form(*uri, kContentScheme));
  // Only the shell's filters are registered, so anything else is a bridge request.
  return answer_bridge_request(bridge, reader, std::move(*uri), page_open);
}

RuntimeResponse runtime_response(const bridge::HttpResponse& response) {
  return {response.status, utf8_to_utf16(bridge::reason_phrase(response.status)),
          utf8_to_utf16(bridge::header_lines(response.headers))};
}

RuntimeResponse fallback_response() { return {500, utf8_to_utf16(bridge::reason_phrase(500)), {}}; }

}  // namespace cart::host
