// Decoding both transports into one bridge request: the ipc scheme's POST, step by step, and the
// message channel's JSON text in one pass; the first fault decides the text the page is told.
#include "bridge/request.hpp"

#include <limits>
#include <vector>

#include "bridge/json_reader.hpp"
#include "bridge/reply.hpp"
#include "common/utf.hpp"

namespace cart::bridge {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_tchar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_ows(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && is_ows(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ows(s.back())) s.remove_suffix(1);
  return s;
}

std::size_t token_end(std::string_view s, std::size_t pos) {
  while (pos < s.size() && is_tchar(s[pos])) ++pos;
  return pos;
}

std::string missing_header(std::string_view name) {
  return "missing " + std::string(name) + " header";
}
std::string header_not_string(std::string_view name) {
  return std::string(name) + " header value must be a string";
}

// A header that must be present and text; the error names the header.
std::variant<std::string_view, ParseError> text_header(const Headers& headers,
                                                       std::string_view name) {
  const std::string* value = find_header(headers, name);
  if (!value) return ParseError{missing_header(name)};
  if (!is_visible_ascii(*value)) return ParseError{header_not_string(name)};
  return std::string_view(*value);
}

std::variant<std::uint32_t, ParseError> id_header(const Headers& headers, std::string_view name) {
  auto text = text_header(headers, name);
  if (auto* error = std::get_if<ParseError>(&text)) return *error;
  auto id = parse_u32(std::get<std::string_view>(text));
  if (!id) return ParseError{std::string(name) + " header value must be a numeric string"};
  return *id;
}

// The path of "ipc://localhost/<key>" without its leading slash. The host builds that URL from
// the web view's own request, so it parses; the fallback only keeps odd input well defined.
std::string raw_key_of(std::string_view request_url) {
  if (auto parsed = url::parse(request_url)) {
    std::string path = parsed->pathname();
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    return path;
  }
  std::string_view rest = request_url;
  if (auto scheme_end = rest.find("://"); scheme_end != std::string_view::npos) {
    rest.remove_prefix(scheme_end + 3);
    auto slash = rest.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  return std::string(rest.substr(0, rest.find_first_of("?#")));
}

// Reads the message object in one pass. Only what the host needs is kept: the command key, the
// per-launch key, the two ids and the channel-id header. The payload, every other header and
// unknown members are checked and skipped, so neither their number nor their nesting costs memory.
class MessageReader : public json_reader::Events {
public:
  std::optional<std::string> cmd, invoke_key;
  std::optional<std::uint32_t> callback, error;
  std::optional<std::string> channel_id;
  std::optional<std::string> failure;

  bool scalar(const json_reader::Scalar& s) override {
    return skip_ > 0 ? true : value(kind_of(s.kind), &s);
  }
  bool start(bool object) override {
    if (skip_ > 0) {
      ++skip_;
      return true;
    }
    return value(object ? Value::Object : Value::Array, nullptr);
  }
  bool end() override {
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    frames_.pop_back();
    return true;
  }
  bool key(const json_reader::StringToken& k) override {
    if (skip_ == 0) k.decode_into(member_);
    return true;
  }

  void finish() {
    if (failure) return;
    if (!cmd) fail("missing member \"cmd\"");
    else if (!callback) fail("missing member \"callback\"");
    else if (!error) fail("missing member \"error\"");
    else if (!invoke_key) fail("missing member \"" + std::string(kKeyMember) + "\"");
  }

private:
  enum class Frame { Top, Message, Options, Headers };
  enum class Value { Null, Bool, Number, String, Object, Array };

  std::vector<Frame> frames_{Frame::Top};   // at most four deep: skipped containers only count
  std::size_t skip_ = 0;                     // > 0 while inside a container that is skipped
  std::string member_;                       // the current member's name, at a level that is read

  static Value kind_of(json_reader::Kind kind) {
    switch (kind) {
      case json_reader::Kind::Null: return Value::Null;
      case json_reader::Kind::Bool: return Value::Bool;
      case json_reader::Kind::Number: return Value::Number;
      case json_reader::Kind::String: return Value::String;
    }
    return Value::Null;
  }

  bool fail(std::string text) {
    failure = "invalid bridge message: " + std::move(text);
    return false;
  }

  bool enter(Frame frame) {
    frames_.push_back(frame);
    return true;
  }
  bool skip(Value v) {
    if (v == Value::Object || v == Value::Array) skip_ = 1;
    return true;
  }

  bool take_id(std::optional<std::uint32_t>& slot, Value v, const json_reader::Scalar* s) {
    std::optional<std::uint32_t> id;
    if (v == Value::Number) id = s->number.as_u32();
    if (!id) return fail("member \"" + member_ + "\" must be an unsigned 32-bit integer");
    slot = id;
    return true;
  }
  bool take_text(std::optional<std::string>& slot, Value v, const json_reader::Scalar* s) {
    if (v != Value::String) return fail("member \"" + member_ + "\" must be a string");
    s->string.decode_into(slot.emplace());
    return true;
  }

  // One value (a scalar, or the start of a container) at the current place.
  bool value(Value v, const json_reader::Scalar* s) {
    switch (frames_.back()) {
      case Frame::Top:
        if (v != Value::Object) return fail("the message must be a JSON object");
        return enter(Frame::Message);
      case Frame::Message:
        if (member_ == "cmd") return take_text(cmd, v, s);
        if (member_ == kKeyMember) return take_text(invoke_key, v, s);
        if (member_ == "callback") return take_id(callback, v, s);
        if (member_ == "error") return take_id(error, v, s);
        if (member_ == "options") {
          if (v == Value::Null) return true;
          if (v != Value::Object) return fail("member \"options\" must be an object");
          return enter(Frame::Options);
        }
        return skip(v);   // "payload" and anything unknown
      case Frame::Options:
        if (member_ == "headers") {
          if (v == Value::Null) return true;
          if (v != Value::Object) return fail("member \"options.headers\" must be an object");
          return enter(Frame::Headers);
        }
        if (member_ == "customProtocolIpcBlocked") {
          if (v != Value::Null && v != Value::Bool)
            return fail("member \"options.customProtocolIpcBlocked\" must be a boolean");
          return true;
        }
        return skip(v);
      case Frame::Headers:
        if (v != Value::String) {
          // The page's name, of any length, goes back cut: the head of it is enough to know it by.
          const std::string_view name = std::string_view(member_).substr(0, kMaxEchoedText);
          return fail("header \"" + std::string(name) + "\" must be a string");
        }
        // Only the channel fetch reads a header, and the first of that name wins.
        if (!channel_id && iequals(member_, kChannelIdHeader)) s->string.decode_into(channel_id.emplace());
        return true;
    }
    return true;
  }
};

}  // namespace

CommandKind command_kind(std::string_view key) {
  if (key == kChannelFetch) return CommandKind::ChannelFetch;
  return key.starts_with("plugin:") ? CommandKind::Group : CommandKind::Application;
}

const std::string* find_header(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return &value;
  }
  return nullptr;
}

