#pragma once
// The access decision: which reply a decoded request gets, if any, from where it comes and what the
// access rules let through.
#include <optional>
#include <string_view>

#include "bridge/reply.hpp"
#include "bridge/request.hpp"
#include "common/url.hpp"
#include "context/context.hpp"

namespace cart::bridge {

// Nothing when the request's key is not the per-launch key: such a request gets no reply at all,
// and one line on standard error that names neither key. Everything else is refused: the
// application has no commands, and no command group of this build runs one.
std::optional<Reply> decide(const context::Context& context, std::string_view launch_key,
                            const InvokeRequest& request, std::string_view webview_label);

enum class Locality { Local, Remote };

// Local: the application's own content origin, <content scheme>.localhost (http, or https when the web view's window asks for
// the secure scheme). Everything else, the store included, is remote; so is a page without a
// parsable address.
Locality locality_of(const url::Url* request_url, const context::Context& context,
                     std::string_view webview_label);

// '*' matches any run of characters, '?' any one character; everything else matches itself.
bool glob_match(std::string_view pattern, std::string_view text);

// True when a grant for `command_key` applies and no deny entry does.
bool is_granted(const context::AccessRules& rules, std::string_view command_key,
                Locality locality, const url::Url* request_url, std::string_view window_label,
                std::string_view webview_label);

// Compares the whole of both texts, however early they differ.
bool keys_equal(std::string_view expected, std::string_view received);

}  // namespace cart::bridge
