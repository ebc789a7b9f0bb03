// The URL parser and its serialisations; url.hpp says what it covers.
#include "common/url.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "common/hex.hpp"
#include "common/utf.hpp"

namespace cart::url {
namespace {

// Sentinel for reading past either end; the main parser reads bytes as unsigned char, so no byte
// equals it.
constexpr int kEof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return hex_value(static_cast<char>(c)) >= 0; }
// ASCII only; other bytes, UTF-8 lead and continuation bytes included, pass through unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// ---- Percent-encoding -------------------------------------------------------------------------
// Every set contains all bytes above 0x7E, so encoding UTF-8 byte by byte equals encoding code
// points.

using EncodeSet = bool (*)(unsigned char);
bool c0_control_set(unsigned char c) { return c < 0x20 || c > 0x7E; }
bool fragment_set(unsigned char c) {
  return c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool query_set(unsigned char c) {
  return c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool special_query_set(unsigned char c) { return query_set(c) || c == '\''; }
bool path_set(unsigned char c) {
  return query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}
// The range '[' to '^' adds '[', '\', ']' and '^'.
bool userinfo_set(unsigned char c) {
  return path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
         (c >= '[' && c <= '^') || c == '|';
}

// A byte in the set becomes '%' and two upper-case hex digits: a space gives "%20", the UTF-8 lead
// byte 0xC3 gives "%C3"; other bytes are copied.
void append_encoded(std::string& out, char c, EncodeSet set) {
  const auto b = static_cast<unsigned char>(c);
  if (!set(b)) {
    out += c;
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[b >> 4];
  out += kHex[b & 0xF];
}

std::string encode(std::string_view s, EncodeSet set) {
  std::string out;
  for (char c : s) append_encoded(out, c, set);
  return out;
}

// ---- Schemes ----------------------------------------------------------------------------------

struct SpecialScheme {
  std::string_view name;
  int default_port;   // -1: none
};
constexpr SpecialScheme kSpecialSchemes[] = {
    {"ftp", 21}, {"file", -1}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}};

const SpecialScheme* find_special(std::string_view scheme) {
  for (const auto& s : kSpecialSchemes)
    if (s.name == scheme) return &s;
  return nullptr;
}

// ---- Hosts ------------------------------------------------------------------------------------

bool forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}
// Domains refuse what a host refuses plus C0 controls, '%' and DEL; the check runs after
// percent-decoding, so an encoded "%25" is refused too.
bool forbidden_domain_code_point(unsigned char c) {
  return forbidden_host_code_point(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// Empty parts are kept and there is always at least one: "a..b" gives {"a", "", "b"}, "" gives
// {""}, which callers rely on when they read back().
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

// Saturates far above 2^32, which every caller rejects anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  // A "0x" or "0X" prefix means hex, another leading zero octal, anything else decimal: "0x7f" is
  // 127, "010" is 8, "09" fails, and "0x" alone is 0.
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : s) {
    const bool ok = radix == 16 ? is_hex(c) : (c >= '0' && c < '0' + radix);
    if (!ok) return std::nullopt;
    // Capping at 2^40 keeps value * 16 far from 64-bit overflow; hex_value reads decimal and octal
    // digits as well.
    value = std::min<std::uint64_t>(value * radix + hex_value(c), std::uint64_t{1} << 40);
  }
  return value;
}

// One trailing empty label is ignored, so "1.2.3.4." ends in "4" and counts; "example.com" does
// not; "a.0x1f" does, since hex counts as a number.
bool ends_in_a_number(std::string_view s) {
  auto parts = split(s, '.');
  if (parts.back().empty()) {
    // Only an empty input splits into a single empty part.
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view s) {
  auto parts = split(s, '.');
  // A trailing dot is dropped as in ends_in_a_number; an empty part anywhere else fails to parse
  // below.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    const auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The last number fills every byte the others left: with two numbers it must be below 2^24, with
  // four below 256.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift) out += '.';
  }
  return out;
}

// piece is the next 16-bit slot to fill; compress records the piece index at which "::" was read,
// -1 while none has been, and the pieces parsed after it are moved to the end at the close.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  auto c = [&](std::size_t i) -> int { return i < in.size() ? in[i] : kEof; };

  // A leading "::" is taken whole here; a single leading ':' fails.
  if (c(p) == ':') {
    if (c(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (c(p) != kEof) {
    // Eight pieces are filled and input remains.
    if (piece == 8) return std::nullopt;
    if (c(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits per piece; a fifth is neither ':' nor '.' and fails below.
    while (length < 4 && is_hex(c(p))) {
      value = value * 16 + hex_value(c(p));
      ++p;
      ++length;
    }
    if (c(p) == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return std::nullopt;
      // The digits just read belong to a dotted IPv4 address, so they are read again as decimal;
      // it needs two pieces, hence piece may be at most 6.
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (c(p) != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (c(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (!is_digit(c(p))) return std::nullopt;
        while (is_digit(c(p))) {
          const int number = c(p) - '0';
          // A number may be 0 but may not start with 0: "01" fails.
          if (ipv4_piece == -1)
            ipv4_piece = number;
          else if (ipv4_piece == 0)
            return std::nullopt;
          else
            ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (c(p) == ':') {
      ++p;
      // A ':' must be followed by more input, so a trailing single colon fails.
      if (c(p) == kEof) return std::nullopt;
    } else if (c(p) != kEof) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress != -1) {
    // Moves the pieces parsed after "::" to the end, last first, leaving zeros in the gap: "::1"
    // sets piece 1, which ends up in piece 7.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // Compress the first longest run of two or more zero pieces.
  int compress = -1, best = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == compress) {
      // At index 0 both colons are written here; elsewhere the previous piece's ':' supplies the
      // first, giving "[::]" for all zeros and "[1::]" for a trailing run.
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    std::string piece;
    // Lower-case hex without leading zeros; the empty() test makes a zero piece print "0".
    for (unsigned v = address[i]; piece.empty() || v; v >>= 4) piece.insert(piece.begin(), kHex[v & 0xF]);
    out += piece;
    if (i != 7) out += ':';
  }
  return out + "]";
}

std::optional<std::string> parse_opaque_host(std::string_view input) {
  for (char c : input)
    if (forbidden_host_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  // An opaque host keeps its other bytes, with controls and non-ASCII bytes percent-encoded.
  return encode(input, c0_control_set);
}

std::optional<std::string> parse_host(std::string_view input, bool special) {
  // A bracketed host is IPv6 whether the scheme is special or not, and is stored in its
  // serialised, compressed form.
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  if (!special) return parse_opaque_host(input);

  // Domain to ASCII. Full IDNA is not supported: a name that is not ASCII after percent-decoding,
  // or a punycode label that would have to be decoded and validated, is refused.
  std::string domain = percent_decode(input);
  for (char& c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    c = lower(c);
  }
  if (domain.empty()) return std::nullopt;
  for (auto label : split(domain, '.'))
    if (label.starts_with("xn--")) return std::nullopt;
  for (char c : domain)
    if (forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  if (ends_in_a_number(domain)) return parse_ipv4(domain);
  return domain;
}

// ---- The URL record and the state machine -----------------------------------------------------

struct Record {
  std::string scheme, username, password;
  // Absent means no authority at all; "" is the empty host a file URL gets.
  std::optional<std::string> host;
  // Absent also when the scheme's default port was given.
  std::optional<std::uint16_t> port;
  std::vector<std::string> path;   // segments, unless the path is opaque
  bool opaque = false;
  // Used instead of path when opaque is set.
  std::string opaque_path;
  std::optional<std::string> query, fragment;
};

bool is_windows_drive_letter(std::string_view s) {
  // "C:" or "C|"; only the colon form is normalised.
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  // A drive letter counts only when the text ends there or a separator, '?' or '#' follows, so
  // "C:x" does not start with one.
  return s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}
// Case-insensitive, so "%2E" counts as a dot too.
bool is_single_dot(std::string_view s) { return s == "." || equals_ignoring_case(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}

void shorten_path(Record& url) {
  if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0]))
    return;
  if (!url.path.empty()) url.path.pop_back();
}

enum class State {
  SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative,
  RelativeSlash, SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Port,
  File, FileSlash, FileHost, PathStart, Path, OpaquePath, Query, Fragment,
};

std::string preprocess(std::string_view raw) {
  // Invalid UTF-8 is read as the replacement characters a browser would see.
  std::string text = utf8_sanitize(raw);
  std::string_view s = text;
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

std::optional<Record> basic_parse(std::string_view raw, const Record* base) {
  const std::string input = preprocess(raw);
  // Signed positions, since restarting or reconsuming at the start leaves pointer at -1 before the
  // loop's step.
  const auto n = static_cast<std::ptrdiff_t>(input.size());
  Record url;
  State state = State::SchemeStart;
  std::string buffer;
  buffer.reserve(input.size());   // one allocation instead of one per doubling
  // at_sign_seen and password_token_seen carry over from one '@' to the next in the authority;
  // inside_brackets keeps a ':' in an IPv6 host from starting a port.
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  bool special = false;

  std::ptrdiff_t pointer = 0;
  auto at = [&](std::ptrdiff_t i) -> int {
    return i >= 0 && i < n ? static_cast<unsigned char>(input[i]) : kEof;
  };
  // The text after the current code point, empty at or past the end.
  auto remaining = [&]() { return std::string_view(input).substr(std::min(pointer + 1, n)); };

  // The current code point is read again in the next state (the loop's step brings it back).
  auto reconsume_in = [&](State next) {
    state = next;
    --pointer;
  };
  // Host and file-host states both end with the host's text gathered in the buffer.
  auto take_host_from_buffer = [&]() {
    url.host = parse_host(buffer, special);
    buffer.clear();
    return url.host.has_value();
  };
  // '?' and '#' end a path, opaque or not, the same way wherever one is read.
  auto starts_query_or_fragment = [&](int c) {
    if (c == '?') {
      url.query = "";
      state = State::Query;
    } else if (c == '#') {
      url.fragment = "";
      state = State::Fragment;
    } else {
      return false;
    }
    return true;
  };
  // A reference without an authority of its own is on the base's host...
  auto take_base_authority = [&]() {
    url.username = base->username;
    url.password = base->password;
    url.host = base->host;
    url.port = base->port;
  };
  // ...and without a path of its own keeps the base's path and query: '?' replaces the query, '#'
  // only adds a fragment, anything else is a path beside the base's last segment, or in a file
  // URL a new drive letter that replaces the base's path.
  auto resolve_against_base_path = [&](int c, bool file) {
    url.path = base->path;
    url.query = base->query;
    // '?' or '#' keep the base path ('#' the base query too); the end of input keeps both, so ""
    // resolves to the base without its fragment.
    if (starts_query_or_fragment(c) || c == kEof) return;
    url.query.reset();
    if (file && starts_with_windows_drive_letter(std::string_view(input).substr(pointer)))
      url.path.clear();
    else
      shorten_path(url);
    reconsume_in(State::Path);
  };

  // The loop ends only after a state has handled the end (kEof) without reconsuming it; a state
  // that reconsumes at the end hands kEof on to the next state.
  for (;; ++pointer) {
    const int c = at(pointer);
    // Backslash counts as a slash only in special URLs.
    const bool slash_like = c == '/' || (special && c == '\\');
    const bool ends_authority = c == kEof || slash_like || c == '?' || c == '#';
    switch (state) {
      case State::SchemeStart:
        if (is_alpha(c)) {
          buffer += lower(static_cast<char>(c));
          state = State::Scheme;
        } else {
          reconsume_in(State::NoScheme);
        }
        break;

      case State::Scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += lower(static_cast<char>(c));
        } else if (c == ':') {
          url.scheme = std::move(buffer);
          buffer.clear();
          special = find_special(url.scheme) != nullptr;
          if (url.scheme == "file") {
            state = State::File;
          } else if (special && base && base->scheme == url.scheme) {
            state = State::SpecialRelativeOrAuthority;
          } else if (special) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining().starts_with('/')) {
            state = State::PathOrAuthority;
            ++pointer;
          } else {
            // A non-special scheme without a following '/' has an opaque path, as in "mailto:x".
            url.opaque = true;
            state = State::OpaquePath;
          }
        } else {
          buffer.clear();
          state = State::NoScheme;
          // Not a scheme after all, as in "foo/bar": the loop's step brings pointer to 0 and the
          // whole input is read again as schemeless.
          pointer = -1;   // start over
        }
        break;

      case State::NoScheme:
        // A schemeless input needs a base; against an opaque base only a fragment ("#x") can
        // resolve.
        if (!base || (base->opaque && c != '#')) return std::nullopt;
        if (base->opaque) {
          url.scheme = base->scheme;
          url.opaque = true;
          url.opaque_path = base->opaque_path;
          url.query = base->query;
          url.fragment = "";
          state = State::Fragment;
        } else {
          reconsume_in(base->scheme == "file" ? State::File : State::Relative);
        }
        // Later states decide slash handling by the base's scheme.
        special = find_special(base->scheme) != nullptr;
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && remaining().starts_with('/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++pointer;
        } else {
          reconsume_in(State::Relative);
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          reconsume_in(State::Path);
        }
        break;

      case State::Relative:
        url.scheme = base->scheme;
        if (slash_like) {
          state = State::RelativeSlash;
        } else {
          take_base_authority();
          resolve_against_base_path(c, false);
        }
        break;

      case State::RelativeSlash:
        if (special && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          take_base_authority();
          reconsume_in(State::Path);
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining().starts_with('/'))
          ++pointer;
        else
          --pointer;
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') reconsume_in(State::Authority);
        break;

      case State::Authority:
        if (c == '@') {
          // A second '@' means the earlier one belonged to the credentials, so it is put back
          // encoded: "a:b@c@host" gives username "a" and password "b%40c".
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            // Only the first ':' splits user from password; later ones are encoded as "%3A".
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password : url.username, b, userinfo_set);
          }
          buffer.clear();
        } else if (ends_authority) {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          // The buffer holds the text since the last '@', or the whole authority if there was
          // none; pointer goes back to its first byte so the host state reads it afresh.
          pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::Host:
        if ((c == ':' && !inside_brackets) || ends_authority) {
          // Only a special URL needs a host, but a port needs one in any URL.
          const bool port_follows = c == ':';
          if (buffer.empty() && (special || port_follows)) return std::nullopt;
          if (!take_host_from_buffer()) return std::nullopt;
          if (port_follows)
            state = State::Port;
          else
            reconsume_in(State::PathStart);
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case State::Port:
        if (is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (ends_authority) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + (d - '0');
              // Checked digit by digit, so a long port fails before the 32-bit value can overflow;
              // "65536" fails.
              if (port > 65535) return std::nullopt;
            }
            const auto* scheme = find_special(url.scheme);
            // The scheme's default port is stored as no port; a non-special scheme has no default,
            // so it keeps any port.
            if (scheme && scheme->default_port == static_cast<int>(port))
              url.port.reset();
            else
              url.port = static_cast<std::uint16_t>(port);
            buffer.clear();
          }
          reconsume_in(State::PathStart);
        } else {
          return std::nullopt;
        }
        break;

      case State::File:
        url.scheme = "file";
        special = true;
        // Starts as the empty host; a file URL gets another only after "//" or by taking the
        // base's.
        url.host = "";
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base && base->scheme == "file") {
          url.host = base->host;
          resolve_against_base_path(c, true);
        } else {
          reconsume_in(State::Path);
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base && base->scheme == "file") {
            url.host = base->host;
            if (!starts_with_windows_drive_letter(std::string_view(input).substr(pointer)) &&
                !base->path.empty() && is_normalized_windows_drive_letter(base->path[0]))
              url.path.push_back(base->path[0]);
          }
          reconsume_in(State::Path);
        }
        break;

      case State::FileHost:
        if (ends_authority) {   // a file URL is special: '\\' ends it too
          // The terminator is read again by the next state.
          --pointer;
          if (is_windows_drive_letter(buffer)) {
            // "file://C|/": the drive letter stays in the buffer and becomes the first segment.
            state = State::Path;
          } else if (buffer.empty()) {
            url.host = "";
            state = State::PathStart;
          } else {
            if (!take_host_from_buffer()) return std::nullopt;
            // "localhost" is the same as no host.
            if (*url.host == "localhost") url.host = "";
            state = State::PathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::PathStart:
        // A special URL always has a path; another only if more than a query or fragment follows.
        if (special || (!starts_query_or_fragment(c) && c != kEof)) {
          state = State::Path;
          // A leading slash is consumed here; any other code point starts the first segment.
          if (!slash_like) --pointer;
        }
        break;

      case State::Path:
        if (c == kEof || slash_like || c == '?' || c == '#') {
          if (is_double_dot(buffer)) {
            shorten_path(url);
            // ".." and "." at the end, without a slash after them, leave an empty last segment:
            // "/a/b/.." and "/a/." both give "/a/".
            if (!slash_like) url.path.emplace_back();
          } else if (is_single_dot(buffer)) {
            if (!slash_like) url.path.emplace_back();
          } else {
            // A drive letter as a file URL's first segment is normalised: "C|" becomes "C:".
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer))
              buffer[1] = ':';
            url.path.push_back(buffer);
          }
          buffer.clear();
          // Also starts the query or fragment when '?' or '#' ended the segment.
          starts_query_or_fragment(c);
        } else {
          append_encoded(buffer, static_cast<char>(c), path_set);
        }
        break;

      case State::OpaquePath:
        if (starts_query_or_fragment(c) || c == kEof) break;
        if (c == ' ') {
          // A space just before the query or fragment is encoded so it survives serialization.
          const auto rest = remaining();
          url.opaque_path += rest.starts_with('?') || rest.starts_with('#') ? "%20" : " ";
        } else {
          append_encoded(url.opaque_path, static_cast<char>(c), c0_control_set);
        }
        break;

      case State::Query:
        if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c != kEof) {
          // Special URLs also encode the apostrophe in queries.
          append_encoded(*url.query, static_cast<char>(c), special ? special_query_set : query_set);
        }
        break;

      case State::Fragment:
        // The fragment takes every remaining code point; a '#' inside it is kept as it is.
        if (c != kEof) append_encoded(*url.fragment, static_cast<char>(c), fragment_set);
        break;
    }
    if (pointer >= n) break;
  }
  return url;
}

std::string serialize_path(const Record& r) {
  if (r.opaque) return r.opaque_path;
  std::string out;
  // Each segment is prefixed with '/', so no segments serialise as "" and one empty segment as
  // "/".
  for (const auto& segment : r.path) out += '/' + segment;
  return out;
}

// The inverse of serialize_path: the leading '/' is dropped, then each '/' splits, so "/" gives
// one empty segment and "" none.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> segments;
  if (!path.empty())
    for (auto segment : split(path.substr(1), '/')) segments.emplace_back(segment);
  return segments;
}

}  // namespace

std::optional<Url> parse(std::string_view input, const Url* base) {
  // The base is kept in its serialised form, so each call turns it back into a record.
  std::optional<Record> base_record;
  if (base) {
    Record& b = base_record.emplace();
    b.scheme = base->scheme_;
    b.username = base->username_;
    b.password = base->password_;
    b.host = base->host_;
    b.port = base->port_;
    b.opaque = base->opaque_path_;
    if (b.opaque)
      b.opaque_path = base->path_;
    else
      b.path = split_path(base->path_);
    b.query = base->query_;
    b.fragment = base->fragment_;
  }
  auto r = basic_parse(input, base_record ? &*base_record : nullptr);
  if (!r) return std::nullopt;
  Url url;
  url.scheme_ = std::move(r->scheme);
  url.username_ = std::move(r->username);
  url.password_ = std::move(r->password);
  url.host_ = std::move(r->host);
  url.port_ = r->port;
  url.path_ = serialize_path(*r);
  url.opaque_path_ = r->opaque;
  url.query_ = std::move(r->query);
  url.fragment_ = std::move(r->fragment);
  return url;
}

bool Url::is_special() const { return find_special(scheme_) != nullptr; }

std::string Url::href() const {
  std::string out = protocol();
  if (host_) {
    out += "//";
    // Credentials appear only when at least one part is non-empty, and ':' only with a password.
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) out += ':' + password_;
      out += '@';
    }
    out += host();
  } else if (!opaque_path_ && path_.starts_with("//")) {
    // Keeps "scheme:/.//x" from reading back as a host.
    out += "/.";
  }
  out += path_;
  if (query_) out += '?' + *query_;
  if (fragment_) out += '#' + *fragment_;
  return out;
}

std::string Url::host() const { return port_ ? hostname() + ':' + port() : hostname(); }
std::string Url::port() const { return port_ ? std::to_string(*port_) : ""; }

std::string Url::origin() const {
  if (scheme_ == "blob") {
    // A blob URL carries the origin of the URL it was made under.
    const auto inner = parse(path_);
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  if (scheme_ == "ftp" || scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss")
    return scheme_ + "://" + host();
  return "null";
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // A '%' without two hex digits after it is copied as it is: "%41" gives "A", while "%zz" and a
    // trailing "%4" stay.
    if (input[i] == '%' && i + 2 < input.size() && is_hex(input[i + 1]) && is_hex(input[i + 2])) {
      out += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
      i += 2;
    } else {
      out += input[i];
    }
  }
  return out;
}

}  // namespace cart::url
