// Requests of the shell's custom schemes (the bridge's ipc scheme and the content scheme), read
// from the runtime and answered; what is read and answered is decided in scheme_exchange.cpp.
// Every request that reaches the host is answered by the host, a closed page's included: a request
// left without a response goes on to the network, and http://ipc.localhost is this machine's own
// loopback, where it would carry the page's headers and body to whatever listens. The environment
// builds the response, and it outlives the page.
#include <shlwapi.h>

#include <optional>
#include <string>

#include "common/utf.hpp"
#include "host/win32/com_win.hpp"
#include "host/page/page_win.hpp"
#include "host/page/scheme_exchange.hpp"

namespace cart::host {
namespace {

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

// The runtime's request object, read as the exchange asks for its parts.
class RuntimeRequest : public SchemeRequestReader {
public:
  explicit RuntimeRequest(ICoreWebView2WebResourceRequestedEventArgs* args) {
    if (FAILED(args->get_Request(&request_))) request_.Reset();
  }
  bool has_request() override { return request_ != nullptr; }
  std::optional<std::string> uri() override { return text(&ICoreWebView2WebResourceRequest::get_Uri); }
  std::optional<std::string> method() override { return text(&ICoreWebView2WebResourceRequest::get_Method); }
  std::optional<bridge::Headers> headers() override {
    ComPtr<ICoreWebView2HttpRequestHeaders> headers;
    if (FAILED(request_->get_Headers(&headers))) return std::nullopt;
    return read_headers(headers.Get());
  }
  bool open_body() override { return SUCCEEDED(request_->get_Content(&body_)); }
  std::optional<Chunk> read_body(char* buffer, std::size_t size) override {
    if (!body_) return Chunk{0, true};   // a request without a body
    ULONG got = 0;
    const HRESULT hr = body_->Read(buffer, static_cast<ULONG>(size), &got);
    if (FAILED(hr)) return std::nullopt;
    return Chunk{got, hr == S_FALSE};
  }

private:
  std::optional<std::string> text(HRESULT (STDMETHODCALLTYPE ICoreWebView2WebResourceRequest::*get)(LPWSTR*)) {
    std::wstring wide;
    if (FAILED(read_string([&](LPWSTR* p) { return (request_.Get()->*get)(p); }, wide))) return std::nullopt;
    return narrow(wide);
  }

  ComPtr<ICoreWebView2WebResourceRequest> request_;
  ComPtr<IStream> body_;
};

// Hands `response` to the runtime. When it cannot be built, an empty 500 still ends the request.
void send(ICoreWebView2Environment* environment, ICoreWebView2WebResourceRequestedEventArgs* args,
          const bridge::HttpResponse& response) {
  const ComPtr<IStream> content = adopt(SHCreateMemStream(reinterpret_cast<const BYTE*>(response.body.data()),
                                                          static_cast<UINT>(response.body.size())));
  const RuntimeResponse head = runtime_response(response);
  ComPtr<ICoreWebView2WebResourceResponse> built;
  if (content && SUCCEEDED(environment->CreateWebResourceResponse(
                     content.Get(), head.status, reinterpret_cast<LPCWSTR>(head.reason.c_str()),
                     reinterpret_cast<LPCWSTR>(head.headers.c_str()), &built)) &&
      built && SUCCEEDED(args->put_Response(built.Get())))
    return;
  built.Reset();
  const RuntimeResponse fallback = fallback_response();
  if (SUCCEEDED(environment->CreateWebResourceResponse(nullptr, fallback.status,
                                                             reinterpret_cast<LPCWSTR>(fallback.reason.c_str()),
                                                             reinterpret_cast<LPCWSTR>(fallback.headers.c_str()),
                                                             &built)) &&
      built)
    args->put_Response(built.Get());
}

}  // namespace

void answer_scheme_request(const Shell& shell, ICoreWebView2Environment* environment,
                           ICoreWebView2WebResourceRequestedEventArgs* args, bool page_open) {
  if (!args || !environment) return;
  RuntimeRequest request(args);
  send(environment, args, host::answer_scheme_request(shell.context, shell.bridge, request, page_open));
}

}  // namespace cart::host
