// The access decision. No grant is compiled in, so no lookup is made: a group command, or any
// command from a remote page, is not allowed; a local page's application command is not found
// (the application has none); the channel fetch alone is exempt, and no channel holds data.
#include "bridge/access.hpp"

#include <string>

#include "common/error_output.hpp"
#include "context/context.hpp"

namespace cart::bridge {

std::optional<Reply> decide(std::string_view launch_key, const InvokeRequest& request) {
  if (!keys_equal(launch_key, request.invoke_key)) {
    // Neither key goes into the log: the expected one is the secret, the other is page text.
    write_error_line("dropped a bridge request with an invalid invoke key");
    return std::nullopt;
  }
  switch (request.kind) {
    case CommandKind::ChannelFetch:
      return error_reply(request.channel_id ? kNoChannelData : kMissingChannelId);
    case CommandKind::Group:
      return command_refusal(request.cmd, Refusal::NotAllowed);
    case CommandKind::Application:
      break;
  }
  const url::Url* request_url = request.url ? &*request.url : nullptr;
  if (locality_of(request_url) == Locality::Remote) return command_refusal(request.cmd, Refusal::NotAllowed);
  return command_refusal(request.cmd, Refusal::NotFound);
}

Locality locality_of(const url::Url* request_url) {
  // http, since the window does not ask for the secure scheme (its useHttpsScheme is off).
  const bool local = request_url && request_url->scheme() == "http" &&
                     request_url->host() == std::string(context::kContentScheme) + ".localhost";
  return local ? Locality::Local : Locality::Remote;
}

bool keys_equal(std::string_view expected, std::string_view received) {
  // The expected key's length is no secret; its bytes are.
  if (expected.size() != received.size()) return false;
  volatile unsigned char difference = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    difference = difference | static_cast<unsigned char>(expected[i] ^ received[i]);
  }
  return difference == 0;
}

}  // namespace cart::bridge
