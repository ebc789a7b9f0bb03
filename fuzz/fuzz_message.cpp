// One text posted on the message channel: the bridge's answer to it, and the host's, which gets the
// text in UTF-16 as the runtime hands it over. Every answer is bounded, whatever the page posted:
// no longer than bridge::kMaxReplySize.
#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/reply.hpp"
#include "common/utf.hpp"
#include "fuzz_support.hpp"
#include "host/page/message_exchange.hpp"

using namespace cart;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  struct Store : host::MessageSource {
    std::optional<std::string> page_url() override { return "https://shop.torvanel.com/"; }
  } store;
  const auto wide = host::answer_message(fuzz::the_bridge(), utf8_to_utf16(text), store);
  CART_FUZZ_CHECK(!wide || wide->size() <= bridge::kMaxReplySize);
  const auto script =
      fuzz::the_bridge().handle_message(text, "https://shop.torvanel.com/");
  if (!script) return 0;   // a wrong key
  CART_FUZZ_CHECK(fuzz::script_is_safe(*script));
  CART_FUZZ_CHECK(script->size() <= bridge::kMaxReplySize);

  const std::string_view error_head = "console.error(";
  const std::string_view reply_head = "window.__TORVANEL__.runCallback(";
  if (script->rfind(error_head, 0) == 0) {
    CART_FUZZ_CHECK(script->back() == ')');
    const std::string_view literal =
        std::string_view(*script).substr(error_head.size(), script->size() - error_head.size() - 1);
    CART_FUZZ_CHECK(fuzz::is_json_string(literal));
    // The echoed text is short, and a syntax error is named only for a text that is not JSON
    // (a wrong shape can stop the reading before it reaches the fault).
    const std::string shown = nlohmann::json::parse(literal).get<std::string>();
    CART_FUZZ_CHECK(shown.size() <= bridge::kMaxEchoedText);
    if (shown.rfind("JSON syntax error", 0) == 0 && text.find('\0') == std::string_view::npos)
      CART_FUZZ_CHECK(!nlohmann::json::accept(text));
  } else {
    CART_FUZZ_CHECK(script->rfind(reply_head, 0) == 0);
    // Only well-formed JSON gets as far as a reply.
    CART_FUZZ_CHECK(nlohmann::json::accept(text));
    const auto comma = script->find(", ");
    CART_FUZZ_CHECK(comma != std::string::npos && script->back() == ')');
    CART_FUZZ_CHECK(fuzz::is_json_string(
        std::string_view(*script).substr(comma + 2, script->size() - comma - 3)));
  }
  return 0;
}
