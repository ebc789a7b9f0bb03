#pragma once
// What the fuzz targets share: the compiled context, one bridge over it, and a check that stops the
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
  static const bridge::Bridge bridge(the_context(), std::string(kKey));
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

// `text` is exactly one JSON string literal.
inline bool is_json_string(std::string_view text) {
  const auto value = nlohmann::json::parse(text, nullptr, false);
  return !value.is_discarded() && value.is_string();
}

}  // namespace cart::fuzz
