// Requests of the shell's custom schemes (the bridge's ipc scheme and the content scheme), read
// from the runtime and answered. Every request that reaches the host is answered by the host: a
// request left without a response goes on to the network, and http://ipc.localhost is this
// machine's own loopback, where it would carry the page's headers and body to whatever listens.
#include <shlwapi.h>

#include <optional>
#include <string>

#include "bridge/dispatch.hpp"
#include "common/utf.hpp"
#include "host/win32/com.hpp"
#include "host/page/content_scheme.hpp"
#include "host/page/page.hpp"

namespace cart::host {
namespace {

// Why a request could not be read, as the page's rejection shows it.
bridge::HttpResponse host_failure(std::string_view what) {
  return bridge::text_response(500, what);
}

enum class BodyRead { Ok, Failed, TooLarge };

BodyRead read_body(IStream* stream, std::string& body) {
  if (!stream) return BodyRead::Ok;   // a request without a body
  char chunk[16384];
  for (;;) {
    ULONG got = 0;
    const HRESULT hr = stream->Read(chunk, sizeof chunk, &got);
    if (FAILED(hr)) return BodyRead::Failed;
    if (body.size() + got > bridge::kMaxRequestSize) return BodyRead::TooLarge;   // a page may post any amount
    body.append(chunk, got);
    if (hr == S_FALSE || got == 0) return BodyRead::Ok;
  }
}

std::optional<bridge::Headers> read_headers(ICoreWebView2HttpRequestHeaders* headers) {
  bridge::Headers out;
  if (!headers) return out;
  ComPtr<ICoreWebView2HttpHeadersCollectionIterator> it;
  if (FAILED(headers->GetIterator(&it)) || !it) return std::nullopt;
  BOOL has = FALSE;
  if (FAILED(it->get_HasCurrentHeader(&has))) return std::nullopt;
  while (has) {
    LPWSTR name = nullptr;
    LPWSTR value = nullptr;
    const HRESULT hr = it->GetCurrentHeader(&name, &value);
    CoTaskMemString owned_name(name), owned_value(value);
    if (FAILED(hr)) return std::nullopt;
    out.emplace_back(narrow(name ? name : L""), narrow(value ? value : L""));
    if (FAILED(it->MoveNext(&has))) return std::nullopt;
  }
  return out;
}

// The bridge's answer to one ipc request, or the host's 500 when the request cannot be read.
bridge::HttpResponse answer_bridge_request(Page& page, ICoreWebView2WebResourceRequest* request,
                                           std::string uri) {
  bridge::HttpRequest http;
  http.url = to_scheme_form(uri, bridge::kScheme);
  std::wstring method;
  if (FAILED(read_string([&](LPWSTR* p) { return request->get_Method(p); }, method)))
    return host_failure("failed to read the request method");
  http.method = narrow(method);
  ComPtr<ICoreWebView2HttpRequestHeaders> headers;
  std::optional<bridge::Headers> read;
  if (SUCCEEDED(request->get_Headers(&headers))) read = read_headers(headers.Get());
  if (!read) return host_failure("failed to read the request headers");
  http.headers = std::move(*read);
  ComPtr<IStream> body;
  if (FAILED(request->get_Content(&body))) return host_failure("failed to read the request body");
  switch (read_body(body.Get(), http.body)) {
    case BodyRead::Ok: break;
    case BodyRead::Failed: return host_failure("failed to read the request body");
    case BodyRead::TooLarge: return host_failure("request body too large");
  }
  return page.bridge().handle_scheme_request(http, kWebviewLabel, page.is_open());
}

bridge::HttpResponse answer(Page& page, ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(&request)) || !request) return host_failure("failed to read the request");
  std::wstring wide_uri;
  if (FAILED(read_string([&](LPWSTR* p) { return request->get_Uri(p); }, wide_uri)))
    return host_failure("failed to read the request address");
  std::string uri = narrow(wide_uri);
  // The scheme's handler sees the address in the scheme's own form (name://localhost/...).
  if (uri.starts_with(http_base(kContentScheme)))
    return answer_content_request(page.context(), to_scheme_form(uri, kContentScheme));
  // Only the shell's filters are registered, so anything else is a bridge request.
  return answer_bridge_request(page, request.Get(), std::move(uri));
}

// Hands `response` to the runtime. When it cannot be built, an empty 500 still ends the request.
void send(Page& page, ICoreWebView2WebResourceRequestedEventArgs* args,
          const bridge::HttpResponse& response) {
  const ComPtr<IStream> content = adopt(SHCreateMemStream(reinterpret_cast<const BYTE*>(response.body.data()),
                                                          static_cast<UINT>(response.body.size())));
  std::string header_lines;
  for (const auto& [name, value] : response.headers) header_lines += name + ": " + value + "\r\n";
  ComPtr<ICoreWebView2WebResourceResponse> built;
  if (content && SUCCEEDED(page.environment()->CreateWebResourceResponse(
                     content.Get(), response.status, widen(bridge::reason_phrase(response.status)).c_str(),
                     widen(header_lines).c_str(), &built)) &&
      built && SUCCEEDED(args->put_Response(built.Get())))
    return;
  built.Reset();
  if (SUCCEEDED(page.environment()->CreateWebResourceResponse(nullptr, 500, L"Internal Server Error", L"",
                                                             &built)) &&
      built)
    args->put_Response(built.Get());
}

}  // namespace

void answer_scheme_request(Page& page, ICoreWebView2WebResourceRequestedEventArgs* args) {
  if (!args) return;
  send(page, args, answer(page, args));
}

}  // namespace cart::host
