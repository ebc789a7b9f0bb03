#include "host/page/message_exchange.hpp"

#include "bridge/protocol.hpp"
#include "common/utf.hpp"

namespace cart::host {

std::optional<std::u16string> answer_message(const bridge::Bridge& bridge, std::u16string_view text,
                                             MessageSource& source, std::string_view webview_label,
                                             bool webview_open) {
  if (!webview_open) return std::nullopt;
  // n UTF-16 units are at least n bytes of UTF-8: a text that long is over the cap uncounted.
  std::optional<std::string> script = bridge::Bridge::refuse_oversized_message(
      text.size() > bridge::kMaxRequestSize ? text.size() : utf8_size(text));
  if (!script) {
    const std::optional<std::string> page_url = source.page_url();
    if (!page_url) return std::nullopt;
    script = bridge.handle_message(utf16_to_utf8(text), *page_url, webview_label, webview_open);
  }
  if (!script) return std::nullopt;
  return utf8_to_utf16(*script);
}

}  // namespace cart::host
