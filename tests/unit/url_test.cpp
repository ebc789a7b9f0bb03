// The URL parser against the web platform tests' data and the program's own addresses.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/url.hpp"

namespace cart::url {
namespace {

// Returns false as soon as any byte is 0x80 or above, so any UTF-8 text outside ASCII is not ASCII
// here.
bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// A special-scheme host with a punycode label would need IDNA validation, which the parser
// declines to do.
bool needs_idna(const nlohmann::json& expected) {
  // Under a protocol outside this list the host is opaque. A punycode label there needs no IDNA,
  // so the case stays checked.
  static const std::string kSpecial[] = {"http:", "https:", "ws:", "wss:", "ftp:", "file:"};
  const auto protocol = expected.value("protocol", "");
  if (std::find(std::begin(kSpecial), std::end(kSpecial), protocol) == std::end(kSpecial)) return false;
  // The leading dot lets one search find xn-- at the start of any label, the first label included.
  // For the hostname xn--a.b the search finds .xn-- at position 0.
  const std::string host = "." + expected.value("hostname", "");
  return host.find(".xn--") != std::string::npos;
}

// The host of an absolute input that percent-decodes to non-ASCII bytes ("http://a%C2%ADb/") would
// need IDNA mapping too.
bool host_decodes_to_non_ascii(std::string_view input) {
  const auto start = input.find("://");
  if (start == std::string_view::npos) return false;
  auto authority = input.substr(start + 3);
  // The authority ends at the first /, \, ? or #. Only the part after the last @ is host, so user
  // info is dropped before the scan.
  authority = authority.substr(0, authority.find_first_of("/\\?#"));
  const auto at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  for (std::size_t i = 0; i + 1 < authority.size(); ++i)
    if (authority[i] == '%' && std::string_view("89abcdefABCDEF").find(authority[i + 1]) != std::string_view::npos)
      return true;
  return false;
}

std::string describe(const nlohmann::json& c) {
  return "input " + c["input"].dump() + " base " + c["base"].dump();
}

// Each case parses its base first, then its input against that base. Expected failures must not
// parse. A successful parse must reparse to the same href and match every field the case lists.
TEST(Url, WebPlatformTestData) {
  std::ifstream file(CART_TESTDATA_DIR "/url/urltestdata.json");
  ASSERT_TRUE(file) << "cannot open urltestdata.json";
  std::stringstream text;
  text << file.rdbuf();
  const auto cases = nlohmann::json::parse(text.str());
  int checked = 0, unsupported = 0;
  for (const auto& c : cases) {
    if (!c.is_object()) continue;   // comments
    const std::string input = c["input"];
    const std::string base_text = c["base"].is_string() ? c["base"].get<std::string>() : "";
    // A case that cannot parse here is counted as unsupported instead of failing the test in two
    // situations. One is when its input or base has non-ASCII characters. The other is when it
    // should succeed but its host needs IDNA. Cases marked as failures are checked either way.
    const bool may_reject =
        !is_ascii(input) || !is_ascii(base_text) || (!c.contains("failure") && (needs_idna(c) || host_decodes_to_non_ascii(input)));

    std::optional<Url> base;
    if (c["base"].is_string()) base = parse(base_text);
    std::optional<Url> url;
    // If the base string itself fails to parse, url stays empty. Only a failure case, or a case
    // that may be rejected, accepts that.
    if (!c["base"].is_string() || base) url = parse(input, base ? &*base : nullptr);

    if (c.value("failure", false)) {
      // The message after << is built only when the expectation fails, that is when url holds a
      // value. So href() is never called on an empty optional.
      EXPECT_FALSE(url) << describe(c) << " parsed as " << url->href();
      ++checked;
      continue;
    }
    if (!url) {
      if (may_reject) {
        ++unsupported;
        std::cout << "  unsupported: " << describe(c) << '\n';
      } else {
        ADD_FAILURE() << describe(c) << " failed to parse";
      }
      continue;
    }
    ++checked;
    // Parsing the serialization again must give the same href. The test data itself does not list
    // this round-trip.
    const auto reparsed = parse(url->href());
    EXPECT_TRUE(reparsed && reparsed->href() == url->href()) << "serialization of " << describe(c) << " does not reparse to itself";
    const std::pair<const char*, std::string> fields[] = {
        {"href", url->href()},         {"protocol", url->protocol()}, {"username", url->username()},
        {"password", url->password()}, {"host", url->host()},         {"hostname", url->hostname()},
        {"port", url->port()},         {"pathname", url->pathname()}, {"search", url->search()},
        {"hash", url->hash()},         {"origin", url->origin()}};
    // Only the fields a case lists are compared. A case without an origin key, for example, leaves
    // origin unchecked.
    for (const auto& [name, actual] : fields) {
      if (c.contains(name)) {
        EXPECT_EQ(actual, c[name].get<std::string>()) << name << " of " << describe(c);
      }
    }
  }
  std::cout << "[ url data ] " << checked << " cases checked, " << unsupported
            << " rejected as unsupported (IDNA)\n";
}

struct OwnCase {
  const char* input;
  const char* base;   // nullptr: none
  const char* href;   // nullptr: must fail
  // Compared only when href is set. A URL with a non-special scheme such as torvanel: has the
  // origin "null".
  const char* origin;
};

// The program's own addresses. Scheme and host are lowercased, and the default port 443 is
// dropped. A path keeps both its percent-escapes and a raw : and |. A relative input fails without
// a base. An empty input, a missing host, port 65536 and IDNA hosts are refused.
TEST(Url, ProgramsOwnAddresses) {
  const OwnCase cases[] = {
      {"https://shop.torvanel.com/", nullptr, "https://shop.torvanel.com/", "https://shop.torvanel.com"},
      {"HTTPS://Shop.Torvanel.COM:443", nullptr, "https://shop.torvanel.com/", "https://shop.torvanel.com"},
      {"http://ipc.localhost/plugin%3Awindow%7Cstart_dragging", nullptr,
       "http://ipc.localhost/plugin%3Awindow%7Cstart_dragging", "http://ipc.localhost"},
      {"http://ipc.localhost/plugin:window|start_dragging", nullptr,
       "http://ipc.localhost/plugin:window|start_dragging", "http://ipc.localhost"},
      {"torvanel://localhost/", nullptr, "torvanel://localhost/", "null"},
      {"index.html", nullptr, nullptr, nullptr},
      {"index.html", "http://torvanel.localhost/", "http://torvanel.localhost/index.html",
       "http://torvanel.localhost"},
      {"", nullptr, nullptr, nullptr},
      {"https://", nullptr, nullptr, nullptr},
      {"https://shop.torvanel.com:65536/", nullptr, nullptr, nullptr},
      {"https://xn--mnchen-3ya.de/", nullptr, nullptr, nullptr},   // IDNA: declined
      {"https://m%C3%BCnchen.de/", nullptr, nullptr, nullptr},      // IDNA: declined
  };
  for (const auto& c : cases) {
    std::optional<Url> base;
    if (c.base) base = parse(c.base);
    const auto url = parse(c.input, base ? &*base : nullptr);
    if (!c.href) {
      EXPECT_FALSE(url) << c.input;
      continue;
    }
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->href(), c.href);
    EXPECT_EQ(url->origin(), c.origin) << c.input;
  }
}

TEST(Url, CommandKeyFromPath) {
  const auto url = parse("http://ipc.localhost/plugin%3Awindow%7Cstart_dragging");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "http");
  EXPECT_EQ(url->hostname(), "ipc.localhost");
  // Empty when the URL names no port, rather than the scheme's default 80.
  EXPECT_FALSE(url->port_number());
  EXPECT_TRUE(url->is_special());
  // The path without its leading slash, percent-decoded, gives the command key.
  EXPECT_EQ(percent_decode(url->pathname().substr(1)), "plugin:window|start_dragging");
}

TEST(Url, PercentDecode) {
  // Malformed escapes stay as written: a lone %, one hex digit, or non-hex digits are copied
  // unchanged. In %%41 the first % is kept and %41 becomes A. %00 decodes to a real NUL byte, so
  // its expected value carries an explicit length of 1.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"%41%62", "Ab"},      {"%", "%"},       {"%4", "%4"},     {"%zz", "%zz"},      {"100%", "100%"},
      {"a%2Fb", "a/b"},      {"%e2%80%94", "\xE2\x80\x94"},      {"%00", std::string_view("\0", 1)},
      {"%%41", "%A"},        {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode(in), out) << in;
}

}  // namespace
}  // namespace cart::url
