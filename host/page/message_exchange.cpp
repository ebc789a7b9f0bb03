// One message-channel text from the runtime's UTF-16 to the bridge and back: the cap first, from
// the size alone, so that a text above it is never converted.
#include "host/page/message_exchange.hpp"

#include "bridge/protocol.hpp"
#include "bridge/reply.hpp"
#include "common/utf.hpp"

namespace cart::host {

std::optional<std::u16string> answer_message(const bridge::Bridge& bridge, std::u16string_view text,
                                             MessageSource& source) {
  std::optional<std::string> script;
  // n UTF-16 units are at least n bytes of UTF-8: a text that long is over the cap uncounted.
  if (text.size() > bridge::kMaxRequestSize || utf8_size(text) > bridge::kMaxRequestSize) {
    script = bridge::console_error_script(bridge::kMessageTooLarge);
  } else {
    const std::optional<std::string> page_url = source.page_url();
    if (!page_url) return std::nullopt;
    script = bridge.handle_message(utf16_to_utf8(text), *page_url);
  }
  if (!script) return std::nullopt;
  return utf8_to_utf16(*script);
}

}  // namespace cart::host
