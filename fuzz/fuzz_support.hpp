#pragma once
// What the fuzz targets share: the compiled context, one bridge, and a check that stops the
// run like a crash would.
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/bridge.hpp"
#include "common/error_output.hpp"
#include "common/fatal.hpp"
#include "context/context.hpp"

namespace cart::fuzz {

inline constexpr std::string_view kKey = "fuzzKey0123456789abc";

inline const context::Context& the_context() {
  static const context::Context* context = [] {
    set_error_sink([](std::string_view) {});   // the wrong-key line would flood the output
    return new context::Context(context::create());
  }();
  return *context;
}

inline const bridge::Bridge& the_bridge() {
  static const bridge::Bridge bridge = [] {
    set_error_sink([](std::string_view) {});   // the wrong-key line would flood the output
    return bridge::Bridge(std::string(kKey));
  }();
  return bridge;
}

#define CART_FUZZ_CHECK(condition) \
  do {                             \
    if (!(condition)) __builtin_trap(); \
  } while (0)

// A script that the host evaluates must never carry raw "</" or a raw U+2028/U+2029.
inline bool script_is_safe(std::string_view script) {
  return script.find("</") == std::string_view::npos &&
         script.find("\xE2\x80\xA8") == std::string_view::npos &&
         script.find("\xE2\x80\xA9") == std::string_view::npos;
}

// The first line of `rest`, which moves past it.
inline std::string_view next_line(std::string_view& rest) {
  const auto eol = rest.find('\n');
  std::string_view line = rest.substr(0, eol);
  rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
  return line;
}

// Header lines "name: value" up to an empty line, which `rest` moves past.
inline bridge::Headers next_headers(std::string_view& rest) {
  bridge::Headers headers;
  while (!rest.empty()) {
    std::string_view line = next_line(rest);
    if (line.empty()) break;
    const auto colon = line.find(':');
    std::string_view value = colon == std::string_view::npos ? "" : line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return headers;
}

// The value of the response's header of that exact name, "" when it has none.
inline std::string header(const bridge::HttpResponse& r, std::string_view name) {
  for (const auto& [n, v] : r.headers)
    if (n == name) return v;
  return {};
}

// `text` is exactly one JSON string literal.
inline bool is_json_string(std::string_view text) {
  const auto value = nlohmann::json::parse(text, nullptr, false);
  return !value.is_discarded() && value.is_string();
}

}  // namespace cart::fuzz
