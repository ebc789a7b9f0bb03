// The host's side of a custom-scheme request, with the runtime's request object played from the
// input. Input (text): a line of failures (any of the letters R U M H B: the request, its address,
// method, headers or body cannot be read; F: the last read of the body fails; a digit d: the
// runtime hands the body over in pieces of 2^d bytes), the address line as the web view gives it,
// the method line, header lines "name: value", an empty line, the body. What must hold:
// - the parts are read in their order and none after one that failed, and the body is never read
//   past the cap;
// - every request ends with a response the runtime can take, whose header lines are exactly the
//   response's headers; what the bridge or the host says back is bounded whatever the page sent.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/reply.hpp"
#include "fuzz_support.hpp"
#include "host/page/content_scheme.hpp"
#include "host/page/scheme_exchange.hpp"

using namespace cart;

namespace {

struct PlayedRequest : host::SchemeRequestReader {
  std::string_view failures;
  std::string address, verb;
  bridge::Headers fields;
  std::string_view body;
  std::size_t piece = 16384;
  std::size_t handed = 0;
  std::string asked;

  bool fails(char part) const { return failures.find(part) != std::string_view::npos; }
  bool has_request() override { return asked += 'R', !fails('R'); }
  std::optional<std::string> uri() override {
    asked += 'U';
    return fails('U') ? std::nullopt : std::optional(address);
  }
  std::optional<std::string> method() override {
    asked += 'M';
    return fails('M') ? std::nullopt : std::optional(verb);
  }
  std::optional<bridge::Headers> headers() override {
    asked += 'H';
    return fails('H') ? std::nullopt : std::optional(fields);
  }
  bool open_body() override { return asked += 'B', !fails('B'); }
  std::optional<Chunk> read_body(char* buffer, std::size_t size) override {
    const std::size_t n = std::min({size, piece, body.size() - handed});
    const bool last = handed + n == body.size();
    if (last && fails('F')) return std::nullopt;
    body.copy(buffer, n, handed);
    handed += n;
    return Chunk{n, last};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  PlayedRequest request;
  request.failures = fuzz::next_line(rest);
  for (char c : request.failures)
    if (c >= '0' && c <= '9') request.piece = std::size_t{1} << (c - '0');
  request.address = std::string(fuzz::next_line(rest));
  request.verb = std::string(fuzz::next_line(rest));
  request.fields = fuzz::next_headers(rest);
  request.body = rest;

  const bridge::HttpResponse response =
      host::answer_scheme_request(fuzz::the_context(), fuzz::the_bridge(), request, true);

  // The parts in order, none after the first that failed.
  const std::string_view order = "RUMHB";
  CART_FUZZ_CHECK(order.starts_with(request.asked));
  for (std::size_t i = 0; i + 1 < request.asked.size(); ++i) CART_FUZZ_CHECK(!request.fails(request.asked[i]));
  CART_FUZZ_CHECK(request.handed <= bridge::kMaxRequestSize + request.piece);

  const bool content = request.asked.size() >= 2 && !request.fails('U') &&
                       request.address.starts_with(host::http_base(host::kContentScheme));
  if (!content) CART_FUZZ_CHECK(response.body.size() <= bridge::kMaxReplySize);
  CART_FUZZ_CHECK(response.status == 200 || response.status == 403 || response.status == 405 ||
                  response.status == 500);

  const host::RuntimeResponse head = host::runtime_response(response);
  CART_FUZZ_CHECK(head.status == response.status && !head.reason.empty());
  std::size_t lines = 0;
  for (std::size_t at = head.headers.find(u"\r\n"); at != std::u16string::npos; at = head.headers.find(u"\r\n", at + 2))
    ++lines;
  CART_FUZZ_CHECK(lines == response.headers.size());
  return 0;
}
