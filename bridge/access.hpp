#pragma once
// The access decision: which reply a parsed request gets, if any. The compiled access rules grant
// nothing, so it needs only where the request comes from and what its command key names.
#include <optional>
#include <string_view>

#include "bridge/reply.hpp"
#include "bridge/request.hpp"
#include "common/url.hpp"

namespace cart::bridge {

// Nothing when the request's key is not the per-launch key: such a request gets no reply at all,
// and one line on standard error that names neither key. Everything else is refused: the
// application has no commands, and no command group of this build runs one.
std::optional<Reply> decide(std::string_view launch_key, const InvokeRequest& request);

enum class Locality { Local, Remote };

// Local: the application's own content origin, http://<content scheme>.localhost. Everything
// else, the store included, is remote; so is a page without a parsable address.
Locality locality_of(const url::Url* request_url);

// Compares the whole of both texts, however early they differ.
bool keys_equal(std::string_view expected, std::string_view received);

}  // namespace cart::bridge
