#pragma once
// A URL parser after the WHATWG URL standard, for what this program meets: absolute and relative
// URLs, special schemes, domain/IPv4/IPv6/opaque hosts, percent-encoding and origins. Host names
// that would need full IDNA (non-ASCII, or "xn--" labels to validate) are rejected, never guessed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cart::url {

class Url {
public:
  // The accessors mirror the JavaScript URL object, so conformance data compares one to one.
  std::string href() const;
  std::string protocol() const { return scheme_ + ':'; }   // "https:"
  std::string_view scheme() const { return scheme_; }   // "https"
  std::string username() const { return username_; }
  std::string password() const { return password_; }
  std::string host() const;       // hostname plus ":port" when a port is set
  std::string hostname() const { return host_.value_or(""); }   // serialized host; IPv6 in brackets
  std::string port() const;       // "" when none (default ports are dropped while parsing)
  std::string pathname() const { return path_; }
  std::string search() const { return query_ && !query_->empty() ? '?' + *query_ : ""; }     // "" or "?..."
  std::string hash() const { return fragment_ && !fragment_->empty() ? '#' + *fragment_ : ""; }   // "" or "#..."
  std::string origin() const;     // "scheme://host[:port]" for http(s)/ws(s)/ftp, "null" otherwise

  bool has_host() const { return host_.has_value(); }
  std::optional<std::uint16_t> port_number() const { return port_; }
  bool is_special() const;

  friend std::optional<Url> parse(std::string_view input, const Url* base);

private:
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;   // serialized
  std::optional<std::uint16_t> port_;
  std::string path_;                  // serialized path (opaque or "/a/b")
  bool opaque_path_ = false;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Returns nothing on failure. `base` is used for relative input.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

// Percent-decodes bytes ("%41" -> "A"); malformed escapes are kept as they are.
std::string percent_decode(std::string_view input);

}  // namespace cart::url
