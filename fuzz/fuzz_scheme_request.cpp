// The custom-scheme request, as the host hands it over. Input (text): a method line (a trailing
// '!' means the web view is gone), a path line, header lines "name: value", an empty line, the
// body.
#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/reply.hpp"
#include "bridge/request.hpp"
#include "fuzz_support.hpp"

using namespace cart;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  bridge::HttpRequest request;
  std::string_view method = fuzz::next_line(rest);
  const bool alive = !(method.size() > 0 && method.back() == '!');
  if (!alive) method.remove_suffix(1);
  request.method = std::string(method);
  request.url = "ipc://localhost" + std::string(fuzz::next_line(rest));
  request.headers = fuzz::next_headers(rest);
  request.body = std::string(rest);

  const auto reply = fuzz::the_bridge().handle_scheme_request(request, alive);
  if (reply.status == 403) {
    // Only a request with a wrong key gets the unreadable answer.
    CART_FUZZ_CHECK(request.method == "POST" && alive);
    CART_FUZZ_CHECK(reply.headers.empty() && reply.body.empty());
    return 0;
  }
  CART_FUZZ_CHECK(fuzz::header(reply, "Access-Control-Allow-Origin") == "*");
  CART_FUZZ_CHECK(fuzz::header(reply, "Access-Control-Expose-Headers") == bridge::kReplyHeader);
  if (request.method == "OPTIONS") {
    CART_FUZZ_CHECK(reply.status == 200 && reply.body.empty());
  } else if (request.method != "POST") {
    CART_FUZZ_CHECK(reply.status == 405);
  } else if (reply.status == 200) {
    // Every handled request is refused with a JSON string.
    CART_FUZZ_CHECK(fuzz::header(reply, bridge::kReplyHeader) == "error");
    CART_FUZZ_CHECK(fuzz::header(reply, "Content-Type") == "application/json");
    CART_FUZZ_CHECK(fuzz::is_json_string(reply.body));
    CART_FUZZ_CHECK(reply.body.size() <= bridge::kMaxReplySize);
  } else {
    CART_FUZZ_CHECK(reply.status == 500 && fuzz::header(reply, "Content-Type") == "text/plain");
    CART_FUZZ_CHECK(reply.body.size() <= bridge::kMaxEchoedText);
  }

  // The bridge's reader and nlohmann's agree on what JSON is, except that nlohmann's stops at a
  // NUL byte as if the text ended there; the bridge's refuses it.
  const bool refused = bridge::json_syntax_error(request.body).has_value();
  if (request.body.find('\0') == std::string::npos)
    CART_FUZZ_CHECK(refused == !nlohmann::json::accept(request.body));
  else
    CART_FUZZ_CHECK(refused);
  return 0;
}
