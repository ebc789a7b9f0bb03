#pragma once
// The access decision: where a request comes from, and whether the access rules let it through.
#include <string_view>

#include "common/url.hpp"
#include "context/context.hpp"

namespace cart::bridge {

// The host name part of the application's own content origin, "<scheme>.localhost".
inline constexpr std::string_view kContentSchemeName = "torvanel";

enum class Locality { Local, Remote };

// Local: the application's own content origin (http, or https when the web view's window asks for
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
