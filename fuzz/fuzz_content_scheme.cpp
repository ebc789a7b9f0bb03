// The content scheme's address rewriting and answer. Input (text): an address. What must hold:
// - rewriting between the scheme form ("torvanel://localhost/...") and the web view's http form
//   ("http://torvanel.localhost/...") is lossless both ways and leaves every other text as it is;
// - every request gets the 500 reply that names its path alone (never the query or the
//   fragment); every reply allows the page's origin and nothing else.
#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/access.hpp"
#include "context/context.hpp"
#include "fuzz_support.hpp"
#include "host/page/content_scheme.hpp"

using namespace cart;

namespace {

constexpr std::string_view kScheme = host::kContentScheme;

void check_answer(const context::Context& context, std::string_view address) {
  const auto reply = host::answer_content_request(context, address);
  const std::string origin = context.windows.front().url.url->origin();
  CART_FUZZ_CHECK(fuzz::header(reply, "Access-Control-Allow-Origin") == origin);
  CART_FUZZ_CHECK(reply.headers.size() == 2);

  const std::string prefix = std::string(kScheme) + "://localhost";
  std::string path;
  if (address.starts_with(prefix)) {
    path = std::string(address.substr(prefix.size()));
    path = path.substr(0, path.find_first_of("?#"));
  }
  CART_FUZZ_CHECK(reply.status == 500);
  CART_FUZZ_CHECK(fuzz::header(reply, "Content-Type") == "text/plain");
  CART_FUZZ_CHECK(reply.body == "asset not found: " + path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view address(reinterpret_cast<const char*>(data), size);
  const std::string http_prefix = "http://" + std::string(kScheme) + ".";
  const std::string scheme_prefix = std::string(kScheme) + "://";

  const std::string scheme_form = host::to_scheme_form(address, kScheme);
  const std::string http_form = host::to_http_form(address, kScheme);
  if (address.starts_with(http_prefix)) {
    CART_FUZZ_CHECK(scheme_form.starts_with(scheme_prefix));
    CART_FUZZ_CHECK(host::to_http_form(scheme_form, kScheme) == address);
  } else {
    CART_FUZZ_CHECK(scheme_form == address);
  }
  if (address.starts_with(scheme_prefix)) {
    CART_FUZZ_CHECK(http_form.starts_with(http_prefix));
    CART_FUZZ_CHECK(host::to_scheme_form(http_form, kScheme) == address);
  } else {
    CART_FUZZ_CHECK(http_form == address);
  }
  CART_FUZZ_CHECK(host::http_base(kScheme) == http_prefix + "localhost/");

  // The host rewrites the web view's address to the scheme form before it answers.
  check_answer(fuzz::the_context(), scheme_form);
  // A query or a fragment never changes the answer.
  if (scheme_form.find_first_of("?#") == std::string::npos) {
    const auto plain = host::answer_content_request(fuzz::the_context(), scheme_form);
    const auto queried = host::answer_content_request(fuzz::the_context(), scheme_form + "?q=1#top");
    CART_FUZZ_CHECK(plain.status == queried.status && plain.body == queried.body);
  }
  return 0;
}
