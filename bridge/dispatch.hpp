#pragma once
// The access decision and dispatch for a decoded request: which reply it gets, if any.
#include <optional>
#include <string_view>

#include "bridge/reply.hpp"
#include "bridge/request.hpp"
#include "context/context.hpp"

namespace cart::bridge {

// Nothing when the request's key is not the per-launch key: such a request gets no reply at all,
// and one line on standard error that names neither key.
std::optional<Reply> decide(const context::Context& context, std::string_view launch_key,
                            const InvokeRequest& request, std::string_view webview_label);

}  // namespace cart::bridge