bool is_visible_ascii(std::string_view value) {
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 0x20 || u > 0x7e)) return false;
  }
  return true;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<std::string> media_type_essence(std::string_view text) {
  const std::string_view s = trim_ows(text);
  std::size_t pos = token_end(s, 0);
  if (pos == 0 || pos >= s.size() || s[pos] != '/') return std::nullopt;
  const std::size_t sub = pos + 1;
  pos = token_end(s, sub);
  if (pos == sub) return std::nullopt;
  std::string essence(s.substr(0, pos));
  for (char& c : essence) c = lower(c);

  // Parameters: *( OWS ";" OWS [ name "=" ( token / quoted-string ) ] )
  while (true) {
    while (pos < s.size() && is_ows(s[pos])) ++pos;
    if (pos == s.size()) return essence;
    if (s[pos] != ';') return std::nullopt;
    ++pos;
    while (pos < s.size() && is_ows(s[pos])) ++pos;
    if (pos == s.size() || s[pos] == ';') continue;
    const std::size_t name_end = token_end(s, pos);
    if (name_end == pos || name_end >= s.size() || s[name_end] != '=') return std::nullopt;
    pos = name_end + 1;
    if (pos < s.size() && s[pos] == '"') {
      ++pos;
      while (pos < s.size() && s[pos] != '"') pos += (s[pos] == '\\') ? 2 : 1;
      if (pos >= s.size()) return std::nullopt;
      ++pos;
    } else {
      const std::size_t value_end = token_end(s, pos);
      if (value_end == pos) return std::nullopt;
      pos = value_end;
    }
  }
}

