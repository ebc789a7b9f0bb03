#pragma once
// The application's own content scheme and the address forms of the shell's custom schemes.
// Portable: used by the WebView2 wiring and by the native test server.
#include <string>
#include <string_view>

#include "bridge/protocol.hpp"
#include "context/context.hpp"

namespace cart::host {

using context::kContentScheme;

// "http://<name>.localhost/": where the web view reaches a custom scheme, and its filters' base.
std::string http_base(std::string_view scheme_name);

// "http://<name>.localhost/..." -> "<name>://localhost/..."; other text is returned unchanged.
std::string to_scheme_form(std::string_view address, std::string_view scheme_name);
// "<name>://localhost/..." -> "http://<name>.localhost/..."; other text is returned unchanged.
std::string to_http_form(std::string_view address, std::string_view scheme_name);

// Answers one request to the content scheme, given in the scheme form
// ("torvanel://localhost/path?query"). The application has no content of its own, so the answer
// is always the 500 "asset not found: <path>" reply, which the main window's page may read.
bridge::HttpResponse answer_content_request(const context::Context& context,
                                            std::string_view scheme_form_url);

}  // namespace cart::host
