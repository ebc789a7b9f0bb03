// The content scheme's address rewriting and lookup. Input (text): an address. What must hold:
// - rewriting between the scheme form ("torvanel://localhost/...") and the web view's http form
//   ("http://torvanel.localhost/...") is lossless both ways and leaves every other text as it is;
// - a request is answered from the content table by its path alone (never the query or the
//   fragment), with the candidates a web server would try, and otherwise with the 500 reply that
//   names the path; every reply allows the page's origin and nothing else.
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

// The compiled context (no content) and one that carries a small table without "index.html",
// so that the fallbacks are all reachable.
const context::Context& with_assets() {
  static const context::Context* c = [] {
    auto* context = new context::Context(fuzz::the_context());
    context->assets = {{"a.html", "A"}, {"dir/index.html", "D"}, {"app.js", "J"}, {"x/y.css", "C"}};
    return context;
  }();
  return *c;
}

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
  std::string key = path;
  while (!key.empty() && key.front() == '/') key.erase(0, 1);
  while (!key.empty() && key.back() == '/') key.pop_back();
  bool found = false;
  for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("index.html")}) {
    const auto it = context.assets.find(candidate);
    if (it == context.assets.end()) continue;
    found = true;
    CART_FUZZ_CHECK(reply.status == 200 && reply.body == it->second);
    CART_FUZZ_CHECK(!fuzz::header(reply, "Content-Type").empty());
    break;
  }
  if (!found) {
    CART_FUZZ_CHECK(reply.status == 500);
    CART_FUZZ_CHECK(fuzz::header(reply, "Content-Type") == "text/plain");
    CART_FUZZ_CHECK(reply.body == "asset not found: " + path);
  }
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

  // The host rewrites the web view's address to the scheme form before the lookup.
  check_answer(fuzz::the_context(), scheme_form);
  check_answer(with_assets(), scheme_form);
  // A query or a fragment never changes which content answers.
  if (scheme_form.find_first_of("?#") == std::string::npos) {
    const auto plain = host::answer_content_request(with_assets(), scheme_form);
    const auto queried = host::answer_content_request(with_assets(), scheme_form + "?q=1#top");
    CART_FUZZ_CHECK(plain.status == queried.status && plain.body == queried.body);
  }
  return 0;
}