std::optional<std::string> json_syntax_error(std::string_view text) {
  json_reader::Events ignore;
  json_reader::Outcome outcome = json_reader::read(text, ignore);
  if (outcome.end == json_reader::Outcome::End::Invalid) return std::move(outcome.error);
  return std::nullopt;
}

ParseResult parse_scheme_request(const HttpRequest& request) {
  InvokeRequest out;

  // 1. The command key.
  out.cmd = utf8_sanitize(url::percent_decode(raw_key_of(request.url)));

  // 2. The media type; a header that is absent or not text means raw bytes.
  std::string media = "application/octet-stream";
  std::string media_text = media;
  if (const std::string* type = find_header(request.headers, "Content-Type");
      type && is_visible_ascii(*type)) {
    auto essence = media_type_essence(*type);
    if (!essence) return ParseError{"unknown content type"};
    media = std::move(*essence);
    media_text = std::string(trim_ows(*type));
  }

  // 3. The per-launch key.
  auto key = text_header(request.headers, kKeyHeader);
  if (auto* error = std::get_if<ParseError>(&key)) return std::move(*error);
  out.invoke_key = std::string(std::get<std::string_view>(key));

  // 4. Origin, which becomes the request URL.
  auto origin = text_header(request.headers, "Origin");
  if (auto* error = std::get_if<ParseError>(&origin)) return std::move(*error);
  out.url = url::parse(std::get<std::string_view>(origin));
  if (!out.url) return ParseError{"Origin header is not a valid URL"};

  // 5, 6. The two callback ids.
  auto callback = id_header(request.headers, kCallbackHeader);
  if (auto* error = std::get_if<ParseError>(&callback)) return std::move(*error);
  out.callback = std::get<std::uint32_t>(callback);
  auto error_id = id_header(request.headers, kErrorHeader);
  if (auto* error = std::get_if<ParseError>(&error_id)) return std::move(*error);
  out.error = std::get<std::uint32_t>(error_id);

  // 7. The body by media type: raw bytes are taken as they come, JSON must be one value (an empty
  // body reads as {}).
  if (media == "application/json") {
    if (!request.body.empty()) {
      if (auto error = json_syntax_error(request.body)) return ParseError{std::move(*error)};
    }
  } else if (media != "application/octet-stream") {
    return ParseError{"content type " + media_text + " is not implemented"};
  }

  out.kind = command_kind(out.cmd);
  if (const std::string* id = find_header(request.headers, kChannelIdHeader)) out.channel_id = parse_u32(*id);
  return out;
}

ParseResult parse_message(std::string_view text, std::string_view page_url) {
  MessageReader reader;
  json_reader::Outcome outcome = json_reader::read(text, reader);
  if (outcome.end == json_reader::Outcome::End::Invalid)
    return ParseError{std::move(outcome.error)};
  reader.finish();
  if (reader.failure) return ParseError{std::move(*reader.failure)};

  InvokeRequest out;
  out.cmd = std::move(*reader.cmd);
  out.kind = command_kind(out.cmd);
  out.callback = *reader.callback;
  out.error = *reader.error;
  out.invoke_key = std::move(*reader.invoke_key);
  out.url = url::parse(page_url);
  if (reader.channel_id) out.channel_id = parse_u32(*reader.channel_id);
  return out;
}

}  // namespace cart::bridge
