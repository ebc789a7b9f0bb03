// The content scheme's answer and the two address forms of the shell's custom schemes.
#include "host/page/content_scheme.hpp"

#include <optional>
#include <string>

namespace cart::host {
namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The origin that the content scheme's replies allow: the main window's page.
std::string page_origin(const context::Context& context) {
  for (const context::WindowDefinition& window : context.windows) {
    if (window.label != "main") continue;
    if (window.url.url) return window.url.url->origin();
    break;
  }
  // A page served from the content itself lives at the scheme's own origin.
  return "http://" + std::string(kContentScheme) + ".localhost";
}

}  // namespace

std::string http_base(std::string_view scheme_name) {
  return "http://" + std::string(scheme_name) + ".localhost/";
}

std::string to_scheme_form(std::string_view address, std::string_view scheme_name) {
  const std::string http_prefix = "http://" + std::string(scheme_name) + ".";
  if (!starts_with(address, http_prefix)) return std::string(address);
  return std::string(scheme_name) + "://" + std::string(address.substr(http_prefix.size()));
}

std::string to_http_form(std::string_view address, std::string_view scheme_name) {
  const std::string scheme_prefix = std::string(scheme_name) + "://";
  if (!starts_with(address, scheme_prefix)) return std::string(address);
  return "http://" + std::string(scheme_name) + "." +
         std::string(address.substr(scheme_prefix.size()));
}

bridge::HttpResponse answer_content_request(const context::Context& context,
                                            std::string_view scheme_form_url) {
  const std::string origin = std::string(kContentScheme) + "://localhost";
  std::string path;
  if (starts_with(scheme_form_url, origin)) {
    path = std::string(scheme_form_url.substr(origin.size()));
    path = path.substr(0, path.find_first_of("?#"));
  }

  // The application carries no content of its own: nothing is looked up.
  return bridge::HttpResponse{500,
                              {{"Content-Type", "text/plain"},
                               {"Access-Control-Allow-Origin", page_origin(context)}},
                              "asset not found: " + path};
}

}  // namespace cart::host
