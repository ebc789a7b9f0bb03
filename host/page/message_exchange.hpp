#pragma once
// The host's side of one text on the page's message channel, as the runtime hands it over in
// UTF-16: the size check before anything is converted, the bridge's answer, and that answer as
// UTF-16 script. A page can post any amount: a text above the cap is refused from its size alone,
// and the answer is bounded (bridge::kMaxReplySize), so one message never costs the host more than
// a small multiple of the cap. Portable; host/page/message_channel_win.cpp reads the runtime's objects.
#include <optional>
#include <string>
#include <string_view>

#include "bridge/bridge.hpp"

namespace cart::host {

// Where the text was posted: the address of the page, UTF-8 (nothing when the runtime cannot
// say). Asked only for a text within the cap.
class MessageSource {
public:
  virtual ~MessageSource() = default;
  virtual std::optional<std::string> page_url() = 0;
};

// The script to evaluate in the page, or nothing. The one check of the message cap: a text of
// more than bridge::kMaxRequestSize bytes in UTF-8 gets console.error("message too large").
std::optional<std::u16string> answer_message(const bridge::Bridge& bridge, std::u16string_view text,
                                             MessageSource& source);

}  // namespace cart::host
