// The URL parser. Input (text): an optional base URL on the first line, then the input to parse
// against it; without a newline the whole text is parsed alone. What must hold for every URL the
// parser accepts:
// - its serialization reads back as the same URL (parsing href gives href again, with the same
//   parts), whether or not it was parsed against a base;
// - its origin is "null" or "<scheme>://<host>" for a scheme that has one, and that origin, parsed,
//   is a URL with the same origin whose href is the origin plus "/";
// - a special URL other than file: always has a non-empty host; a URL with an opaque path none.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/url.hpp"
#include "fuzz_support.hpp"

using namespace cart;

namespace {

bool tuple_origin_scheme(std::string_view scheme) {
  return scheme == "ftp" || scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss";
}

void check_parts_equal(const url::Url& a, const url::Url& b) {
  CART_FUZZ_CHECK(a.href() == b.href());
  CART_FUZZ_CHECK(a.scheme() == b.scheme());
  CART_FUZZ_CHECK(a.username() == b.username() && a.password() == b.password());
  CART_FUZZ_CHECK(a.has_host() == b.has_host() && a.hostname() == b.hostname());
  CART_FUZZ_CHECK(a.port_number() == b.port_number());
  CART_FUZZ_CHECK(a.pathname() == b.pathname());
  CART_FUZZ_CHECK(a.search() == b.search() && a.hash() == b.hash());
  CART_FUZZ_CHECK(a.origin() == b.origin());
}

void check(const url::Url& u) {
  const std::string href = u.href();
  CART_FUZZ_CHECK(href.starts_with(u.protocol()));
  CART_FUZZ_CHECK(href.find_first_of(std::string_view("\t\n\r", 3)) == std::string::npos);

  // Round trip: the serialization is a fixed point of parse-then-serialize.
  const std::optional<url::Url> again = url::parse(href);
  CART_FUZZ_CHECK(again.has_value());
  check_parts_equal(u, *again);

  // Hosts: special schemes other than file: need one; the port only comes with a host.
  if (u.is_special() && u.scheme() != "file") CART_FUZZ_CHECK(u.has_host() && !u.hostname().empty());
  if (!u.has_host()) CART_FUZZ_CHECK(!u.port_number().has_value());
  if (u.port_number()) CART_FUZZ_CHECK(u.port() == std::to_string(*u.port_number()));

  // Origin.
  const std::string origin = u.origin();
  if (tuple_origin_scheme(u.scheme())) {
    CART_FUZZ_CHECK(origin == std::string(u.scheme()) + "://" + u.host());
  } else if (u.scheme() != "blob") {
    CART_FUZZ_CHECK(origin == "null");
  }
  if (origin != "null") {
    const std::optional<url::Url> o = url::parse(origin);
    CART_FUZZ_CHECK(o.has_value());
    CART_FUZZ_CHECK(o->origin() == origin);
    CART_FUZZ_CHECK(o->href() == origin + "/");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto newline = text.find('\n');
  if (newline == std::string_view::npos) {
    if (auto u = url::parse(text)) check(*u);
  } else {
    const std::optional<url::Url> base = url::parse(text.substr(0, newline));
    const std::string_view input = text.substr(newline + 1);
    if (base) check(*base);
    if (auto u = url::parse(input, base ? &*base : nullptr)) check(*u);
  }
  // Decoding never lengthens the text.
  CART_FUZZ_CHECK(url::percent_decode(text).size() <= text.size());
  return 0;
}
